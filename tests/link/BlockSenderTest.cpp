#include "BlockSender.h"
#include "DownloadFlags.h"
#include "LinkTestUtil.h"
#include "MsgBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QString kPersonDown = QStringLiteral("Network disconnect\uFF0Cupdate personel information fail!");
const QString kMessageDown = QStringLiteral("Network disconnect, send short message fail!");
const QString kMessageStop = QStringLiteral("Host can not answer, send short message fail!");

struct Posted {
    int code;
    ConferencePtr conference;
    std::shared_ptr<BlockRecord> block;
};

std::atomic<int>& AckOf(int code)
{
    if (code == QC_NAME_BLOCK) return g_bNameAck;
    if (code == QC_OCCUPATION_BLOCK) return g_bOccupationAck;
    return g_bMessageAck;
}

// Stands in for the workers and the host: takes every posted block and, unless
// told otherwise, acknowledges it the way the reply dispatcher does.
class FakeHost {
public:
    // Runs on the host thread for each block before it is acknowledged; false
    // keeps the acknowledgement back.
    std::function<bool(const Posted&)> onBlock;

    explicit FakeHost(CCmdQueue& queue) : m_queue(queue)
    {
        m_thread = std::thread([this] {
            CmdEntry e;
            while (m_queue.Take(e) && e.nCode != QC_QUIT) {
                if (e.nCode == kMark) {
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        ++m_marks;
                    }
                    m_cv.notify_all();
                    continue;
                }
                Posted p{e.nCode, e.pConference, e.param.block};
                bool ack = true;
                if (onBlock) ack = onBlock(p);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_posted.push_back(std::move(p));
                }
                m_cv.notify_all();
                if (ack) Ack(e.nCode);
                e = CmdEntry{};
            }
        });
    }
    ~FakeHost()
    {
        m_queue.Post(QC_QUIT, nullptr);
        m_thread.join();
    }
    static void Ack(int code)
    {
        AckOf(code) = 1;
        NotifyDownloadFlags();
    }
    std::vector<Posted> Posts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }
    // Waits until n blocks have been taken; false only when the sender hangs.
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kHangTimeout, [&] { return m_posted.size() >= n; });
    }
    // Waits until the host has taken everything posted before this call: the
    // queue hands entries out in order, so a mark posted now comes after them.
    bool Drain()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int want = m_marks + 1;
        lock.unlock();
        m_queue.Post(kMark, nullptr);
        lock.lock();
        return m_cv.wait_for(lock, kHangTimeout, [&] { return m_marks >= want; });
    }

private:
    // A code no sender posts.
    static constexpr int kMark = -1;
    static constexpr std::chrono::seconds kHangTimeout{20};

    CCmdQueue& m_queue;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Posted> m_posted;
    int m_marks = 0;
    std::thread m_thread;
};

// How far a waiting sender has got on its own, whatever the machine's load,
// seen through its stop check once armed. A round of its wait looks at the
// check all through a short watch, then sleeps: a look after a pause begins a
// round (a pause for another reason only counts one early).
class WaitRounds {
public:
    void Arm() { m_armed = true; }
    std::function<bool()> Check()
    {
        return [this] {
            if (!m_armed) return false;
            const auto now = std::chrono::steady_clock::now();
            if (now - m_last >= std::chrono::microseconds(500)) ++m_rounds;
            m_last = now;
            ++m_looks;
            return false;
        };
    }
    // Enough to judge that it keeps waiting: many rounds, or, for a sender
    // that never pauses, very many looks.
    bool Enough() const { return m_rounds >= 40 || m_looks >= 200000; }

private:
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_rounds{0};
    std::atomic<int> m_looks{0};
    std::chrono::steady_clock::time_point m_last; // the sender's thread only
};

class BlockSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pCmdQueue = &m_queue;
        g_bNameAck = 1;
        g_bOccupationAck = 1;
        g_bMessageAck = 1;
        m_conf = std::make_shared<CConference>();
        m_conf->m_bLinkUp = 1;
        m_oldBox = tavo::SetMsgBoxImpl([this](void*, const QString& text, const QString& caption, unsigned type) {
            std::lock_guard<std::mutex> lock(m_boxMutex);
            m_boxes.push_back(caption + QLatin1Char('|') + text);
            EXPECT_EQ(type, unsigned(tavo::MB_OK));
            return int(tavo::IDOK);
        });
    }
    void TearDown() override
    {
        tavo::SetMsgBoxImpl(m_oldBox);
        g_pCmdQueue = nullptr;
    }
    std::vector<QString> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        return m_boxes;
    }
    static QByteArray Picture(int size, int seed)
    {
        QByteArray p(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i) p[i] = char((i * 7 + seed) & 0xFF);
        return p;
    }

    CCmdQueue m_queue;
    ConferencePtr m_conf;
    tavo::MsgBoxImpl m_oldBox;
    std::mutex m_boxMutex;
    std::vector<QString> m_boxes;
};

TEST_F(BlockSenderTest, CutsEachKindIntoItsBlocks)
{
    struct Case { int kind; int size; int code; int target; int blocks; int lastLength; };
    const Case cases[] = {
        {CBlockSender::kName, 2048, QC_NAME_BLOCK, 17, 14, 98},
        {CBlockSender::kOccupation, 2048, QC_OCCUPATION_BLOCK, 4000, 14, 98},
        {CBlockSender::kMessage, 1280, QC_MESSAGE_BLOCK, 0, 9, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        FakeHost host(m_queue);
        const QByteArray picture = Picture(c.size, c.kind);
        CBlockSender sender;
        sender.SendPicture(reinterpret_cast<const unsigned char*>(picture.constData()), c.target, c.kind, m_conf);
        // It has returned: all it posted is in the queue.
        ASSERT_TRUE(host.Drain());
        const std::vector<Posted> posts = host.Posts();
        ASSERT_EQ(int(posts.size()), c.blocks);
        for (int i = 0; i < c.blocks; ++i) {
            const Posted& p = posts[i];
            ASSERT_TRUE(p.block);
            EXPECT_EQ(p.code, c.code);
            EXPECT_EQ(p.conference, m_conf);
            EXPECT_EQ(p.block->nTarget, c.target);
            EXPECT_EQ(p.block->nBlockNo, i);
            const int length = i + 1 < c.blocks ? 150 : c.lastLength;
            EXPECT_EQ(p.block->nLength, length);
            ASSERT_TRUE(p.block->picture);
            EXPECT_EQ(p.block->pData - reinterpret_cast<const unsigned char*>(p.block->picture->constData()), i * 150);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p.block->pData), length), picture.mid(i * 150, length));
        }
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(BlockSenderTest, EachBlockWaitsForTheAcknowledgementOfTheOneBefore)
{
    FakeHost host(m_queue);
    WaitRounds rounds;
    // Holds back the acknowledgement of block 3 until the test gives it.
    host.onBlock = [&](const Posted& p) {
        if (p.block->nBlockNo == 3) {
            rounds.Arm();
            return false;
        }
        return true;
    };
    const QByteArray picture = Picture(2048, 1);
    std::atomic<bool> returned{false};
    std::thread t([&] {
        CBlockSender sender;
        sender.SetStopCheck(rounds.Check());
        sender.SendPicture(reinterpret_cast<const unsigned char*>(picture.constData()), 5, CBlockSender::kName, m_conf);
        returned = true;
    });
    EXPECT_TRUE(host.WaitFor(4));
    // The sender has gone round its wait many times since block 3 went out
    // (or, wrongly, has gone on without the acknowledgement).
    EXPECT_TRUE(linktest::WaitUntil([&] { return rounds.Enough() || returned || host.Posts().size() > 4; }));
    EXPECT_TRUE(host.Drain());
    EXPECT_EQ(host.Posts().size(), 4u);
    EXPECT_FALSE(returned.load());
    FakeHost::Ack(QC_NAME_BLOCK);
    t.join();
    EXPECT_TRUE(host.WaitFor(14));
}

TEST_F(BlockSenderTest, NextPictureOfAKindWaitsForTheLastAcknowledgementOfThePrevious)
{
    FakeHost host(m_queue);
    // The host never acknowledges a picture's last block by itself.
    host.onBlock = [](const Posted& p) { return p.block->nBlockNo != 13; };
    const QByteArray first = Picture(2048, 1);
    const QByteArray second = Picture(2048, 2);
    CBlockSender sender;
    // Returns without the last acknowledgement.
    sender.SendPicture(reinterpret_cast<const unsigned char*>(first.constData()), 5, CBlockSender::kName, m_conf);
    ASSERT_TRUE(host.WaitFor(14));
    EXPECT_EQ(g_bNameAck.load(), 0);

    // Another kind has its own flag and goes at once.
    const QByteArray message = Picture(1280, 3);
    sender.SendPicture(reinterpret_cast<const unsigned char*>(message.constData()), 0, CBlockSender::kMessage, m_conf);
    ASSERT_TRUE(host.WaitFor(14 + 9));

    WaitRounds rounds;
    rounds.Arm();
    std::atomic<bool> returned{false};
    std::thread t([&] {
        CBlockSender s2;
        s2.SetStopCheck(rounds.Check());
        s2.SendPicture(reinterpret_cast<const unsigned char*>(second.constData()), 6, CBlockSender::kName, m_conf);
        returned = true;
    });
    // The second picture has gone round its wait many times (or, wrongly,
    // has gone on without the acknowledgement).
    EXPECT_TRUE(linktest::WaitUntil([&] { return rounds.Enough() || returned || host.Posts().size() > 14u + 9u; }));
    EXPECT_TRUE(host.Drain());
    EXPECT_EQ(host.Posts().size(), 14u + 9u);
    EXPECT_FALSE(returned.load());
    FakeHost::Ack(QC_NAME_BLOCK); // the first picture's last block
    t.join();
    ASSERT_TRUE(host.WaitFor(14 + 9 + 14));
    const std::vector<Posted> posts = host.Posts();
    EXPECT_EQ(posts[23].block->nTarget, 6);
    EXPECT_EQ(posts[23].block->nBlockNo, 0);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(BlockSenderTest, LinkDownAfterBlockFiveEndsWithTheKindsMessage)
{
    struct Case { int kind; int size; QString text; };
    const Case cases[] = {
        {CBlockSender::kName, 2048, kPersonDown},
        {CBlockSender::kOccupation, 2048, kPersonDown},
        {CBlockSender::kMessage, 1280, kMessageDown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        m_boxes.clear();
        m_conf->m_bLinkUp = 1;
        g_bNameAck = g_bOccupationAck = g_bMessageAck = 1;
        FakeHost host(m_queue);
        host.onBlock = [this](const Posted& p) {
            if (p.block->nBlockNo == 5) m_conf->m_bLinkUp = 0;
            return true;
        };
        const QByteArray picture = Picture(c.size, 9);
        CBlockSender sender;
        sender.SendPicture(reinterpret_cast<const unsigned char*>(picture.constData()), 3, c.kind, m_conf);
        ASSERT_TRUE(host.Drain());
        EXPECT_EQ(host.Posts().size(), 6u);
        EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("Tips|") + c.text});
    }
}

TEST_F(BlockSenderTest, StopFlagEndsTheWaitSilentlyExceptForMessages)
{
    struct Case { int kind; int size; std::vector<QString> boxes; };
    const Case cases[] = {
        {CBlockSender::kName, 2048, {}},
        {CBlockSender::kOccupation, 2048, {}},
        {CBlockSender::kMessage, 1280, {QStringLiteral("Tips|") + kMessageStop}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        m_boxes.clear();
        std::atomic<int> stop{0};
        g_bNameAck = g_bOccupationAck = g_bMessageAck = 1;
        FakeHost host(m_queue);
        host.onBlock = [](const Posted& p) { return p.block->nBlockNo < 2; }; // the host goes quiet
        const QByteArray picture = Picture(c.size, 4);
        std::thread t([&] {
            CBlockSender sender;
            sender.SetStopFlag(&stop);
            sender.SendPicture(reinterpret_cast<const unsigned char*>(picture.constData()), 8, c.kind, m_conf);
        });
        ASSERT_TRUE(host.WaitFor(3));
        stop = 1;
        NotifyDownloadFlags();
        t.join();
        ASSERT_TRUE(host.Drain());
        EXPECT_EQ(host.Posts().size(), 3u);
        EXPECT_EQ(Boxes(), c.boxes);

        // Set before the call: nothing is posted at all.
        m_boxes.clear();
        g_bNameAck = g_bOccupationAck = g_bMessageAck = 1;
        CBlockSender again;
        again.SetStopFlag(&stop);
        again.SendPicture(reinterpret_cast<const unsigned char*>(picture.constData()), 8, c.kind, m_conf);
        ASSERT_TRUE(host.Drain());
        EXPECT_EQ(host.Posts().size(), 3u);
        EXPECT_EQ(Boxes(), c.boxes);
    }
}

TEST_F(BlockSenderTest, OwnStopFlagEndsOnlyItsOwnTransfer)
{
    // A person download and a message go side by side; the host answers the
    // message blocks but goes quiet on the name picture after block 1.
    FakeHost host(m_queue);
    host.onBlock = [](const Posted& p) { return p.code == QC_MESSAGE_BLOCK || p.block->nBlockNo < 2; };
    std::atomic<int> nameStop{0};
    std::atomic<int> messageStop{0};
    const QByteArray name = Picture(2048, 1);
    const QByteArray message = Picture(1280, 2);
    std::thread names([&] {
        CBlockSender sender;
        sender.SetStopFlag(&nameStop);
        sender.SendPicture(reinterpret_cast<const unsigned char*>(name.constData()), 3, CBlockSender::kName, m_conf);
    });
    ASSERT_TRUE(host.WaitFor(3));
    nameStop = 1;
    NotifyDownloadFlags();
    names.join();

    // The other transfer's stop is set, this one's is not: it runs to its end.
    std::thread messages([&] {
        CBlockSender sender;
        sender.SetStopFlag(&messageStop);
        sender.SendPicture(reinterpret_cast<const unsigned char*>(message.constData()), 0, CBlockSender::kMessage, m_conf);
    });
    messages.join();
    ASSERT_TRUE(host.WaitFor(3 + 9));
    int messageBlocks = 0;
    for (const Posted& p : host.Posts()) messageBlocks += p.code == QC_MESSAGE_BLOCK;
    EXPECT_EQ(messageBlocks, 9);
    EXPECT_EQ(host.Posts().size(), 12u);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(BlockSenderTest, NothingIsSentForAnUnknownKindANullPictureOrNoConference)
{
    FakeHost host(m_queue);
    const QByteArray picture = Picture(2048, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(picture.constData());
    CBlockSender sender;
    sender.SendPicture(bytes, 1, 3, m_conf);
    sender.SendPicture(bytes, 1, -1, m_conf);
    sender.SendPicture(nullptr, 1, CBlockSender::kName, m_conf);
    sender.SendPicture(bytes, 1, CBlockSender::kName, nullptr);
    ASSERT_TRUE(host.Drain());
    EXPECT_TRUE(host.Posts().empty());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(g_bNameAck.load(), 1);
}

TEST_F(BlockSenderTest, QueuedBlocksKeepTheirBytesAfterTheCallerAndTheSenderAreGone)
{
    // No one takes the blocks: they wait in the queue while the pictures change.
    std::vector<QByteArray> expected;
    for (int seed = 0; seed < 3; ++seed) {
        g_bMessageAck = 1;
        auto picture = std::make_unique<QByteArray>(Picture(1280, seed));
        expected.push_back(picture->left(150));
        CBlockSender sender;
        std::atomic<int> stop{0};
        sender.SetStopFlag(&stop);
        // With no acknowledgement the loop would wait; the stop flag after the
        // first block ends it.
        std::thread stopper([&stop] {
            while (g_bMessageAck.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stop = 1;
            NotifyDownloadFlags();
        });
        sender.SendPicture(reinterpret_cast<const unsigned char*>(picture->constData()), 0, CBlockSender::kMessage,
                           m_conf);
        stopper.join();
        picture->fill('\xEE');
        picture.reset();
    }
    ASSERT_EQ(m_queue.Waiting(), 3u);
    for (const QByteArray& want : expected) {
        CmdEntry e;
        ASSERT_TRUE(m_queue.Take(e));
        ASSERT_TRUE(e.param.block);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(e.param.block->pData), e.param.block->nLength), want);
    }
}

} // namespace
