// What the conferences' readers report to the main window: the reader never
// waits for the window, the reports are handled in the order read, and a
// report whose conference left the list meanwhile is dropped.
#include "DeskFixture.h"
#include "Frames.h"
#include "LinkedDesk.h"

#include <QTest>
#include <algorithm>
#include <QTreeWidget>

using namespace desktest;

namespace {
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
        // The connect's check has been answered: mark every person closed.
        QTest::qWait(200);
        for (const PersonPtr& p : dlg->m_conferences.front()->PersonsSnapshot())
            f.tree()->SetItemImage(p->m_hItem, CTreeCtrlE::IMG_CLOSED);
    }
    // Waits for the host's frames without running the window's event loop.
    bool HostGets(int acks) const
    {
        return sim->WaitForFrames([&](const std::vector<hostsim::Frame>& fs) { return TeaAcks(fs) >= acks; }, 5000);
    }
};
} // namespace

class WindowReportsTest : public QObject {
    Q_OBJECT
private slots:
    void teaIsAcknowledgedWhileTheWindowIsHeld();
    void reportsOfAConferenceThatLeftTheListAreDropped_data();
    void reportsOfAConferenceThatLeftTheListAreDropped();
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
    QVERIFY(t.HostGets(1)); // both reports wait for the window now
    if (reload) {
        t.dlg->LoadAndConnectAll();
        QCOMPARE(int(t.dlg->m_conferences.size()), 1);
        QVERIFY(t.dlg->m_conferences.front() != hall);
    } else {
        t.dlg->m_tree->SelectItem(hall->m_hItem);
        t.dlg->OnDeleteConference();
        QVERIFY(t.dlg->m_conferences.empty());
    }
    QTest::qWait(300);
    QCOMPARE(t.dlg->m_listTea->topLevelItemCount(), 0);
}

QTEST_MAIN(WindowReportsTest)
#include "WindowReportsTest.moc"
