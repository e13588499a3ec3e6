#pragma once
// Messages from any thread to a window that lives on the UI thread. A Send
// blocks until the UI thread has run the handler and gives its result; a Post
// returns at once. Sends and Posts from other threads run in the order they
// came. Closing a target makes pending and later sends return false at once,
// drops what is still queued, so no thread waits forever on a window that is
// gone and nothing runs after the close.
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavo {

using MsgResult = std::intptr_t;
using MsgHandler = std::function<MsgResult(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)>;

class CMsgTarget {
public:
    // Must be created on the thread that will run the handler (the UI thread).
    explicit CMsgTarget(MsgHandler handler);
    ~CMsgTarget();
    CMsgTarget(const CMsgTarget&) = delete;
    CMsgTarget& operator=(const CMsgTarget&) = delete;

    // Runs the handler on the target's thread and waits for it. False when the
    // target is closed, or closes while the call waits.
    bool Send(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0, MsgResult* result = nullptr);
    // Runs any function on the target's thread and waits for it; false as Send.
    bool Call(const std::function<void()>& fn);
    // Queues a handler call and returns at once (on the target's thread it runs
    // at once). When its turn comes the call is dropped if owner has gone or
    // the owner check refuses it; owner is kept alive while the handler runs.
    // False when the target is closed.
    bool Post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam, std::weak_ptr<const void> owner);
    // Decides, on the target's thread, whether a posted message's owner still
    // counts. Set it on that thread before other threads can post.
    void SetOwnerCheck(std::function<bool(const void* owner)> check);
    // Refuses every pending and later call.
    void Close();
    bool IsClosed() const;

private:
    friend class CReportQueue;
    struct State;
    std::shared_ptr<State> m_state;
};

// The reports of one source (a conference's reader) to a target, bounded so
// that a source that reports without end costs bounded memory:
// - a report with a key replaces, in its place, the one with the same key that
//   still waits, so only the latest per key waits;
// - reports without a key keep their order; when `bound` of them wait, the
//   next one waits for the window to take some (never on the target's own
//   thread), so only this source is held back.
// Reports run on the target's thread in the order they wait, in short turns
// between which other messages and events run. When the target closes, what
// waits is dropped and a waiting post returns at once. On the target's own
// thread a report runs at once, as a Post does.
class CReportQueue {
public:
    explicit CReportQueue(std::size_t bound);
    ~CReportQueue();
    CReportQueue(const CReportQueue&) = delete;
    CReportQueue& operator=(const CReportQueue&) = delete;

    // A report of which only the latest per key matters. followUp (nonzero):
    // the message (with 0, 0) that runs right after it; replacing the report
    // keeps a follow-up still owed. False when the target is closed.
    bool PostLatest(const std::shared_ptr<CMsgTarget>& target, unsigned key, unsigned msg, std::uintptr_t wParam,
                    std::intptr_t lParam, std::weak_ptr<const void> owner, unsigned followUp = 0);
    // A report that keeps its order. While the bound is reached it waits until
    // the target takes some, the target closes, or stop() holds (looked at
    // again on every Wake). False when the report was not queued.
    bool PostInOrder(const std::shared_ptr<CMsgTarget>& target, unsigned msg, std::uintptr_t wParam,
                     std::intptr_t lParam, std::weak_ptr<const void> owner, const std::function<bool()>& stop);
    // Makes a waiting PostInOrder look at its stop() again.
    void Wake();

    std::size_t Bound() const;
    std::size_t Waiting() const;        // reports waiting, keyed or not
    std::size_t WaitingInOrder() const; // of them without a key

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The application's main window: what the reader and worker threads report to.
void SetMainMsgTarget(std::shared_ptr<CMsgTarget> target);
std::shared_ptr<CMsgTarget> MainMsgTarget();
// Send to the main window; false when there is none (or it has closed).
bool SendToMainWindow(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0, MsgResult* result = nullptr);
// Post to the main window; false when there is none (or it has closed).
bool PostToMainWindow(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam, std::weak_ptr<const void> owner);

} // namespace tavo
