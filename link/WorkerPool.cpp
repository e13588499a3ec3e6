#include "WorkerPool.h"

#include "MsgBridge.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Tells the destructor that a worker's loop is over, so it can join it
// without waiting blindly.
struct CWorkerPool::Worker {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;

    void MarkEnded()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        cv.notify_all();
    }
    bool WaitEnded(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended; });
    }
};

CWorkerPool::CWorkerPool(CCmdQueue* queue, std::shared_ptr<tavo::CMsgTarget> window)
    : m_pQueue(queue)
{
    if (!m_pQueue) return;
    for (int i = 0; i < kWorkers; ++i) {
        auto worker = std::make_shared<Worker>();
        m_workers[i] = worker;
        m_hThreads[i] = std::thread([worker, storage = m_pQueue->SharedStorage(), window]() mutable {
            WorkerProc(std::move(storage), std::move(window));
            worker->MarkEnded();
        });
    }
}

CWorkerPool::~CWorkerPool()
{
    if (!m_pQueue) return;
    for (int i = 0; i < kWorkers; ++i) m_pQueue->Post(QC_QUIT, nullptr);
    for (int i = 0; i < kWorkers; ++i) {
        if (!m_hThreads[i].joinable()) continue;
        // A worker still inside a connect or a long series ends on its own
        // later; it must not keep the program from closing.
        if (m_workers[i]->WaitEnded(kQuitWaitMs))
            m_hThreads[i].join();
        else
            m_hThreads[i].detach();
        m_workers[i].reset();
    }
}

namespace {
std::atomic<void (*)()> g_workerHold{nullptr};
} // namespace

void SetWorkerHold(void (*hold)())
{
    g_workerHold = hold;
}

int WorkerProc(std::shared_ptr<CCmdQueue::Storage> queue, std::shared_ptr<tavo::CMsgTarget> window)
{
    for (;;) {
        CmdDone done;
        bool goOn;
        {
            CmdEntry entry;
            if (!CCmdQueue::TakeNext(*queue, entry)) return 0;
            goOn = RunCommand(entry, done);
            CCmdQueue::Release(*queue, entry.pConference.get());
            // entry goes out of scope here: its references (conference,
            // records) are let go before the window is told.
        }
        if (const auto hold = g_workerHold.load()) hold();
        // The conference is free again: a box the window leaves open holds
        // this worker only, never the conference's heartbeats or commands.
        ReportDone(done, window.get());
        if (!goOn) return 0;
    }
}

bool RunCommand(const CmdEntry& entry, CmdDone& done)
{
    switch (entry.nCode) {
    case QC_QUIT: return false;
    case QC_CONNECT: DoConnect(entry); break;
    case QC_SEND_ALL_PERSONS: done = DoSendAllPersons(entry); break;
    case QC_TEXT_TO_ALL: DoTextToAll(entry); break;
    case QC_TEXT_TO_UNIT: DoTextToUnit(entry); break;
    case QC_HANDLE_APPLY: DoHandleApply(entry); break;
    case QC_SEND_PERSON: done = DoSendPerson(entry); break;
    case QC_DISPLAY_OPTION: DoDisplayOption(entry); break;
    case QC_TEA_OPTION: DoTeaOption(entry); break;
    case QC_MOVE_EFFECT: DoMoveEffect(entry); break;
    case QC_OPEN_UNIT: DoOpenUnit(entry); break;
    case QC_CLOSE_UNIT: DoCloseUnit(entry); break;
    case QC_HEARTBEAT: DoHeartbeat(entry); break;
    case QC_CHECK_UNITS: DoCheckUnits(entry); break;
    case QC_SAVE_CARD: done = DoSaveCard(entry); break;
    case QC_CLEAR_CARD: done = DoClearCard(entry); break;
    case QC_MESSAGE_BLOCK: DoMessageBlock(entry); break;
    case QC_NAME_BLOCK: DoNameBlock(entry); break;
    case QC_OCCUPATION_BLOCK: DoOccupationBlock(entry); break;
    case QC_DELETE_CONFERENCE: DoDeleteConference(entry); break;
    default: break; // window messages and stray values are taken and ignored
    }
    return true;
}

void DoConnect(const CmdEntry& entry)
{
    CConference* c = entry.pConference.get();
    if (!c) return;
    c->ConnectHost();
    // Both send only when the link came up.
    c->SendCheckUnits();
    c->SendHeartbeat();
}

void ReportDone(const CmdDone& done, tavo::CMsgTarget* window)
{
    if (done.nMsg && window) window->Send(done.nMsg, done.bSent ? 1 : 0);
}

CmdDone DoSendAllPersons(const CmdEntry& entry)
{
    if (!entry.pConference) return {};
    return {WM_PERSONS_SENT, entry.pConference->SendAllPersons()};
}

void DoTextToAll(const CmdEntry& entry)
{
    if (!entry.pConference || !entry.param.text) return;
    entry.pConference->SendTextToAll(*entry.param.text);
}

void DoTextToUnit(const CmdEntry& entry)
{
    const UnitTextRecord* rec = entry.param.unitText.get();
    if (!entry.pConference || !rec || !rec->text) return;
    entry.pConference->SendTextToUnit(rec->nUnitId, *rec->text);
}

void DoHandleApply(const CmdEntry& entry)
{
    if (!entry.pConference || !entry.param.person) return;
    entry.pConference->SendHandleApply(*entry.param.person);
}

CmdDone DoSendPerson(const CmdEntry& entry)
{
    if (!entry.pConference || !entry.param.person) return {};
    const bool sent = entry.pConference->SendPerson(*entry.param.person);
    if (!entry.param.tally || !entry.param.tally->Count(sent)) return {};
    return {WM_PERSONS_SENT, entry.param.tally->allSent.load()};
}

void DoDisplayOption(const CmdEntry& entry)
{
    if (!entry.pConference) return;
    entry.pConference->SendDisplayOption(static_cast<int>(entry.param.nValue));
}

void DoTeaOption(const CmdEntry& entry)
{
    if (!entry.pConference) return;
    entry.pConference->SendTeaOption(static_cast<int>(entry.param.nValue));
}

void DoMoveEffect(const CmdEntry& entry)
{
    if (!entry.pConference) return;
    entry.pConference->SendMoveEffect(static_cast<int>(entry.param.nValue));
}

void DoOpenUnit(const CmdEntry& entry)
{
    if (!entry.pConference) return;
    entry.pConference->SendOpenCloseUnit(static_cast<int>(entry.param.nValue), 1);
}

void DoCloseUnit(const CmdEntry& entry)
{
    if (!entry.pConference) return;
    entry.pConference->SendOpenCloseUnit(static_cast<int>(entry.param.nValue), 0);
}

void DoHeartbeat(const CmdEntry& entry)
{
    if (!entry.pConference) return;
    entry.pConference->SendHeartbeat();
}

void DoCheckUnits(const CmdEntry& entry)
{
    if (!entry.pConference) return;
    entry.pConference->SendCheckUnits();
}

CmdDone DoSaveCard(const CmdEntry& entry)
{
    if (!entry.pConference) return {};
    return {WM_SAVE_CARD_DONE, entry.pConference->SendSaveCard()};
}

CmdDone DoClearCard(const CmdEntry& entry)
{
    if (!entry.pConference) return {};
    return {WM_CLEAR_CARD_DONE, entry.pConference->SendClearCard()};
}

namespace {
using BlockSend = bool (CConference::*)(int, const unsigned char*, int, int);

void SendBlock(const CmdEntry& entry, BlockSend send)
{
    const BlockRecord* rec = entry.param.block.get();
    if (!entry.pConference || !rec || !rec->pData) return;
    // rec->picture keeps pData valid for the whole send.
    (entry.pConference.get()->*send)(rec->nTarget, rec->pData, rec->nBlockNo, rec->nLength);
}
} // namespace

void DoMessageBlock(const CmdEntry& entry) { SendBlock(entry, &CConference::SendMessageBlock); }
void DoNameBlock(const CmdEntry& entry) { SendBlock(entry, &CConference::SendNameBlock); }
void DoOccupationBlock(const CmdEntry& entry) { SendBlock(entry, &CConference::SendOccupationBlock); }

void DoDeleteConference(const CmdEntry& entry)
{
    CConference* c = entry.pConference.get();
    if (!c) return;
    // A conference that has left the list gives up its connect at once: a
    // queued one never runs and a running one is abandoned.
    if (c->m_bRetired) {
        c->Retire();
        return;
    }
    // A connect that never ran (or hangs) must not hold the worker forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeleteConnectWaitMs);
    while (!c->m_bConnectDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Commands still queued for it find the link down and send nothing; the
    // object itself goes with the last command that names it.
    c->StopLink();
}
