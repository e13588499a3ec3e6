// Stopping a link never waits on its host: a connect to a host that never
// answers is abandoned, a running series ends at its next frame, and a host
// that stops reading loses its link after the write deadline without holding
// up any other conference.
#include "Heartbeat.h"
#include "HostSim.h"
#include "SocketManager.h"
#include "WorkerPool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    for (int id = 1; id <= persons; ++id) {
        auto p = std::make_shared<CPerson>();
        p->m_nPersonId = id;
        p->m_strName = QStringLiteral("P%1").arg(id);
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
        std::this_thread::sleep_for(300ms); // well inside the connect's wait
        ASSERT_FALSE(ended) << "the deaf host answered";
        const auto stopAt = Clock::now();
        if (retire) c->Retire();
        else c->StopLink();
        EXPECT_TRUE(WaitFor([&] { return ended.load(); }, 2s)) << "the connect ran on to its time-out";
        EXPECT_LT(Clock::now() - stopAt, 2s);
        connect.join();
        EXPECT_EQ(c->m_bConnectDone, 1);
        EXPECT_EQ(c->m_bLinkUp, 0);
        EXPECT_FALSE(c->m_pSocket->HasSocket());

        if (!retire) {
            // The stop was for that attempt only.
            c->m_strAddress = QString::fromStdString(live.Address());
            c->ConnectHost();
            EXPECT_EQ(c->m_bLinkUp, 1);
            EXPECT_TRUE(live.WaitForFrameCount(4, 5000));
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
    struct Row {
        const char* what;
        bool (CConference::*send)();
        bool (*counts)(const Frame&);
    };
    const Row rows[] = {
        {"unit checks (1 ms apart, need the link)", &CConference::SendCheckUnits,
         [](const Frame& f) { return f.IsCheck(); }},
        {"person records (3 ms apart, sent without the link)", &CConference::SendAllPersons, &IsPerson},
    };
    for (const Row& row : rows) {
        // The host drops the link mid-series: the series ends at the first
        // frame that fails, and "Connect host" gets through at once.
        {
            auto c = MakeConference(sim.Address(), 4000);
            c->ConnectHost();
            ASSERT_EQ(c->m_bLinkUp, 1) << row.what;
            const int connections = sim.ConnectionCount();
            std::atomic<bool> ended{false};
            std::thread series([&] {
                (c.get()->*row.send)();
                ended = true;
            });
            ASSERT_TRUE(sim.WaitForFrames([&](const std::vector<Frame>& fs) {
                return std::count_if(fs.begin(), fs.end(), row.counts) >= 50;
            }, 5000)) << row.what;
            sim.CloseConnection();
            EXPECT_TRUE(WaitFor([&] { return ended.load(); }, 1s)) << row.what << ": the dead series ran on";
            c->ConnectHost();
            EXPECT_TRUE(sim.WaitForConnection(connections + 1, 2000)) << row.what;
            EXPECT_EQ(c->m_bLinkUp, 1) << row.what;
            series.join();
            c->StopLink();
            sim.ClearFrames();
        }

        auto c = MakeConference(sim.Address(), 4000);
        std::weak_ptr<CConference> weak = c;
        c->ConnectHost();
        ASSERT_EQ(c->m_bLinkUp, 1) << row.what;
        ASSERT_TRUE(sim.WaitForFrameCount(4, 5000));
        sim.ClearFrames();

        std::atomic<bool> ended{false};
        std::thread series([c, &row, &ended]() mutable {
            (c.get()->*row.send)();
            ended = true;
            c.reset(); // the series' own reference goes with it
        });
        ASSERT_TRUE(sim.WaitForFrames([&](const std::vector<Frame>& fs) {
            return std::count_if(fs.begin(), fs.end(), row.counts) >= 50;
        }, 5000)) << row.what;

        c->StopLink();
        EXPECT_TRUE(WaitFor([&] { return ended.load(); }, 1s)) << row.what << ": the series ran on";
        series.join();
        // What went out before the stop may still be in flight: the host has it
        // all once it sees the link close.
        ASSERT_TRUE(WaitFor([&] { return !sim.IsConnected(); }, 5s)) << row.what;
        const auto sent = sim.Frames();
        const auto n = std::count_if(sent.begin(), sent.end(), row.counts);
        EXPECT_LT(n, 4000) << row.what;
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
            ASSERT_TRUE(WaitFor([&] { return c->m_bHeard.load() == 1; }, 5s)) << row.what << " round " << round;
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

        // The healthy host is never left without a heartbeat for long.
        std::vector<Clock::time_point> beats;
        std::size_t seen = 0;
        while (a->m_bLinkUp && Clock::now() - start < 60s) {
            const auto frames = healthy.Frames();
            for (; seen < frames.size(); ++seen)
                if (frames[seen].IsHeartbeat()) beats.push_back(frames[seen].time);
            std::this_thread::sleep_for(20ms);
        }
        flooding = false;
        flood.join();
        const auto down = Clock::now() - start;
        EXPECT_EQ(a->m_bLinkUp, 0) << "the stalled host kept its link";
        EXPECT_EQ(a->m_bHeard, 0);
        EXPECT_GE(down, 4s) << "the link went before its deadline";
        ASSERT_GE(beats.size(), 10u);
        for (std::size_t i = 1; i < beats.size(); ++i)
            EXPECT_LT(beats[i] - beats[i - 1], 1500ms) << "heartbeat " << i << " of the healthy host was held up";

        // Afterwards the stalled conference's commands find its link down and
        // the healthy one is served at once.
        for (int i = 0; i < 50; ++i) queue.Post(QC_CHECK_UNITS, a);
        healthy.ClearFrames();
        queue.Post(QC_CHECK_UNITS, b);
        EXPECT_TRUE(healthy.WaitForFrames([](const std::vector<Frame>& fs) {
            return CountOf(fs, &Frame::IsCheck) >= 10;
        }, 3000));
        EXPECT_TRUE(WaitFor([&] { return queue.Waiting() == 0; }, 3s));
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
    ASSERT_TRUE(sim.WaitForConnection(1, 5000));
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
