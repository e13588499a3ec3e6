#pragma once
// Ten worker threads that take commands from the command queue and carry them
// out on their conference: every frame to a host (but the reader's own
// acknowledgements) goes out from here.
#include "CmdQueue.h"
#include "MsgBridge.h"

#include <memory>
#include <thread>

class CWorkerPool {
public:
    static constexpr int kWorkers = 10;
    // How long the destructor waits for each worker before it gives up on it.
    static constexpr int kQuitWaitMs = 500;

    // Starts the workers on the queue (the process-wide one by default); they
    // tell window (the main window at the start by default) what their
    // commands did. The window closes that target when it goes.
    explicit CWorkerPool(CCmdQueue* queue = g_pCmdQueue,
                         std::shared_ptr<tavo::CMsgTarget> window = tavo::MainMsgTarget());
    // Posts one QC_QUIT per worker and waits for each in turn, at most
    // kQuitWaitMs. A worker that misses the wait is left to end by itself: it
    // holds only what it owns (the queue's storage, the window's target), so
    // it never touches the pool, a freed queue or a later window.
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

private:
    struct Worker;
    CCmdQueue* m_pQueue;
    std::shared_ptr<Worker> m_workers[kWorkers];
    std::thread m_hThreads[kWorkers];
};

// What a command has to tell the main window once it has run.
struct CmdDone {
    unsigned nMsg = 0;  // WM_SAVE_CARD_DONE, WM_CLEAR_CARD_DONE, WM_PERSONS_SENT; 0: nothing
    bool bSent = false; // every frame of the command went out
};

// The loop of every worker: take, run, free the conference, tell the window,
// until QC_QUIT or the queue is gone. The window may keep the worker (a box
// left open), but by then the conference's other commands run again.
int WorkerProc(std::shared_ptr<CCmdQueue::Storage> queue, std::shared_ptr<tavo::CMsgTarget> window);
// Tests: runs on the worker after each command, before the window is told,
// so a test can hold a worker past the pool's wait. Null: nothing.
void SetWorkerHold(void (*hold)());
// Runs one entry; returns false for QC_QUIT. Unknown codes do nothing. What
// the window is to be told goes to done.
bool RunCommand(const CmdEntry& entry, CmdDone& done);
// Sends a done message to the window (wParam 1 when everything went out) and
// waits for it; nothing when there is none or it has closed.
void ReportDone(const CmdDone& done, tavo::CMsgTarget* window);

// One handler per command code. Each sends nothing when the entry names no
// conference.
void DoConnect(const CmdEntry& entry);
CmdDone DoSendAllPersons(const CmdEntry& entry);
void DoTextToAll(const CmdEntry& entry);
void DoTextToUnit(const CmdEntry& entry);
void DoHandleApply(const CmdEntry& entry);
// The last record of an update (its tally) reports WM_PERSONS_SENT for them all.
CmdDone DoSendPerson(const CmdEntry& entry);
void DoDisplayOption(const CmdEntry& entry);
void DoTeaOption(const CmdEntry& entry);
void DoMoveEffect(const CmdEntry& entry);
void DoOpenUnit(const CmdEntry& entry);
void DoCloseUnit(const CmdEntry& entry);
void DoHeartbeat(const CmdEntry& entry);
void DoCheckUnits(const CmdEntry& entry);
CmdDone DoSaveCard(const CmdEntry& entry);
CmdDone DoClearCard(const CmdEntry& entry);
void DoMessageBlock(const CmdEntry& entry);
void DoNameBlock(const CmdEntry& entry);
void DoOccupationBlock(const CmdEntry& entry);
// Waits until the conference's connect attempt has finished (at most
// kDeleteConnectWaitMs: a connect lasts about 5 s at most), then stops its
// link and lets go of it. A retired conference abandons its connect instead. The conference itself goes when the last command
// that names it has run.
void DoDeleteConference(const CmdEntry& entry);
constexpr int kDeleteConnectWaitMs = 7000;
