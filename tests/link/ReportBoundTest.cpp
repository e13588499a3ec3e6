// A host that floods the program with unit states and tea requests while the
// window takes nothing, or while a series holds the send gate and the host
// reads nothing: what waits for the window or for the series stays bounded,
// only that conference's reader waits, and its wait ends when the link stops
// or the window closes. Simulators on the first free address of
// TestAddress(210 .. 229).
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

// What the flooded conference's reader comes to wait for.
enum class Holds {
    Window, // the window takes no reports
    Series, // a series holds the send gate, stuck on a host that reads nothing
};

const char* Name(Holds h) { return h == Holds::Window ? "window" : "series"; }

// A conference on a flooding host whose reader has come to wait.
struct Flooded {
    hostsim::CHostSim sim;
    ConferencePtr conf;
    Holds holds = Holds::Window;
    bool held = false;

    void Start(Holds h = Holds::Window)
    {
        holds = h;
        ASSERT_TRUE(sim.StartAnyOf(210, 229));
        conf = MakeConference(sim.Address(), FloodUnits());
        conf->ConnectHost();
        ASSERT_EQ(conf->m_bLinkUp, 1);
        if (holds == Holds::Series) {
            // This thread is the series: it holds the gate and takes nothing,
            // as one whose write waits for the host. The window takes every
            // report, so only the series holds the reader back.
            ASSERT_TRUE(sim.WaitForFrameCount(4, 20000));
            sim.SetStallReads(true);
            conf->m_sendGate.Enter();
            held = true;
            sim.SetFlood(true);
            ASSERT_TRUE(linktest::PumpUntil([&] { return ReaderWaits(); }, 10000));
            return;
        }
        sim.SetFlood(true);
        ASSERT_TRUE(WaitUnpumped([&] { return ReaderWaits(); }));
    }
    bool ReaderWaits() const
    {
        if (holds == Holds::Series) return conf->m_sendGate.Pending() == conf->m_sendGate.Bound();
        return conf->m_reports.WaitingInOrder() == conf->m_reports.Bound();
    }
    // The series ends: what was left with it goes to the host.
    void EndSeries()
    {
        if (!held) return;
        held = false;
        CConference* c = conf.get();
        conf->m_sendGate.Leave([c](const QByteArray& f) {
            return c->m_pSocket->Send(f.constData(), unsigned(f.size()), 5000) == int(f.size());
        });
    }
    ~Flooded() { EndSeries(); }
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
    EXPECT_TRUE(a.sim.WaitForFrames([&](const auto& fs) { return TeaAcks(fs) >= acks; }, 20000));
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

// A host that reads nothing floods tea requests while a series holds the
// gate: the acknowledgements left with the series stay at the bound, and the
// reader reads no further. When the series ends they all reach the host, in
// the order of the requests.
TEST(ReportBound, AcknowledgementsLeftWithASeriesStayBounded)
{
    MainWindow window;
    Flooded a;
    ASSERT_NO_FATAL_FAILURE(a.Start(Holds::Series));
    const std::size_t bound = a.conf->m_sendGate.Bound();
    auto teaReports = [&] {
        std::size_t n = 0;
        for (const linktest::Message& m : window.Messages()) n += m.msg == WM_TEA_APPLY || m.msg == WM_TEA_WITHDRAWN;
        return n;
    };
    // Each request is acknowledged before it is reported: the reader waits
    // with the next acknowledgement, so the window gets as many reports as
    // acknowledgements wait, and no more while it goes on taking them.
    ASSERT_TRUE(linktest::PumpUntil([&] { return teaReports() >= bound; }, 20000));
    for (int i = 0; i < 40; ++i) {
        linktest::PumpUntil([] { return false; }, 10);
        EXPECT_EQ(a.conf->m_sendGate.Pending(), bound);
    }
    EXPECT_EQ(teaReports(), bound);
    EXPECT_EQ(a.conf->m_bLinkUp, 1);

    a.sim.SetStallReads(false);
    a.EndSeries();
    a.sim.SetFlood(false);
    const int want = static_cast<int>(bound) + 200;
    ASSERT_TRUE(a.sim.WaitForFrames([&](const auto& fs) { return TeaAcks(fs) >= want; }, 10000));
    int i = 0;
    for (const hostsim::Frame& f : a.sim.Frames()) {
        if (!f.valid || f.group != 0x0F) continue;
        ASSERT_EQ(f.unitId, (i / 2) % hostsim::kFloodUnits + 1) << "acknowledgement " << i;
        ASSERT_EQ(f.code, 1 + i % 2) << "acknowledgement " << i;
        if (++i == want) break;
    }
    EXPECT_EQ(i, want);
}

TEST(ReportBound, AnotherConferenceIsAcknowledgedWhileOneReaderWaits)
{
    for (const Holds holds : {Holds::Window, Holds::Series}) {
        MainWindow window;
        Flooded a;
        ASSERT_NO_FATAL_FAILURE(a.Start(holds));
        hostsim::CHostSim simB;
        ASSERT_TRUE(simB.StartAnyOf(210, 229));
        auto b = MakeConference(simB.Address(), {7});
        b->ConnectHost();
        ASSERT_EQ(b->m_bLinkUp, 1);
        simB.ClearFrames();
        ASSERT_TRUE(simB.SendTeaApply(7));
        EXPECT_TRUE(simB.WaitForFrames([](const auto& fs) { return TeaAcks(fs) == 1; }, 20000)) << Name(holds);
        EXPECT_TRUE(WaitUnpumped([&] { return b->m_reports.Waiting() == 1; })) << Name(holds);
        EXPECT_TRUE(a.ReaderWaits()) << Name(holds);
        ASSERT_TRUE(linktest::PumpUntil([&] {
            for (const linktest::Message& m : window.Messages())
                if (m.msg == WM_TEA_APPLY && m.wParam == reinterpret_cast<std::uintptr_t>(b.get())) return true;
            return false;
        }, 20000)) << Name(holds);
        // The window takes the reports now; the series still takes nothing.
        if (holds == Holds::Series) {
            EXPECT_TRUE(a.ReaderWaits()) << Name(holds);
        }
    }
}

// The window's own thread stops the link, or the window closes, while the
// reader waits for it; or the link stops while the reader waits for a series:
// the wait ends and nothing is left hanging.
TEST(ReportBound, ReadersWaitEndsWhenTheLinkStopsOrTheWindowCloses)
{
    enum class End { StopLink, CloseWindow, WriteFails, StopSocket };
    const struct {
        Holds holds;
        End end;
        const char* what;
    } cases[] = {
        {Holds::Window, End::StopLink, "window, link stops"},
        {Holds::Window, End::CloseWindow, "window, window closes"},
        {Holds::Series, End::WriteFails, "series, a write fails"},
        {Holds::Series, End::StopSocket, "series, link stops"},
    };
    for (const auto& c : cases) {
        const char* what = c.what;
        MainWindow window;
        Flooded a;
        ASSERT_NO_FATAL_FAILURE(a.Start(c.holds));
        if (c.end == End::StopLink) {
            // Were the wait not ended, this would never return: the window it
            // waits for is this very thread.
            a.conf->StopLink();
            EXPECT_FALSE(a.conf->m_pSocket->HasReader()) << what;
            EXPECT_FALSE(a.conf->m_pSocket->HasSocket()) << what;
            continue;
        }
        if (c.end == End::WriteFails || c.end == End::StopSocket) {
            // The socket is shut down while the series still holds the gate:
            // by a write that failed, which ends the link, or by a stop. Were
            // the reader's wait not ended there, the join in Stop would never
            // return.
            if (c.end == End::WriteFails) a.conf->m_pSocket->Interrupt();
            a.conf->m_pSocket->Stop();
            EXPECT_FALSE(a.conf->m_pSocket->HasReader()) << what;
            a.EndSeries();
            a.conf->StopLink();
            EXPECT_EQ(a.conf->m_sendGate.Pending(), 0u) << what;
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
