#include "Heartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A conference list that the test changes while the heartbeat copies it.
struct List {
    std::mutex mutex;
    std::vector<ConferencePtr> conferences;
    std::vector<ConferencePtr> Snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return conferences;
    }
};

ConferencePtr MakeConference(int tableId, int linkUp)
{
    auto c = std::make_shared<CConference>();
    c->m_nTableId = tableId;
    c->m_bLinkUp = linkUp;
    return c;
}

// Takes one pass worth of entries (n of them) from the queue.
std::vector<int> TakeTableIds(CCmdQueue& queue, int n)
{
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) {
        CmdEntry e;
        EXPECT_TRUE(queue.Take(e));
        EXPECT_EQ(e.nCode, int(QC_HEARTBEAT));
        ids.push_back(e.pConference ? e.pConference->m_nTableId : -1);
    }
    return ids;
}

TEST(Heartbeat, EachPassPostsForLiveConferencesInListOrder)
{
    CCmdQueue queue;
    List list;
    list.conferences = {MakeConference(1, 1), MakeConference(2, 0), MakeConference(3, 1)};
    HeartbeatThread heartbeat([&list] { return list.Snapshot(); }, &queue, 30);

    // The first pass runs at once, the next ones after each pause.
    EXPECT_EQ(TakeTableIds(queue, 2), (std::vector<int>{1, 3}));
    EXPECT_EQ(TakeTableIds(queue, 2), (std::vector<int>{1, 3}));

    // A link that drops gets no more heartbeats; one that comes up gets them.
    list.conferences[0]->m_bLinkUp = 0;
    list.conferences[1]->m_bLinkUp = 1;
    // Skip what passes before the change posted; from the first heartbeat
    // for 2 on, 1 is gone (a pass reads the list in order).
    for (;;) {
        CmdEntry e;
        ASSERT_TRUE(queue.Take(e));
        if (e.pConference->m_nTableId == 2) break;
    }
    EXPECT_EQ(TakeTableIds(queue, 3), (std::vector<int>{3, 2, 3}));
    heartbeat.Stop();
}

TEST(Heartbeat, NoConferencesPostsNothingAndStopEndsThePauseAtOnce)
{
    CCmdQueue queue;
    List list;
    std::mutex mutex;
    std::condition_variable cv;
    bool passed = false;
    {
        // A long period: the destructor must not wait it out.
        HeartbeatThread heartbeat([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                passed = true;
            }
            cv.notify_all();
            return list.Snapshot();
        }, &queue, 600000);
        // The first pass has taken its list; the pause follows it at once.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return passed; }));
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(Heartbeat, ARemovedConferenceStaysValidUntilItsHeartbeatHasRun)
{
    CCmdQueue queue;
    List list;
    list.conferences = {MakeConference(7, 1)};
    std::weak_ptr<CConference> weak = list.conferences[0];
    HeartbeatThread heartbeat([&list] { return list.Snapshot(); }, &queue, 600000);
    while (queue.Waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    heartbeat.Stop();
    {
        std::lock_guard<std::mutex> lock(list.mutex);
        list.conferences.clear();
    }
    EXPECT_FALSE(weak.expired());
    {
        CmdEntry e;
        ASSERT_TRUE(queue.Take(e));
        EXPECT_EQ(e.pConference->m_nTableId, 7);
    }
    EXPECT_TRUE(weak.expired());
}

} // namespace
