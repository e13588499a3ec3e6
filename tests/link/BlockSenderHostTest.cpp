// Pictures through the real queue, workers and socket to the host simulator.
#include "BlockSender.h"
#include "DownloadFlags.h"
#include "HostSim.h"
#include "LinkTestUtil.h"
#include "MsgBox.h"
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using hostsim::AckMode;
using hostsim::CHostSim;
using hostsim::Frame;

// Fills size bytes with (i*13 + seed*31) & 0xFF, so pictures with different seeds differ and a
// misplaced block shows up in the reassembled bytes.
QByteArray Picture(int size, int seed)
{
    QByteArray p(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) p[i] = char((i * 13 + seed * 31) & 0xFF);
    return p;
}

// Views the array's storage as unsigned bytes for SendPicture; the pointer is valid only while b
// lives.
const unsigned char* Bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

class BlockHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The queue is published in g_pCmdQueue before the worker pool is built; Connect and every
        // sender post through that global.
        m_queue = std::make_unique<CCmdQueue>();
        g_pCmdQueue = m_queue.get();
        m_pool = std::make_unique<CWorkerPool>();
        // Each download thread sets the flags when it starts.
        g_bNameAck = g_bOccupationAck = g_bMessageAck = 1;
        // Records each box as caption|text and answers IDOK at once, so a failure dialog never
        // blocks a download thread; the mutex covers boxes raised from other threads.
        m_oldBox = tavo::SetMsgBoxImpl([this](void*, const QString& text, const QString& caption, unsigned) {
            std::lock_guard<std::mutex> lock(m_boxMutex);
            m_boxes.push_back(caption + QLatin1Char('|') + text);
            return int(tavo::IDOK);
        });
    }
    void TearDown() override
    {
        // Undone in reverse: the box hook is restored, then the pool is destroyed while
        // g_pCmdQueue still points at the live queue, and only then is the queue dropped.
        tavo::SetMsgBoxImpl(m_oldBox);
        m_pool.reset();
        g_pCmdQueue = nullptr;
        m_queue.reset();
    }
    ConferencePtr Connect(CHostSim& sim)
    {
        auto c = std::make_shared<CConference>();
        c->m_strAddress = QString::fromStdString(sim.Address());
        g_pCmdQueue->Post(QC_CONNECT, c);
        // Five frames after QC_CONNECT mean the link is set up; clearing them leaves later frame
        // counts and block numbers covering picture blocks only.
        EXPECT_TRUE(sim.WaitForFrameCount(5, 10000)); // settings and the heartbeat
        EXPECT_EQ(c->m_bLinkUp.load(), 1);
        sim.ClearFrames();
        return c;
    }
    std::vector<QString> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        return m_boxes;
    }

    std::unique_ptr<CCmdQueue> m_queue;
    std::unique_ptr<CWorkerPool> m_pool;
    tavo::MsgBoxImpl m_oldBox;
    std::mutex m_boxMutex;
    std::vector<QString> m_boxes;
};

TEST_F(BlockHostTest, PicturesArriveWholeInTheirBlocks)
{
    CHostSim sim(hostsim::TestAddress(160));
    ASSERT_TRUE(sim.Start());
    ConferencePtr c = Connect(sim);
    struct Case { int kind; int size; int type; int target; int wireTarget; int blocks; int lastLength; };
    // Blocks hold 150 bytes: 2048 = 13 × 150 + 98 gives 14 blocks with a last of 98, and 1280 = 8
    // × 150 + 80 gives 9 with a last of 80. The wire type is 0x06 plus the kind, and a message
    // target of 0 goes out as 0xFFFF while 9 stays 9.
    const Case cases[] = {
        {CBlockSender::kName, 2048, 0x06, 0x123, 0x123, 14, 98},
        {CBlockSender::kOccupation, 2048, 0x07, 4000, 4000, 14, 98},
        {CBlockSender::kMessage, 1280, 0x08, 0, 0xFFFF, 9, 80},
        {CBlockSender::kMessage, 1280, 0x08, 9, 9, 9, 80},
    };
    int seed = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        // A fresh frame list and a new seed per case keep the frames and the reassembled picture
        // to this case alone.
        sim.ClearFrames();
        const QByteArray picture = Picture(k.size, ++seed);
        CBlockSender sender;
        sender.SendPicture(Bytes(picture), k.target, k.kind, c);
        ASSERT_TRUE(sim.WaitForPictures(1, 10000));
        const std::vector<Frame> frames = sim.Frames();
        ASSERT_EQ(int(frames.size()), k.blocks);
        for (int i = 0; i < k.blocks; ++i) {
            EXPECT_TRUE(frames[i].valid);
            EXPECT_EQ(frames[i].type, k.type);
            EXPECT_EQ(frames[i].unitId, k.wireTarget);
            EXPECT_EQ(frames[i].blockNo, i);
            EXPECT_EQ(frames[i].data.size(), i + 1 < k.blocks ? 150 : k.lastLength);
        }
        const std::vector<hostsim::Picture> pictures = sim.Pictures();
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].bytes, picture);
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(BlockHostTest, NoBlockLeavesBeforeTheHostAcknowledgedThePreviousOne)
{
    CHostSim sim(hostsim::TestAddress(161));
    ASSERT_TRUE(sim.Start());
    ConferencePtr c = Connect(sim);
    const int delayMs = 40;
    // Each block is acknowledged only 40 ms after it arrives.
    sim.SetBlockAckMode(AckMode::Delayed, delayMs);
    // Two name pictures back to back, then an occupation picture: the second
    // name picture starts only when the first one's last block is acknowledged.
    const QByteArray first = Picture(2048, 1), second = Picture(2048, 2);
    CBlockSender sender;
    sender.SendPicture(Bytes(first), 1, CBlockSender::kName, c);
    sender.SendPicture(Bytes(second), 2, CBlockSender::kName, c);
    ASSERT_TRUE(sim.WaitForPictures(2, 10000));
    const std::vector<Frame> frames = sim.Frames();
    // 2 pictures × 14 blocks; the gap check also covers the second picture's first block following
    // the first picture's last.
    ASSERT_EQ(frames.size(), 28u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(frames[i].time - frames[i - 1].time);
        // The 5 ms slack allows for timer jitter: any gap of 35 ms or more counts as a wait for
        // the delayed acknowledgement.
        EXPECT_GE(gap.count(), delayMs - 5);
    }
    EXPECT_EQ(sim.Pictures()[0].bytes, first);
    EXPECT_EQ(sim.Pictures()[1].bytes, second);
}

TEST_F(BlockHostTest, LinkDownAfterBlockFiveOrTheStopFlagEndTheTransfer)
{
    CHostSim sim(hostsim::TestAddress(162));
    ASSERT_TRUE(sim.Start());
    ConferencePtr c = Connect(sim);
    const QString personDown = QStringLiteral("Tips|Network disconnect\uFF0Cupdate personel information fail!");
    const QString messageDown = QStringLiteral("Tips|Network disconnect, send short message fail!");
    const QString messageStop = QStringLiteral("Tips|Host can not answer, send short message fail!");
    struct Case { int kind; int size; bool stop; std::vector<QString> boxes; };
    const Case cases[] = {
        {CBlockSender::kName, 2048, false, {personDown}},
        {CBlockSender::kMessage, 1280, false, {messageDown}},
        {CBlockSender::kOccupation, 2048, true, {}},
        {CBlockSender::kMessage, 1280, true, {messageStop}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind * 10 + k.stop);
        sim.ClearFrames();
        {
            std::lock_guard<std::mutex> lock(m_boxMutex);
            m_boxes.clear();
        }
        // The previous case left the link down and its last block unacknowledged, so both are
        // reset before the next transfer.
        c->m_bLinkUp = 1;
        std::atomic<int> stop{0};
        g_bNameAck = g_bOccupationAck = g_bMessageAck = 1;
        // The host acknowledges blocks 0 to 4 only; at block 5 the link is
        // marked down (as the online poll does) or the download is stopped.
        sim.SetBlockAckMode(AckMode::Never);
        sim.SetFrameCallback([&](const Frame& f) {
            if (f.blockNo != 5) return;
            if (k.stop) {
                stop = 1;
                NotifyDownloadFlags();
            } else {
                c->m_bLinkUp = 0;
            }
        });
        const QByteArray picture = Picture(k.size, 5);
        // Gives up if a frame does not arrive within 20 s, so a stalled sender fails the frame
        // count instead of hanging the join.
        std::thread acker([&] {
            for (std::size_t n = 1; n <= 5; ++n) {
                if (!sim.WaitForFrameCount(n, 20000)) return;
                sim.SendReply(hostsim::BlockAckReply(0x06 + k.kind));
            }
        });
        // The sender runs on its own thread so the frame callback can end its wait for the missing
        // acknowledgement of block 5.
        std::thread download([&] {
            CBlockSender sender;
            sender.SetStopFlag(&stop);
            sender.SendPicture(Bytes(picture), 3, k.kind, c);
        });
        acker.join();
        download.join();
        sim.SetFrameCallback(nullptr);
        // Every block the transfer posted has gone out (or was dropped) before the mark.
        const std::vector<Frame> frames = linktest::FramesBeforeMark(sim, c);
        // Blocks 0 to 5: block 5 leaves after the fifth acknowledgement and then ends the
        // transfer; the expected boxes show that only the occupation stop stays silent.
        ASSERT_EQ(frames.size(), 6u);
        EXPECT_EQ(frames.back().blockNo, 5);
        EXPECT_EQ(Boxes(), k.boxes);
    }
}

} // namespace
