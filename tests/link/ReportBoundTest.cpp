// A host that floods the program with unit states and tea requests while the
// window takes nothing: what waits for the window stays bounded, only that
// conference's reader waits, and its wait ends when the link stops or the
// window closes. Simulators on the first free address of TestAddress(210 .. 229).
#include "AppMessageId.h"
#include "Conference.h"
#include "DownloadFlags.h"
#include "HostSim.h"
#include "LinkTestUtil.h"
#include "SocketManager.h"

#include <gtest/gtest.h>

using linktest::MainWindow;
using linktest::MakeConference;

namespace {

std::vector<int> FloodUnits()
{
    std::vector<int> ids;
    for (int id = 1; id <= hostsim::kFloodUnits; ++id) ids.push_back(id);
    return ids;
}

// Waits without running the window's event loop, so the window takes nothing.
bool WaitUnpumped(const std::function<bool()>& pred, int ms = 10000)
{
    for (int waited = 0; !pred(); waited += 5) {
        if (waited > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A conference on a flooding host whose reader has come to wait for the window.
struct Flooded {
    hostsim::CHostSim sim;
    ConferencePtr conf;

    void Start()
    {
        ASSERT_TRUE(sim.StartAnyOf(210, 229));
        conf = MakeConference(sim.Address(), FloodUnits());
        conf->ConnectHost();
        ASSERT_EQ(conf->m_bLinkUp, 1);
        sim.SetFlood(true);
        ASSERT_TRUE(WaitUnpumped([&] { return ReaderWaits(); }));
    }
    bool ReaderWaits() const { return conf->m_reports.WaitingInOrder() == conf->m_reports.Bound(); }
};

int TeaAcks(const std::vector<hostsim::Frame>& frames)
{
    int n = 0;
    for (const hostsim::Frame& f : frames) n += f.valid && f.group == 0x0F;
    return n;
}

} // namespace

TEST(ReportBound, FloodLeavesABoundedNumberWaitingAndTeaReportsInOrder)
{
    MainWindow window;
    Flooded a;
    ASSERT_NO_FATAL_FAILURE(a.Start());
    // The host keeps sending; the reader reads no further, so nothing grows:
    // the requests that wait and the one the reader holds are acknowledged,
    // no more.
    const std::size_t bound = a.conf->m_reports.Bound();
    const int acks = static_cast<int>(bound) + 1;
    EXPECT_TRUE(a.sim.WaitForFrames([&](const auto& fs) { return TeaAcks(fs) >= acks; }, 5000));
    for (int i = 0; i < 40; ++i) {
        EXPECT_LE(a.conf->m_reports.Waiting(), hostsim::kFloodUnits + bound);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(TeaAcks(a.sim.Frames()), acks);

    // The window takes them: applications and withdrawals arrive as the host
    // sent them, unit by unit, every one of them.
    ASSERT_TRUE(linktest::PumpUntil([&] { return window.Messages().size() > 3000; }, 10000));
    a.sim.SetFlood(false);
    const auto c = reinterpret_cast<std::uintptr_t>(a.conf.get());
    int unit = 1;
    unsigned want = WM_TEA_APPLY;
    int tea = 0, states = 0;
    for (const linktest::Message& m : window.Messages()) {
        if (m.msg == WM_UNIT_ACTIVE || m.msg == WM_UNIT_INACTIVE) {
            EXPECT_EQ(m.wParam, c);
            ++states;
            continue;
        }
        if (m.msg == WM_CHECK_DONE) continue;
        ASSERT_EQ(m.msg, want) << "tea report " << tea;
        ASSERT_EQ(m.wParam, c) << "tea report " << tea;
        ASSERT_EQ(m.lParam, unit) << "tea report " << tea;
        ++tea;
        if (want == WM_TEA_WITHDRAWN) unit = unit % hostsim::kFloodUnits + 1;
        want = want == WM_TEA_APPLY ? WM_TEA_WITHDRAWN : WM_TEA_APPLY;
    }
    EXPECT_GT(tea, 1000);
    // States coalesced: far fewer reached the window than the host sent.
    EXPECT_LT(states, tea);
    EXPECT_GT(states, 0);
}

TEST(ReportBound, AnotherConferenceIsAcknowledgedWhileOneReaderWaits)
{
    MainWindow window;
    Flooded a;
    ASSERT_NO_FATAL_FAILURE(a.Start());
    hostsim::CHostSim simB;
    ASSERT_TRUE(simB.StartAnyOf(210, 229));
    auto b = MakeConference(simB.Address(), {7});
    b->ConnectHost();
    ASSERT_EQ(b->m_bLinkUp, 1);
    simB.ClearFrames();
    ASSERT_TRUE(simB.SendTeaApply(7));
    EXPECT_TRUE(simB.WaitForFrames([](const auto& fs) { return TeaAcks(fs) == 1; }, 5000));
    EXPECT_TRUE(WaitUnpumped([&] { return b->m_reports.Waiting() == 1; }));
    EXPECT_TRUE(a.ReaderWaits());
    ASSERT_TRUE(linktest::PumpUntil([&] {
        for (const linktest::Message& m : window.Messages())
            if (m.msg == WM_TEA_APPLY && m.wParam == reinterpret_cast<std::uintptr_t>(b.get())) return true;
        return false;
    }, 5000));
}

// The window's own thread stops the link, or the window closes, while the
// reader waits for it: the wait ends and nothing is left hanging.
TEST(ReportBound, ReadersWaitEndsWhenTheLinkStopsOrTheWindowCloses)
{
    for (const bool close : {false, true}) {
        const char* what = close ? "window closes" : "link stops";
        MainWindow window;
        Flooded a;
        ASSERT_NO_FATAL_FAILURE(a.Start());
        if (!close) {
            // Were the wait not ended, this would never return: the window it
            // waits for is this very thread.
            a.conf->StopLink();
            EXPECT_FALSE(a.conf->m_pSocket->HasReader()) << what;
            EXPECT_FALSE(a.conf->m_pSocket->HasSocket()) << what;
            continue;
        }
        window.m_target->Close();
        EXPECT_TRUE(WaitUnpumped([&] { return a.conf->m_reports.Waiting() == 0; })) << what;
        // The reader reads again: what the host sent after the flood arrives.
        a.sim.SetFlood(false);
        g_bNameAck = 0;
        ASSERT_TRUE(a.sim.SendReply(hostsim::BlockAckReply(0x06)));
        EXPECT_TRUE(WaitDownloadFlags([] { return g_bNameAck.load() == 1; }, 10000)) << what;
        EXPECT_EQ(a.conf->m_reports.Waiting(), 0u) << what;
        EXPECT_TRUE(window.Messages().empty()) << what;
    }
}
