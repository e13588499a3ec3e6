// What the conferences' readers report to the main window: the reader never
// waits for the window, the reports are handled in the order read, a report
// whose conference left the list meanwhile is dropped, and a flooding host
// leaves the rest of the window working.
#include "DeskFixture.h"
#include "Frames.h"
#include "LinkedDesk.h"

#include <QTest>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <QTreeWidget>

using namespace desktest;

namespace {
// Bounds that only a hang reaches.
constexpr int kHangMs = 20000;

int TeaAcks(const std::vector<hostsim::Frame>& frames)
{
    return int(std::count_if(frames.begin(), frames.end(),
                             [](const hostsim::Frame& f) { return f.valid && f.group == frames::kGroupTea; }));
}

QList<int> Images(const CConference& c)
{
    QList<int> out;
    for (const PersonPtr& p : c.m_persons) out << CTreeCtrlE::GetItemImage(p->m_hItem);
    return out;
}

// "Hall" with persons 1, 2 and 7 on one simulator.
struct ReportDesk {
    std::unique_ptr<hostsim::CHostSim> sim = StartSim(216, 225);
    DeskFixture f;
    CTavoDlg* dlg = nullptr;

    ReportDesk()
    {
        const int h = f.addConference(QStringLiteral("Hall"), SimAddress(*sim));
        for (int id : {1, 2, 7}) f.addPerson(h, {id, QStringLiteral("P%1").arg(id), QStringLiteral("O"), QString()});
        dlg = OpenLinked(f, {sim.get()});
        // The answers to the connect's check (every unit inactive) are read
        // before a state sent now, and the window handles them in that order:
        // once unit 1 shows active, none of them is still on its way.
        QTreeWidgetItem* first = dlg->m_conferences.front()->FindPerson(1)->m_hItem;
        f.tree()->SetItemImage(first, CTreeCtrlE::IMG_CLOSED);
        if (!sim->SendUnitState(1, true)) throw std::runtime_error("the host could not send");
        if (!QTest::qWaitFor([&] { return CTreeCtrlE::GetItemImage(first) == CTreeCtrlE::IMG_PERSON; }, kHangMs))
            throw std::runtime_error("the window did not take the host's reports");
        // Mark every person closed.
        for (const PersonPtr& p : dlg->m_conferences.front()->PersonsSnapshot())
            f.tree()->SetItemImage(p->m_hItem, CTreeCtrlE::IMG_CLOSED);
    }
    // Waits for the host's frames without running the window's event loop.
    bool HostGets(int acks) const
    {
        return sim->WaitForFrames([&](const std::vector<hostsim::Frame>& fs) { return TeaAcks(fs) >= acks; }, kHangMs);
    }
    // Waits, without running the window's event loop, until `count` reports of
    // the conference wait for the window (the reader acknowledges a tea
    // request before it queues the report).
    static bool ReportsWait(const CConference& c, std::size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
        while (c.m_reports.Waiting() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};
} // namespace

class WindowReportsTest : public QObject {
    Q_OBJECT
private slots:
    void teaIsAcknowledgedWhileTheWindowIsHeld();
    void reportsOfAConferenceThatLeftTheListAreDropped_data();
    void reportsOfAConferenceThatLeftTheListAreDropped();
    void aFloodingHostLeavesAnotherConferencesTeaRowsWorking();
};

void WindowReportsTest::teaIsAcknowledgedWhileTheWindowIsHeld()
{
    ReportDesk t;
    ConferencePtr hall = t.dlg->m_conferences.front();
    // The window handles nothing from here on (this thread is its thread), while
    // the host reports unit states and then two tea requests.
    const std::vector<std::pair<int, bool>> states = {{1, false}, {2, false}, {1, true}, {2, true}, {2, false}};
    for (const auto& [unit, active] : states) QVERIFY(t.sim->SendUnitState(unit, active));
    QVERIFY(t.sim->SendTeaApply(7));
    QVERIFY(t.sim->SendTeaApply(2));
    QVERIFY(t.HostGets(2)); // both acknowledged, the window still held
    QCOMPARE(t.dlg->m_listTea->topLevelItemCount(), 0);
    QCOMPARE(Images(*hall), (QList<int>{13, 13, 13}));
    // Once the window runs, it sees every report in the order read.
    QTRY_COMPARE(t.dlg->m_listTea->topLevelItemCount(), 2);
    QCOMPARE(t.dlg->m_listTea->topLevelItem(0)->text(0), QStringLiteral("2"));
    QCOMPARE(t.dlg->m_listTea->topLevelItem(1)->text(0), QStringLiteral("7"));
    QCOMPARE(Images(*hall), (QList<int>{0, 1, 13})); // unit 7 sent no state
}

void WindowReportsTest::reportsOfAConferenceThatLeftTheListAreDropped_data()
{
    QTest::addColumn<bool>("reload");
    QTest::newRow("deleted") << false;
    QTest::newRow("replaced by a reload") << true;
}

void WindowReportsTest::reportsOfAConferenceThatLeftTheListAreDropped()
{
    QFETCH(bool, reload);
    ReportDesk t;
    ConferencePtr hall = t.dlg->m_conferences.front();
    QVERIFY(t.sim->SendUnitState(1, false));
    QVERIFY(t.sim->SendTeaApply(7));
    QVERIFY(t.HostGets(1));
    QVERIFY(t.ReportsWait(*hall, 2)); // both reports wait for the window now
    if (reload) {
        t.dlg->LoadAndConnectAll();
        QCOMPARE(int(t.dlg->m_conferences.size()), 1);
        QVERIFY(t.dlg->m_conferences.front() != hall);
    } else {
        t.dlg->m_tree->SelectItem(hall->m_hItem);
        t.dlg->OnDeleteConference();
        QVERIFY(t.dlg->m_conferences.empty());
    }
    // The window takes both reports, and drops them.
    QTRY_COMPARE_WITH_TIMEOUT(hall->m_reports.Waiting(), std::size_t(0), kHangMs);
    QCOMPARE(t.dlg->m_listTea->topLevelItemCount(), 0);
}

// One host floods the window with unit states and tea requests; the operator
// works with another conference meanwhile: its tea row comes, a double click
// handles it, and what waits for the window stays bounded.
void WindowReportsTest::aFloodingHostLeavesAnotherConferencesTeaRowsWorking()
{
    std::unique_ptr<hostsim::CHostSim> flooder = StartSim(216, 225);
    std::unique_ptr<hostsim::CHostSim> quiet = StartSim(216, 225);
    DeskFixture f;
    const int hall = f.addConference(QStringLiteral("Hall"), SimAddress(*flooder));
    for (int id = 1; id <= hostsim::kFloodUnits; ++id)
        f.addPerson(hall, {id, QStringLiteral("P%1").arg(id), QStringLiteral("O"), QString()});
    const int room = f.addConference(QStringLiteral("Room"), SimAddress(*quiet));
    f.addPerson(room, {1, QStringLiteral("Tom"), QStringLiteral("Chair"), QStringLiteral("C1")});
    CTavoDlg* dlg = OpenLinked(f, {flooder.get(), quiet.get()});
    const ConferencePtr flooded = dlg->m_conferences.front();
    const ConferencePtr other = dlg->m_conferences.back();
    f.clickItem(other->m_hItem);
    QCOMPARE(dlg->m_pCurrent, other);

    flooder->SetFlood(true);
    // While the window is held, the reader acknowledges and queues the flood's
    // tea requests up to the bound and then waits, so a moment later no more
    // than that wait.
    const int bound = int(flooded->m_reports.Bound());
    QVERIFY(flooder->WaitForFrames([bound](const std::vector<hostsim::Frame>& fs) { return TeaAcks(fs) >= bound; },
                                   kHangMs));
    QTest::qSleep(100);
    QVERIFY(flooded->m_reports.Waiting() <= hostsim::kFloodUnits + flooded->m_reports.Bound());
    QVERIFY(quiet->SendTeaApply(1));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_listTea->topLevelItemCount(), 1, kHangMs);
    QCOMPARE(dlg->m_listTea->topLevelItem(0)->text(1), QStringLiteral("Tom"));
    QVERIFY(flooded->m_reports.Waiting() <= hostsim::kFloodUnits + flooded->m_reports.Bound());
    quiet->ClearFrames();
    const QRect row = dlg->m_listTea->visualItemRect(dlg->m_listTea->topLevelItem(0));
    QTest::mouseClick(dlg->m_listTea->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(dlg->m_listTea->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(dlg->m_listTea->topLevelItemCount(), 0);
    QVERIFY(quiet->WaitForFrames([](const std::vector<hostsim::Frame>& fs) {
        return std::any_of(fs.begin(), fs.end(), [](const hostsim::Frame& fr) {
            return fr.valid && fr.group == frames::kGroupTea && fr.unitId == 1 && fr.code == 0;
        });
    }, kHangMs));
    flooder->SetFlood(false);
}

QTEST_MAIN(WindowReportsTest)
#include "WindowReportsTest.moc"
