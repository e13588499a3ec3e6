/*
 * Runs each transfer on a thread of its own, chained so that each new thread first joins the one
 * before it. Stop requests travel through two flags: the transfer's own flag and a line flag
 * shared by every transfer started since the last Stop. Stop sets the line flag, then swaps in a
 * fresh one. Finish and the destructor then join the thread, or detach it after the wait runs out.
 */
#include "TransferThread.h"

#include "DownloadFlags.h"

namespace {
std::atomic<void (*)()> g_stopReachedHook{nullptr};
std::atomic<void (*)()> g_runHold{nullptr};
} // namespace

bool CTransferState::Pause(int ms) const
{
    return !WaitDownloadFlags([this] { return Stopped(); }, ms);
}

void CTransferState::RequestStop()
{
    stop = 1;
    NotifyDownloadFlags();
}

CTransferThread::~CTransferThread()
{
    Finish(3000);
}

void CTransferThread::Finish(int ms)
{
    Stop();
    if (!m_thread.joinable()) return;
    if (Wait(ms))
        m_thread.join();
    else
        m_thread.detach();
}

std::shared_ptr<CTransferState> CTransferThread::Start(std::function<void(CTransferState&)> fn)
{
    auto state = std::make_shared<CTransferState>();
    state->lineStop = m_lineStop;
    // The earlier thread moves into the new one, which joins it. This keeps transfers in the order
    // started while the owner holds only the latest thread.
    std::thread previous = std::move(m_thread);
    m_state = state;
    m_thread = std::thread([previous = std::move(previous), state, fn = std::move(fn)]() mutable {
        if (previous.joinable()) previous.join();
        if (const auto hold = g_runHold.load()) hold();
        fn(*state);
        state->done = 1;
        NotifyDownloadFlags();
    });
    return state;
}

bool CTransferThread::Running() const
{
    return m_state && !m_state->done.load();
}

void CTransferThread::Stop()
{
    // One store for the whole line: a transfer waiting for an earlier one
    // starts only after that one ends, and by then it is stopped too.
    m_lineStop->store(1);
    NotifyDownloadFlags();
    // A fresh line flag keeps transfers started after this Stop from being stopped by it.
    m_lineStop = std::make_shared<std::atomic<int>>(0);
    if (const auto hook = g_stopReachedHook.load()) hook();
}

bool CTransferThread::Wait(int ms) const
{
    // No transfer was ever started, so there is nothing to wait for.
    if (!m_state) return true;
    const std::shared_ptr<CTransferState> state = m_state;
    return WaitDownloadFlags([&state] { return state->done.load() != 0; }, ms);
}

void CTransferThread::SetStopReachedHook(void (*hook)())
{
    g_stopReachedHook = hook;
}

void CTransferThread::SetRunHold(void (*hold)())
{
    g_runHold = hold;
}
