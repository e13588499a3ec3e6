#include "MsgBridge.h"

#include <QSocketNotifier>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

// Calls travel through our own mutex-guarded queue; an eventfd only wakes the
// UI thread's event loop. No data crosses threads inside Qt's event queue, so
// every hand-over is visible to the thread sanitizer.

namespace tavo {

namespace {
struct Job {
    std::function<void()> fn;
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
                if (closed || job->abandoned) continue;
                job->running = true;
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
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closed = true;
        m_state->jobs.clear();
    }
    m_state->cv.notify_all();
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
    std::lock_guard<std::mutex> lock(st->mutex);
    if (st->closed || st->wakeFd < 0) return false;
    st->jobs.push_back(std::move(job));
    st->wake();
    return true;
}

void CMsgTarget::SetOwnerCheck(std::function<bool(const void* owner)> check)
{
    m_state->ownerCheck = std::move(check);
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
