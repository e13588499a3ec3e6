// The receive ring and reply dispatch: tables of byte streams, then the same
// replies from the host simulator over a real connection.
// Simulators on the first free address of TestAddress(120 .. 129).
#include "AppMessageId.h"
#include "Conference.h"
#include "DownloadFlags.h"
#include "HostSim.h"
#include "LinkTestUtil.h"
#include "RecvRing.h"
#include "../ThreadHold.h"

#include <gtest/gtest.h>

#include <atomic>

using linktest::MainWindow;
using linktest::MakeConference;
using linktest::Message;

namespace {
QByteArray Hex(const char* h) { return QByteArray::fromHex(h); }

enum Flag { kAnswer = 1, kMsgAck = 2, kNameAck = 4, kOccAck = 8 };

void ClearFlags()
{
    g_nHostAnswer = 0;
    g_bMessageAck = 0;
    g_bNameAck = 0;
    g_bOccupationAck = 0;
}

int Flags()
{
    return (g_nHostAnswer == 1 ? kAnswer : 0) | (g_bMessageAck ? kMsgAck : 0) | (g_bNameAck ? kNameAck : 0)
        | (g_bOccupationAck ? kOccAck : 0);
}

void Feed(CConference& c, const QByteArray& chunk) { c.OnHostData(chunk.constData(), static_cast<int>(chunk.size())); }
} // namespace

TEST(RecvRing, DispatchesRepliesAsTheHostSendsThem)
{
    MainWindow window;
    auto conf = MakeConference(hostsim::TestAddress(120), {5, 0x32A});
    const std::uintptr_t c = reinterpret_cast<std::uintptr_t>(conf.get());

    struct Row {
        std::vector<const char*> chunks;
        std::uint32_t start; // read and write position before the first chunk
        std::vector<Message> messages;
        int flags;
        unsigned pending;
        const char* what;
    };
    const std::vector<Row> rows = {
        {{"fe0f1005fc"}, 0, {{WM_TEA_APPLY, c, 261}}, 0, 0, "application from unit 0x105"},
        {{"fe0f0107fc"}, 0, {{WM_TEA_WITHDRAWN, c, 7}}, 0, 0, "withdrawal from unit 7"},
        {{"fe0f2507fc"}, 0, {}, 0, 0, "tea kind 5 is read and ignored"},
        {{"fe08362afc"}, 0, {{WM_UNIT_ACTIVE, c, 810}, {WM_CHECK_DONE, 0, 0}}, 0, 0, "active, last person"},
        {{"fe00362afc"}, 0, {{WM_UNIT_INACTIVE, c, 810}, {WM_CHECK_DONE, 0, 0}}, 0, 0, "inactive, last person"},
        {{"fef7362afc"}, 0, {{WM_UNIT_INACTIVE, c, 810}, {WM_CHECK_DONE, 0, 0}}, 0, 0, "only bit 3 counts"},
        {{"fe080605fc"}, 0, {{WM_UNIT_ACTIVE, c, 5}}, 0, 0, "not the last person"},
        {{"fe08340afc"}, 0, {}, 0, 0, "state kind 4 is ignored"},
        {{"fe0d0409fc"}, 0, {}, kAnswer | kMsgAck, 0, "message block acknowledged"},
        {{"fe0d0407fc"}, 0, {}, kNameAck, 0, "name block acknowledged"},
        {{"fe0d0408fc"}, 0, {}, kOccAck, 0, "occupation block acknowledged"},
        {{"fe0d040afc"}, 0, {}, 0, 0, "FE 0D 04 0A is a unit state of kind 4"},
        {{"fe0d040900"}, 0, {}, 0, 0, "no FC: not an acknowledgement"},
        {{"fe0d", "0409fc"}, 0, {}, kAnswer | kMsgAck, 0, "split over two chunks"},
        {{"fe0d0407fc"}, 20478, {}, kNameAck, 0, "wraps around the end of the ring"},
        {{"fe0f10", "05fc"}, 20477, {{WM_TEA_APPLY, c, 261}}, 0, 0, "split and wrapped"},
        {{"0011fe0f0007fc33fe0d0408fc44"}, 0, {{WM_TEA_APPLY, c, 7}}, kOccAck, 0, "noise around and between"},
        {{"fe0f0007fe0f0107fc"}, 0, {{WM_TEA_APPLY, c, 7}, {WM_TEA_WITHDRAWN, c, 7}}, 0, 0,
         "a fifth byte FE starts the next reply"},
        {{"fe080605fcfe0f0009fcfe0d0407fc"}, 0, {{WM_UNIT_ACTIVE, c, 5}, {WM_TEA_APPLY, c, 9}}, kNameAck, 0,
         "several replies in arrival order"},
        {{"fe0f00"}, 0, {}, 0, 3, "an incomplete reply stays pending"},
        {{""}, 0, {}, 0, 0, "nothing"},
    };
    for (const Row& r : rows) {
        window.Clear();
        ClearFlags();
        conf->m_pRing->m_nRead = conf->m_pRing->m_nWrite = r.start;
        for (const char* chunk : r.chunks) {
            const QByteArray bytes = Hex(chunk);
            if (!bytes.isEmpty()) Feed(*conf, bytes);
        }
        EXPECT_EQ(window.Messages(), r.messages) << r.what;
        EXPECT_EQ(Flags(), r.flags) << r.what;
        EXPECT_EQ(conf->m_pRing->Pending(), r.pending) << r.what;
    }
    EXPECT_EQ(conf->m_bHeard, 1);
    EXPECT_EQ(conf->m_bLinkUp, 1);
}

TEST(RecvRing, MatchersReportIncompleteNoMatchAndMatch)
{
    CRecvRing ring(nullptr);
    const QByteArray four = Hex("fe0d0409");
    ring.Append(reinterpret_cast<const unsigned char*>(four.constData()), 4);
    EXPECT_EQ(ring.MatchMessageAck(), CRecvRing::Incomplete); // five bytes needed, even for one compared
    int f = 0, k = 0, id = 0;
    EXPECT_EQ(ring.MatchUnitState(f, k, id), CRecvRing::Incomplete);
    const unsigned char fc = 0xFC;
    ring.Append(&fc, 1);
    EXPECT_EQ(ring.MatchNameAck(), CRecvRing::NoMatch);
    EXPECT_EQ(ring.m_nRead, 0u);
    EXPECT_EQ(ring.MatchMessageAck(), CRecvRing::Match);
    EXPECT_EQ(ring.m_nRead, 4u); // rests on the fifth byte
    ring.DispatchReplies();      // passes over the FC
    EXPECT_EQ(ring.Pending(), 0u);
}

TEST(RecvRing, WithoutMainWindowRepliesAreConsumedSilently)
{
    auto conf = MakeConference(hostsim::TestAddress(121));
    ClearFlags();
    Feed(*conf, Hex("fe0f0007fcfe08060000fc"));
    EXPECT_EQ(conf->m_pRing->Pending(), 0u);
    Feed(*conf, Hex("fe0d0407fc"));
    EXPECT_EQ(g_bNameAck, 1); // the acknowledgement flags do not need a window
}

TEST(RecvRing, ConferenceWithoutPersonsFinishesTheCheckOnUnitZero)
{
    MainWindow window;
    auto conf = MakeConference(hostsim::TestAddress(122));
    Feed(*conf, Hex("fe080600fc"));
    const std::uintptr_t c = reinterpret_cast<std::uintptr_t>(conf.get());
    const std::vector<Message> want = {{WM_UNIT_ACTIVE, c, 0}, {WM_CHECK_DONE, 0, 0}};
    EXPECT_EQ(window.Messages(), want);
}

// Over a real connection: the host's replies reach the main window however
// they are cut up, and tea requests are acknowledged on the wire first.
TEST(RecvRing, HostRepliesOverTheWireAreAcknowledgedAndReported)
{
    MainWindow window;
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(120, 129));
    sim.SetActiveUnits({2});
    auto conf = MakeConference(sim.Address(), {1, 2});
    const std::uintptr_t c = reinterpret_cast<std::uintptr_t>(conf.get());
    conf->ConnectHost();
    ASSERT_EQ(conf->m_bLinkUp, 1);

    struct Shape { std::function<void()> set; const char* what; };
    const std::vector<Shape> shapes = {
        {[&] {}, "whole"},
        {[&] { sim.SetSplit(2, 15); }, "split into 2-byte writes"},
        {[&] { sim.SetSplit(0); sim.SetNoise(Hex("00fc1133")); }, "noise before every reply"},
        {[&] { sim.SetNoise({}); sim.SetTrickle(3); }, "one byte per write"},
    };
    for (const Shape& s : shapes) {
        s.set();
        window.Clear();
        sim.ClearFrames();
        ASSERT_TRUE(sim.SendTeaApply(0x105));
        ASSERT_TRUE(sim.SendTeaWithdraw(7));
        conf->SendCheckUnits(); // answered 1 inactive, 2 active
        const std::vector<Message> want = {{WM_TEA_APPLY, c, 0x105}, {WM_TEA_WITHDRAWN, c, 7}, {WM_UNIT_INACTIVE, c, 1},
                                           {WM_UNIT_ACTIVE, c, 2}, {WM_CHECK_DONE, 0, 0}};
        EXPECT_TRUE(linktest::PumpUntil([&] { return window.Messages().size() >= want.size(); }, 20000)) << s.what;
        EXPECT_EQ(window.Messages(), want) << s.what;
        ASSERT_TRUE(sim.WaitForFrames([](const std::vector<hostsim::Frame>& fs) {
            int acks = 0;
            for (const auto& f : fs) acks += f.valid && f.group == 0x0F;
            return acks == 2;
        }, 20000)) << s.what;
        std::vector<QByteArray> acks;
        for (const auto& f : sim.Frames())
            if (f.group == 0x0F) acks.push_back(f.raw);
        const std::vector<QByteArray> wantAcks = {Hex("0006000f1105fcfc"), Hex("0006000f0207fcfc")};
        EXPECT_EQ(acks, wantAcks) << s.what;
    }
}

// The host drops the link in the middle of a reply and "Connect host" opens a
// new one: the bytes the old link left never join the new link's replies, so
// the next acknowledgement is seen and no unit state is made up of the pieces.
TEST(RecvRing, HalfReplyOfADroppedLinkNeverJoinsTheNextLink)
{
    MainWindow window;
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(120, 129));
    auto conf = MakeConference(sim.Address(), {1});
    conf->ConnectHost();
    ASSERT_EQ(conf->m_bLinkUp, 1);
    conf->m_bHeard = 0;
    ASSERT_TRUE(sim.SendRaw(Hex("fe0806")));
    // Heard: the reader has the three bytes; the reconnect below ends it.
    ASSERT_TRUE(linktest::PumpUntil([&] { return conf->m_bHeard == 1; }, 20000));
    sim.CloseConnection();
    conf->ConnectHost();
    ASSERT_EQ(conf->m_bLinkUp, 1);
    ASSERT_TRUE(sim.WaitForConnection(2, 20000));

    window.Clear();
    ClearFlags();
    ASSERT_TRUE(sim.SendRaw(Hex("fe0d0407fc")));
    EXPECT_TRUE(linktest::PumpUntil([] { return g_bNameAck == 1; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Messages(), std::vector<Message>{});
    EXPECT_EQ(Flags(), kNameAck);
}

TEST(RecvRing, PictureBlocksAreAcknowledgedAndPutTogether)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(120, 129));
    auto conf = MakeConference(sim.Address(), {4});
    conf->ConnectHost();
    ASSERT_EQ(conf->m_bLinkUp, 1);

    // A message picture with one black pixel at (0,0) and one at (319,31),
    // sent the way the block sender cuts it: 150-byte blocks, each after the
    // previous one's acknowledgement.
    QByteArray picture(1280, '\0');
    picture[0] = char(0x80);
    picture[1279] = char(0x01);
    ClearFlags();
    g_bMessageAck = 1;
    int blocks = 0;
    for (int offset = 0, no = 0; offset < 1280; offset += 150, ++no) {
        ASSERT_TRUE(WaitDownloadFlags([] { return g_bMessageAck.load() == 1; }, 20000)) << "block " << no;
        g_bMessageAck = 0;
        conf->SendMessageBlock(0, reinterpret_cast<const unsigned char*>(picture.constData()) + offset, no,
                               std::min(150, 1280 - offset));
        ++blocks;
    }
    EXPECT_EQ(blocks, 9);
    ASSERT_TRUE(sim.WaitForPictures(1, 20000));
    ASSERT_TRUE(WaitDownloadFlags([] { return g_bMessageAck.load() == 1; }, 20000));
    EXPECT_EQ(g_nHostAnswer, 1);
    const hostsim::Picture p = sim.Pictures().front();
    EXPECT_EQ(p.type, hostsim::kMessageBlock);
    EXPECT_EQ(p.target, 0xFFFF);
    EXPECT_EQ(p.bytes, picture);
    EXPECT_TRUE(p.Pixel(0, 0));
    EXPECT_TRUE(p.Pixel(319, 31));
    EXPECT_FALSE(p.Pixel(1, 0));
}

namespace {
testhold::ThreadHold g_reportHold;
void HoldReader() { g_reportHold.Arrive(); }
} // namespace

// A conference may be let go on any thread while its reader is in the middle
// of a report: the reader never owns its conference, so the destruction (which
// joins the reader) runs where the last reference went, never on the reader.
TEST(RecvRing, ConferenceLetGoDuringAReportIsDestroyedOffTheReader)
{
    MainWindow window;
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(120, 129));
    struct Report { std::function<bool()> send; const char* what; };
    const std::vector<Report> reports = {
        {[&] { return sim.SendTeaApply(1); }, "tea request"},
        {[&] { return sim.SendUnitState(1, true); }, "unit state"},
    };
    for (const Report& r : reports) {
        SCOPED_TRACE(r.what);
        auto conf = MakeConference(sim.Address(), {1});
        conf->ConnectHost();
        ASSERT_EQ(conf->m_bLinkUp, 1);
        g_reportHold.Arm();
        CRecvRing::SetReportHold(&HoldReader);
        ASSERT_TRUE(r.send());
        ASSERT_TRUE(g_reportHold.WaitHeld(20000));

        // The test's reference is the last one: letting it go destroys the
        // conference on the dropping thread, which waits there for the
        // reader. Were the reader an owner, the drop would return at once.
        const std::weak_ptr<CConference> weak = conf;
        std::atomic<bool> dropped{false};
        std::thread dropper([&] {
            conf.reset();
            dropped = true;
        });
        while (!weak.expired() && !dropped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_reportHold.Release();
        dropper.join();
        EXPECT_TRUE(weak.expired());
        CRecvRing::SetReportHold(nullptr);
    }
}
