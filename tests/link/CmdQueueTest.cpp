/*
 * Checks CCmdQueue's ordering and shutdown. 5000 entries from one poster all stay queued and come
 * out in posting order. Four threads posting 3000 each may interleave freely, but each poster's
 * own order must hold. Destroying the queue discards waiting entries, which drops the conferences
 * they hold. Any Take on its shared storage then returns 0, whether the taker arrives afterwards
 * or was already waiting.
 */
#include "CmdQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CmdQueue, FarMoreThanARingFullIsKeptAndLeavesInPostingOrder)
{
    CCmdQueue queue;
    const int n = 5000;
    for (int i = 0; i < n; ++i) queue.Post(QC_OPEN_UNIT, nullptr, CmdParam(i));
    EXPECT_EQ(queue.Waiting(), std::size_t(n));
    for (int i = 0; i < n; ++i) {
        CmdEntry e;
        ASSERT_TRUE(queue.Take(e));
        EXPECT_EQ(e.nCode, int(QC_OPEN_UNIT));
        ASSERT_EQ(e.param.nValue, i);
    }
    EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(CmdQueue, PostsFromManyThreadsKeepEachPostersOrder)
{
    CCmdQueue queue;
    const int posters = 4, each = 3000;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < each; ++i) queue.Post(QC_CLOSE_UNIT + p, nullptr, CmdParam(i));
        });
    std::vector<int> next(posters, 0);
    // Posters interleave, so only each poster's sequence is checked: the code's offset from
    // QC_CLOSE_UNIT names the poster, and next[p] is the value it must post next.
    for (int k = 0; k < posters * each; ++k) {
        CmdEntry e;
        ASSERT_TRUE(queue.Take(e));
        const int p = e.nCode - QC_CLOSE_UNIT;
        ASSERT_GE(p, 0);
        ASSERT_LT(p, posters);
        ASSERT_EQ(e.param.nValue, next[p]);
        ++next[p];
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(CmdQueue, DestroyingDiscardsWaitingEntriesAndReleasesTakers)
{
    auto conference = std::make_shared<CConference>();
    std::weak_ptr<CConference> weak = conference;
    auto queue = std::make_unique<CCmdQueue>();
    queue->Post(QC_HEARTBEAT, std::move(conference));
    // Holding the storage keeps it alive after the queue object is gone, so Take can still be
    // called on it.
    std::shared_ptr<CCmdQueue::Storage> storage = queue->SharedStorage();

    queue.reset();
    EXPECT_TRUE(weak.expired()); // the discarded entry let go of its conference

    // A taker that outlives the queue object finds it closed.
    CmdEntry e;
    EXPECT_EQ(CCmdQueue::Take(*storage, e), 0);

    // So does one that was already waiting.
    auto queue2 = std::make_unique<CCmdQueue>();
    std::shared_ptr<CCmdQueue::Storage> storage2 = queue2->SharedStorage();
    int result = -1;
    std::thread taker([&] {
        CmdEntry out;
        result = CCmdQueue::Take(*storage2, out);
    });
    // Gives the taker about 20 ms to start waiting in Take before the queue is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue2.reset();
    taker.join();
    EXPECT_EQ(result, 0);
}

} // namespace
