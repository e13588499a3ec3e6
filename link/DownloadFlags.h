#pragma once
// Process-wide download state shared by the reply dispatcher, the block sender,
// the download threads and the main dialog. One of each for the whole program.
#include <atomic>

// Short-message answer state: set by the reply dispatcher when the host acknowledges
// a message-picture block, read by the answer time-out.
extern std::atomic<int> g_nHostAnswer;
// Acknowledgement flags, one per picture kind: a block goes only while its flag is set.
extern std::atomic<int> g_bMessageAck;
extern std::atomic<int> g_bNameAck;
extern std::atomic<int> g_bOccupationAck;
// A picture transfer is stopped by its own flag (CBlockSender::SetStopFlag),
// so stopping one never stops another.

// Wakes threads waiting for one of the flags above to change (the block loops
// re-check every 1 ms but wake at once on a change).
void NotifyDownloadFlags();
// Waits until pred() holds or about timeoutMs pass; returns pred().
template <typename Pred>
bool WaitDownloadFlags(Pred pred, int timeoutMs);

#include <chrono>
#include <condition_variable>
#include <mutex>
namespace tavo_detail {
std::mutex& DownloadFlagsMutex();
std::condition_variable& DownloadFlagsCv();
}
template <typename Pred>
bool WaitDownloadFlags(Pred pred, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(tavo_detail::DownloadFlagsMutex());
    return tavo_detail::DownloadFlagsCv().wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}
