// Pacing of frame series and the way tea acknowledgements get past a series.
#include "AppMessageId.h"
#include "LinkTestUtil.h"
#include "SendGate.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using linktest::MainWindow;
using linktest::MakeConference;
using Clock = std::chrono::steady_clock;

namespace {

// One write as the writer saw it.
struct Write {
    QByteArray frame;
    Clock::time_point start, end;
};

QByteArray Frame(int n) { return QByteArray::number(n); }

// Writes a series of `count` frames through the gate the way a sender does,
// with frame `late` held up by `stall` before it is written.
std::vector<Write> PacedSeries(CSendGate& gate, int count, std::chrono::microseconds pause, int late,
                               std::chrono::microseconds stall)
{
    std::vector<Write> writes;
    const CSendGate::Writer write = [&](const QByteArray& f) {
        if (f == Frame(late)) std::this_thread::sleep_for(stall);
        const auto start = Clock::now();
        writes.push_back({f, start, Clock::now()});
        return true;
    };
    std::vector<QByteArray> series;
    for (int i = 0; i < count; ++i) series.push_back(Frame(i));
    gate.Enter();
    gate.WriteSeries(series, pause, write);
    gate.Leave(write);
    return writes;
}

} // namespace

// Two frames of a series never leave less than their pause apart, also right
// after a frame that went out late (a sender that catches up would burst).
TEST(Pacing, FramesNeverLeaveCloserThanTheirPause)
{
    const struct {
        std::chrono::microseconds pause;
        std::chrono::microseconds stall;
    } cases[] = {
        {1000us, 0us},      // on time
        {1000us, 400us},    // late by less than a pause
        {1000us, 1500us},   // late by more than a pause
        {1000us, 20000us},  // a long stall
        {3000us, 4500us},   // person records and open/close frames
    };
    for (const auto& c : cases) {
        CSendGate gate;
        const std::vector<Write> writes = PacedSeries(gate, 25, c.pause, 10, c.stall);
        ASSERT_EQ(writes.size(), 25u);
        for (size_t i = 1; i < writes.size(); ++i)
            EXPECT_GE(writes[i].start - writes[i - 1].end, c.pause)
                << "frames " << i - 1 << " and " << i << ", pause " << c.pause.count() << " us, stall "
                << c.stall.count() << " us";
    }
}

namespace {

// A series on a thread of its own whose write of frame `holdAt` waits until
// the test lets it go on, so the test can hand over an acknowledgement at a
// known point of the series, however the threads are scheduled.
class HeldSeries {
public:
    HeldSeries(CSendGate& gate, int count, int holdAt, std::chrono::microseconds pause,
               std::function<bool(const QByteArray&)> accept = {})
        : m_gate(gate), m_holdAt(Frame(holdAt)), m_accept(std::move(accept))
    {
        std::vector<QByteArray> frames;
        for (int i = 0; i < count; ++i) frames.push_back(Frame(i));
        m_thread = std::thread([this, frames = std::move(frames), pause] {
            m_gate.Enter();
            m_written = m_gate.WriteSeries(frames, pause, m_write);
            m_gate.Leave(m_write);
        });
    }
    ~HeldSeries() { Join(); }

    // Waits until the series' write of frame `holdAt` has begun.
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kHang, [this] { return m_held; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }
    void Join()
    {
        Release();
        if (m_thread.joinable()) m_thread.join();
    }
    // Whether the held write went on only because the test let it (and not
    // because it gave up waiting).
    bool ReleasedByTest() const { return !m_gaveUp; }
    std::vector<QByteArray> Tried() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tried;
    }
    size_t Written() const { return m_written; }
    const CSendGate::Writer& Write() const { return m_write; }

private:
    // Only a hang waits this long.
    static constexpr auto kHang = std::chrono::seconds(30);

    CSendGate& m_gate;
    const QByteArray m_holdAt;
    const std::function<bool(const QByteArray&)> m_accept;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false, m_released = false, m_gaveUp = false;
    std::vector<QByteArray> m_tried;
    size_t m_written = 0;
    const CSendGate::Writer m_write = [this](const QByteArray& f) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_tried.push_back(f);
        if (f == m_holdAt && !m_held) {
            m_held = true;
            m_cv.notify_all();
            m_gaveUp = !m_cv.wait_for(lock, kHang, [this] { return m_released; });
        }
        return !m_accept || m_accept(f);
    };
    std::thread m_thread;
};

} // namespace

// An acknowledgement handed over while a series holds the gate goes out in
// the series' next pause, between two of its frames; the one handing it
// over never waits.
TEST(Pacing, AcknowledgementGoesOutInTheNextPause)
{
    CSendGate gate;
    {
        // Handed over while the series writes frame 10: the series cannot go
        // on until the hand-over has returned, so a hand-over that waited for
        // the series would hold it up.
        HeldSeries series(gate, 200, 10, 1000us);
        ASSERT_TRUE(series.WaitHeld());
        std::vector<QByteArray> other;
        const CSendGate::Writer otherWrite = [&](const QByteArray& f) {
            other.push_back(f);
            return true;
        };
        EXPECT_TRUE(gate.Offer("ack", otherWrite));
        series.Release();
        series.Join();
        EXPECT_TRUE(series.ReleasedByTest()) << "the acknowledgement waited for the series";
        EXPECT_TRUE(other.empty()) << "the holder writes what is handed over";

        const std::vector<QByteArray> wire = series.Tried();
        ASSERT_EQ(wire.size(), 201u);
        const auto at = std::find(wire.begin(), wire.end(), QByteArray("ack")) - wire.begin();
        EXPECT_EQ(at, 11) << "not in the pause after frame 10; 200 is the end of the series";
        // The series itself is whole and in order.
        std::vector<QByteArray> rest = wire;
        rest.erase(rest.begin() + at);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(rest[size_t(i)], Frame(i));
    }

    std::vector<QByteArray> wire;
    const CSendGate::Writer write = [&](const QByteArray& f) {
        wire.push_back(f);
        return true;
    };
    // Offered while nobody holds the gate: written at once by the caller.
    gate.Offer("ack2", write);
    EXPECT_EQ(wire, std::vector<QByteArray>{"ack2"});
    // Offered to a holder that sends no pause: it goes out when the holder leaves.
    wire.clear();
    gate.Enter();
    write("frame");
    gate.Offer("ack3", write);
    EXPECT_EQ(wire, std::vector<QByteArray>{"frame"});
    gate.Leave(write);
    EXPECT_EQ(wire, (std::vector<QByteArray>{"frame", "ack3"}));
}

// Once a write fails (the link was stopped or its socket failed) nothing more
// can reach the host: the series ends there instead of running out its pauses,
// and the gate is free for the next sender at once.
TEST(Pacing, SeriesEndsAtTheFirstFailedWrite)
{
    const struct {
        int failAt;
        std::chrono::microseconds pause;
    } cases[] = {{0, 1000us}, {7, 1000us}, {7, 0us}, {3, 3000us}};
    for (const auto& c : cases) {
        CSendGate gate;
        std::vector<QByteArray> tried;
        const CSendGate::Writer write = [&](const QByteArray& f) {
            tried.push_back(f);
            return tried.size() <= static_cast<size_t>(c.failAt);
        };
        std::vector<QByteArray> series;
        for (int i = 0; i < 5000; ++i) series.push_back(Frame(i));
        gate.Enter();
        EXPECT_EQ(gate.WriteSeries(series, c.pause, write), static_cast<size_t>(c.failAt));
        gate.Leave(write);
        EXPECT_EQ(tried.size(), static_cast<size_t>(c.failAt + 1)) << "fail at " << c.failAt;

        // An acknowledgement that fails in a pause ends the series too:
        // handed over while frame 10 is written, it is tried right after it,
        // and nothing follows it.
        HeldSeries held(gate, 5000, 10, c.pause.count() > 0 ? c.pause : 1000us,
                        [](const QByteArray& f) { return f != "ack"; });
        ASSERT_TRUE(held.WaitHeld());
        EXPECT_TRUE(gate.Offer("ack", held.Write()));
        held.Release();
        held.Join();
        const std::vector<QByteArray> wire = held.Tried();
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire.back(), QByteArray("ack")) << "the series ran on after its acknowledgement failed, to frame "
                                                  << wire.back().toStdString();
        EXPECT_EQ(held.Written(), 11u);
        // The gate is free again.
        std::vector<QByteArray> after;
        EXPECT_TRUE(gate.Offer("next", [&](const QByteArray& f) {
            after.push_back(f);
            return true;
        }));
        EXPECT_EQ(after, std::vector<QByteArray>{"next"}) << "fail at " << c.failAt;
    }
}

// A reader that floods acknowledgements while the holder takes none (its
// write is stuck on a host that reads nothing) leaves no more than the bound
// with it and then waits itself. The holder taking them or leaving lets it go
// on; a failed write of the holder or a stop ends the wait with the frame
// dropped, also while the holder still holds the gate.
TEST(Pacing, FloodingReaderWaitsAtTheBound)
{
    enum class End { Pause, Leave, WriteFails, Stop };
    const struct {
        End end;
        const char* what;
    } cases[] = {
        {End::Pause, "the holder pauses"},
        {End::Leave, "the holder leaves"},
        {End::WriteFails, "a write of the holder fails"},
        {End::Stop, "the link stops"},
    };
    constexpr int kBound = 8;
    for (const auto& c : cases) {
        CSendGate gate(kBound);
        std::mutex mutex;
        std::vector<QByteArray> wire;
        bool fail = false;
        const CSendGate::Writer write = [&](const QByteArray& f) {
            std::lock_guard<std::mutex> lock(mutex);
            if (fail) return false;
            wire.push_back(f);
            return true;
        };
        auto setFail = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            fail = true;
        };
        std::atomic<bool> stopped{false};
        gate.Enter();
        std::atomic<int> offered{0};
        bool last = true;
        std::thread reader([&] {
            for (int i = 0; i < kBound; ++i) {
                EXPECT_TRUE(gate.Offer(Frame(i), write, [&] { return stopped.load(); })) << c.what;
                ++offered;
            }
            last = gate.Offer(Frame(kBound), write, [&] { return stopped.load(); });
            ++offered;
        });
        while (offered < kBound) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(offered.load(), kBound) << c.what << ": the reader went on past the bound";
        EXPECT_EQ(gate.Pending(), size_t(kBound)) << c.what;
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_TRUE(wire.empty()) << c.what;
        }

        std::vector<QByteArray> all;
        for (int i = 0; i <= kBound; ++i) all.push_back(Frame(i));
        switch (c.end) {
        case End::Pause:
            // Half taken lets the reader go on; its frame goes out after them.
            ASSERT_TRUE(gate.PauseUntil(Clock::now() + 10ms, write));
            reader.join();
            gate.Leave(write);
            EXPECT_TRUE(last) << c.what;
            EXPECT_EQ(wire, all) << c.what;
            break;
        case End::Leave:
            gate.Leave(write);
            reader.join();
            EXPECT_TRUE(last) << c.what;
            EXPECT_EQ(wire, all) << c.what;
            break;
        case End::WriteFails:
            setFail();
            EXPECT_EQ(gate.WriteSeries({"frame"}, 1000us, write), 0u) << c.what;
            reader.join();
            EXPECT_FALSE(last) << c.what;
            gate.Leave(write);
            EXPECT_EQ(gate.Pending(), 0u) << c.what;
            break;
        case End::Stop:
            stopped = true;
            gate.Wake();
            reader.join();
            EXPECT_FALSE(last) << c.what;
            EXPECT_EQ(gate.Pending(), size_t(kBound)) << c.what;
            // The socket goes: what waits goes with it.
            gate.DropPending();
            EXPECT_EQ(gate.Pending(), 0u) << c.what;
            gate.Leave(write);
            EXPECT_TRUE(wire.empty()) << c.what;
            break;
        }
    }
}

// Serves the window's messages as soon as they come, as the program's event
// loop does; a pump that sleeps between rounds answers the reader's unit
// states slower than the host sends them and so holds the reader back.
bool Serve(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(1);
    while (!done()) {
        if (t.elapsed() > timeoutMs) return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Against the host: a tea application made once the host has seen 100 frames
// of a check of 6,000 persons is acknowledged between two check frames, well
// before the check ends, and reported.
TEST(Pacing, TeaAcknowledgementDuringALongCheck)
{
    // Only a hang waits this long.
    constexpr int kHangMs = 60000;
    constexpr int kChecks = 6000, kChecksBeforeApply = 100;
    MainWindow window;
    // Counted on the simulator's thread, so waiting costs the window nothing;
    // declared first, so they outlive the simulator.
    std::atomic<int> frameCount{0};
    std::atomic<bool> ackSeen{false};
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(200, 209));
    std::vector<int> ids;
    for (int id = 1; id <= kChecks; ++id) ids.push_back(id % 4000 + 1);
    auto conf = MakeConference(sim.Address(), ids);
    conf->ConnectHost();
    ASSERT_EQ(conf->m_bLinkUp, 1);
    ASSERT_TRUE(sim.WaitForFrameCount(4, kHangMs));
    sim.ClearFrames();
    sim.SetFrameCallback([&](const hostsim::Frame& f) {
        if (f.valid && f.group == 0x0F) ackSeen = true;
        ++frameCount;
    });

    // The unit states that the host answers reach the main window meanwhile,
    // so the event loop runs throughout.
    std::atomic<bool> checkEnded{false}, checkWhole{false};
    std::thread check([&] {
        checkWhole = conf->SendCheckUnits();
        checkEnded = true;
    });
    ASSERT_TRUE(Serve([&] { return frameCount >= kChecksBeforeApply; }, kHangMs));
    ASSERT_TRUE(sim.SendTeaApply(0x123));
    const bool acked = Serve([&] { return ackSeen.load(); }, kHangMs);
    const bool reported = Serve([&] {
        for (const auto& m : window.Messages())
            if (m.msg == WM_TEA_APPLY && m.lParam == 0x123) return true;
        return false;
    }, kHangMs);
    const bool ended = Serve([&] { return checkEnded.load(); }, 4 * kHangMs);
    check.join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(checkWhole) << "the check ended early";
    ASSERT_TRUE(Serve([&] { return frameCount >= kChecks + 1; }, kHangMs));
    sim.SetFrameCallback(nullptr);
    ASSERT_TRUE(acked);
    EXPECT_TRUE(reported);

    const std::vector<hostsim::Frame> frames = sim.Frames();
    size_t ack = frames.size();
    int checksBefore = 0, checksAfter = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const hostsim::Frame& f = frames[i];
        if (f.valid && f.group == 0x0F) {
            EXPECT_EQ(f.raw.toHex(), QByteArray("0006000f1123fcfc"));
            ack = i;
            continue;
        }
        ASSERT_TRUE(f.IsCheck()) << f.Describe().toStdString();
        if (ack == frames.size())
            ++checksBefore;
        else
            ++checksAfter;
    }
    EXPECT_EQ(checksBefore + checksAfter, kChecks);
    // After the application was made...
    EXPECT_GE(checksBefore, kChecksBeforeApply);
    // ...and not held by the series: the check frames are at least 1 ms apart,
    // so 1,000 of them after the acknowledgement leave it seconds of margin,
    // while one held to the end would have none after it.
    EXPECT_GT(checksAfter, 1000) << "the acknowledgement waited for the series";
    EXPECT_EQ(conf->m_bLinkUp, 1);
}
