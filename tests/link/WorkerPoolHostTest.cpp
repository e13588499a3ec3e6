// The worker pool, heartbeat and command handlers against the host simulator.
#include "Heartbeat.h"
#include "HostSim.h"
#include "LinkTestUtil.h"
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace {

using hostsim::CHostSim;
using hostsim::Frame;

// Each int is narrowed to one char, so values from 0x80 to 0xFF, such as the 0xFC 0xFC tail, land
// in the array as those same byte values.
QByteArray Bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list) b.append(char(v));
    return b;
}

// Name and occupation are read as Latin-1, so the plain ASCII names used here come out byte for
// byte in the person frames the tests expect.
PersonPtr MakePerson(int id, const char* name = "", const char* occupation = "")
{
    auto p = std::make_shared<CPerson>();
    p->m_nPersonId = id;
    p->m_strName = QString::fromLatin1(name);
    p->m_strOccupation = QString::fromLatin1(occupation);
    return p;
}

// The options 1, 0 and 2 set here are the ones the connect test expects in its first three frames.
// The check and person frames follow the order in which the persons are given.
ConferencePtr MakeConference(const std::string& address, std::vector<PersonPtr> persons = {})
{
    auto c = std::make_shared<CConference>();
    c->m_strAddress = QString::fromStdString(address);
    c->m_nDisplayOption = 1;
    c->m_nTeaOption = 0;
    c->m_nMoveEffect = 2;
    c->SetPersons(std::move(persons));
    return c;
}

// Reduces frames to their raw bytes so that a whole expected sequence can be compared in one
// EXPECT_EQ.
std::vector<QByteArray> Raw(const std::vector<Frame>& frames)
{
    std::vector<QByteArray> out;
    for (const Frame& f : frames) out.push_back(f.raw);
    return out;
}

class PoolHostTest : public ::testing::Test {
protected:
    // The global queue is installed before the pool is built. TearDown undoes the steps in
    // reverse: first the pool, then the global, then the queue.
    void SetUp() override
    {
        m_queue = std::make_unique<CCmdQueue>();
        g_pCmdQueue = m_queue.get();
        m_pool = std::make_unique<CWorkerPool>();
    }
    void TearDown() override
    {
        m_pool.reset();
        g_pCmdQueue = nullptr;
        m_queue.reset();
    }
    // Connects through the queue and waits for the connect's frames.
    void Connect(CHostSim& sim, const ConferencePtr& c, std::size_t persons)
    {
        g_pCmdQueue->Post(QC_CONNECT, c);
        // A connect sends four settings frames, one check per person and one heartbeat, so two
        // persons mean 4 + 2 + 1 = 7 frames.
        ASSERT_TRUE(sim.WaitForFrameCount(4 + persons + 1, 10000));
        ASSERT_EQ(c->m_bLinkUp.load(), 1);
        // After clearing, only the frames of whatever the test posts next remain.
        sim.ClearFrames();
    }

    std::unique_ptr<CCmdQueue> m_queue;
    std::unique_ptr<CWorkerPool> m_pool;
};

TEST_F(PoolHostTest, ConnectConfiguresTheHostThenChecksEveryUnitAndSendsAHeartbeat)
{
    CHostSim sim(hostsim::TestAddress(150));
    ASSERT_TRUE(sim.Start());
    ConferencePtr c = MakeConference(hostsim::TestAddress(150), {MakePerson(1), MakePerson(0x123)});
    g_pCmdQueue->Post(QC_CONNECT, c);
    // The frames must come in exactly this order: the four settings, then one check per person in
    // list order, then the heartbeat.
    EXPECT_EQ(Raw(linktest::FramesBeforeMark(sim, c)), (std::vector<QByteArray>{
                                     Bytes({0, 6, 0, 0, 0x08, 1, 0xFC, 0xFC}),    // display option
                                     Bytes({0, 6, 0, 0, 0x09, 0, 0xFC, 0xFC}),    // tea option
                                     Bytes({0, 6, 0, 0, 0x08, 4, 0xFC, 0xFC}),    // move effect Right
                                     Bytes({0, 6, 0, 0, 0x03, 0, 0xFC, 0xFC}),    // end of settings
                                     Bytes({0, 6, 0, 0x20, 0x00, 1, 0xFC, 0xFC}),  // check unit 1
                                     Bytes({0, 6, 0, 0x20, 0x10, 0x23, 0xFC, 0xFC}), // check unit 0x123
                                     Bytes({0, 6, 0, 0, 0x0E, 0, 0xFC, 0xFC}),    // heartbeat
                                 }));
}

TEST_F(PoolHostTest, EachCommandSendsItsFrame)
{
    CHostSim sim(hostsim::TestAddress(151));
    ASSERT_TRUE(sim.Start());
    ConferencePtr c = MakeConference(hostsim::TestAddress(151), {MakePerson(5, "Li", "Boss"), MakePerson(0x206, "Wang", "")});
    Connect(sim, c, 2);

    auto text = std::make_shared<const QByteArray>("abc");
    auto unitText = std::make_shared<UnitTextRecord>();
    unitText->nUnitId = 7;
    unitText->text = std::make_shared<const QByteArray>("ab");
    // Name and occupation each fill a 16-byte zero-padded field: "Li" plus 14 zeros, and "Boss"
    // plus 12 zeros.
    const QByteArray personLi = Bytes({0, 0x26, 3, 0, 0, 5}) + QByteArray("Li") + QByteArray(14, 0) + QByteArray("Boss") +
                                QByteArray(12, 0) + Bytes({0xFC, 0xFC});
    // Wang's occupation is empty, so that whole field is 16 zeros.
    const QByteArray personWang = Bytes({0, 0x26, 3, 0, 2, 6}) + QByteArray("Wang") + QByteArray(12, 0) +
                                  QByteArray(16, 0) + Bytes({0xFC, 0xFC});
    // Each case lists every frame its command must send. QC_CHECK_UNITS and QC_SEND_ALL_PERSONS
    // send one frame per person of the conference, in list order.
    struct Case { int code; CmdParam param; std::vector<QByteArray> frames; };
    const Case cases[] = {
        {QC_HEARTBEAT, {}, {Bytes({0, 6, 0, 0, 0x0E, 0, 0xFC, 0xFC})}},
        {QC_SAVE_CARD, {}, {Bytes({0, 6, 0, 1, 0x61, 8, 0xFC, 0xFC})}},
        {QC_CLEAR_CARD, {}, {Bytes({0, 6, 0, 1, 0x61, 7, 0xFC, 0xFC})}},
        {QC_DISPLAY_OPTION, CmdParam(2), {Bytes({0, 6, 0, 0, 0x08, 2, 0xFC, 0xFC})}},
        {QC_TEA_OPTION, CmdParam(1), {Bytes({0, 6, 0, 0, 0x09, 1, 0xFC, 0xFC})}},
        {QC_MOVE_EFFECT, CmdParam(0), {Bytes({0, 6, 0, 0, 0x08, 3, 0xFC, 0xFC})}},
        {QC_OPEN_UNIT, CmdParam(0x123), {Bytes({0, 6, 0, 0x0C, 0x11, 0x23, 0xFC, 0xFC})}},
        {QC_CLOSE_UNIT, CmdParam(0x123), {Bytes({0, 6, 0, 0x0C, 0x10, 0x23, 0xFC, 0xFC})}},
        {QC_HANDLE_APPLY, CmdParam(MakePerson(0x205)), {Bytes({0, 6, 0, 0x0F, 0x20, 0x05, 0xFC, 0xFC})}},
        {QC_TEXT_TO_ALL, CmdParam(text), {Bytes({0, 10, 1, 0, 0xFF, 0xFF, 'a', 'b', 'c', ' ', 0xFC, 0xFC})}},
        {QC_TEXT_TO_UNIT, CmdParam(unitText), {Bytes({0, 8, 1, 0, 0, 7, 'a', 'b', 0xFC, 0xFC})}},
        {QC_SEND_PERSON, CmdParam(MakePerson(5, "Li", "Boss")), {personLi}},
        {QC_CHECK_UNITS, {}, {Bytes({0, 6, 0, 0x20, 0, 5, 0xFC, 0xFC}), Bytes({0, 6, 0, 0x20, 0x20, 6, 0xFC, 0xFC})}},
        {QC_SEND_ALL_PERSONS, {}, {personLi, personWang}},
    };
    // Frames are cleared before each post, and SCOPED_TRACE prints the command code, so a failing
    // case shows which command sent the wrong frames.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        sim.ClearFrames();
        g_pCmdQueue->Post(k.code, c, k.param);
        EXPECT_EQ(Raw(linktest::FramesBeforeMark(sim, c)), k.frames);
    }
}

TEST_F(PoolHostTest, EntriesWithoutTheirConferenceOrPersonSendNothing)
{
    CHostSim sim(hostsim::TestAddress(152));
    ASSERT_TRUE(sim.Start());
    ConferencePtr c = MakeConference(hostsim::TestAddress(152), {MakePerson(5)});
    Connect(sim, c, 1);

    // These commands carry a valid parameter, so only the null conference is left to keep them
    // from sending.
    for (int code : {int(QC_HEARTBEAT), int(QC_SAVE_CARD), int(QC_CHECK_UNITS), int(QC_OPEN_UNIT), int(QC_CONNECT)})
        g_pCmdQueue->Post(code, nullptr, CmdParam(5));
    g_pCmdQueue->Post(QC_SEND_PERSON, c, CmdParam(PersonPtr()));
    g_pCmdQueue->Post(QC_HANDLE_APPLY, c, CmdParam(PersonPtr()));
    g_pCmdQueue->Post(QC_TEXT_TO_ALL, c, CmdParam(std::shared_ptr<const QByteArray>()));
    g_pCmdQueue->Post(QC_TEXT_TO_UNIT, c, CmdParam(std::shared_ptr<UnitTextRecord>()));
    g_pCmdQueue->Post(QC_NAME_BLOCK, c, CmdParam(std::shared_ptr<BlockRecord>()));
    // Unlike the null pointers above, this passes a default-built BlockRecord, which must also
    // send nothing.
    g_pCmdQueue->Post(QC_MESSAGE_BLOCK, c, CmdParam(std::make_shared<BlockRecord>()));
    // The ones for the conference have all run before the mark; those without
    // one have no host to reach.
    EXPECT_TRUE(Raw(linktest::FramesBeforeMark(sim, c)).empty());
    // And the link still carries the conference's commands.
    g_pCmdQueue->Post(QC_HEARTBEAT, c);
    // A frame from this later heartbeat shows that the ignored entries left the connection usable.
    EXPECT_TRUE(sim.WaitForFrames([](const std::vector<Frame>& frames) {
        return std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.IsHeartbeat(); });
    }, 20000));
}

TEST_F(PoolHostTest, ThousandsOfOpenCommandsAllReachTheHost)
{
    CHostSim sim(hostsim::TestAddress(153));
    ASSERT_TRUE(sim.Start());
    ConferencePtr c = MakeConference(hostsim::TestAddress(153));
    Connect(sim, c, 0);
    const int n = 2000;
    for (int id = 1; id <= n; ++id) g_pCmdQueue->Post(QC_OPEN_UNIT, c, CmdParam(id));
    ASSERT_TRUE(sim.WaitForFrameCount(n, 30000));
    std::set<int> ids;
    for (const Frame& f : sim.Frames()) {
        EXPECT_TRUE(f.valid && f.type == 0 && f.group == 0x0C && f.code == 1);
        ids.insert(f.unitId);
    }
    // There are n distinct ids, the lowest is 1 and the highest is n, so they must be exactly
    // 1..n. Every open therefore arrived, whatever its order.
    EXPECT_EQ(ids.size(), std::size_t(n));
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), n);
}

TEST_F(PoolHostTest, DeleteRightAfterConnectWaitsForItThenClosesTheLink)
{
    CHostSim sim(hostsim::TestAddress(154));
    ASSERT_TRUE(sim.Start());
    ConferencePtr c = MakeConference(hostsim::TestAddress(154), {MakePerson(1)});
    // weak shows whether the object is destroyed in the end. held acts as a second owner, so the
    // object cannot be destroyed just because the queue drops its reference.
    std::weak_ptr<CConference> weak = c;
    // Someone else (a download thread) still holds it.
    ConferencePtr held = c;
    g_pCmdQueue->Post(QC_CONNECT, c);
    g_pCmdQueue->Post(QC_DELETE_CONFERENCE, std::move(c));
    // The connect ran whole: its settings reached the host.
    ASSERT_TRUE(sim.WaitForFrameCount(4, 10000));
    // Index 3 is the end-of-settings frame, which comes fourth in the connect test.
    EXPECT_TRUE(sim.Frames()[3].IsControl(0x00, 0x03, 0x00));
    // Then the link was closed although the object is still held.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms for up to 10 s until the host sees the link closed and held is the only
    // owner left, so the checks below see the final state.
    while ((sim.IsConnected() || held.use_count() > 1) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(sim.IsConnected());
    EXPECT_EQ(held->m_bLinkUp.load(), 0);
    // A count of 1 means nothing besides held still owns the conference after the delete.
    EXPECT_EQ(held.use_count(), 1);
    held.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(PoolHostTest, HeartbeatsReachOnlyConferencesWhoseLinkIsUp)
{
    CHostSim sims[3] = {CHostSim(hostsim::TestAddress(155)), CHostSim(hostsim::TestAddress(156)), CHostSim(hostsim::TestAddress(157))};
    std::vector<ConferencePtr> list;
    // Each conference is connected to its own host and that host's frames are cleared, so any
    // later frames come only from the heartbeat thread.
    for (CHostSim& sim : sims) {
        ASSERT_TRUE(sim.Start());
        list.push_back(MakeConference(sim.Address().c_str()));
        Connect(sim, list.back(), 0);
    }
    // The online poll has marked the second one down.
    list[1]->m_bLinkUp = 0;
    std::mutex listMutex;
    {
        // Each call of this callback returns a copy of the list taken under listMutex. The copy
        // shares the same objects, so the thread sees the link flags as they stand.
        HeartbeatThread heartbeat(
            [&] {
                std::lock_guard<std::mutex> lock(listMutex);
                return list;
            },
            g_pCmdQueue, 20);
        // The thread waits for three frames on each host whose link is up. Leaving the scope then
        // destroys the heartbeat thread before the frames are checked.
        ASSERT_TRUE(sims[0].WaitForFrameCount(3, 20000));
        ASSERT_TRUE(sims[2].WaitForFrameCount(3, 20000));
    }
    // Only heartbeats may have reached the hosts whose link is up.
    for (int i : {0, 2})
        for (const Frame& f : sims[i].Frames()) EXPECT_TRUE(f.IsHeartbeat());
    // Every heartbeat the thread posted has run before the mark.
    EXPECT_TRUE(Raw(linktest::FramesBeforeMark(sims[1], list[1])).empty());
}

} // namespace
