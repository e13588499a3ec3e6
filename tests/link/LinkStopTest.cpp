// Stopping a link never waits on its host: a connect to a host that never
// answers is abandoned, a running series ends at its next frame, and a host
// that stops reading loses its link after the write deadline without holding
// up any other conference.
#include "Heartbeat.h"
#include "HostSim.h"
#include "WritesWait.h"
#include "SocketManager.h"
#include "WorkerPool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using hostsim::CHostSim;
using hostsim::Frame;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

ConferencePtr MakeConference(const std::string& address, int persons)
{
    auto c = std::make_shared<CConference>();
    c->m_strAddress = QString::fromStdString(address);
    std::vector<PersonPtr> list;
    for (int n = 1; n <= persons; ++n) {
        auto p = std::make_shared<CPerson>();
        p->m_nPersonId = (n - 1) % 4000 + 1; // unit ids have 12 bits
        p->m_strName = QStringLiteral("P%1").arg(p->m_nPersonId);
        list.push_back(p);
    }
    c->SetPersons(std::move(list));
    return c;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return pred();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::size_t CountOf(const std::vector<Frame>& frames, bool (Frame::*what)() const)
{
    std::size_t n = 0;
    for (const Frame& f : frames) n += (f.*what)() ? 1 : 0;
    return n;
}

bool IsPerson(const Frame& f) { return f.valid && f.type == hostsim::kPerson; }

// Runs at the end of its scope, also when an assertion ends the test early,
// so no thread is left joinable.
struct AtExit {
    std::function<void()> run;
    ~AtExit() { run(); }
};

// Whether a connect from this machine to address:10166 waits for its answer:
// its SYN is out and nothing has come back.
bool ConnectWaitsFor(const std::string& address)
{
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    char remote[32];
    std::snprintf(remote, sizeof remote, "%08X:%04X", static_cast<unsigned>(a.s_addr), 10166u);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer == remote && state == "02") return true; // SYN_SENT
    }
    return false;
}

} // namespace

// A connect to a host that never answers waits up to 5 s on its own; a stop
// abandons it at once, whether it retires the conference or not. A later
// connect to a live host works again after a plain stop.
TEST(LinkStop, ConnectToAHostThatNeverAnswersIsAbandoned)
{
    hostsim::CDeafHost deaf;
    ASSERT_TRUE(deaf.StartAnyOf(50, 59));
    CHostSim live;
    ASSERT_TRUE(live.StartAnyOf(50, 59));

    for (const bool retire : {false, true}) {
        auto c = MakeConference(deaf.Address(), 1);
        std::atomic<bool> ended{false};
        std::thread connect([&] {
            c->ConnectHost();
            ended = true;
        });
        const AtExit joinConnect{[&] {
            if (connect.joinable()) connect.join();
        }};
        // The stop comes once the connect waits for the host, so it is that
        // wait which the stop must end.
        ASSERT_TRUE(WaitFor([&] { return ended || ConnectWaitsFor(deaf.Address()); }, 30s));
        ASSERT_FALSE(ended) << "the deaf host answered";
        const auto stopAt = Clock::now();
        if (retire) c->Retire();
        else c->StopLink();
        ASSERT_TRUE(WaitFor([&] { return ended.load(); }, 30s));
        // Well before the connect's own 5 s.
        EXPECT_LT(Clock::now() - stopAt, 3s) << "the connect ran on to its time-out";
        connect.join();
        EXPECT_EQ(c->m_bConnectDone, 1);
        EXPECT_EQ(c->m_bLinkUp, 0);
        EXPECT_FALSE(c->m_pSocket->HasSocket());

        if (!retire) {
            // The stop was for that attempt only.
            c->m_strAddress = QString::fromStdString(live.Address());
            c->ConnectHost();
            EXPECT_EQ(c->m_bLinkUp, 1);
            EXPECT_TRUE(live.WaitForFrameCount(4, 20000));
            c->StopLink();
        }
    }
}

// A series running on another thread ends at its next frame once its link is
// stopped: the host gets no frame of it afterwards, the sender is free again
// at once, and the conference object goes when the last holder lets go.
TEST(LinkStop, StoppedLinksSeriesSendsNoFurtherFrame)
{
    CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(50, 59));
    // Each series would run on for more than 10 s: a series that ends within
    // a few seconds of its stop has ended at its next frame.
    struct Row {
        const char* what;
        bool (CConference::*send)();
        bool (*counts)(const Frame&);
        int frames;
    };
    const Row rows[] = {
        {"unit checks (1 ms apart, need the link)", &CConference::SendCheckUnits,
         [](const Frame& f) { return f.IsCheck(); }, 12000},
        {"person records (3 ms apart, sent without the link)", &CConference::SendAllPersons, &IsPerson, 4000},
    };
    for (const Row& row : rows) {
        // The host drops the link mid-series: the series ends at the first
        // frame that fails, and "Connect host" gets through at once.
        {
            auto c = MakeConference(sim.Address(), row.frames);
            c->ConnectHost();
            ASSERT_EQ(c->m_bLinkUp, 1) << row.what;
            const int connections = sim.ConnectionCount();
            std::atomic<bool> ended{false};
            std::thread series([&] {
                (c.get()->*row.send)();
                ended = true;
            });
            const AtExit joinSeries{[&] {
                if (series.joinable()) series.join();
            }};
            ASSERT_TRUE(sim.WaitForFrames([&](const std::vector<Frame>& fs) {
                return std::count_if(fs.begin(), fs.end(), row.counts) >= 50;
            }, 20000)) << row.what;
            sim.CloseConnection();
            const auto closedAt = Clock::now();
            ASSERT_TRUE(WaitFor([&] { return ended.load(); }, 30s)) << row.what;
            EXPECT_LT(Clock::now() - closedAt, 5s) << row.what << ": the dead series ran on";
            c->ConnectHost();
            EXPECT_TRUE(sim.WaitForConnection(connections + 1, 20000)) << row.what;
            EXPECT_EQ(c->m_bLinkUp, 1) << row.what;
            series.join();
            c->StopLink();
            sim.ClearFrames();
        }

        auto c = MakeConference(sim.Address(), row.frames);
        std::weak_ptr<CConference> weak = c;
        c->ConnectHost();
        ASSERT_EQ(c->m_bLinkUp, 1) << row.what;
        ASSERT_TRUE(sim.WaitForFrameCount(4, 20000));
        sim.ClearFrames();

        std::atomic<bool> ended{false};
        std::thread series([c, &row, &ended]() mutable {
            (c.get()->*row.send)();
            ended = true;
            c.reset(); // the series' own reference goes with it
        });
        const AtExit joinSeries{[&] {
            if (series.joinable()) series.join();
        }};
        ASSERT_TRUE(sim.WaitForFrames([&](const std::vector<Frame>& fs) {
            return std::count_if(fs.begin(), fs.end(), row.counts) >= 50;
        }, 20000)) << row.what;

        const auto stopAt = Clock::now();
        c->StopLink();
        ASSERT_TRUE(WaitFor([&] { return ended.load(); }, 30s)) << row.what;
        EXPECT_LT(Clock::now() - stopAt, 5s) << row.what << ": the series ran on";
        series.join();
        // What went out before the stop may still be in flight: the host has it
        // all once it sees the link close.
        ASSERT_TRUE(WaitFor([&] { return !sim.IsConnected(); }, 20s)) << row.what;
        const auto sent = sim.Frames();
        const auto n = std::count_if(sent.begin(), sent.end(), row.counts);
        EXPECT_LT(n, row.frames) << row.what;
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(sim.Frames().size(), sent.size()) << row.what << ": a frame came after the stop";

        c.reset();
        EXPECT_TRUE(weak.expired()) << row.what;
        sim.ClearFrames();
    }
}

// A stop while the host floods the link: the reader still drains what had
// arrived, but those bytes no longer count as hearing the host, so the flags
// stay down, whether the stop closes the link or only shuts it down (as a
// retire's first half and a missed write deadline do). The race was lost in
// most rounds, so each way is tried several times.
TEST(LinkStop, StoppedLinkStaysDownWhileTheHostSends)
{
    CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(50, 59));
    sim.SetFlood(true);
    struct Row {
        const char* what;
        void (CConference::*stop)();
    };
    const Row rows[] = {
        {"stop", &CConference::StopLink},
        {"shut down only", &CConference::BeginRetire},
    };
    for (const Row& row : rows) {
        for (int round = 0; round < 10; ++round) {
            auto c = MakeConference(sim.Address(), 1);
            c->ConnectHost();
            ASSERT_EQ(c->m_bLinkUp, 1) << row.what << " round " << round;
            // Cleared as the online poll does; set again once flood bytes arrive.
            c->m_bHeard = 0;
            ASSERT_TRUE(WaitFor([&] { return c->m_bHeard.load() == 1; }, 20s)) << row.what << " round " << round;
            (c.get()->*row.stop)();
            EXPECT_EQ(c->m_bHeard, 0) << row.what << " round " << round;
            EXPECT_EQ(c->m_bLinkUp, 0) << row.what << " round " << round;
            // The reader drains on for a while after a shut-down alone.
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(c->m_bHeard, 0) << row.what << " round " << round << ", after the drain";
            EXPECT_EQ(c->m_bLinkUp, 0) << row.what << " round " << round << ", after the drain";
            c->StopLink();
            EXPECT_EQ(c->m_bHeard, 0) << row.what << " round " << round << ", closed";
            EXPECT_EQ(c->m_bLinkUp, 0) << row.what << " round " << round << ", closed";
        }
    }
}

// A host that stops reading while it keeps talking: the frame that cannot go
// out within the deadline ends its link (it goes offline, its commands find
// the link down), and all the while a second host gets its heartbeats and
// commands as usual.
TEST(LinkStop, HostThatStopsReadingLosesItsLinkOthersGoOn)
{
    CCmdQueue queue;
    g_pCmdQueue = &queue;
    {
        CWorkerPool pool(&queue);
        CHostSim stalled, healthy;
        ASSERT_TRUE(stalled.StartAnyOf(60, 69));
        ASSERT_TRUE(healthy.StartAnyOf(60, 69));
        stalled.SetKeepAlive(50); // keeps talking
        auto a = MakeConference(stalled.Address(), 10);
        auto b = MakeConference(healthy.Address(), 10);
        a->ConnectHost();
        b->ConnectHost();
        ASSERT_EQ(a->m_bLinkUp, 1);
        ASSERT_EQ(b->m_bLinkUp, 1);
        HeartbeatThread heartbeat([a, b] { return std::vector<ConferencePtr>{a, b}; }, &queue, 200);

        stalled.SetStallReads(true);
        // Long messages fill every buffer between the program and the host
        // within a few hundred frames, also on a slow (sanitized) build.
        const auto text = std::make_shared<const QByteArray>(32 * 1024, 'm');
        const auto start = Clock::now();
        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            while (flooding && a->m_bLinkUp) {
                if (queue.Waiting() < 200) queue.Post(QC_TEXT_TO_ALL, a, text);
                else std::this_thread::sleep_for(1ms);
            }
        });
        const AtExit joinFlood{[&] {
            flooding = false;
            if (flood.joinable()) flood.join();
        }};

        // Once the stalled host's window is shut and the socket is full, every
        // frame to it waits out the deadline. A command for the healthy host
        // posted from then on gets through, and so does a heartbeat after it,
        // while the stalled link still stands: neither waits for that frame.
        ASSERT_TRUE(WaitFor([&] { return linktest::WritesWait(a->m_pSocket->GetSocketHandle()) || !a->m_bLinkUp; }, 30s));
        ASSERT_EQ(a->m_bLinkUp, 1) << "the stalled link went before its writes waited";
        const std::size_t before = healthy.Frames().size();
        queue.Post(QC_CHECK_UNITS, b);
        ASSERT_TRUE(healthy.WaitForFrames([&](const std::vector<Frame>& fs) {
            std::size_t checks = 0;
            for (std::size_t i = before; i < fs.size(); ++i) {
                if (fs[i].IsCheck()) ++checks;
                else if (checks >= 10 && fs[i].IsHeartbeat()) return true;
            }
            return false;
        }, 30000));
        // Read after the frames: the link stood when every one of them came.
        EXPECT_EQ(a->m_bLinkUp, 1) << "the healthy host was served only once the stalled link had gone";

        ASSERT_TRUE(WaitFor([&] { return !a->m_bLinkUp; }, 60s)) << "the stalled host kept its link";
        const auto down = Clock::now() - start;
        flooding = false;
        flood.join();
        EXPECT_EQ(a->m_bHeard, 0);
        EXPECT_GE(down, 4s) << "the link went before its deadline";

        // Afterwards the stalled conference's commands find its link down and
        // the healthy one is served at once.
        for (int i = 0; i < 50; ++i) queue.Post(QC_CHECK_UNITS, a);
        healthy.ClearFrames();
        queue.Post(QC_CHECK_UNITS, b);
        EXPECT_TRUE(healthy.WaitForFrames([](const std::vector<Frame>& fs) {
            return CountOf(fs, &Frame::IsCheck) >= 10;
        }, 20000));
        // Fifty checks that each waited out a deadline would take minutes.
        EXPECT_TRUE(WaitFor([&] { return queue.Waiting() == 0; }, 20s));
        heartbeat.Stop();
        a->StopLink();
        b->StopLink();
    }
    g_pCmdQueue = nullptr;
}

// The socket's own deadline: a send to a host that reads nothing returns
// with what went out once the time is up, and never blocks past it.
TEST(LinkStop, SendGivesUpAtItsDeadline)
{
    CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(50, 59));
    CSocketComm s;
    ASSERT_TRUE(s.Connect(QString::fromStdString(sim.Address()), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
    ASSERT_TRUE(sim.WaitForConnection(1, 20000));
    sim.SetStallReads(true);
    const QByteArray chunk(64 * 1024, 'x');
    int last = chunk.size();
    const auto start = Clock::now();
    while (last == chunk.size() && Clock::now() - start < 60s)
        last = s.Send(chunk.constData(), static_cast<unsigned>(chunk.size()), 300);
    EXPECT_LT(last, chunk.size());
    EXPECT_GE(last, 0);
    s.Stop();
}
