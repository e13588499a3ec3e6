#include "DownloadFlags.h"

std::atomic<int> g_nHostAnswer{0};
std::atomic<int> g_bMessageAck{1};
std::atomic<int> g_bNameAck{1};
std::atomic<int> g_bOccupationAck{1};

namespace tavo_detail {
// Never destroyed: a transfer left to finish alone may still wait on them
// while the program's statics are being destroyed.
std::mutex& DownloadFlagsMutex()
{
    static std::mutex* const m = new std::mutex;
    return *m;
}
std::condition_variable& DownloadFlagsCv()
{
    static std::condition_variable* const cv = new std::condition_variable;
    return *cv;
}
} // namespace tavo_detail

void NotifyDownloadFlags()
{
    // Taking the mutex orders the flag change before a waiter's re-check.
    { std::lock_guard<std::mutex> lock(tavo_detail::DownloadFlagsMutex()); }
    tavo_detail::DownloadFlagsCv().notify_all();
}
