#include "WorkerPool.h"

#include "LinkTestUtil.h"
#include "MsgBridge.h"
#include "../ThreadHold.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

int argc = 1;
char arg0[] = "workerpool";
char* argv[] = {arg0, nullptr};

// Spins the UI event loop until pred holds or about 10 s pass.
template <typename P>
bool Pump(P pred)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

testhold::ThreadHold g_workerHold;
void HoldWorker() { g_workerHold.Arrive(); }

// Counts the worker threads that have ended after running a command: a
// thread-local object made after the command goes with its thread.
std::atomic<int> g_workersEnded{0};
struct EndMark {
    ~EndMark() { ++g_workersEnded; }
};
void MarkWorkerEnd()
{
    thread_local EndMark mark;
    (void)mark;
}

using linktest::WaitUntil;

class WorkerPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_queue = std::make_unique<CCmdQueue>();
        g_pCmdQueue = m_queue.get();
    }
    void TearDown() override
    {
        tavo::SetMainMsgTarget(nullptr);
        g_pCmdQueue = nullptr;
        m_queue.reset();
    }
    std::unique_ptr<CCmdQueue> m_queue;
};

// The main window: counts the messages it gets.
struct MainWindow {
    std::map<unsigned, int> seen; // UI thread only
    std::map<unsigned, std::uintptr_t> lastWParam;
    std::shared_ptr<tavo::CMsgTarget> target;
    MainWindow()
    {
        target = std::make_shared<tavo::CMsgTarget>([this](unsigned msg, std::uintptr_t w, std::intptr_t) {
            ++seen[msg];
            lastWParam[msg] = w;
            return tavo::MsgResult(0);
        });
        tavo::SetMainMsgTarget(target);
    }
    int Total() const
    {
        int n = 0;
        for (const auto& [msg, count] : seen) n += count;
        return n;
    }
};

TEST_F(WorkerPoolTest, DoneMessagesFollowEvenWithTheLinkDownButNotWithoutAConference)
{
    QCoreApplication app(argc, argv);
    MainWindow window;
    CWorkerPool pool;
    auto offline = std::make_shared<CConference>();

    // Without a conference nothing happens; stray codes are taken and ignored.
    for (int code : {int(QC_SAVE_CARD), int(QC_CLEAR_CARD), int(QC_SEND_ALL_PERSONS)}) g_pCmdQueue->Post(code, nullptr);
    for (int code : {0, int(WM_TEA_APPLY), int(WM_SAVE_CARD_DONE), 12345}) g_pCmdQueue->Post(code, offline);
    g_pCmdQueue->Post(QC_SEND_PERSON, offline, CmdParam(PersonPtr()));
    g_pCmdQueue->Post(QC_HANDLE_APPLY, offline, CmdParam(PersonPtr()));

    g_pCmdQueue->Post(QC_SAVE_CARD, offline);
    g_pCmdQueue->Post(QC_CLEAR_CARD, offline);
    g_pCmdQueue->Post(QC_SEND_ALL_PERSONS, offline);
    ASSERT_TRUE(Pump([&] { return window.Total() >= 3; }));
    EXPECT_TRUE(Pump([&] { return g_pCmdQueue->Waiting() == 0; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(window.seen, (std::map<unsigned, int>{
                               {WM_PERSONS_SENT, 1}, {WM_SAVE_CARD_DONE, 1}, {WM_CLEAR_CARD_DONE, 1}}));
    // Nothing went out, and the window is told so.
    EXPECT_EQ(window.lastWParam, (std::map<unsigned, std::uintptr_t>{
                                     {WM_PERSONS_SENT, 0}, {WM_SAVE_CARD_DONE, 0}, {WM_CLEAR_CARD_DONE, 0}}));
}

TEST_F(WorkerPoolTest, FarMoreThanARingFullOfCommandsAllRun)
{
    QCoreApplication app(argc, argv);
    MainWindow window;
    CWorkerPool pool;
    auto conference = std::make_shared<CConference>();
    const int n = 3000;
    for (int i = 0; i < n; ++i) g_pCmdQueue->Post(QC_SAVE_CARD, conference);
    EXPECT_TRUE(Pump([&] { return window.Total() == n; }));
    EXPECT_EQ(window.seen[WM_SAVE_CARD_DONE], n);
}

TEST_F(WorkerPoolTest, QuitEndsExactlyOneWorker)
{
    std::vector<std::weak_ptr<CConference>> weak;
    std::vector<CConference*> raw;
    g_workersEnded = 0;
    SetWorkerHold(&MarkWorkerEnd);
    {
        CWorkerPool pool;
        g_pCmdQueue->Post(QC_QUIT, nullptr);
        // Each delete holds its worker until the conference's connect is done.
        for (int i = 0; i < CWorkerPool::kWorkers; ++i) {
            auto c = std::make_shared<CConference>();
            weak.push_back(c);
            raw.push_back(c.get());
            g_pCmdQueue->Post(QC_DELETE_CONFERENCE, std::move(c));
        }
        // Nine workers are left: one delete keeps waiting in the queue. The
        // deletes hold their workers, so only the quitting one can end.
        EXPECT_TRUE(WaitUntil([&] { return g_pCmdQueue->Waiting() == 1; }));
        EXPECT_TRUE(WaitUntil([&] { return g_workersEnded.load() >= 1; })) << "no worker quit";
        EXPECT_EQ(g_pCmdQueue->Waiting(), 1u);
        EXPECT_EQ(g_workersEnded.load(), 1);
        for (CConference* c : raw) c->m_bConnectDone = 1;
        EXPECT_TRUE(WaitUntil([&] {
            for (auto& w : weak)
                if (!w.expired()) return false;
            return true;
        }));
    }
    SetWorkerHold(nullptr);
}

TEST_F(WorkerPoolTest, DeleteWaitsForTheRunningConnectAndThenLetsGo)
{
    CWorkerPool pool;
    auto c = std::make_shared<CConference>();
    c->m_bLinkUp = 1;
    CConference* raw = c.get();
    std::weak_ptr<CConference> weak = c;
    g_pCmdQueue->Post(QC_DELETE_CONFERENCE, std::move(c));
    // A worker has the delete; a short look that it keeps waiting.
    ASSERT_TRUE(WaitUntil([&] { return g_pCmdQueue->Waiting() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(raw->m_bLinkUp.load(), 1);

    raw->m_bConnectDone = 1;
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }));

    // A conference that someone else still holds outlives the delete, with its
    // link down, so commands queued for it send nothing.
    auto kept = std::make_shared<CConference>();
    kept->m_bLinkUp = 1;
    kept->m_bConnectDone = 1;
    g_pCmdQueue->Post(QC_DELETE_CONFERENCE, kept);
    EXPECT_TRUE(WaitUntil([&] { return kept.use_count() == 1; }));
    EXPECT_EQ(kept->m_bLinkUp.load(), 0);
}

TEST_F(WorkerPoolTest, DestructorNeverHangsOnAWorkerBlockedOnTheMainWindow)
{
    QCoreApplication app(argc, argv);
    MainWindow window;
    auto conference = std::make_shared<CConference>();
    {
        // The window closes first, as when the main dialog goes: the blocked
        // worker returns and every worker is joined.
        CWorkerPool pool;
        g_pCmdQueue->Post(QC_SAVE_CARD, conference);
        WaitUntil([&] { return g_pCmdQueue->Waiting() == 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        window.target->Close();
    }
    EXPECT_EQ(window.Total(), 0);

    MainWindow window2;
    const std::weak_ptr<CCmdQueue::Storage> storage = m_queue->SharedStorage();
    {
        // The window stays open and no one serves it: the destructor gives
        // the worker up after its wait instead of hanging.
        CWorkerPool pool;
        g_pCmdQueue->Post(QC_SAVE_CARD, conference);
        WaitUntil([&] { return g_pCmdQueue->Waiting() == 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The worker it gave up still ends cleanly once the window closes, also
    // after the queue object is gone.
    tavo::SetMainMsgTarget(nullptr);
    m_queue.reset();
    g_pCmdQueue = nullptr;
    window2.target->Close();
    // It lets go of the queue's storage and of the window's target when it
    // ends, so the target's last owner is this thread, which destroys it.
    EXPECT_TRUE(WaitUntil([&] { return storage.expired() && window2.target.use_count() == 1; }, 20000));
    EXPECT_EQ(window2.Total(), 0);
}

} // namespace

// A worker held past the pool's wait is left to end alone. Its window goes
// meanwhile and another one opens: the worker tells the window it started
// with (now closed) what its command did, never the new one, finds the queue
// gone and ends, letting go of the queue's storage.
TEST_F(WorkerPoolTest, AWorkerLeftToFinishAloneReachesNoLaterWindow)
{
    QCoreApplication app(argc, argv);
    auto first = std::make_unique<MainWindow>();
    const std::weak_ptr<CCmdQueue::Storage> storage = m_queue->SharedStorage();
    auto conference = std::make_shared<CConference>();
    SetWorkerHold(&HoldWorker);
    g_workerHold.Arm();
    {
        CWorkerPool pool;
        g_pCmdQueue->Post(QC_SAVE_CARD, conference); // owes the window a done message
        ASSERT_TRUE(g_workerHold.WaitHeld(20000));
    }
    // The window goes as the main dialog does: its target closes, the queue goes.
    first->target->Close();
    tavo::SetMainMsgTarget(nullptr);
    g_pCmdQueue = nullptr;
    m_queue.reset();
    ASSERT_FALSE(storage.expired()); // the held worker still holds it

    MainWindow second;
    g_workerHold.Release();
    // It ends, letting go of the storage and of the first window's target.
    EXPECT_TRUE(Pump([&] { return storage.expired() && first->target.use_count() == 1; }));
    SetWorkerHold(nullptr);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(second.Total(), 0);
    EXPECT_EQ(first->Total(), 0);
}
