#pragma once
// A transfer to the units (a person download, a short message) carried out by
// a thread of its own. Each transfer has its own stop flag, so stopping one
// never stops another, and the owner can tell whether it still runs.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

struct CTransferState {
    std::atomic<int> stop{0}; // set to ask the transfer to end at its next check
    std::atomic<int> done{0}; // set by the thread as its last step

    bool Stopped() const { return stop.load() != 0; }
    // Asks the transfer to end and wakes its waits.
    void RequestStop();
    // Sleeps ms, or less when the transfer is asked to stop; false then.
    bool Pause(int ms) const;
};

class CTransferThread {
public:
    CTransferThread() = default;
    // Stops the transfer and waits for it a bounded time; a thread that misses
    // the bound holds only shared state and ends on its own soon after.
    ~CTransferThread();
    CTransferThread(const CTransferThread&) = delete;
    CTransferThread& operator=(const CTransferThread&) = delete;

    // Starts fn on a new thread. That thread first waits for the previous
    // transfer of this owner to end, so two of them never overlap and they
    // run in the order started.
    std::shared_ptr<CTransferState> Start(std::function<void(CTransferState&)> fn);
    // True from Start until the last started thread's function has returned.
    bool Running() const;
    // Asks every transfer started and not yet ended to stop and wakes their waits.
    void Stop();
    // Waits up to ms for the transfer to end; true when it has (or none ran).
    bool Wait(int ms) const;
    // Stop, then a wait of up to ms; the thread is joined, or left to end on
    // its own when it misses the bound.
    void Finish(int ms);

private:
    std::thread m_thread;
    std::shared_ptr<CTransferState> m_state;
    // Transfers started and maybe still running or waiting for an earlier one.
    std::vector<std::shared_ptr<CTransferState>> m_pending;
};
