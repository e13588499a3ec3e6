#pragma once
// Who writes to a conference's socket, and when.
//
// CSendGate lets one sender at a time write a frame or a whole series, so the
// frames of different senders never interleave. The reader thread's tea
// acknowledgements do not wait for a series to end: when a sender holds the
// gate they are left with it and go out in the series' next pause, or when it
// leaves. Only a bounded number are left; past that the reader waits until the
// holder takes them, which holds back only its own host, as TCP would.
//
// CPacer spaces the frames of a series: the next frame goes no sooner than
// one pause after the previous write has ended, also after a late frame.
#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class CSendGate {
public:
    using Clock = std::chrono::steady_clock;
    // Writes one frame; false when it could not go out whole (the link is
    // gone): a series ends there, since nothing more can reach the host.
    using Writer = std::function<bool(const QByteArray&)>;

    // At most this many acknowledgements wait for one holder.
    static constexpr std::size_t kPendingBound = 1024;
    explicit CSendGate(std::size_t bound = kPendingBound);

    // Waits until no other sender holds the gate, then holds it.
    void Enter();
    // The holder waits until `until`, writing every acknowledgement that is
    // handed over meanwhile as soon as it arrives. False once a write failed.
    bool PauseUntil(Clock::time_point until, const Writer& write);
    // The holder writes a series, each frame followed by a pause (none when
    // pause is 0) in which acknowledgements go out. The series ends at the
    // first write that fails. Returns the number of frames written.
    std::size_t WriteSeries(const std::vector<QByteArray>& series, std::chrono::microseconds pause,
                            const Writer& write);
    // The holder writes the acknowledgements still waiting and lets go.
    void Leave(const Writer& write);
    // The holder forgets the waiting acknowledgements (their socket is going)
    // and gives their memory back.
    void DropPending();

    // An acknowledgement from the reader thread: written at once when no one
    // holds the gate, else handed to the holder. While the bound is reached it
    // first waits until the holder has taken half of them or leaves; a write
    // of the holder that fails, or stop() (looked at again on every Wake),
    // ends that wait and the frame is dropped. False when it was dropped or
    // its write failed.
    bool Offer(const QByteArray& frame, const Writer& write, const std::function<bool()>& stop = {});
    // Makes a waiting Offer look at its stop() again.
    void Wake();

    std::size_t Bound() const { return m_bound; }
    std::size_t Pending() const; // acknowledgements waiting for the holder

private:
    // Writes the waiting frames one by one with the lock released; false when
    // one failed (the rest are still tried: they are owed to the host).
    bool WritePending(std::unique_lock<std::mutex>& lock, const Writer& write);
    // A write of the holder failed: nothing more reaches the host this hold.
    void WriteFailed();

    const std::size_t m_bound;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // the gate opened, or a frame was left
    std::condition_variable m_room;    // a waiting Offer may go on
    bool m_held = false;
    bool m_failed = false; // a write of the current holder failed
    std::deque<QByteArray> m_pending;
};

class CPacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit CPacer(std::chrono::microseconds pause) : m_pause(pause) {}
    // Call when the write of a frame has ended.
    void FrameWritten() { m_due = Clock::now() + m_pause; }
    // The earliest time the next frame may go.
    Clock::time_point Due() const { return m_due; }

private:
    std::chrono::microseconds m_pause;
    Clock::time_point m_due{};
};

// Narrows the kernel's timer slack for the calling thread while it lives, so
// that thousands of 1 ms pauses do not each overshoot by the default 50 us.
class CFineTimers {
public:
    CFineTimers();
    ~CFineTimers();
    CFineTimers(const CFineTimers&) = delete;
    CFineTimers& operator=(const CFineTimers&) = delete;

private:
    long m_saved = -1;
};
