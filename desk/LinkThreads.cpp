/*
 * Runs the heartbeat on its own thread until its runner object is destroyed; StartHeartbeat
 * returns that runner as an opaque shared_ptr<void>, so dropping the last copy stops and joins the
 * thread.
 */
#include "LinkThreads.h"

#include "CmdQueue.h"

#include <condition_variable>
#include <mutex>
#include <thread>

std::shared_ptr<CWorkerPool> CreateWorkerPool()
{
    return nullptr;
}

namespace {

class CHeartbeatRunner {
public:
    // m_thread is declared last, so the callback, mutex and flag exist before the thread runs.
    explicit CHeartbeatRunner(std::function<std::vector<ConferencePtr>()> snapshot)
        : m_snapshot(std::move(snapshot)), m_thread([this] { run(); })
    {
    }
    ~CHeartbeatRunner()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            // The lock is released while posting, so the destructor can set m_stop without waiting
            // for it.
            lock.unlock();
            for (const ConferencePtr& c : m_snapshot())
                if (c->m_bLinkUp == 1 && g_pCmdQueue) g_pCmdQueue->Post(QC_HEARTBEAT, c);
            lock.lock();
            m_cv.wait_for(lock, std::chrono::milliseconds(5000), [this] { return m_stop; });
        }
    }

    std::function<std::vector<ConferencePtr>()> m_snapshot;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

std::shared_ptr<void> StartHeartbeat(std::function<std::vector<ConferencePtr>()> snapshot)
{
    return std::make_shared<CHeartbeatRunner>(std::move(snapshot));
}
