// The boxes that end "Save card", "Clear card" and "Update person" (Character
// way, all or the checked persons): success only when every frame went out,
// and a box left open holds none of its conference's traffic.
#include "CmdQueue.h"
#include "HostedDesk.h"
#include "LinkedDesk.h"

#include <QTest>
#include <algorithm>
#include <memory>

using namespace desktest;

namespace {

enum Command { kSave, kClear, kUpdateAll, kUpdateChecked };

void Run(HostedDesk& h, int command)
{
    switch (command) {
    case kSave: RunMenu(h.f, h.f.conferenceItem(0), ID_SAVE_CARD); break;
    case kClear: RunMenu(h.f, h.f.conferenceItem(0), ID_CLEAR_CARD); break;
    case kUpdateChecked: h.check({0, 2}); [[fallthrough]];
    default: QTest::mouseClick(h.f.control(IDC_BUTTON_UPDATE_PERSON), Qt::LeftButton); break;
    }
}

void AddCommandRows(bool success)
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("text");
    QTest::newRow("save card") << int(kSave)
                               << (success ? QStringLiteral("Save card success!")
                                           : QStringLiteral("This Conference is not online，can not save!"));
    QTest::newRow("clear card") << int(kClear)
                                << (success ? QStringLiteral("clear card success!")
                                            : QStringLiteral("This Conference is not online，can not clear card!"));
    const QString update = success ? QStringLiteral("Update personnel information success!")
                                   : QStringLiteral("This Conference is not online，can not update personnel information!");
    QTest::newRow("update all persons") << int(kUpdateAll) << update;
    QTest::newRow("update checked persons") << int(kUpdateChecked) << update;
}

// One conference of three persons in Character way, linked, with the online
// poll stopped so its link flag stays as it is; null when it did not come up.
std::unique_ptr<HostedDesk> OpenHall()
{
    auto h = std::make_unique<HostedDesk>(1, NumberedPersons(3));
    h->open();
    if (QTest::currentTestFailed() || !SettleLinks(h->dlg(), 20000)) return nullptr;
    // A poll before SettleLinks stopped them may have found the host quiet
    // since its answers; any word from it marks the link up again.
    if (!h->conference()->m_bLinkUp) {
        h->sim.SendRaw(hostsim::KeepAliveReply());
        if (!QTest::qWaitFor([&] { return h->conference()->m_bLinkUp.load() != 0; }, 20000)) return nullptr;
    }
    return h;
}

bool AnyHeartbeat(const std::vector<hostsim::Frame>& frames)
{
    return std::any_of(frames.begin(), frames.end(), [](const hostsim::Frame& f) { return f.IsHeartbeat(); });
}

} // namespace

class CompletionTest : public QObject {
    Q_OBJECT
private slots:
    void boxLeftOpenHoldsNoHeartbeat_data() { AddCommandRows(true); }
    void boxLeftOpenHoldsNoHeartbeat();
    void droppedLinkGivesTheOfflineText_data() { AddCommandRows(false); }
    void droppedLinkGivesTheOfflineText();
};

void CompletionTest::boxLeftOpenHoldsNoHeartbeat()
{
    QFETCH(int, command);
    QFETCH(QString, text);
    const auto hall = OpenHall();
    QVERIFY(hall);
    HostedDesk& h = *hall;
    h.sim.ClearFrames();
    bool heartbeatWhileOpen = false;
    // The recorder stands for the open box: the worker that reported still
    // waits for it while this runs.
    h.f.boxes.onBox = [&](const MsgBoxRecorder::Box& box) {
        if (box.text != text) return;
        g_pCmdQueue->Post(QC_HEARTBEAT, h.conference());
        heartbeatWhileOpen = h.sim.WaitForFrames(AnyHeartbeat, 20000);
    };
    Run(h, command);
    QTRY_COMPARE_WITH_TIMEOUT(h.f.boxes.texts(), QStringList{text}, 20000);
    QVERIFY(heartbeatWhileOpen);
}

void CompletionTest::droppedLinkGivesTheOfflineText()
{
    QFETCH(int, command);
    QFETCH(QString, text);
    const auto hall = OpenHall();
    QVERIFY(hall);
    HostedDesk& h = *hall;
    // No heartbeat finds the drop first, and no online poll marks it (a
    // loaded machine can be slow enough here for one to come).
    h.dlg()->m_hHeartbeat.reset();
    h.dlg()->KillTimer(TIMER_ONLINE_POLL);
    // The host drops the link after the last online poll: the conference
    // still shows online, so the command goes to the worker.
    h.sim.CloseConnection();
    QTRY_VERIFY_WITH_TIMEOUT(!h.sim.IsConnected(), 20000);
    h.conference()->m_bLinkUp = 1; // as the last poll left it
    Run(h, command);
    QTRY_COMPARE_WITH_TIMEOUT(h.f.boxes.texts(), QStringList{text}, 20000);
}

QTEST_MAIN(CompletionTest)
#include "CompletionTest.moc"
