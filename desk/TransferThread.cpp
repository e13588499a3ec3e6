#include "TransferThread.h"

#include "DownloadFlags.h"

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
    std::thread previous = std::move(m_thread);
    m_state = state;
    std::erase_if(m_pending, [](const auto& s) { return s->done.load() != 0; });
    m_pending.push_back(state);
    m_thread = std::thread([previous = std::move(previous), state, fn = std::move(fn)]() mutable {
        if (previous.joinable()) previous.join();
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
    // A transfer waiting for an earlier one ends only after it: stop them all.
    for (const auto& state : m_pending) state->RequestStop();
}

bool CTransferThread::Wait(int ms) const
{
    if (!m_state) return true;
    const std::shared_ptr<CTransferState> state = m_state;
    return WaitDownloadFlags([&state] { return state->done.load() != 0; }, ms);
}
