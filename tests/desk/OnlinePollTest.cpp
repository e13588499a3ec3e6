// Start-up load against live hosts, the online poll, the current conference,
// the host-answer time-out, reloads and database errors.
#include "DeskFixture.h"

#include "CmdQueue.h"
#include "ConferenceStore.h"
#include "DownloadFlags.h"
#include "HostSim.h"
#include "Options.h"
#include "TransferThread.h"
#include "MsgBox.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTreeWidget>
#include <functional>

using namespace desktest;

// Counts the dialog's timer events: the online polls, while no other timer of it runs.
class PollCounter : public QObject {
public:
    explicit PollCounter(QObject* dialog) : m_dialog(dialog) { m_dialog->installEventFilter(this); }
    ~PollCounter() override { m_dialog->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) ++count;
        return false;
    }
    int count = 0;

private:
    QObject* m_dialog;
};

class OnlinePollTest : public QObject {
    Q_OBJECT

private:
    static int image(DeskFixture& f, int conference)
    {
        return CTreeCtrlE::GetItemImage(f.conferenceItem(conference));
    }

    // Every item's text, image and check state, depth first.
    static QStringList treeState(DeskFixture& f)
    {
        QStringList out;
        std::function<void(QTreeWidgetItem*)> add = [&](QTreeWidgetItem* item) {
            out << QStringLiteral("%1|%2|%3").arg(item->text(0)).arg(CTreeCtrlE::GetItemImage(item)).arg(item->checkState(0));
            for (int i = 0; i < item->childCount(); ++i) add(item->child(i));
        };
        for (int i = 0; i < f.tree()->topLevelItemCount(); ++i) add(f.tree()->topLevelItem(i));
        return out;
    }

private slots:
    void pollShowsLiveHostsOnlineAndSilentOnesOffline()
    {
        hostsim::CHostSim simA(hostsim::TestAddress(20)), simB(hostsim::TestAddress(21)); // .22 has no host
        // A talks all the time, so every poll finds it whenever the test looks;
        // B says only the connect's answers, so one poll shows it online.
        simA.SetKeepAlive(250);
        QVERIFY(simA.Start());
        QVERIFY(simB.Start());
        DeskFixture f;
        const int a = f.addConference(QStringLiteral("A"), TestAddressQ(20));
        const int b = f.addConference(QStringLiteral("B"), TestAddressQ(21));
        f.addConference(QStringLiteral("C"), TestAddressQ(22));
        f.addPerson(a, {1, QStringLiteral("Ann"), QStringLiteral("Chair"), QString()});
        f.addPerson(b, {2, QStringLiteral("Bob"), QStringLiteral("Clerk"), QString()});
        CTavoDlg* dlg = f.open();
        QCOMPARE(image(f, 0), 10);
        QCOMPARE(image(f, 1), 12);
        QCOMPARE(f.paneText(1), QStringLiteral("State: Offline"));

        // One connect per conference reaches its host; the running poll shows them.
        QVERIFY(simA.WaitForConnection(1, 10000));
        QVERIFY(simB.WaitForConnection(1, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(f.paneText(1), QStringLiteral("State: Online"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(image(f, 1), 11, 10000);
        QCOMPARE(image(f, 0), 10); // the current conference keeps its flag
        QCOMPARE(image(f, 2), 12);
        const auto conf = dlg->ConferencesSnapshot();
        QCOMPARE(conf[0]->m_bLinkUp.load(), 1);
        QCOMPARE(conf[2]->m_bLinkUp.load(), 0);

        // B falls silent, A keeps talking: after a whole period without bytes B is offline.
        simB.SetSilent(true);
        dlg->OnTimer(TIMER_ONLINE_POLL);
        QVERIFY(simA.SendUnitState(1, true));
        QTRY_VERIFY_WITH_TIMEOUT(conf[0]->m_bHeard.load() == 1, 20000);
        dlg->OnTimer(TIMER_ONLINE_POLL);
        QCOMPARE(f.paneText(1), QStringLiteral("State: Online"));
        QCOMPARE(conf[0]->m_bLinkUp.load(), 1);
        QCOMPARE(image(f, 1), 12);
        QCOMPARE(conf[1]->m_bLinkUp.load(), 0);

        // A click on B's person makes B current; A shows online since the pane said so.
        f.clickItem(f.personItem(1, 0));
        QVERIFY(dlg->m_pCurrent == conf[1]);
        QCOMPARE(image(f, 1), 10);
        QCOMPARE(image(f, 0), 11);
        QCOMPARE(f.paneText(0), QStringLiteral("Current Conference: ") + TestAddressQ(21));
        QCOMPARE(f.paneText(1), QStringLiteral("State: Offline"));
    }

    // The simulator set up as its command line does: it keeps the conference
    // online with replies the program ignores; --quiet lets it fall offline.
    void commandLineSimulatorStaysOnlineUnlessQuiet_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("talking") << false;
        QTest::newRow("quiet") << true;
    }

    void commandLineSimulatorStaysOnlineUnlessQuiet()
    {
        QFETCH(bool, quiet);
        const QString address = TestAddressQ(25);
        hostsim::Options options;
        std::vector<std::string> args{address.toStdString(), "--active=1"};
        if (quiet) args.push_back("--quiet");
        QCOMPARE(QString::fromStdString(hostsim::ParseOptions(args, options)), QString());
        hostsim::CHostSim sim(options.address);
        hostsim::ApplyOptions(options, sim);
        QVERIFY(sim.Start());
        DeskFixture f;
        const int a = f.addConference(QStringLiteral("A"), address);
        f.addPerson(a, {1, QStringLiteral("Ann"), QStringLiteral("Chair"), QStringLiteral("1")});
        f.addPerson(a, {2, QStringLiteral("Bob"), QStringLiteral("Clerk"), QStringLiteral("2")});
        CTavoDlg* dlg = f.open();
        QVERIFY(sim.WaitForConnection(1, 10000));
        const auto conf = dlg->ConferencesSnapshot();
        QTRY_COMPARE_WITH_TIMEOUT(f.paneText(1), QStringLiteral("State: Online"), 10000);
        // The connect's check answers have reached the tree (Bob's, unit 2, is the last).
        QTRY_COMPARE_WITH_TIMEOUT(CTreeCtrlE::GetItemImage(f.personItem(0, 1)), int(CTreeCtrlE::IMG_PERSON_GREY), 20000);
        QCOMPARE(CTreeCtrlE::GetItemImage(f.personItem(0, 0)), int(CTreeCtrlE::IMG_PERSON));
        const QStringList tree = treeState(f);

        if (!quiet) {
            // Three polls and more: online all the time, and nothing else changes.
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 11000) {
                QCOMPARE(f.paneText(1), QStringLiteral("State: Online"));
                QCOMPARE(conf[0]->m_bLinkUp.load(), 1);
                QTest::qWait(50);
            }
        } else {
            // Heartbeats alone come too seldom: a poll finds nothing and the conference goes offline.
            QTRY_COMPARE_WITH_TIMEOUT(f.paneText(1), QStringLiteral("State: Offline"), 25000);
            // For good: a link that is down gets no heartbeat, so nothing comes
            // back and three more polls (two periods apart, longer than a
            // heartbeat's) find nothing either. A heartbeat that left just
            // before that poll may still bring it back once, as any byte does;
            // then the next gap takes it offline again, and the polls count
            // from there.
            QVERIFY(!dlg->IsTimerActive(TIMER_ANSWER_TIMEOUT)); // the poll's is the dialog's only timer
            PollCounter polls(dlg);
            const auto heartbeats = [&] {
                int n = 0;
                for (const hostsim::Frame& fr : sim.Frames()) n += fr.IsHeartbeat() ? 1 : 0;
                return n;
            };
            int from = polls.count;
            int sent = heartbeats();
            const bool stayed = QTest::qWaitFor([&] {
                if (f.paneText(1) != QLatin1String("State: Offline") || conf[0]->m_bLinkUp.load() != 0 || heartbeats() != sent) {
                    from = polls.count;
                    sent = heartbeats();
                    return false;
                }
                return polls.count >= from + 3;
            }, 60000);
            QVERIFY2(stayed, qPrintable(QStringLiteral("%1 heartbeats, pane %2").arg(sent).arg(f.paneText(1))));
        }
        QCOMPARE(treeState(f), tree);
        QVERIFY(f.boxes.boxes().empty());
        QVERIFY(sim.Errors().empty());
    }

    void endingTheWindowStopsEveryLink()
    {
        hostsim::CHostSim sim(hostsim::TestAddress(27));
        QVERIFY(sim.Start());
        sim.SetAllUnitsActive(true);
        DeskFixture f;
        const int a = f.addConference(QStringLiteral("A"), TestAddressQ(27));
        f.addPerson(a, {1, QStringLiteral("Ann"), QStringLiteral("Chair"), QString()});
        CTavoDlg* dlg = f.open();
        QVERIFY(sim.WaitForConnection(1, 10000));
        std::weak_ptr<CConference> conference = dlg->m_conferences[0];
        QVERIFY(sim.SendTeaApply(1)); // the host is still talking while the window goes
        f.destroyDialog();
        QVERIFY(conference.expired());
        QTRY_VERIFY_WITH_TIMEOUT(!sim.IsConnected(), 20000);
        QVERIFY(g_pCmdQueue == nullptr);
        QVERIFY(g_pStore == nullptr);
        QVERIFY(CTavoDlg::MainWnd() == nullptr);
    }

    void answerTimeout_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("answerAfter");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("host answered") << 1 << 1 << false;
        QTest::newRow("host silent") << 2 << 0 << true;
        QTest::newRow("no answer yet") << 0 << 0 << true;
    }

    // The time-out stops the message transfer it guards, and only that one.
    void answerTimeout()
    {
        QFETCH(int, answer);
        QFETCH(int, answerAfter);
        QFETCH(bool, stopped);
        DeskFixture f;
        CTavoDlg* dlg = f.open();
        auto waitForStop = [](CTransferState& state) { state.Pause(60000); };
        const std::shared_ptr<CTransferState> message = dlg->m_hMessageThread.Start(waitForStop);
        dlg->m_answerTimed = message;
        CTransferThread other; // another transfer, a person download say
        const std::shared_ptr<CTransferState> download = other.Start(waitForStop);
        g_nHostAnswer = answer;
        dlg->SetTimer(TIMER_ANSWER_TIMEOUT, 5000);
        dlg->OnTimer(TIMER_ANSWER_TIMEOUT);
        QCOMPARE(g_nHostAnswer.load(), answerAfter);
        QVERIFY(!dlg->IsTimerActive(TIMER_ANSWER_TIMEOUT));
        QVERIFY(dlg->IsTimerActive(TIMER_ONLINE_POLL));
        QCOMPARE(message->Stopped(), stopped);
        if (stopped) QVERIFY(dlg->m_hMessageThread.Wait(20000));
        else QVERIFY(dlg->m_hMessageThread.Running());
        QVERIFY(!download->Stopped());
        QVERIFY(other.Running());
        dlg->m_hMessageThread.Finish(20000);
        other.Finish(20000);
        g_nHostAnswer = 0;
    }

    void reloadKeepsOneHeartbeatAndReplacesConferences()
    {
        DeskFixture f;
        f.addConference(QStringLiteral("A"), TestAddressQ(23));
        f.addConference(QStringLiteral("B"), TestAddressQ(24));
        CTavoDlg* dlg = f.open();
        const auto heartbeat = dlg->m_hHeartbeat;
        std::weak_ptr<CConference> old = dlg->m_conferences[0];
        f.clickItem(f.conferenceItem(1));
        f.sql(QStringLiteral("DELETE FROM T_Table WHERE name = 'A'"));

        QCOMPARE(dlg->LoadAndConnectAll(), 1);
        QCOMPARE(dlg->LoadAndConnectAll(), 1);
        QVERIFY(dlg->m_hHeartbeat == heartbeat);
        QCOMPARE(dlg->m_conferences.size(), size_t(1));
        QCOMPARE(f.tree()->topLevelItemCount(), 1);
        QVERIFY(dlg->m_pCurrent == dlg->m_conferences[0]);
        QCOMPARE(image(f, 0), 10);
        QVERIFY(dlg->IsTimerActive(TIMER_ONLINE_POLL));
        // The old object goes once no queued command names it any more.
        QTRY_VERIFY_WITH_TIMEOUT(old.expired(), 15000);

        // A load that finds nothing leaves nothing current.
        f.sql(QStringLiteral("DELETE FROM T_Table"));
        dlg->LoadAndConnectAll();
        QVERIFY(!dlg->m_pCurrent);
        QCOMPARE(f.tree()->topLevelItemCount(), 0);
        dlg->OnTimer(TIMER_ONLINE_POLL);
        QVERIFY(f.boxes.boxes().empty());
    }

    // Persons are listed in the order they were stored, not by id, at the
    // first load and at every reload.
    void personsShowInStoredOrder()
    {
        DeskFixture f;
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(25));
        const QList<int> stored{3, 1, 4095, -5, 2};
        for (int id : stored) f.addPerson(hall, {id, QStringLiteral("P%1").arg(id), QStringLiteral("O"), QString()});
        CTavoDlg* dlg = f.open();
        auto shown = [&] {
            QList<int> ids;
            QTreeWidgetItem* item = f.conferenceItem(0);
            for (int i = 0; i < item->childCount(); ++i) ids << CTreeCtrlE::GetItemPerson(item->child(i))->m_nPersonId;
            return ids;
        };
        QCOMPARE(shown(), stored);
        QCOMPARE(dlg->LoadAndConnectAll(), 1);
        QCOMPARE(shown(), stored);
        QCOMPARE(f.personItem(0, 2)->text(0), CTreeCtrlE::PersonItemText(*dlg->m_conferences[0]->m_persons[2]));
    }

    void databaseErrorsAreShownAndTheProgramGoesOn()
    {
        DeskFixture f;
        QFile::remove(f.dbPath()); // opened as a new, empty database without tables
        CTavoDlg* dlg = f.open();
        QCOMPARE(f.boxes.boxes().size(), size_t(1));
        QVERIFY2(f.boxes.texts()[0].contains(QStringLiteral("no such table")), qPrintable(f.boxes.texts()[0]));
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->m_conferences.empty());
        QVERIFY(dlg->m_bLoaded);
        QVERIFY(dlg->IsTimerActive(TIMER_ONLINE_POLL));
    }
};

QTEST_MAIN(OnlinePollTest)
#include "OnlinePollTest.moc"
