// Conference and person commands driven through the tree's menus, with the
// host simulator standing in for the conference hosts.
#include "DeskFixture.h"
#include "Dlg_TableSet.h"
#include "Frames.h"
#include "LinkedDesk.h"
#include "MsgBox.h"
#include "SocketManager.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

using namespace desktest;

namespace {
// Addresses nobody listens on: connects to them fail at once.
const QString kDeadA = TestAddressQ(91);
// Three separate dead addresses let a test load up to three conferences whose links never come up,
// so no host traffic gets in the way; a test that needs an address already in use reuses kDeadA.
const QString kDeadB = TestAddressQ(92);
const QString kDeadC = TestAddressQ(93);

// Counts the conferences as stored in data.db, apart from the dialog's in-memory m_conferences, so
// a test can check that both agree after a command.
int ConferenceRows(const DeskFixture& f)
{
    return QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Table"));
}

// The option frames (display, tea, move) a host received; heartbeats, which
// come every few seconds, are not counted.
int OptionFrames(const hostsim::CHostSim& sim)
{
    // Counts frames, not kinds: two of the three option frames share command 0x08 and one uses
    // 0x09, as the expected set in modifyWithTheSameAddressSendsTheOptions shows, so one complete
    // option send counts as 3.
    int n = 0;
    for (const hostsim::Frame& fr : ControlFrames(sim, frames::kGroupConfig))
        if (fr.command == 0x08 || fr.command == 0x09) ++n;
    return n;
}
} // namespace

// Every slot builds its own DeskFixture, so no data.db rows, dialog or simulator carry over from
// one test to the next; each _data slot feeds rows to the slot of the same name.
class ConferenceCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void addProposesTheFirstConferencesNetwork_data();
    void addProposesTheFirstConferencesNetwork();
    void addRefusesAnAddressInUse();
    void addMakesANewCurrentConferenceAndConnectsIt();
    void addTakesTheSmallestFreeConferenceId_data();
    void addTakesTheSmallestFreeConferenceId();
    void modifyWithTheSameAddressSendsTheOptions();
    void modifyToAFreeAddressReconnects();
    void modifyToAnotherConferencesAddressIsRefused();
    void deleteConference_data();
    void deleteConference();
    void connectHostRestartsAnOpenLink();
    void addPersonTakesTheSmallestFreeId_data();
    void addPersonTakesTheSmallestFreeId();
    void addPersonRefusedByTheStoreShowsOneMessage();
    void enterAddsAPersonToTheSelectedPersonsConference();
    void deletePersonLeavesTheSameIdOfAnotherConference();
    void deletePersonTakesOnlyItsOwnRow();
    void modifyPersonOpensTheEditor();
    void enterOnAFocusedButtonPressesIt();
    void failedSavesChangeNothing();
};

void ConferenceCommandsTest::addProposesTheFirstConferencesNetwork_data()
{
    QTest::addColumn<QString>("firstAddress"); // "" = no conference
    QTest::addColumn<QString>("proposal");
    QTest::newRow("four fields") << "127.1.1.25" << "127.1.1.0";
    // With no dot at all, nothing before the last field survives, so the proposal is just ".0".
    QTest::newRow("no dot") << "nodots" << ".0";
    // With no conference loaded there is nothing to derive a network from, and the proposal stays
    // empty.
    QTest::newRow("no conference") << "" << "";
}

void ConferenceCommandsTest::addProposesTheFirstConferencesNetwork()
{
    QFETCH(QString, firstAddress);
    QFETCH(QString, proposal);
    DeskFixture f;
    // Two conferences are loaded so that a proposal taken from the second, or from the last one,
    // would differ from the expected one.
    if (!firstAddress.isEmpty()) {
        f.addConference(QStringLiteral("First"), kDeadA);
        f.addConference(QStringLiteral("Second"), kDeadB);
    }
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);
    // The address is rewritten in memory after open, under the conference's own lock, so the
    // proposal must come from m_conferences and not from data.db; this is also how an address like
    // "nodots" gets in without passing any check.
    if (!firstAddress.isEmpty()) {
        auto lock = dlg->m_conferences.front()->Lock();
        dlg->m_conferences.front()->m_strAddress = firstAddress;
    }
    // The sentinel makes the test fail if the setup dialog never opens, instead of passing the
    // empty-proposal row by accident.
    QString seen = QStringLiteral("(not shown)");
    f.whenModal([&](QWidget* w) {
        auto* setup = qobject_cast<CDlg_TableSet*>(w);
        QVERIFY(setup);
        seen = setup->m_strAddress;
        // The setup dialog must get the dialog's own list, not a copy of it.
        QCOMPARE(setup->m_pConferences, &dlg->m_conferences);
        // Rejecting the setup dialog must add nothing, so the conference count afterwards is
        // unchanged: 2, or 0 with none loaded.
        setup->reject();
    });
    RunMenu(f, nullptr, ID_ADD_CONFERENCE);
    QCOMPARE(seen, proposal);
    QCOMPARE(dlg->m_conferences.size(), firstAddress.isEmpty() ? size_t(0) : size_t(2));
    QVERIFY(f.boxes.texts().isEmpty());
}

void ConferenceCommandsTest::addRefusesAnAddressInUse()
{
    auto sim = StartSim(61, 70);
    DeskFixture f;
    f.addConference(QStringLiteral("Hall"), SimAddress(*sim));
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});

    // The new conference asks for the simulator's address, which Hall already holds.
    f.whenModal([&](QWidget* w) { FillSetupAndOk(w, QStringLiteral("Other"), SimAddress(*sim)); });
    RunMenu(f, nullptr, ID_ADD_CONFERENCE);
    // The add path's text uses an ASCII comma, while the modify path's text uses a full-width one;
    // both comparisons are exact.
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("IP address repeat, please input again!")});
    QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
    QCOMPARE(dlg->m_conferences.size(), size_t(1));
    QCOMPARE(ConferenceRows(f), 1);
    QCOMPARE(f.tree()->topLevelItemCount(), 1);
    // The wait gives a stray connect time to arrive, so a count of 1 (the link OpenLinked made)
    // shows that the refused add tried none.
    QTest::qWait(300);
    QCOMPARE(sim->ConnectionCount(), 1);
}

void ConferenceCommandsTest::addMakesANewCurrentConferenceAndConnectsIt()
{
    auto sim = StartSim(61, 70);
    DeskFixture f;
    // Hall sits on a dead address, so each connection and frame the simulator sees comes from the
    // added conference.
    f.addConference(QStringLiteral("Hall"), kDeadA);
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);

    f.whenModal([&](QWidget* w) {
        auto* setup = qobject_cast<CDlg_TableSet*>(w);
        QVERIFY(setup);
        // Choosing Character way must give m_nDownloadWay 1 in memory and downloadwayoption 1 in
        // data.db.
        setup->findChild<QRadioButton*>(QStringLiteral("radioCharacter"))->click();
        FillSetupAndOk(w, QStringLiteral("Annex"), SimAddress(*sim));
    });
    RunMenu(f, nullptr, ID_ADD_CONFERENCE);
    QVERIFY(f.boxes.texts().isEmpty());
    QCOMPARE(dlg->m_conferences.size(), size_t(2));
    ConferencePtr added = dlg->m_conferences.back();
    QCOMPARE(added->m_strName, QStringLiteral("Annex"));
    QCOMPARE(added->m_nDownloadWay, 1);
    // The added conference becomes current: its item is the second top-level item and carries
    // IMG_CURRENT.
    QCOMPARE(dlg->m_pCurrent, added);
    QVERIFY(added->m_hItem);
    QCOMPARE(f.tree()->indexOfTopLevelItem(added->m_hItem), 1);
    QCOMPARE(CTreeCtrlE::GetItemImage(added->m_hItem), int(CTreeCtrlE::IMG_CURRENT));
    QCOMPARE(f.paneText(0), QStringLiteral("Current Conference: %1").arg(SimAddress(*sim)));
    // The state pane reads Offline right after the add, before the connection is awaited.
    QCOMPARE(f.paneText(1), QStringLiteral("State: Offline"));
    QVERIFY(added->m_nTableId > 0);
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT downloadwayoption FROM T_Table WHERE tableid=%1 AND name='Annex'")
                              .arg(added->m_nTableId)),
             1);
    // Exactly one connect, with the new conference's options.
    QVERIFY(sim->WaitForConnection(1, 5000));
    // Waiting for at least three option frames and then 300 ms more lets any extra connect or
    // separate option command arrive; the exact counts of 1 connection and 3 frames then rule both
    // out.
    QTRY_VERIFY_WITH_TIMEOUT(OptionFrames(*sim) >= 3, 5000);
    QTest::qWait(300);
    QCOMPARE(sim->ConnectionCount(), 1);
    QCOMPARE(OptionFrames(*sim), 3);
}

void ConferenceCommandsTest::addTakesTheSmallestFreeConferenceId_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<int>("expected");
    // Ids below 1 are never candidates; 1 and 2 are taken, so the search from 1 up stops at 3.
    QTest::newRow("ids below 1") << QList<int>{-5, 1, 2} << 3;
    // Row order does not matter: with 3 and 1 taken, 2 is the first gap.
    QTest::newRow("gap") << QList<int>{3, 1} << 2;
    // 0 and -1 block nothing, so the search starting at 1 takes 1.
    QTest::newRow("all below 1") << QList<int>{0, -1} << 1;
}

// data.db as an earlier import may leave it: the new conference takes the
// smallest id from 1 up that no row uses, and is added without a message.
void ConferenceCommandsTest::addTakesTheSmallestFreeConferenceId()
{
    QFETCH(QList<int>, ids);
    QFETCH(int, expected);
    DeskFixture f;
    for (int i = 0; i < ids.size(); ++i) {
        // Each conference is added under whatever id addConference gives and then moved by SQL to
        // the wanted id, so the dialog loads exactly the listed ids.
        const int id = f.addConference(QStringLiteral("C%1").arg(i), TestAddressQ(94 + i));
        f.sql(QStringLiteral("UPDATE T_Table SET tableid=%1 WHERE tableid=%2").arg(ids[i]).arg(id));
    }
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);

    // kDeadC keeps the new conference offline, so only the id choice is under test.
    f.whenModal([&](QWidget* w) { FillSetupAndOk(w, QStringLiteral("Annex"), kDeadC); });
    RunMenu(f, nullptr, ID_ADD_CONFERENCE);
    // An empty list shows that odd ids in data.db produce no message at all.
    QCOMPARE(f.boxes.texts(), QStringList());
    QCOMPARE(dlg->m_conferences.size(), size_t(ids.size() + 1));
    ConferencePtr added = dlg->m_conferences.back();
    QCOMPARE(added->m_nTableId, expected);
    QCOMPARE(dlg->m_pCurrent, added);
    QCOMPARE(f.tree()->topLevelItemCount(), ids.size() + 1);
    // data.db holds the name under the chosen id, not only the in-memory conference.
    QCOMPARE(f.rows(QStringLiteral("SELECT name FROM T_Table WHERE tableid=%1").arg(expected)),
             QStringList{QStringLiteral("Annex")});
    QCOMPARE(ConferenceRows(f), ids.size() + 1);
}

void ConferenceCommandsTest::modifyWithTheSameAddressSendsTheOptions()
{
    auto sim = StartSim(61, 70);
    DeskFixture f;
    f.addConference(QStringLiteral("Hall"), SimAddress(*sim));
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});

    // Twice: once with new options, once with nothing changed at all.
    for (int round = 0; round < 2; ++round) {
        // Clearing each round means the exact count of 3 refers only to that round's OK.
        sim->ClearFrames();
        f.whenModal([&](QWidget* w) {
            if (round == 0) {
                w->findChild<QComboBox*>(QStringLiteral("comboDisplay"))->setCurrentIndex(2);
                w->findChild<QRadioButton*>(QStringLiteral("radioRight"))->click();
                FillSetupAndOk(w, QStringLiteral("Great Hall"), QString());
            } else {
                FillSetupAndOk(w, QString(), QString());
            }
        });
        RunMenu(f, f.conferenceItem(0), ID_MODIFY_CONFERENCE);
        QVERIFY(f.boxes.texts().isEmpty());
        // The options are resent even when nothing changed; the 200 ms wait lets a fourth frame
        // show up if one were sent.
        QTRY_VERIFY_WITH_TIMEOUT(OptionFrames(*sim) >= 3, 5000);
        QTest::qWait(200);
        const auto got = ControlFrames(*sim, frames::kGroupConfig);
        QCOMPARE(got.size(), size_t(3));
        // A set is compared, so the order of the three frames is not checked, only their raw
        // bytes.
        QSet<QByteArray> raw;
        for (const auto& fr : got) raw.insert(fr.raw);
        QCOMPARE(raw, (QSet<QByteArray>{frames::Control(0, 0x08, 2), frames::Control(0, 0x09, 1),
                                        frames::Control(0, 0x08, frames::MoveEffectByte(2))}));
        // Keeping the address must not reconnect: the first connection is still the only one.
        QCOMPARE(sim->ConnectionCount(), 1);
    }
    ConferencePtr c = dlg->m_conferences.front();
    QCOMPARE(c->m_strName, QStringLiteral("Great Hall"));
    QCOMPARE(c->m_hItem->text(0), QStringLiteral("Great Hall[%1]").arg(SimAddress(*sim)));
    // One query checks both columns: displayoption 2 and moveeffectoption 2 give 2*10+2 = 22.
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT displayoption*10+moveeffectoption FROM T_Table WHERE name='Great Hall'")), 22);
}

void ConferenceCommandsTest::modifyToAFreeAddressReconnects()
{
    auto oldHost = StartSim(61, 70);
    auto newHost = StartSim(61, 70);
    DeskFixture f;
    f.addConference(QStringLiteral("Hall"), SimAddress(*oldHost));
    OpenLinked(f, {oldHost.get()});

    // An empty name with the second simulator's address changes only the address.
    f.whenModal([&](QWidget* w) { FillSetupAndOk(w, QString(), SimAddress(*newHost)); });
    RunMenu(f, f.conferenceItem(0), ID_MODIFY_CONFERENCE);
    QVERIFY(f.boxes.texts().isEmpty());
    // The current conference's pane shows the new address at once.
    QCOMPARE(f.paneText(0), QStringLiteral("Current Conference: %1").arg(SimAddress(*newHost)));
    QVERIFY(newHost->WaitForConnection(1, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(OptionFrames(*newHost) >= 3, 5000);
    QTest::qWait(300);
    // Only the connect's own display, tea and move frames: no option commands.
    QCOMPARE(OptionFrames(*newHost), 3);
    QCOMPARE(OptionFrames(*oldHost), 0);
    // The old link must be closed, not just left alone.
    QTRY_VERIFY(!oldHost->IsConnected());
    // data.db holds exactly one row with the new address.
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Table WHERE address='%1'").arg(SimAddress(*newHost))), 1);
}

void ConferenceCommandsTest::modifyToAnotherConferencesAddressIsRefused()
{
    DeskFixture f;
    f.addConference(QStringLiteral("Hall"), kDeadA);
    f.addConference(QStringLiteral("Room"), kDeadB);
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);
    f.whenModal([&](QWidget* w) {
        w->findChild<QComboBox*>(QStringLiteral("comboDisplay"))->setCurrentIndex(1);
        // Room asks for Hall's address, along with a new name and display index 1.
        FillSetupAndOk(w, QStringLiteral("Renamed"), kDeadA);
    });
    RunMenu(f, f.conferenceItem(1), ID_MODIFY_CONFERENCE);
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("IP address repeat，please input again!")});
    ConferencePtr room = dlg->m_conferences[1];
    QCOMPARE(room->m_strName, QStringLiteral("Room"));
    QCOMPARE(room->m_strAddress, kDeadB);
    // The refusal drops every field, not only the address: the display option stays 0.
    QCOMPARE(room->m_nDisplayOption, 0);
    QCOMPARE(f.conferenceItem(1)->text(0), QStringLiteral("Room[%1]").arg(kDeadB));
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Table WHERE name='Room' AND address='%1'").arg(kDeadB)), 1);
}

void ConferenceCommandsTest::deleteConference_data()
{
    QTest::addColumn<int>("count");     // conferences loaded
    QTest::addColumn<int>("current");   // index made current first
    QTest::addColumn<int>("deleted");   // index deleted
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("nowCurrent"); // "" = none
    // Deleting the current first conference makes Room, now first, current.
    QTest::newRow("current") << 3 << 0 << 0 << int(tavo::IDOK) << "Room";
    // Deleting the current middle conference makes Hall current; both rows agree with the first
    // remaining conference taking over.
    QTest::newRow("current in the middle") << 3 << 1 << 1 << int(tavo::IDOK) << "Hall";
    QTest::newRow("not current") << 3 << 0 << 2 << int(tavo::IDOK) << "Hall";
    // Deleting the only conference leaves none current, so m_pCurrent must be null.
    QTest::newRow("last one") << 1 << 0 << 0 << int(tavo::IDOK) << "";
    // Cancel at the question keeps everything, including Hall as current.
    QTest::newRow("cancelled") << 3 << 0 << 0 << int(tavo::IDCANCEL) << "Hall";
}

void ConferenceCommandsTest::deleteConference()
{
    QFETCH(int, count);
    QFETCH(int, current);
    QFETCH(int, deleted);
    QFETCH(int, answer);
    QFETCH(QString, nowCurrent);
    DeskFixture f;
    const QStringList names{QStringLiteral("Hall"), QStringLiteral("Room"), QStringLiteral("Lobby")};
    const QStringList addresses{kDeadA, kDeadB, kDeadC};
    for (int i = 0; i < count; ++i) {
        const int id = f.addConference(names[i], addresses[i]);
        // Each conference gets one person, so its T_Person count for the deleted id goes from 1 to
        // 0 only when the rows are removed together.
        f.addPerson(id, {1, QStringLiteral("P%1").arg(i), QStringLiteral("O"), QString()});
    }
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);
    f.clickItem(f.conferenceItem(current));
    QCOMPARE(dlg->m_pCurrent->m_strName, names[current]);
    // A weak_ptr does not keep the conference alive, so its expiry shows that every owner, workers
    // included, released it.
    const std::weak_ptr<CConference> gone = dlg->m_conferences[deleted];
    // The id is read before the delete, since the conference may be gone afterwards.
    const int goneId = gone.lock()->m_nTableId;

    f.boxes.answerNext(answer);
    RunMenu(f, f.conferenceItem(deleted), ID_DELETE_CONFERENCE);
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Are you sure delete this Conference?")});
    // The mask keeps the low four bits, which hold the button set, so other flags such as an icon
    // do not affect the comparison.
    QCOMPARE(f.boxes.boxes()[0].type & 0xF, unsigned(tavo::MB_OKCANCEL));
    const bool removed = answer == tavo::IDOK;
    QCOMPARE(int(dlg->m_conferences.size()), removed ? count - 1 : count);
    QCOMPARE(f.tree()->topLevelItemCount(), removed ? count - 1 : count);
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Table WHERE tableid=%1").arg(goneId)), removed ? 0 : 1);
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Person WHERE tableid=%1").arg(goneId)), removed ? 0 : 1);
    if (nowCurrent.isEmpty()) QVERIFY(!dlg->m_pCurrent);
    else QCOMPARE(dlg->m_pCurrent ? dlg->m_pCurrent->m_strName : QString(), nowCurrent);
    if (dlg->m_pCurrent) QCOMPARE(CTreeCtrlE::GetItemImage(dlg->m_pCurrent->m_hItem), int(CTreeCtrlE::IMG_CURRENT));
    // The workers let go of a deleted conference.
    if (removed) QTRY_VERIFY(gone.expired());
}

void ConferenceCommandsTest::connectHostRestartsAnOpenLink()
{
    auto sim = StartSim(61, 70);
    DeskFixture f;
    f.addConference(QStringLiteral("Hall"), SimAddress(*sim));
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});
    RunMenu(f, f.conferenceItem(0), ID_CONNECT_HOST);
    // A count of 2 means the menu made a new connection on top of the one OpenLinked made.
    QVERIFY(sim->WaitForConnection(2, 5000));
    // Both flags must be set again, so the restarted link ends up connected and up.
    QTRY_VERIFY(dlg->m_conferences.front()->m_bConnectDone && dlg->m_conferences.front()->m_bLinkUp);
    QVERIFY(f.boxes.texts().isEmpty());
}

void ConferenceCommandsTest::addPersonTakesTheSmallestFreeId_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<int>("nulls"); // rows without a person id
    QTest::addColumn<int>("expected");
    // 1, 2 and 4 are taken, so 3 is the first gap.
    QTest::newRow("gap") << QList<int>{1, 2, 4} << 0 << 3;
    // An empty conference starts at 1.
    QTest::newRow("none") << QList<int>{} << 0 << 1;
    // With no gap the next id after the largest is taken: {2,1} gives 3.
    QTest::newRow("no gap") << QList<int>{2, 1} << 0 << 3;
    QTest::newRow("ids below 1") << QList<int>{-5, 1, 2} << 0 << 3;
    // A repeated id blocks only its own value: 1 and 2 repeated, 4 once, still gives 3.
    QTest::newRow("repeats") << QList<int>{1, 1, 2, 2, 4} << 0 << 3;
    // Rows without an id block nothing: only 1 and 2 count, giving 3.
    QTest::newRow("no ids") << QList<int>{1, 2} << 2 << 3;
    // 0 and -5 are ignored, the repeated 1 and the 2 are taken, the NULL row blocks nothing, so
    // the result is 3.
    QTest::newRow("all of them") << QList<int>{0, -5, 2, 1, 1} << 1 << 3;
}

void ConferenceCommandsTest::addPersonTakesTheSmallestFreeId()
{
    QFETCH(QList<int>, ids);
    QFETCH(int, nulls);
    QFETCH(int, expected);
    DeskFixture f;
    f.addConference(QStringLiteral("Other"), kDeadB);
    // Table id 1 is the first conference's id here; giving its person the expected id means the
    // search must look only at Hall's own persons.
    f.addPerson(1, {expected, QStringLiteral("Elsewhere"), QString(), QString()}); // another conference's id
    const int hall = f.addConference(QStringLiteral("Hall"), kDeadA);
    for (int id : ids) f.addPerson(hall, {id, QStringLiteral("N%1").arg(id), QStringLiteral("O"), QString()});
    // Raw SQL is needed because addPerson always takes an int id and cannot store NULL.
    for (int i = 0; i < nulls; ++i)
        f.sql(QStringLiteral("INSERT INTO T_Person (personid, personname, tableid) VALUES (NULL, 'None', %1)").arg(hall));
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);
    RunMenu(f, f.conferenceItem(1), ID_ADD_PERSON);
    ConferencePtr c = dlg->m_conferences[1];
    // Rows without an id are loaded as persons too, so the list grows by ids, plus nulls, plus the
    // new person.
    QCOMPARE(int(c->m_persons.size()), ids.size() + nulls + 1);
    PersonPtr p = c->m_persons.back();
    QCOMPARE(p->m_nPersonId, expected);
    QCOMPARE(p->m_nTableId, hall);
    // A new person shows its id with the placeholder name and occupation, and data.db gets the
    // same placeholders.
    QCOMPARE(p->m_hItem->text(0), QStringLiteral("[%1][Name][Occupation]").arg(expected));
    QCOMPARE(f.conferenceItem(1)->child(f.conferenceItem(1)->childCount() - 1), p->m_hItem);
    // The conference is expanded and the label editor is open on the new item, ready for typing.
    QVERIFY(f.conferenceItem(1)->isExpanded());
    QVERIFY(f.labelEditor());
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Person WHERE tableid=%1 AND personid=%2 "
                                        "AND personname='Name' AND personpost='Occupation'").arg(hall).arg(expected)),
             1);
}

// data.db refuses the new person's row: one message, no item, no person, and
// the label editor opened on the new item is closed without taking its text,
// so nothing updates a row of that id. (The refusing trigger leaves a witness
// row of that id behind, which a stray update would reach.)
void ConferenceCommandsTest::addPersonRefusedByTheStoreShowsOneMessage()
{
    DeskFixture f;
    const int hall = f.addConference(QStringLiteral("Hall"), kDeadA);
    f.addPerson(hall, {1, QStringLiteral("Ann"), QStringLiteral("Chair"), QString()});
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);
    // The dialog is made the active window before the add.
    QApplication::setActiveWindow(dlg);
    // no_new fires only for the placeholder name 'Name', stores a witness row under the new
    // person's id, then fails the insert; no_update turns any update of a person, such as a late
    // commit of the editor, into a second message.
    f.sql(QStringLiteral("CREATE TRIGGER no_new BEFORE INSERT ON T_Person WHEN NEW.personname = 'Name' BEGIN "
                         "INSERT INTO T_Person (personid, personname, personpost, seatdesc, tableid) "
                         "VALUES (NEW.personid, 'Witness', 'Seen', '', NEW.tableid); "
                         "SELECT RAISE(FAIL, 'attempt to write a readonly database'); END;"
                         "CREATE TRIGGER no_update BEFORE UPDATE ON T_Person "
                         "BEGIN SELECT RAISE(ABORT, 'no person update'); END;"));
    RunMenu(f, f.conferenceItem(0), ID_ADD_PERSON);
    QTest::qWait(100); // a late commit of the editor would come now
    // The message is the trigger's own text, passed through unchanged.
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("attempt to write a readonly database")});
    QCOMPARE(dlg->m_conferences[0]->m_persons.size(), size_t(1));
    QCOMPARE(f.conferenceItem(0)->childCount(), 1);
    QVERIFY(!f.labelEditor());
    // The witness row carries id 2, the id the refused person was given, and still shows its own
    // name and post, so nothing updated it.
    QCOMPARE(f.rows(QStringLiteral("SELECT personid, personname, personpost FROM T_Person ORDER BY personid")),
             (QStringList{QStringLiteral("1|Ann|Chair"), QStringLiteral("2|Witness|Seen")}));
    // The tree goes on working: the next edit of Ann is taken as usual.
    f.sql(QStringLiteral("DROP TRIGGER no_update"));
    f.editPersonText(f.personItem(0, 0), QStringLiteral("[1][Anna][Chair]"));
    // The count stays at one message: the successful edit shows none.
    QCOMPARE(f.boxes.texts().size(), 1);
    QCOMPARE(dlg->m_conferences[0]->m_persons[0]->m_strName, QStringLiteral("Anna"));
}

void ConferenceCommandsTest::enterAddsAPersonToTheSelectedPersonsConference()
{
    DeskFixture f;
    const int hall = f.addConference(QStringLiteral("Hall"), kDeadA);
    const int room = f.addConference(QStringLiteral("Room"), kDeadB);
    f.addPerson(hall, {1, QStringLiteral("Ann"), QStringLiteral("Chair"), QString()});
    f.addPerson(room, {1, QStringLiteral("Bob"), QStringLiteral("Clerk"), QString()});
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);

    // A conference item, then nothing: Enter does nothing.
    f.tree()->SelectItem(f.conferenceItem(0));
    QTest::keyClick(f.tree(), Qt::Key_Return);
    f.tree()->clearSelection();
    f.tree()->setCurrentItem(nullptr);
    QTest::keyClick(f.tree(), Qt::Key_Return);
    QCOMPARE(dlg->m_conferences[0]->m_persons.size(), size_t(1));
    QCOMPARE(dlg->m_conferences[1]->m_persons.size(), size_t(1));

    // A person item of the second conference: a new person there, with the editor open.
    f.tree()->SelectItem(f.personItem(1, 0));
    QTest::keyClick(f.tree(), Qt::Key_Return);
    QCOMPARE(dlg->m_conferences[0]->m_persons.size(), size_t(1));
    QCOMPARE(dlg->m_conferences[1]->m_persons.size(), size_t(2));
    PersonPtr added = dlg->m_conferences[1]->m_persons.back();
    // Room's own person has id 1, so the new one gets 2; Hall's person 1 plays no part.
    QCOMPARE(added->m_nPersonId, 2);
    QVERIFY(f.labelEditor());
    QCOMPARE(f.tree()->currentItem(), added->m_hItem);
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Person WHERE tableid=%1").arg(room)), 2);

    // Enter in the editor only ends the edit; the next Enter adds the next person.
    QTest::keyClick(f.labelEditor(), Qt::Key_Return);
    QTRY_VERIFY(!f.labelEditor());
    QCOMPARE(dlg->m_conferences[1]->m_persons.size(), size_t(2));
    // Back on the tree, Enter adds again, and the next free id in Room is 3.
    QTest::keyClick(f.tree(), Qt::Key_Return);
    QCOMPARE(dlg->m_conferences[1]->m_persons.size(), size_t(3));
    QCOMPARE(dlg->m_conferences[1]->m_persons.back()->m_nPersonId, 3);
    QVERIFY(f.labelEditor());
}

void ConferenceCommandsTest::deletePersonLeavesTheSameIdOfAnotherConference()
{
    DeskFixture f;
    const int hall = f.addConference(QStringLiteral("Hall"), kDeadA);
    const int room = f.addConference(QStringLiteral("Room"), kDeadB);
    f.addPerson(hall, {5, QStringLiteral("Ann"), QStringLiteral("Chair"), QString()});
    f.addPerson(hall, {6, QStringLiteral("Cy"), QStringLiteral("Guest"), QString()});
    f.addPerson(room, {5, QStringLiteral("Bob"), QStringLiteral("Clerk"), QString()});
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);

    // The question comes first, even with nothing suitable selected.
    f.tree()->SelectItem(f.conferenceItem(0));
    // Called directly with a conference item selected, the handler still asks its question first.
    dlg->OnDeletePerson();
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Are you sure delete this personnel information?")});
    // Clearing the recorder makes the later count of 2 hold only the two menu deletions.
    f.boxes.clear();

    // Cancel keeps the person.
    f.boxes.answerNext(tavo::IDCANCEL);
    RunMenu(f, f.personItem(0, 0), ID_DELETE_PERSON);
    QCOMPARE(dlg->m_conferences[0]->m_persons.size(), size_t(2));

    // No answer is queued this time, and the recorder's default reply lets the deletion go ahead,
    // as the sizes afterwards show.
    RunMenu(f, f.personItem(0, 0), ID_DELETE_PERSON);
    QCOMPARE(f.boxes.texts().size(), 2);
    QCOMPARE(dlg->m_conferences[0]->m_persons.size(), size_t(1));
    QCOMPARE(dlg->m_conferences[0]->m_persons[0]->m_nPersonId, 6);
    QCOMPARE(f.conferenceItem(0)->childCount(), 1);
    QCOMPARE(dlg->m_conferences[1]->m_persons.size(), size_t(1));
    QCOMPARE(dlg->m_conferences[1]->m_persons[0]->m_strName, QStringLiteral("Bob"));
    QCOMPARE(f.conferenceItem(1)->childCount(), 1);
    // Deletion is keyed by conference and id: Hall's person 5 goes while Room's person 5 stays.
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Person WHERE tableid=%1 AND personid=5").arg(hall)), 0);
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Person WHERE tableid=%1 AND personid=5").arg(room)), 1);

    // A person in no list, or with a table id no conference has, frees nothing.
    CPerson stranger;
    stranger.m_nTableId = room;
    stranger.m_nPersonId = 5;
    // This stranger has the same table and person ids as Bob, yet Room keeps Bob, so FreePerson
    // matches the object itself and not its ids.
    dlg->FreePerson(&stranger);
    // An unknown table id must not pick any conference's list either.
    stranger.m_nTableId = 999;
    dlg->FreePerson(&stranger);
    QCOMPARE(dlg->m_conferences[0]->m_persons.size(), size_t(1));
    QCOMPARE(dlg->m_conferences[1]->m_persons.size(), size_t(1));

    // FreePersons empties one conference's list and leaves the tree alone.
    PersonPtr kept = dlg->m_conferences[0]->m_persons[0];
    dlg->FreePersons(dlg->m_conferences[0].get());
    QVERIFY(dlg->m_conferences[0]->m_persons.empty());
    // FreePersons clears the person's item pointer, but the tree item itself stays.
    QVERIFY(!kept->m_hItem);
    QCOMPARE(f.conferenceItem(0)->childCount(), 1);
}

// A conference with ids below 1 and an id held twice (as an earlier fault left
// data.db): a person added and deleted again leaves every other row, and
// deleting one of two persons with the same id leaves the other.
void ConferenceCommandsTest::deletePersonTakesOnlyItsOwnRow()
{
    DeskFixture f;
    const int hall = f.addConference(QStringLiteral("Hall"), kDeadA);
    f.addPerson(hall, {-5, QStringLiteral("Neg"), QStringLiteral("Guest"), QString()});
    f.addPerson(hall, {1, QStringLiteral("Ann"), QStringLiteral("Chair"), QString()});
    f.addPerson(hall, {2, QStringLiteral("Bob"), QStringLiteral("Clerk"), QString()});
    f.addPerson(hall, {1, QStringLiteral("Twin"), QStringLiteral("Aide"), QString()});
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);
    // rowid order is insertion order, so the two rows with id 1 stay apart and in a fixed order.
    const QString personsQuery = QStringLiteral("SELECT personid, personname FROM T_Person ORDER BY rowid");
    const QStringList all{QStringLiteral("-5|Neg"), QStringLiteral("1|Ann"), QStringLiteral("2|Bob"),
                          QStringLiteral("1|Twin")};
    // Collects the texts of the first conference's child items in tree order, for comparing with
    // data.db.
    auto shown = [&] {
        QStringList texts;
        for (int i = 0; i < f.conferenceItem(0)->childCount(); ++i) texts << f.personItem(0, i)->text(0);
        return texts;
    };

    RunMenu(f, f.conferenceItem(0), ID_ADD_PERSON);
    QVERIFY(f.labelEditor());
    // Escape ends the edit without taking any text, so the new person keeps the placeholders and
    // the stored row reads 3|Name; -5 is ignored and 1 and 2 are taken.
    QTest::keyClick(f.labelEditor(), Qt::Key_Escape);
    QTRY_VERIFY(!f.labelEditor());
    QCOMPARE(f.personItem(0, 4)->text(0), QStringLiteral("[3][Name][Occupation]"));
    QCOMPARE(f.rows(personsQuery), all + QStringList{QStringLiteral("3|Name")});

    // Deleting the added person must remove only its own row, leaving all four earlier rows as
    // they were.
    RunMenu(f, f.personItem(0, 4), ID_DELETE_PERSON);
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Are you sure delete this personnel information?")});
    QCOMPARE(f.rows(personsQuery), all);
    QCOMPARE(dlg->m_conferences[0]->m_persons.size(), size_t(4));
    QCOMPARE(shown(), (QStringList{QStringLiteral("[-5][Neg][Guest]"), QStringLiteral("[1][Ann][Chair]"),
                                   QStringLiteral("[2][Bob][Clerk]"), QStringLiteral("[1][Twin][Aide]")}));

    // The second of the two persons 1, then the first.
    RunMenu(f, f.personItem(0, 3), ID_DELETE_PERSON);
    QCOMPARE(f.rows(personsQuery), all.mid(0, 3));
    RunMenu(f, f.personItem(0, 1), ID_DELETE_PERSON);
    QCOMPARE(f.rows(personsQuery), (QStringList{QStringLiteral("-5|Neg"), QStringLiteral("2|Bob")}));
    QCOMPARE(shown(), (QStringList{QStringLiteral("[-5][Neg][Guest]"), QStringLiteral("[2][Bob][Clerk]")}));

    // The next start shows what the window showed.
    f.destroyDialog();
    f.open();
    SettleLinks(f.dlg());
    QCOMPARE(shown(), (QStringList{QStringLiteral("[-5][Neg][Guest]"), QStringLiteral("[2][Bob][Clerk]")}));
}

void ConferenceCommandsTest::modifyPersonOpensTheEditor()
{
    DeskFixture f;
    const int hall = f.addConference(QStringLiteral("Hall"), kDeadA);
    f.addPerson(hall, {5, QStringLiteral("Ann"), QStringLiteral("Chair"), QString()});
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);
    QVERIFY(!f.labelEditor());
    RunMenu(f, f.personItem(0, 0), ID_MODIFY_PERSON);
    // The menu opens the label editor on the person the menu was used on.
    QVERIFY(f.labelEditor());
    QCOMPARE(f.tree()->currentItem(), f.personItem(0, 0));
}

void ConferenceCommandsTest::enterOnAFocusedButtonPressesIt()
{
    DeskFixture f;
    const int hall = f.addConference(QStringLiteral("Hall"), kDeadA);
    f.addPerson(hall, {1, QStringLiteral("Ann"), QStringLiteral("Chair"), QString()});
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);
    ConferencePtr conference = dlg->m_conferences[0];
    // Posting WM_TEA_APPLY directly, with the conference pointer as WPARAM, puts one row in the
    // tea list without a host.
    dlg->WindowProc(WM_TEA_APPLY, WPARAM(conference.get()), 1);
    QCOMPARE(dlg->m_listTea->topLevelItemCount(), 1);
    // A person is selected so that an Enter reaching the tree would add someone; the checks below
    // tell the two paths apart.
    f.tree()->SelectItem(f.personItem(0, 0));

    // Enter on the focused "Clear" button asks its question and adds nobody.
    auto* clear = qobject_cast<QPushButton*>(f.control(IDC_BUTTON_CLEAR_TEA));
    QVERIFY(clear);
    clear->setFocus();
    f.boxes.answerNext(tavo::IDCANCEL);
    // Enter on the focused button presses it: its question comes up, Cancel keeps the tea row, and
    // neither memory nor data.db gains a person.
    QTest::keyClick(clear, Qt::Key_Return);
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Are you sure clear all tea apply?")});
    QCOMPARE(dlg->m_listTea->topLevelItemCount(), 1);
    QCOMPARE(conference->m_persons.size(), size_t(1));
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Person")), 1);

    // The keypad's Enter on the same button, answered with OK, clears the list.
    f.boxes.clear();
    // The keypad Enter is handled like Return; with no answer queued the default reply clears the
    // list.
    QTest::keyClick(clear, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Are you sure clear all tea apply?")});
    QCOMPARE(dlg->m_listTea->topLevelItemCount(), 0);
    QCOMPARE(conference->m_persons.size(), size_t(1));

    // With the focus back on the tree, Enter on the person adds the next one.
    f.boxes.clear();
    f.tree()->setFocus();
    // The same Enter on the tree adds a person and shows no box.
    QTest::keyClick(f.tree(), Qt::Key_Return);
    QVERIFY(f.boxes.texts().isEmpty());
    QCOMPARE(conference->m_persons.size(), size_t(2));
    QCOMPARE(QueryInt(f, QStringLiteral("SELECT COUNT(*) FROM T_Person")), 2);
}

// data.db refuses each change (a trigger aborts it): the operator sees SQLite's
// message and memory, tree, status bar, queue and data.db stay as they were.
void ConferenceCommandsTest::failedSavesChangeNothing()
{
    auto sim = StartSim(61, 70);
    DeskFixture f;
    const int hall = f.addConference(QStringLiteral("Hall"), SimAddress(*sim));
    f.addPerson(hall, {1, QStringLiteral("Ann"), QStringLiteral("Chair"), QStringLiteral("A-1")});
    f.addPerson(hall, {2, QStringLiteral("Bob"), QStringLiteral("Clerk"), QStringLiteral("A-2")});
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});
    ConferencePtr conference = dlg->m_conferences[0];
    // Snapshots of rows, item text and pane are taken before the triggers, so every refusal below
    // can be compared with the state before it.
    const QStringList rowsBefore = f.rows(QStringLiteral("SELECT * FROM T_Table"));
    const QStringList personsBefore = f.rows(QStringLiteral("SELECT * FROM T_Person ORDER BY personid"));
    const QString itemBefore = f.conferenceItem(0)->text(0);
    const QString paneBefore = f.paneText(0);
    // The triggers abort every update or delete of a conference and every update of a person, each
    // with its own message.
    f.sql(QStringLiteral("CREATE TRIGGER no_update BEFORE UPDATE ON T_Table BEGIN SELECT RAISE(ABORT, 'no table update'); END;"
                         "CREATE TRIGGER no_delete BEFORE DELETE ON T_Table BEGIN SELECT RAISE(ABORT, 'no table delete'); END;"
                         "CREATE TRIGGER no_person BEFORE UPDATE ON T_Person BEGIN SELECT RAISE(ABORT, 'no person update'); END;"));

    // Modify Conference: a new name, the address kept.
    f.whenModal([&](QWidget* w) {
        w->findChild<QComboBox*>(QStringLiteral("comboDisplay"))->setCurrentIndex(2);
        // Keeping the address takes the path that would only resend options.
        FillSetupAndOk(w, QStringLiteral("Renamed"), SimAddress(*sim));
    });
    // The abort must leave name, display option, item text and pane as they were.
    RunMenu(f, f.conferenceItem(0), ID_MODIFY_CONFERENCE);
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("no table update")});
    QCOMPARE(conference->m_strName, QStringLiteral("Hall"));
    QCOMPARE(conference->m_nDisplayOption, 0);
    QCOMPARE(f.conferenceItem(0)->text(0), itemBefore);
    QCOMPARE(f.paneText(0), paneBefore);

    // Modify Conference to a free address: no reconnect either.
    f.boxes.clear();
    // A free address takes the reconnect path; the refusal must keep the old address, item text
    // and pane.
    f.whenModal([&](QWidget* w) { FillSetupAndOk(w, QString(), kDeadC); });
    RunMenu(f, f.conferenceItem(0), ID_MODIFY_CONFERENCE);
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("no table update")});
    QCOMPARE(conference->m_strAddress, SimAddress(*sim));
    QCOMPARE(f.conferenceItem(0)->text(0), itemBefore);
    QCOMPARE(f.paneText(0), paneBefore);

    // The end of a label edit.
    f.boxes.clear();
    QTreeWidgetItem* ann = f.personItem(0, 0);
    const QString annBefore = ann->text(0);
    // Ending a label edit writes the person; the refusal must restore the item text and leave name
    // and occupation as they were.
    f.editPersonText(ann, QStringLiteral("[1][Anna][Host]"));
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("no person update")});
    QCOMPARE(ann->text(0), annBefore);
    QCOMPARE(conference->m_persons[0]->m_strName, QStringLiteral("Ann"));
    QCOMPARE(conference->m_persons[0]->m_strOccupation, QStringLiteral("Chair"));

    // Delete Conference: the persons' rows stay with the conference's row.
    f.boxes.clear();
    // The question comes first, then the trigger's message; conference, item, persons and current
    // conference all stay.
    RunMenu(f, f.conferenceItem(0), ID_DELETE_CONFERENCE);
    QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("Are you sure delete this Conference?"),
                                           QStringLiteral("no table delete")}));
    QCOMPARE(dlg->m_conferences.size(), size_t(1));
    QCOMPARE(f.tree()->topLevelItemCount(), 1);
    QCOMPARE(conference->m_persons.size(), size_t(2));
    QCOMPARE(dlg->m_pCurrent, conference);

    // data.db as a whole is unchanged, including the persons' rows, which go with the conference
    // row.
    QCOMPARE(f.rows(QStringLiteral("SELECT * FROM T_Table")), rowsBefore);
    QCOMPARE(f.rows(QStringLiteral("SELECT * FROM T_Person ORDER BY personid")), personsBefore);
    // Nothing went to the host: no options, no second connection.
    QTest::qWait(300);
    QCOMPARE(OptionFrames(*sim), 0);
    QCOMPARE(sim->ConnectionCount(), 1);
    QVERIFY(conference->m_pSocket->HasSocket());
}

// QTEST_MAIN supplies main and runs the slots; the moc include is needed because a Q_OBJECT class
// is defined in this .cpp file.
QTEST_MAIN(ConferenceCommandsTest)
#include "ConferenceCommandsTest.moc"
