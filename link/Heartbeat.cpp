/*
 * Runs a thread that posts QC_HEARTBEAT for each conference in the snapshot whose link is up, once
 * at start and then after each period. The loop ends when Stop sets the flag under the mutex and
 * wakes the wait.
 */
#include "Heartbeat.h"

#include <chrono>

HeartbeatThread::HeartbeatThread(ConferenceSnapshot snapshot, CCmdQueue* queue, int periodMs)
    : m_snapshot(std::move(snapshot)), m_pQueue(queue), m_periodMs(periodMs)
{
    m_thread = std::thread([this] { Run(); });
}

HeartbeatThread::~HeartbeatThread()
{
    Stop();
}

void HeartbeatThread::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    // A Stop called from the heartbeat thread itself skips the join, which cannot wait on its own
    // thread.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void HeartbeatThread::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        Pass();
        lock.lock();
        // The predicate also catches a stop that came during the pass.
        m_cv.wait_for(lock, std::chrono::milliseconds(m_periodMs), [this] { return m_stop; });
    }
}

void HeartbeatThread::Pass()
{
    if (!m_snapshot || !m_pQueue) return;
    // The snapshot holds its own references: a conference removed meanwhile
    // stays valid until its heartbeat command has run.
    const std::vector<ConferencePtr> conferences = m_snapshot();
    for (const ConferencePtr& c : conferences) {
        if (c && c->m_bLinkUp) m_pQueue->Post(QC_HEARTBEAT, c);
    }
}
