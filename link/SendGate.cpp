#include "SendGate.h"

#include <optional>

#include <sys/prctl.h>

void CSendGate::Enter()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_held; });
    m_held = true;
}

bool CSendGate::WritePending(std::unique_lock<std::mutex>& lock, const Writer& write)
{
    bool ok = true;
    while (!m_pending.empty()) {
        const QByteArray frame = std::move(m_pending.front());
        m_pending.pop_front();
        lock.unlock();
        ok = write(frame) && ok;
        lock.lock();
    }
    return ok;
}

bool CSendGate::PauseUntil(Clock::time_point until, const Writer& write)
{
    // A timed wait wakes late by tens of microseconds, which over thousands of
    // 1 ms pauses adds up; so it sleeps until just before the end of the pause
    // and spins the rest of it. An acknowledgement handed over meanwhile goes
    // out right after.
    constexpr auto kSpin = std::chrono::microseconds(120);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        if (!WritePending(lock, write)) return false;
        const auto now = Clock::now();
        if (now >= until)
            return true;
        if (until - now > kSpin) {
            m_changed.wait_until(lock, until - kSpin, [this] { return !m_pending.empty(); });
        } else {
            // Busy: a yield here can lose the processor for a whole time slice.
            lock.unlock();
            while (Clock::now() < until) {
            }
            lock.lock();
        }
    }
}

std::size_t CSendGate::WriteSeries(const std::vector<QByteArray>& series, std::chrono::microseconds pause,
                                   const Writer& write)
{
    std::optional<CFineTimers> fine;
    if (pause.count() > 0) fine.emplace();
    CPacer pacer(pause);
    std::size_t written = 0;
    for (const QByteArray& frame : series) {
        if (!write(frame)) break;
        ++written;
        if (pause.count() <= 0) continue;
        pacer.FrameWritten();
        if (!PauseUntil(pacer.Due(), write)) break;
    }
    return written;
}

void CSendGate::Leave(const Writer& write)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Whatever is handed over before the gate opens goes out with this holder;
    // nothing can be left behind once it is open.
    WritePending(lock, write);
    m_held = false;
    lock.unlock();
    m_changed.notify_all();
}

void CSendGate::DropPending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.clear();
}

void CSendGate::Offer(const QByteArray& frame, const Writer& write)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_held) {
            m_pending.push_back(frame);
            m_changed.notify_all();
            return;
        }
        m_held = true;
    }
    write(frame);
    Leave(write);
}

CFineTimers::CFineTimers()
{
    const int saved = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (saved > 1 && prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0)
        m_saved = saved;
}

CFineTimers::~CFineTimers()
{
    if (m_saved > 0)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_saved), 0, 0, 0);
}
