/*
 * Implements the command queue over one shared Storage. A post appends under the mutex and wakes
 * one waiter. Take hands out the oldest entry. TakeNext hands out the oldest entry whose
 * conference is not busy and marks it busy until Release. Destroying the queue closes and empties
 * the storage, so later posts are dropped and every waiter, present or later, gets 0.
 */
#include "CmdQueue.h"

#include <algorithm>
#include <vector>

CCmdQueue* g_pCmdQueue = nullptr;

namespace {
std::atomic<void (*)(int, const CmdParam&)> g_postHook{nullptr};
}

struct CCmdQueue::Storage {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<CmdEntry> entries;
    bool closed = false;
    // Conferences a worker runs a command of right now (TakeNext/Release).
    std::vector<const CConference*> busy;

    std::deque<CmdEntry>::iterator FirstRunnable()
    {
        return std::find_if(entries.begin(), entries.end(), [this](const CmdEntry& e) {
            // Entries without a conference always run. Example: entries [A1, A2, B1] with A busy
            // yield B1.
            return !e.pConference || std::find(busy.begin(), busy.end(), e.pConference.get()) == busy.end();
        });
    }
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
    // All waiters are woken so each one sees closed and returns 0.
    m_storage->cv.notify_all();
    // The dropped entries may hold the last reference to a conference, whose
    // destructor stops its socket: let that run outside the lock.
}

void CCmdQueue::Post(int code, ConferencePtr conference, CmdParam param)
{
    Post(*m_storage, code, std::move(conference), std::move(param));
}

void CCmdQueue::Post(Storage& storage, int code, ConferencePtr conference, CmdParam param)
{
    // The hook runs before the lock and before the closed check, so it also sees posts that get
    // dropped.
    if (const auto hook = g_postHook.load()) hook(code, param);
    {
        std::lock_guard<std::mutex> lock(storage.mutex);
        if (storage.closed) return;
        storage.entries.push_back(CmdEntry{code, std::move(conference), std::move(param)});
    }
    storage.cv.notify_one();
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

int CCmdQueue::TakeNext(Storage& storage, CmdEntry& out)
{
    std::unique_lock<std::mutex> lock(storage.mutex);
    std::deque<CmdEntry>::iterator it;
    // The predicate stores the runnable iterator, which stays valid because the lock is held until
    // the erase.
    storage.cv.wait(lock, [&] { return storage.closed || (it = storage.FirstRunnable()) != storage.entries.end(); });
    if (storage.closed) return 0;
    out = std::move(*it);
    storage.entries.erase(it);
    if (out.pConference) storage.busy.push_back(out.pConference.get());
    return 1;
}

void CCmdQueue::Release(Storage& storage, const CConference* conference)
{
    if (!conference) return;
    {
        std::lock_guard<std::mutex> lock(storage.mutex);
        auto it = std::find(storage.busy.begin(), storage.busy.end(), conference);
        // A conference that is not busy is ignored, and each call removes one busy mark.
        if (it != storage.busy.end()) storage.busy.erase(it);
    }
    // Waiters with different predicates share one condition variable, so all are woken to let the
    // worker that can now run an entry find it.
    storage.cv.notify_all();
}

std::size_t CCmdQueue::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_storage->mutex);
    return m_storage->entries.size();
}

void CCmdQueue::SetPostHook(void (*hook)(int code, const CmdParam& param))
{
    g_postHook = hook;
}
