#pragma once
// Keeps live hosts talking: at once and then every period, one QC_HEARTBEAT
// per conference whose link is up, in list order.
#include "CmdQueue.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class HeartbeatThread {
public:
    // Gives a copy of the conference list as it is now. Called on the
    // heartbeat thread, so the copy must be taken under the list owner's lock;
    // the thread never walks the list itself.
    using ConferenceSnapshot = std::function<std::vector<ConferencePtr>()>;

    static constexpr int kPeriodMs = 5000;

    // Starts the thread at once.
    explicit HeartbeatThread(ConferenceSnapshot snapshot, CCmdQueue* queue = g_pCmdQueue,
                             int periodMs = kPeriodMs);
    // Stops and joins the thread.
    ~HeartbeatThread();
    HeartbeatThread(const HeartbeatThread&) = delete;
    HeartbeatThread& operator=(const HeartbeatThread&) = delete;

    // Ends the loop (at once, also in the middle of its pause) and waits for it.
    // After it returns nothing more is posted. Safe to call more than once.
    void Stop();

private:
    void Run();
    void Pass();

    ConferenceSnapshot m_snapshot;
    CCmdQueue* m_pQueue;
    int m_periodMs;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};
