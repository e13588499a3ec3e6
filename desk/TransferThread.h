#pragma once
// A transfer to the units (a person download, a short message) carried out by
// a thread of its own. Each transfer has its own stop flag, so stopping one
// never stops another, and the owner can tell whether it still runs.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct CTransferState {
    std::atomic<int> stop{0}; // set to ask this transfer alone to end at its next check
    std::atomic<int> done{0}; // set by the thread as its last step
    // The owner's stop for every transfer started before it; shared by them
    // all, so one store reaches each of them at once.
    std::shared_ptr<const std::atomic<int>> lineStop;

    bool Stopped() const { return stop.load() != 0 || (lineStop && lineStop->load() != 0); }
    // Asks the transfer to end and wakes its waits.
    void RequestStop();
    // Sleeps ms, or less when the transfer is asked to stop; false then.
    bool Pause(int ms) const;
};

class CTransferThread {
public:
    CTransferThread() = default;
    // Stops the transfer and waits for it a bounded time; a thread that misses
    // the bound holds only what it owns and ends on its own soon after.
    ~CTransferThread();
    CTransferThread(const CTransferThread&) = delete;
    CTransferThread& operator=(const CTransferThread&) = delete;

    // Starts fn on a new thread. That thread first waits for the previous
    // transfer of this owner to end, so two of them never overlap and they
    // run in the order started. fn must reach only what it owns: the thread
    // may be left to finish alone.
    std::shared_ptr<CTransferState> Start(std::function<void(CTransferState&)> fn);
    // True from Start until the last started thread's function has returned.
    bool Running() const;
    // Asks every transfer started so far and not yet ended to stop, in one
    // step: none of them can go on unstopped, also not one that was waiting
    // for an earlier one. Wakes their waits. Later transfers are not stopped.
    void Stop();
    // Waits up to ms for the transfer to end; true when it has (or none ran).
    bool Wait(int ms) const;
    // Stop, then a wait of up to ms; the thread is joined, or left to end on
    // its own when it misses the bound.
    void Finish(int ms);

    // Tests: runs in Stop right after the stop has reached the transfers it
    // stops, before Stop returns. Null: nothing.
    static void SetStopReachedHook(void (*hook)());
    // Tests: runs on each transfer's thread right before its function, so a
    // test can hold a transfer past its owner's wait. Null: nothing.
    static void SetRunHold(void (*hold)());

private:
    std::thread m_thread;
    std::shared_ptr<CTransferState> m_state;
    // The stop the transfers started since the last Stop share.
    std::shared_ptr<std::atomic<int>> m_lineStop = std::make_shared<std::atomic<int>>(0);
};
