#pragma once
// Time and waiting for the benchmarks, on the UI thread.
#include <QCoreApplication>
#include <chrono>
#include <functional>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the event loop until pred holds or the time is up; returns pred's last answer.
inline bool WaitUntil(const std::function<bool()>& pred, double seconds)
{
    const auto start = Clock::now();
    while (!pred()) {
        if (SecondsSince(start) > seconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace bench
