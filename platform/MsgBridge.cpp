#include "MsgBridge.h"

#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <sys/eventfd.h>
#include <unistd.h>

// Calls travel through our own mutex-guarded queue; an eventfd only wakes the
// UI thread's event loop. No data crosses threads inside Qt's event queue, so
// every hand-over is visible to the thread sanitizer.

namespace tavo {

namespace {
struct Job {
    std::function<void()> fn;
    std::function<void()> dropped; // when it will never run (the target closed)
    bool running = false; // the UI thread has started it
    bool done = false;
    bool abandoned = false;
};
} // namespace

struct CMsgTarget::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
    std::deque<std::shared_ptr<Job>> jobs;
    MsgHandler handler;
    QThread* thread = nullptr;
    int wakeFd = -1;
    QSocketNotifier* notifier = nullptr;

    std::function<bool(const void*)> ownerCheck; // UI thread only

    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wakeFd, &one, sizeof one);
    }

    // Runs what is queued. A long queue (a host reporting thousands of unit
    // states) is handled in slices, so the window still paints and takes
    // input in between.
    void drain()
    {
        std::uint64_t n = 0;
        [[maybe_unused]] ssize_t r = ::read(wakeFd, &n, sizeof n);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        std::size_t budget = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            budget = jobs.size();
        }
        for (; budget > 0; --budget) {
            std::shared_ptr<Job> job;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (jobs.empty()) return;
                job = jobs.front();
                jobs.pop_front();
                if (!closed && !job->abandoned) job->running = true;
            }
            if (!job->running) {
                if (job->dropped) job->dropped();
                continue;
            }
            job->fn();
            {
                std::lock_guard<std::mutex> lock(mutex);
                job->done = true;
            }
            cv.notify_all();
            if (std::chrono::steady_clock::now() >= until) break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed && !jobs.empty()) wake();
    }

    // Queues a job for the target's thread, also when called on it; false
    // when the target is closed.
    bool enqueue(std::shared_ptr<Job> job)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed || wakeFd < 0) return false;
        jobs.push_back(std::move(job));
        wake();
        return true;
    }

    bool isClosed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }

    // A posted message, on the target's thread.
    void deliver(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam, const std::weak_ptr<const void>& owner)
    {
        const std::shared_ptr<const void> keep = owner.lock();
        if (!keep || (ownerCheck && !ownerCheck(keep.get()))) return;
        handler(msg, wParam, lParam);
    }
};

CMsgTarget::CMsgTarget(MsgHandler handler)
    : m_state(std::make_shared<State>())
{
    m_state->handler = std::move(handler);
    m_state->thread = QThread::currentThread();
    m_state->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_state->wakeFd >= 0) {
        m_state->notifier = new QSocketNotifier(m_state->wakeFd, QSocketNotifier::Read);
        // The notifier may outlive this object by a little (see the destructor).
        std::weak_ptr<State> weak = m_state;
        QObject::connect(m_state->notifier, &QSocketNotifier::activated, m_state->notifier, [weak] {
            if (auto st = weak.lock()) st->drain();
        });
    }
}

CMsgTarget::~CMsgTarget()
{
    Close();
    QSocketNotifier* notifier = m_state->notifier;
    const int fd = m_state->wakeFd;
    if (notifier && notifier->thread() != QThread::currentThread()) {
        // The last reference can go on a reader or worker thread that was
        // just sending. The notifier belongs to the UI thread's dispatcher, so
        // it is deleted there, and the fd it watches stays open until then.
        QObject::connect(notifier, &QObject::destroyed, [fd] { ::close(fd); });
        notifier->deleteLater();
        return;
    }
    delete notifier;
    if (fd >= 0) ::close(fd);
}

bool CMsgTarget::IsClosed() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->closed;
}

void CMsgTarget::Close()
{
    std::deque<std::shared_ptr<Job>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closed = true;
        dropped.swap(m_state->jobs);
    }
    m_state->cv.notify_all();
    for (const std::shared_ptr<Job>& job : dropped)
        if (job->dropped) job->dropped();
}

bool CMsgTarget::Call(const std::function<void()>& fn)
{
    State* st = m_state.get();
    if (QThread::currentThread() == st->thread) {
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            if (st->closed) return false;
        }
        fn();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->fn = fn;
    std::unique_lock<std::mutex> lock(st->mutex);
    if (st->closed || st->wakeFd < 0) return false;
    st->jobs.push_back(job);
    st->wake();
    // Once started, the function runs to its end on the UI thread: wait for it,
    // since it may use the caller's stack.
    st->cv.wait(lock, [&] { return job->done || (st->closed && !job->running); });
    if (!job->done) {
        job->abandoned = true;
        return false;
    }
    return true;
}

bool CMsgTarget::Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam, MsgResult* result)
{
    MsgResult r = 0;
    MsgHandler* h = &m_state->handler;
    const bool ok = Call([&r, h, msg, wParam, lParam] { r = (*h)(msg, wParam, lParam); });
    if (ok && result) *result = r;
    return ok;
}

bool CMsgTarget::Post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam, std::weak_ptr<const void> owner)
{
    State* st = m_state.get();
    if (QThread::currentThread() == st->thread) {
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            if (st->closed) return false;
        }
        st->deliver(msg, wParam, lParam, owner);
        return true;
    }
    auto job = std::make_shared<Job>();
    job->fn = [st, msg, wParam, lParam, owner = std::move(owner)] { st->deliver(msg, wParam, lParam, owner); };
    return st->enqueue(std::move(job));
}

void CMsgTarget::SetOwnerCheck(std::function<bool(const void* owner)> check)
{
    m_state->ownerCheck = std::move(check);
}

// ---------------------------------------------------------------------------
// CReportQueue

struct CReportQueue::State : std::enable_shared_from_this<CReportQueue::State> {
    struct Entry {
        bool keyed = false;
        unsigned key = 0;
        unsigned msg = 0;
        std::uintptr_t wParam = 0;
        std::intptr_t lParam = 0;
        std::weak_ptr<const void> owner;
        unsigned followUp = 0;
    };

    explicit State(std::size_t b)
        : bound(b)
    {
    }

    const std::size_t bound;
    mutable std::mutex mutex; // everything below
    std::condition_variable cv;
    std::deque<Entry> entries;
    std::uint64_t taken = 0; // entries taken so far: entries[i] is number taken + i
    std::unordered_map<unsigned, std::uint64_t> keyed; // key -> number of its waiting entry
    std::size_t inOrder = 0;
    bool scheduled = false; // a turn is queued on a target or running

    // A turn on the target's thread: runs what waits for a few milliseconds,
    // then queues another turn behind whatever else waits for the window.
    void turn(CMsgTarget::State* target)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        std::vector<Entry> batch;
        while (!target->isClosed()) {
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (entries.empty()) {
                    scheduled = false;
                    return;
                }
                const std::size_t n = std::min<std::size_t>(entries.size(), 64);
                for (std::size_t i = 0; i < n; ++i) {
                    Entry& e = entries.front();
                    if (e.keyed) keyed.erase(e.key);
                    // A waiting poster goes on once half the bound is free, not
                    // at every single report.
                    else wake = wake || --inOrder == bound / 2;
                    batch.push_back(std::move(e));
                    entries.pop_front();
                    ++taken;
                }
            }
            if (wake) cv.notify_all();
            for (const Entry& e : batch) {
                target->deliver(e.msg, e.wParam, e.lParam, e.owner);
                if (e.followUp) target->deliver(e.followUp, 0, 0, e.owner);
            }
            batch.clear();
            if (std::chrono::steady_clock::now() >= until) break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        scheduled = false;
        if (!entries.empty()) scheduleLocked(target);
    }

    // Makes sure a turn is queued on target; drops everything when it is closed.
    bool scheduleLocked(CMsgTarget::State* target)
    {
        if (scheduled) return true;
        auto job = std::make_shared<Job>();
        job->fn = [self = shared_from_this(), target] { self->turn(target); };
        job->dropped = [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->dropLocked();
            }
        };
        if (target->enqueue(std::move(job))) {
            scheduled = true;
            return true;
        }
        dropLocked();
        return false;
    }

    // What waits will never run: it goes, and a waiting post goes on.
    void dropLocked()
    {
        entries.clear();
        keyed.clear();
        taken = 0;
        inOrder = 0;
        scheduled = false;
        cv.notify_all();
    }
};

CReportQueue::CReportQueue(std::size_t bound)
    : m_state(std::make_shared<State>(bound))
{
}

CReportQueue::~CReportQueue()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->dropLocked();
}

bool CReportQueue::PostLatest(const std::shared_ptr<CMsgTarget>& target, unsigned key, unsigned msg,
                              std::uintptr_t wParam, std::intptr_t lParam, std::weak_ptr<const void> owner,
                              unsigned followUp)
{
    if (!target) return false;
    if (target->m_state->thread == QThread::currentThread()) {
        if (!target->Post(msg, wParam, lParam, owner)) return false;
        if (followUp) target->Post(followUp, 0, 0, owner);
        return true;
    }
    State* st = m_state.get();
    std::lock_guard<std::mutex> lock(st->mutex);
    const auto found = st->keyed.find(key);
    if (found != st->keyed.end()) {
        State::Entry& e = st->entries[found->second - st->taken];
        e.msg = msg;
        e.wParam = wParam;
        e.lParam = lParam;
        e.owner = std::move(owner);
        if (followUp) e.followUp = followUp;
        return true;
    }
    st->entries.push_back({true, key, msg, wParam, lParam, std::move(owner), followUp});
    st->keyed[key] = st->taken + st->entries.size() - 1;
    return st->scheduleLocked(target->m_state.get());
}

bool CReportQueue::PostInOrder(const std::shared_ptr<CMsgTarget>& target, unsigned msg, std::uintptr_t wParam,
                               std::intptr_t lParam, std::weak_ptr<const void> owner,
                               const std::function<bool()>& stop)
{
    if (!target) return false;
    if (target->m_state->thread == QThread::currentThread()) return target->Post(msg, wParam, lParam, std::move(owner));
    State* st = m_state.get();
    std::unique_lock<std::mutex> lock(st->mutex);
    // Every waiting report has a turn queued, so a full queue drains unless the
    // target closes, which empties it. Once full, the poster waits until half
    // of it is free, so the two threads do not take turns at every report.
    if (st->inOrder >= st->bound)
        st->cv.wait(lock, [&] { return st->inOrder <= st->bound / 2 || (stop && stop()); });
    if (st->inOrder >= st->bound) return false;
    st->entries.push_back({false, 0, msg, wParam, lParam, std::move(owner), 0});
    ++st->inOrder;
    return st->scheduleLocked(target->m_state.get());
}

void CReportQueue::Wake()
{
    { std::lock_guard<std::mutex> lock(m_state->mutex); }
    m_state->cv.notify_all();
}

std::size_t CReportQueue::Bound() const { return m_state->bound; }

std::size_t CReportQueue::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->entries.size();
}

std::size_t CReportQueue::WaitingInOrder() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->inOrder;
}

namespace {
std::mutex g_mainMutex;
std::shared_ptr<CMsgTarget> g_main;
} // namespace

void SetMainMsgTarget(std::shared_ptr<CMsgTarget> target)
{
    std::lock_guard<std::mutex> lock(g_mainMutex);
    g_main = std::move(target);
}

std::shared_ptr<CMsgTarget> MainMsgTarget()
{
    std::lock_guard<std::mutex> lock(g_mainMutex);
    return g_main;
}

bool SendToMainWindow(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam, MsgResult* result)
{
    std::shared_ptr<CMsgTarget> t = MainMsgTarget();
    if (!t) return false;
    return t->Send(msg, wParam, lParam, result);
}

bool PostToMainWindow(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam, std::weak_ptr<const void> owner)
{
    std::shared_ptr<CMsgTarget> t = MainMsgTarget();
    if (!t) return false;
    return t->Post(msg, wParam, lParam, std::move(owner));
}

} // namespace tavo
