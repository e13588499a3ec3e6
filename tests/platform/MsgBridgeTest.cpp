#include "MsgBox.h"
#include "MsgBridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tavo;

namespace {
int argc = 1;
char arg0[] = "bridge";
char* argv[] = {arg0, nullptr};

// Spins the UI event loop until pred holds; gives up only on a hang.
template <typename P>
bool pump(P pred)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// Waits (without pumping) until pred holds; gives up only on a hang.
template <typename P>
bool waitFor(P pred)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
}
} // namespace

TEST(MsgBridge, CallsRunOnUiThreadInOrderAndReturnResults)
{
    QCoreApplication app(argc, argv);
    std::vector<unsigned> seen;
    const auto ui = std::this_thread::get_id();
    std::atomic<bool> wrongThread{false};
    auto target = std::make_shared<CMsgTarget>([&](unsigned msg, std::uintptr_t w, std::intptr_t l) -> MsgResult {
        if (std::this_thread::get_id() != ui) wrongThread = true;
        seen.push_back(msg);
        return static_cast<MsgResult>(w + l);
    });
    SetMainMsgTarget(target);

    std::atomic<int> sum{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (unsigned i = 0; i < 50; ++i) {
            MsgResult r = 0;
            EXPECT_TRUE(SendToMainWindow(100 + i, i, 1, &r));
            sum += static_cast<int>(r);
        }
        finished = true;
    });
    EXPECT_TRUE(pump([&] { return finished.load(); }));
    worker.join();
    EXPECT_FALSE(wrongThread.load());
    ASSERT_EQ(seen.size(), 50u);
    for (unsigned i = 0; i < 50; ++i) EXPECT_EQ(seen[i], 100 + i);
    EXPECT_EQ(sum.load(), 50 * 49 / 2 + 50);

    // Same-thread sends run directly.
    MsgResult r = 0;
    EXPECT_TRUE(target->Send(7, 2, 3, &r));
    EXPECT_EQ(r, 5);
    SetMainMsgTarget(nullptr);
}

TEST(MsgBridge, NoMainWindowAndClosedWindowReturnFalse)
{
    QCoreApplication app(argc, argv);
    SetMainMsgTarget(nullptr);
    EXPECT_FALSE(SendToMainWindow(1));

    auto target = std::make_shared<CMsgTarget>([](unsigned, std::uintptr_t, std::intptr_t) -> MsgResult { return 1; });
    SetMainMsgTarget(target);
    // A thread blocks on a window that never pumps; closing the window frees it.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = SendToMainWindow(5) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -1);
    target->Close();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    // Later sends return at once, and the queued call never runs.
    EXPECT_FALSE(SendToMainWindow(6));
    QCoreApplication::processEvents();
    SetMainMsgTarget(nullptr);
}

TEST(MsgBridge, MessageBoxFromWorkerGoesThroughMainWindow)
{
    QCoreApplication app(argc, argv);
    auto target = std::make_shared<CMsgTarget>([](unsigned, std::uintptr_t, std::intptr_t) -> MsgResult { return 0; });
    SetMainMsgTarget(target);
    std::vector<QString> shown;
    const auto ui = std::this_thread::get_id();
    std::atomic<bool> onUi{true};
    SetMsgBoxImpl([&](void*, const QString& text, const QString& caption, unsigned type) {
        if (std::this_thread::get_id() != ui) onUi = false;
        shown.push_back(caption + "|" + text);
        return (type & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK;
    });
    std::atomic<int> r{0};
    std::thread worker([&] { r = TavoMessageBox(QStringLiteral("Hello"), QStringLiteral("Tips"), MB_OKCANCEL); });
    EXPECT_TRUE(pump([&] { return r.load() != 0; }));
    worker.join();
    EXPECT_EQ(r.load(), IDCANCEL);
    EXPECT_TRUE(onUi.load());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QStringLiteral("Tips|Hello"));
    SetMsgBoxImpl(nullptr);
    SetMainMsgTarget(nullptr);
    // No implementation: OK/Cancel boxes answer Cancel.
    EXPECT_EQ(TavoMessageBox(QStringLiteral("x"), QStringLiteral("Tips"), MB_OKCANCEL), IDCANCEL);
}

// A reader or worker thread may hold the last reference to a window's target
// (it was sending when the window went): the target must then leave the UI
// thread's event loop intact, and the loop must keep serving a new target.
TEST(MsgBridge, LastReferenceDroppedOnAnotherThread)
{
    QCoreApplication app(argc, argv);
    for (int round = 0; round < 20; ++round) {
        auto target = std::make_shared<CMsgTarget>([](unsigned, std::uintptr_t, std::intptr_t) { return MsgResult(0); });
        std::atomic<bool> sent{false};
        std::thread other([held = target, &sent]() mutable {
            held->Send(1);
            sent = true;
            // Wait until the UI side has let go, so this thread drops the last reference.
            while (held.use_count() > 1) std::this_thread::yield();
            held.reset();
        });
        ASSERT_TRUE(pump([&] { return sent.load(); }));
        target.reset();
        other.join();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        auto next = std::make_shared<CMsgTarget>([](unsigned msg, std::uintptr_t, std::intptr_t) { return MsgResult(msg); });
        MsgResult r = 0;
        std::atomic<bool> done{false};
        std::thread caller([&] {
            EXPECT_TRUE(next->Send(42, 0, 0, &r));
            done = true;
        });
        EXPECT_TRUE(pump([&] { return done.load(); }));
        caller.join();
        EXPECT_EQ(r, 42);
    }
}

// Posts return at once and keep one order with the sends of other threads;
// when its turn comes a post is dropped if its owner has gone or the owner
// check refuses it, and nothing queued runs after a close.
TEST(MsgBridge, PostsKeepOrderWithSendsAndDropWhatNoLongerCounts)
{
    QCoreApplication app(argc, argv);
    std::vector<std::pair<unsigned, std::intptr_t>> seen;
    auto target = std::make_shared<CMsgTarget>([&](unsigned msg, std::uintptr_t, std::intptr_t l) -> MsgResult {
        seen.emplace_back(msg, l);
        return 0;
    });
    auto kept = std::make_shared<int>(1);
    auto refused = std::make_shared<int>(2);
    auto gone = std::make_shared<int>(3);
    target->SetOwnerCheck([&](const void* owner) { return owner != refused.get(); });
    SetMainMsgTarget(target);

    // Nobody pumps yet: every post returns although nothing has run.
    std::atomic<bool> posted{false};
    std::atomic<bool> sendDone{false};
    std::thread reader([&] {
        EXPECT_TRUE(PostToMainWindow(10, 0, 1, kept));
        EXPECT_TRUE(PostToMainWindow(10, 0, 2, refused));
        EXPECT_TRUE(PostToMainWindow(10, 0, 3, gone));
        EXPECT_TRUE(PostToMainWindow(10, 0, 4, kept));
        posted = true;
    });
    reader.join();
    EXPECT_TRUE(posted.load());
    EXPECT_TRUE(seen.empty());
    std::thread worker([&] {
        EXPECT_TRUE(SendToMainWindow(20, 0, 5));
        sendDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(sendDone.load()); // queued behind the posts
    gone.reset();
    EXPECT_TRUE(pump([&] { return sendDone.load(); }));
    worker.join();
    QCoreApplication::processEvents();
    const std::vector<std::pair<unsigned, std::intptr_t>> want = {{10, 1}, {10, 4}, {20, 5}};
    EXPECT_EQ(seen, want);

    // On the window's own thread a post runs at once, with the same checks.
    seen.clear();
    EXPECT_TRUE(target->Post(11, 0, 7, kept));
    EXPECT_TRUE(target->Post(11, 0, 8, refused));
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, std::intptr_t>>{{11, 7}}));

    // Queued when the window closes: never runs. Later posts are refused.
    seen.clear();
    std::thread before([&] { EXPECT_TRUE(PostToMainWindow(12, 0, 9, kept)); });
    before.join();
    target->Close();
    std::thread after([&] { EXPECT_FALSE(PostToMainWindow(12, 0, 10, kept)); });
    after.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(target->Post(12, 0, 11, kept));
    SetMainMsgTarget(nullptr);
    EXPECT_FALSE(PostToMainWindow(12, 0, 12, kept));
}

// A flood of posts is handled in slices: other events of the window's thread
// run between them, and all posts still arrive in order.
TEST(MsgBridge, LongQueueLetsOtherEventsIn)
{
    QCoreApplication app(argc, argv);
    std::vector<std::intptr_t> seen;
    std::atomic<int> timerTicks{0};
    int ticksDuringPosts = 0;
    constexpr int kPosts = 2000;
    auto target = std::make_shared<CMsgTarget>([&](unsigned, std::uintptr_t, std::intptr_t l) -> MsgResult {
        seen.push_back(l);
        if (l == kPosts / 2) ticksDuringPosts = timerTicks.load();
        std::this_thread::sleep_for(std::chrono::microseconds(50)); // 100 ms for all
        return 0;
    });
    auto owner = std::make_shared<int>(0);
    std::thread reader([&] {
        for (int i = 1; i <= kPosts; ++i) EXPECT_TRUE(target->Post(1, 0, i, owner));
    });
    reader.join();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++timerTicks; });
    ticker.start(1);
    EXPECT_TRUE(pump([&] { return seen.size() == kPosts; }));
    ASSERT_EQ(seen.size(), std::size_t(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[i], i + 1);
    EXPECT_GT(ticksDuringPosts, 0); // the timer ran before the queue was through
    target->Close();
}

// A report queue: the latest report per key waits in its place and keeps a
// follow-up it owes; reports without a key keep their order.
TEST(ReportQueue, KeyedReportsCoalesceInPlaceAndKeepTheirFollowUp)
{
    QCoreApplication app(argc, argv);
    std::vector<std::pair<unsigned, std::intptr_t>> seen;
    auto target = std::make_shared<CMsgTarget>([&](unsigned msg, std::uintptr_t, std::intptr_t l) -> MsgResult {
        seen.push_back({msg, l});
        return 0;
    });
    auto owner = std::make_shared<int>(0);
    CReportQueue queue(4);
    enum : unsigned { kOn = 1, kOff = 2, kDone = 3, kTea = 4 };
    std::thread reader([&] {
        EXPECT_TRUE(queue.PostLatest(target, 7, kOn, 0, 7, owner));
        EXPECT_TRUE(queue.PostInOrder(target, kTea, 0, 100, owner, nullptr));
        EXPECT_TRUE(queue.PostLatest(target, 8, kOn, 0, 8, owner));
        EXPECT_TRUE(queue.PostLatest(target, 7, kOff, 0, 7, owner, kDone)); // the last unit: done follows
        EXPECT_TRUE(queue.PostLatest(target, 7, kOn, 0, 7, owner));         // newer state, done still owed
        EXPECT_TRUE(queue.PostInOrder(target, kTea, 0, 101, owner, nullptr));
    });
    reader.join();
    EXPECT_EQ(queue.Waiting(), 4u);
    EXPECT_EQ(queue.WaitingInOrder(), 2u);
    EXPECT_TRUE(pump([&] { return queue.Waiting() == 0; }));
    QCoreApplication::processEvents();
    const std::vector<std::pair<unsigned, std::intptr_t>> want = {{kOn, 7}, {kDone, 0}, {kTea, 100}, {kOn, 8}, {kTea, 101}};
    EXPECT_EQ(seen, want);

    // Taken reports no longer coalesce: a new state waits behind what came since.
    seen.clear();
    std::thread again([&] {
        EXPECT_TRUE(queue.PostInOrder(target, kTea, 0, 102, owner, nullptr));
        EXPECT_TRUE(queue.PostLatest(target, 7, kOff, 0, 7, owner));
    });
    again.join();
    EXPECT_TRUE(pump([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, std::intptr_t>>{{kTea, 102}, {kOff, 7}}));

    // On the target's own thread a report runs at once, past the bound too.
    seen.clear();
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(queue.PostInOrder(target, kTea, 0, i, owner, nullptr));
    EXPECT_TRUE(queue.PostLatest(target, 9, kOn, 0, 9, owner, kDone));
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(queue.Waiting(), 0u);
    target->Close();
}

// Past the bound a poster waits: until the target takes some, until its stop
// holds, or until the target closes. It never waits longer, and what it queued
// keeps its order.
TEST(ReportQueue, PosterWaitsAtTheBoundUntilTheWindowTakesStopsOrCloses)
{
    QCoreApplication app(argc, argv);
    struct Case { const char* what; int end; }; // 0 the window takes, 1 stop, 2 close
    const Case cases[] = {{"the window takes some", 0}, {"the link stops", 1}, {"the window closes", 2}};
    for (const Case& c : cases) {
        std::vector<std::intptr_t> seen;
        auto target = std::make_shared<CMsgTarget>([&](unsigned, std::uintptr_t, std::intptr_t l) -> MsgResult {
            seen.push_back(l);
            return 0;
        });
        auto owner = std::make_shared<int>(0);
        constexpr std::size_t kBound = 3;
        CReportQueue queue(kBound);
        std::atomic<bool> stop{false};
        std::atomic<int> posted{0};
        std::atomic<bool> lastResult{true};
        std::thread reader([&] {
            for (int i = 1; i <= int(kBound) + 1; ++i) {
                const bool ok = queue.PostInOrder(target, 1, 0, i, owner, [&] { return stop.load(); });
                if (i <= int(kBound)) EXPECT_TRUE(ok) << c.what;
                else lastResult = ok;
                ++posted;
            }
        });
        // Nobody pumps: the reader gets through the bound, then waits.
        EXPECT_TRUE(waitFor([&] { return posted.load() >= int(kBound); })) << c.what;
        // A short look that the next one keeps waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(queue.WaitingInOrder(), kBound) << c.what;
        EXPECT_EQ(posted.load(), int(kBound)) << c.what;
        if (c.end == 0) {
            EXPECT_TRUE(pump([&] { return seen.size() == kBound + 1; })) << c.what;
            EXPECT_TRUE(lastResult.load()) << c.what;
            EXPECT_EQ(seen, (std::vector<std::intptr_t>{1, 2, 3, 4})) << c.what;
        } else if (c.end == 1) {
            stop = true;
            queue.Wake();
            reader.join();
            EXPECT_FALSE(lastResult.load()) << c.what; // dropped: the link is gone
            EXPECT_EQ(queue.WaitingInOrder(), kBound) << c.what; // the others still go to the window
            EXPECT_TRUE(pump([&] { return seen.size() == kBound; })) << c.what;
        } else {
            target->Close();
            reader.join();
            EXPECT_FALSE(lastResult.load()) << c.what;
            EXPECT_EQ(queue.Waiting(), 0u) << c.what;
            QCoreApplication::processEvents();
            EXPECT_TRUE(seen.empty()) << c.what;
        }
        if (reader.joinable()) reader.join();
        EXPECT_EQ(posted.load(), int(kBound) + 1) << c.what;
        target->Close();
    }
}
