#include "CmdQueue.h"

CCmdQueue* g_pCmdQueue = nullptr;

struct CCmdQueue::Storage {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<CmdEntry> entries;
    bool closed = false;
};

CCmdQueue::CCmdQueue()
    : m_storage(std::make_shared<Storage>())
{
}

CCmdQueue::~CCmdQueue()
{
    std::deque<CmdEntry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_storage->mutex);
        m_storage->closed = true;
        dropped.swap(m_storage->entries);
    }
    m_storage->cv.notify_all();
    // The dropped entries may hold the last reference to a conference, whose
    // destructor stops its socket: let that run outside the lock.
}

void CCmdQueue::Post(int code, ConferencePtr conference, CmdParam param)
{
    {
        std::lock_guard<std::mutex> lock(m_storage->mutex);
        if (m_storage->closed) return;
        m_storage->entries.push_back(CmdEntry{code, std::move(conference), std::move(param)});
    }
    m_storage->cv.notify_one();
}

int CCmdQueue::Take(CmdEntry& out)
{
    return Take(*m_storage, out);
}

int CCmdQueue::Take(Storage& storage, CmdEntry& out)
{
    std::unique_lock<std::mutex> lock(storage.mutex);
    storage.cv.wait(lock, [&storage] { return storage.closed || !storage.entries.empty(); });
    if (storage.closed) return 0;
    out = std::move(storage.entries.front());
    storage.entries.pop_front();
    return 1;
}

std::size_t CCmdQueue::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_storage->mutex);
    return m_storage->entries.size();
}
