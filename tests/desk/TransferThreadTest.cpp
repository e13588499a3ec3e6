// Transfers of one owner never overlap, and each stops on its own flag.
#include "TransferThread.h"

#include "DownloadFlags.h"

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace {
// The transfer that the stop hook waits for.
std::shared_ptr<CTransferState> g_lineEnd;
// Bounds that only a hang reaches.
constexpr int kHangMs = 20000;
// A pause that only a stop ends within a test's run.
constexpr int kEndlessMs = 600000;
// How long an owner going away waits for its transfer (~CTransferThread).
constexpr int kOwnerWaitMs = 3000;
} // namespace

class TransferThreadTest : public QObject {
    Q_OBJECT

private slots:
    void secondTransferStartsAfterTheFirstHasEnded()
    {
        CTransferThread owner;
        std::atomic<int> inside{0};
        std::atomic<int> overlap{0};
        std::atomic<int> order{0};
        int firstEnded = -1, secondBegan = -1;
        auto first = owner.Start([&](CTransferState& state) {
            ++inside;
            state.Pause(150); // not stopped: sleeps it all
            overlap = overlap || inside > 1;
            firstEnded = order++;
            --inside;
        });
        QVERIFY(owner.Running());
        auto second = owner.Start([&](CTransferState&) {
            ++inside;
            overlap = overlap || inside > 1;
            secondBegan = order++;
            --inside;
        });
        QVERIFY(owner.Wait(kHangMs));
        QCOMPARE(overlap.load(), 0);
        QCOMPARE(firstEnded, 0);
        QCOMPARE(secondBegan, 1);
        QVERIFY(first->done && second->done);
        QVERIFY(!owner.Running());
    }

    void stopEndsOnlyTheRunningTransfersPause()
    {
        CTransferThread a;
        CTransferThread b;
        std::atomic<int> aResult{-1};
        std::atomic<int> bPausing{0};
        std::atomic<int> bRelease{0};
        std::atomic<int> bResult{-1};
        // a's pause outlasts the test: only the stop can end it.
        a.Start([&](CTransferState& s) { aResult = s.Pause(kEndlessMs); });
        // b pauses in short turns, each slept whole, until the test lets it go;
        // a stop reaching it would cut the next turn short.
        b.Start([&](CTransferState& s) {
            bPausing = 1;
            NotifyDownloadFlags();
            int slept = 1;
            while (slept && !bRelease) slept = s.Pause(20);
            bResult = slept;
        });
        QVERIFY(WaitDownloadFlags([&] { return bPausing.load() != 0; }, kHangMs));
        a.Stop();
        QVERIFY(a.Wait(kHangMs));
        QCOMPARE(aResult.load(), 0); // cut short
        QVERIFY(b.Running());
        bRelease = 1;
        QVERIFY(b.Wait(kHangMs));
        QCOMPARE(bResult.load(), 1); // every turn slept its whole time
    }

    // A transfer still waiting for an earlier one is stopped by the same
    // stop, also when the line moves on at the worst moment: right after the
    // stop has reached the first transfer, Stop goes no further until the
    // second one has run.
    void stopReachesEveryTransferInLine()
    {
        CTransferThread owner;
        std::atomic<int> firstResult{-1};
        std::atomic<int> secondSawStop{-1};
        auto first = owner.Start([&](CTransferState& s) { firstResult = s.Pause(10000); });
        auto second = owner.Start([&](CTransferState& s) { secondSawStop = s.Stopped(); });
        g_lineEnd = second;
        CTransferThread::SetStopReachedHook([] {
            WaitDownloadFlags([] { return g_lineEnd->done.load() != 0; }, 20000);
        });
        owner.Stop();
        CTransferThread::SetStopReachedHook(nullptr);
        g_lineEnd.reset();
        QVERIFY(owner.Wait(20000));
        QCOMPARE(firstResult.load(), 0);
        QCOMPARE(secondSawStop.load(), 1);
        QVERIFY(first->done && second->done);

        // A transfer started after the stop is not stopped by it.
        std::atomic<int> laterSawStop{-1};
        owner.Start([&](CTransferState& s) { laterSawStop = s.Stopped(); });
        QVERIFY(owner.Wait(20000));
        QCOMPARE(laterSawStop.load(), 0);
    }

    void destructionStopsTheTransfer()
    {
        std::weak_ptr<CTransferState> seen;
        QElapsedTimer clock;
        {
            CTransferThread owner;
            seen = owner.Start([](CTransferState& s) {
                while (!s.Stopped()) s.Pause(10000);
            });
            clock.start();
        }
        // The owner waited for its thread, which has let go of the state. Only
        // a thread that missed the owner's bound of seconds (a stalled
        // machine) may still be on its way out, and it ends all the same.
        if (clock.elapsed() < kOwnerWaitMs)
            QVERIFY(seen.expired());
        else
            QTRY_VERIFY_WITH_TIMEOUT(seen.expired(), kHangMs);
    }
};

QTEST_MAIN(TransferThreadTest)
#include "TransferThreadTest.moc"
