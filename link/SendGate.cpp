#include "SendGate.h"

#include <algorithm>
#include <optional>

#include <sys/prctl.h>

CSendGate::CSendGate(std::size_t bound)
    : m_bound(std::max<std::size_t>(bound, 1))
{
}

void CSendGate::Enter()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_held; });
    m_held = true;
    m_failed = false;
}

bool CSendGate::WritePending(std::unique_lock<std::mutex>& lock, const Writer& write)
{
    bool ok = true;
    while (!m_pending.empty()) {
        const QByteArray frame = std::move(m_pending.front());
        m_pending.pop_front();
        // A waiting reader goes on once half the bound is free, not at every
        // single frame.
        if (m_pending.size() == m_bound / 2) m_room.notify_all();
        lock.unlock();
        ok = write(frame) && ok;
        lock.lock();
    }
    if (!ok) {
        m_failed = true;
        m_room.notify_all();
    }
    return ok;
}

void CSendGate::WriteFailed()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failed = true;
    }
    m_room.notify_all();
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
        if (!write(frame)) {
            WriteFailed();
            break;
        }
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
    m_room.notify_all();
}

void CSendGate::DropPending()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<QByteArray>().swap(m_pending);
    }
    m_room.notify_all();
}

bool CSendGate::Offer(const QByteArray& frame, const Writer& write, const std::function<bool()>& stop)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held && m_pending.size() >= m_bound) {
            const auto room = [this] { return !m_held || m_pending.size() <= m_bound / 2; };
            m_room.wait(lock, [&] { return room() || m_failed || (stop && stop()); });
            if (!room() || (stop && stop())) return false;
        }
        if (m_held) {
            m_pending.push_back(frame);
            m_changed.notify_all();
            return true;
        }
        m_held = true;
        m_failed = false;
    }
    const bool ok = write(frame);
    Leave(write);
    return ok;
}

void CSendGate::Wake()
{
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_room.notify_all();
}

std::size_t CSendGate::Pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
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
