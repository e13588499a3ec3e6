#include "CmdQueue.h"

CCmdQueue* g_pCmdQueue = nullptr;

CCmdQueue::CCmdQueue() = default;
CCmdQueue::~CCmdQueue() = default;

void CCmdQueue::Post(int code, ConferencePtr conference, CmdParam param)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(CmdEntry{code, std::move(conference), std::move(param)});
    }
    m_cv.notify_one();
}

int CCmdQueue::Take(CmdEntry& out)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_entries.empty(); });
    out = std::move(m_entries.front());
    m_entries.pop_front();
    return 1;
}

std::size_t CCmdQueue::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}
