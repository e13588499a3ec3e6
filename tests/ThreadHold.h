#pragma once
// Holds one thread at a test seam until the test lets it go on, so a test can
// put the thread's next step at the worst moment for the code under test.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testhold {

class ThreadHold {
public:
    // The next thread that arrives is held.
    void Arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
        m_held = false;
        m_released = false;
    }
    // Called at the seam: holds the thread when armed, else returns at once.
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_armed) return;
        m_armed = false;
        m_held = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_released; });
    }
    // Waits until a thread is held; false when none came within ms.
    bool WaitHeld(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_held; });
    }
    bool Held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_armed = false;
            m_released = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_armed = false;
    bool m_held = false;
    bool m_released = false;
};

} // namespace testhold
