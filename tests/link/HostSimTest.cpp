// The host simulator itself: frame checks, answers and their shaping, pictures.
// Simulators on the first free address of TestAddress(130 .. 139).
#include "Conference.h"
#include "HostSim.h"
#include "Options.h"
#include "LinkTestUtil.h"
#include "SocketComm.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>

using linktest::Addr;

namespace {
QByteArray Hex(const char* h) { return QByteArray::fromHex(h); }

using Client = linktest::RecordingSocket;

bool Open(Client& c, const std::string& address)
{
    return c.Connect(QString::fromStdString(address), QStringLiteral("10166"), AF_INET, SOCK_STREAM) && c.StartReader();
}

bool WaitBytes(Client& c, int n) { return linktest::PumpUntil([&] { return c.Bytes().size() >= n; }, 20000); }

// How many segments with data the client's socket has received: one per
// write of the host, however the reader happens to take them.
unsigned DataSegmentsIn(const Client& c)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(c.GetSocketHandle(), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    return info.tcpi_data_segs_in;
}
} // namespace

TEST(HostSim, ParsesAndChecksFrames)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(130, 139));
    sim.SetSilent(true);
    Client c;
    ASSERT_TRUE(Open(c, sim.Address()));

    struct Row { const char* bytes; bool valid; int type; int unitId; const char* what; };
    const Row rows[] = {
        {"0006000c11a5fcfc", true, 0x00, 0x1A5, "control frame with a 12-bit unit id"},
        {"000a0100010261626320fcfc", true, 0x01, 0x0102, "text frame"},
        {"000a0800ffff00031234fcfc", true, 0x08, 0xFFFF, "message block to all"},
        {"0006000c11a5fcfd", false, 0x00, -1, "bad trailer"},
        {"0007000c11a5fcfcfc", false, 0x00, -1, "control frame of 9 bytes"},
        {"000609000000fcfc", false, 0x09, -1, "unknown type"},
    };
    for (const Row& r : rows) {
        sim.ClearFrames();
        c.Put(Hex(r.bytes));
        ASSERT_TRUE(sim.WaitForFrameCount(1, 20000)) << r.what;
        const hostsim::Frame f = sim.Frames().front();
        EXPECT_EQ(f.raw, Hex(r.bytes)) << r.what;
        EXPECT_EQ(f.valid, r.valid) << r.what;
        EXPECT_EQ(f.type, r.type) << r.what;
        if (r.valid) {
            EXPECT_EQ(f.unitId, r.unitId) << r.what;
        }
        EXPECT_EQ(sim.Errors().size(), r.valid ? 0u : 1u) << r.what;
    }

    // A run of bytes that starts no frame is reported once, and the frame
    // after it is still found; so is a frame written one byte at a time.
    sim.ClearFrames();
    const QByteArray lead = Hex("ffffffff" "000600000e00fcfc");
    c.Put(lead);
    ASSERT_TRUE(linktest::PumpUntil([&] { return sim.ReceivedBytes().size() >= lead.size(); }, 20000));
    for (char b : Hex("000600000300fcfc")) {
        // The host has each byte before the next one is written.
        const qsizetype had = sim.ReceivedBytes().size();
        c.Put(QByteArray(1, b));
        ASSERT_TRUE(linktest::PumpUntil([&] { return sim.ReceivedBytes().size() > had; }, 20000));
    }
    ASSERT_TRUE(sim.WaitForFrameCount(3, 20000));
    const auto frames = sim.Frames();
    EXPECT_FALSE(frames[0].valid);
    EXPECT_TRUE(frames[1].IsHeartbeat());
    EXPECT_TRUE(frames[2].IsControl(0, 3, 0));

    // Frames to every unit (FF FF) say so when printed.
    sim.ClearFrames();
    c.Put(Hex("000a0100ffff61626364fcfc" "000a0100000761626364fcfc" "000a0800ffff00031234fcfc"));
    ASSERT_TRUE(sim.WaitForFrameCount(3, 20000));
    const char* described[] = {"text to all units: 4 bytes", "text to 7: 4 bytes", "message block 3 for all units"};
    for (int i = 0; i < 3; ++i) {
        const QString d = sim.Frames()[i].Describe();
        EXPECT_TRUE(d.endsWith(described[i])) << d.toStdString();
    }
}

TEST(HostSim, AnswersChecksAndBlocksAsConfigured)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(130, 139));
    sim.SetActiveUnits({0x1A5});
    Client c;
    ASSERT_TRUE(Open(c, sim.Address()));

    c.Put(Hex("0006002010a5fcfc" "0006002000" "07fcfc"));
    ASSERT_TRUE(WaitBytes(c, 10));
    EXPECT_EQ(c.Bytes(), Hex("fe0816a5fc" "fe000607fc"));

    struct Row { hostsim::AckMode mode; const char* block; const char* reply; const char* what; };
    const Row rows[] = {
        {hostsim::AckMode::Immediate, "000a0600000100001234fcfc", "fe0d0407fc", "name block"},
        {hostsim::AckMode::Immediate, "000a0700000100001234fcfc", "fe0d0408fc", "occupation block"},
        {hostsim::AckMode::Delayed, "000a0800ffff00001234fcfc", "fe0d0409fc", "message block, late"},
        {hostsim::AckMode::Never, "000a0800ffff00011234fcfc", "", "message block, never"},
    };
    for (const Row& r : rows) {
        sim.SetBlockAckMode(r.mode, 50);
        const int before = static_cast<int>(c.Bytes().size());
        const std::size_t framesBefore = sim.Frames().size();
        c.Put(Hex(r.block));
        ASSERT_TRUE(sim.WaitForFrameCount(framesBefore + 1, 20000)) << r.what;
        const QByteArray want = Hex(r.reply);
        if (!want.isEmpty()) {
            ASSERT_TRUE(WaitBytes(c, before + 5)) << r.what;
        }
        ASSERT_TRUE(sim.WaitForSendsDone(20000));
        EXPECT_EQ(c.Bytes().mid(before), want) << r.what;
    }

    // Heartbeats come back only when asked for (the command-line simulator does).
    const struct { bool echo; const char* reply; } beats[] = {{false, ""}, {true, "000600000e00fcfc"}};
    for (const auto& b : beats) {
        sim.SetEchoHeartbeats(b.echo);
        const int before = static_cast<int>(c.Bytes().size());
        const std::size_t framesBefore = sim.Frames().size();
        c.Put(Hex("000600000e00fcfc"));
        ASSERT_TRUE(sim.WaitForFrameCount(framesBefore + 1, 20000));
        if (b.echo) {
            ASSERT_TRUE(WaitBytes(c, before + 8));
        }
        ASSERT_TRUE(sim.WaitForSendsDone(20000));
        EXPECT_EQ(c.Bytes().mid(before), Hex(b.reply)) << "echo " << b.echo;
    }
    sim.SetEchoHeartbeats(false);

    // Silent: frames are recorded, nothing is answered.
    sim.SetSilent(true);
    const std::size_t sent = sim.RepliesSent();
    c.Put(Hex("0006002010a5fcfc"));
    ASSERT_TRUE(sim.WaitForFrames([](const auto& fs) { return fs.back().IsCheck(); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim.RepliesSent(), sent);
}

TEST(HostSim, ShapesRepliesWithoutChangingTheirBytes)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(130, 139));
    Client c;
    ASSERT_TRUE(Open(c, sim.Address()));
    // Each piece is a write of its own: it reaches the client as a segment of
    // its own, whether or not the reader takes two of them at once. The gaps
    // between the pieces spread the reply over at least their sum.
    using std::chrono::milliseconds;
    struct Row { std::function<void()> set; QByteArray want; unsigned minWrites; milliseconds spread; const char* what; };
    const std::vector<Row> rows = {
        {[&] { sim.SetSplit(2, 20); }, hostsim::TeaReply(7, 0), 3, milliseconds(40), "split into 2, 2, 1"},
        {[&] { sim.SetSplit(0); sim.SetNoise(Hex("0011")); }, Hex("0011") + hostsim::TeaReply(7, 0), 1, milliseconds(0),
         "noise first"},
        {[&] { sim.SetNoise({}); sim.SetTrickle(20); }, hostsim::TeaReply(7, 0), 5, milliseconds(80), "one byte per write"},
    };
    for (const Row& r : rows) {
        r.set();
        const int before = static_cast<int>(c.Bytes().size());
        const unsigned writesBefore = DataSegmentsIn(c);
        const auto sentAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(sim.SendTeaApply(7));
        ASSERT_TRUE(WaitBytes(c, before + static_cast<int>(r.want.size()))) << r.what;
        // A lower bound only: a busy machine spreads the writes further.
        EXPECT_GE(std::chrono::steady_clock::now() - sentAt, r.spread) << r.what;
        EXPECT_EQ(c.Bytes().mid(before), r.want) << r.what;
        EXPECT_GE(DataSegmentsIn(c) - writesBefore, r.minWrites) << r.what;
    }
}

// A flood is the pattern over and over in whole replies; an answer goes out
// between two of them, and the flood ends on a reply's last byte.
TEST(HostSim, FloodSendsWholeRepliesAndLetsAnswersIn)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(130, 139));
    Client c;
    ASSERT_TRUE(Open(c, sim.Address()));
    sim.SetFlood(true);
    ASSERT_TRUE(WaitBytes(c, 20000));
    c.Put(Hex("0006002010" "2cfcfc")); // check unit 300
    const QByteArray answer = hostsim::UnitStateReply(300, false);
    ASSERT_TRUE(linktest::PumpUntil([&] { return c.Bytes().contains(answer); }, 20000));
    sim.SetFlood(false);
    // A mark written once the flood has ended: with it in, the whole flood is
    // in, and nothing may follow it.
    const QByteArray mark = hostsim::KeepAliveReply();
    ASSERT_TRUE(sim.SendRaw(mark));
    ASSERT_TRUE(linktest::PumpUntil([&] { return c.Bytes().endsWith(mark); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QByteArray bytes = c.Bytes();
    ASSERT_TRUE(bytes.endsWith(mark)) << "the flood went on";
    bytes.chop(mark.size());
    const QByteArray& pattern = hostsim::FloodPattern();
    ASSERT_EQ(bytes.size() % 5, 0);
    int at = 0, answers = 0;
    for (int i = 0; i < bytes.size(); i += 5) {
        const QByteArray reply = bytes.mid(i, 5);
        if (reply == answer) {
            ++answers;
            continue;
        }
        ASSERT_EQ(reply, pattern.mid(at, 5)) << "reply " << i / 5;
        at = (at + 5) % pattern.size();
    }
    EXPECT_EQ(answers, 1);
}

TEST(HostSim, PutsPicturesTogetherAndSavesThemAsPbm)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(130, 139));
    auto conf = linktest::MakeConference(sim.Address(), {3});
    conf->ConnectHost();
    ASSERT_EQ(conf->m_bLinkUp, 1);

    QByteArray picture(2048, '\0');
    for (int i = 0; i < 2048; ++i) picture[i] = char(i * 7);
    const auto* p = reinterpret_cast<const unsigned char*>(picture.constData());
    for (int off = 0, no = 0; off < 2048; off += 150, ++no) conf->SendOccupationBlock(3, p + off, no, std::min(150, 2048 - off));
    ASSERT_TRUE(sim.WaitForPictures(1, 20000));
    const hostsim::Picture pic = sim.Pictures().front();
    EXPECT_EQ(pic.type, hostsim::kOccupationBlock);
    EXPECT_EQ(pic.target, 3);
    EXPECT_EQ(pic.width, 256);
    EXPECT_EQ(pic.height, 64);
    EXPECT_EQ(pic.bytes, picture);
    EXPECT_TRUE(sim.Errors().empty());

    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("o.pbm");
    ASSERT_TRUE(hostsim::SavePbm(pic, path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("P4\n256 64\n") + picture);
}

TEST(HostSim, DropsAndRefusesConnectionsOnRequest)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(130, 139));
    {
        Client c;
        ASSERT_TRUE(Open(c, sim.Address()));
        ASSERT_TRUE(sim.WaitForConnection(1, 20000));
        sim.CloseConnection();
        EXPECT_FALSE(sim.IsConnected());
        EXPECT_FALSE(sim.SendRaw("x"));
    }
    sim.SetRefuseConnections(true);
    {
        Client c;
        EXPECT_FALSE(c.Connect(Addr(sim), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
    }
    sim.SetRefuseConnections(false);
    Client c;
    ASSERT_TRUE(Open(c, sim.Address()));
    EXPECT_TRUE(sim.WaitForConnection(2, 20000));
    // A second simulator cannot take an address that is in use.
    hostsim::CHostSim other(sim.Address());
    EXPECT_FALSE(other.Start());
}

TEST(HostSim, KeepAliveSpeaksWhileConnectedAndNotSilent)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(130, 139));
    sim.SetKeepAlive(50);
    Client c;
    ASSERT_TRUE(Open(c, sim.Address()));
    ASSERT_TRUE(WaitBytes(c, 15));
    const QByteArray got = c.Bytes();
    EXPECT_EQ(got.left(15), hostsim::KeepAliveReply().repeated(3));
    EXPECT_EQ(hostsim::KeepAliveReply(), Hex("fe000000fc"));

    // Silent or switched off: nothing more comes.
    for (const auto& off : std::vector<std::function<void()>>{[&] { sim.SetSilent(true); },
                                                                [&] { sim.SetSilent(false); sim.SetKeepAlive(0); }}) {
        off();
        ASSERT_TRUE(sim.WaitForSendsDone(20000));
        // A mark written after the last keep-alive: once it is in, nothing
        // sent before is still on its way.
        const QByteArray mark("mark");
        const qsizetype had = c.Bytes().size();
        ASSERT_TRUE(sim.SendRaw(mark));
        ASSERT_TRUE(linktest::PumpUntil([&] { return c.Bytes().indexOf(mark, had) >= 0; }, 20000));
        const int before = static_cast<int>(c.Bytes().size());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(c.Bytes().size(), before);
    }
    // On again, for the next connection too.
    sim.SetKeepAlive(50);
    Client d;
    ASSERT_TRUE(Open(d, sim.Address()));
    ASSERT_TRUE(sim.WaitForConnection(2, 20000));
    EXPECT_TRUE(WaitBytes(d, 10));
}

TEST(HostSim, CommandLineOptions)
{
    struct Row {
        std::vector<std::string> args;
        const char* error; // start of the error, "" for none
        bool help, quiet, allActive, silent, noAcks;
        std::set<int> active;
    };
    const Row rows[] = {
        {{"--help"}, "", true, false, false, false, false, {}},
        {{"127.0.0.2", "-h"}, "", true, false, false, false, false, {}},
        {{"127.0.0.2"}, "", false, false, false, false, false, {}},
        {{"127.0.0.2", "--quiet", "--all-active", "--silent", "--no-acks"}, "", false, true, true, true, true, {}},
        {{"--active=1,2,4095", "127.0.0.2"}, "", false, false, false, false, false, {1, 2, 4095}},
        {{}, "no address", false, false, false, false, false, {}},
        {{"--quiet"}, "no address", false, true, false, false, false, {}},
        {{"127.0.0.2", "--loud"}, "unknown option --loud", false, false, false, false, false, {}},
        {{"127.0.0.2", "127.0.0.3"}, "one address only", false, false, false, false, false, {}},
        {{"127.0.0.2", "--active=1,x"}, "--active wants", false, false, false, false, false, {}},
        {{"127.0.0.2", "--active=4096"}, "--active wants", false, false, false, false, false, {}},
        {{"127.0.0.2", "--active="}, "--active wants", false, false, false, false, false, {}},
    };
    for (const Row& r : rows) {
        hostsim::Options o;
        const std::string error = hostsim::ParseOptions(r.args, o);
        const std::string what = r.args.empty() ? std::string("(none)") : r.args.back();
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << what << ": " << error;
        EXPECT_EQ(error.empty(), std::string(r.error).empty()) << what;
        if (!error.empty()) continue;
        EXPECT_EQ(o.help, r.help) << what;
        EXPECT_EQ(o.quiet, r.quiet) << what;
        EXPECT_EQ(o.allActive, r.allActive) << what;
        EXPECT_EQ(o.silent, r.silent) << what;
        EXPECT_EQ(o.noAcks, r.noAcks) << what;
        EXPECT_EQ(o.active, r.active) << what;
    }
    EXPECT_NE(std::string(hostsim::kUsage).find("--quiet"), std::string::npos);
}

// The program itself: --help, an overlong input line that is skipped, and a
// closed standard input that leaves it serving. Not run under the thread
// sanitizer (see CMakeLists.txt): the programs it starts would spoil its
// record of this process's locks.
TEST(HostSim, CommandLineProgramKeepsServingWhenItsInputEnds)
{
    QProcess help;
    help.start(QStringLiteral(TAVO_HOSTSIM), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().startsWith("usage: hostsim ADDRESS"));

    const QString address = hostsim::TestAddressQ(139);
    QProcess sim;
    sim.start(QStringLiteral(TAVO_HOSTSIM), {address});
    ASSERT_TRUE(sim.waitForStarted(10000));
    sim.write(QByteArray(100000, '\0') + "\nbogus\n");
    sim.closeWriteChannel();
    QByteArray out;
    ASSERT_TRUE(linktest::PumpUntil([&] {
        sim.waitForReadyRead(50);
        out += sim.readAllStandardOutput();
        return out.contains("standard input ended");
    }, 10000)) << out.toStdString();
    EXPECT_TRUE(out.startsWith("listening on " + address.toLatin1() + ":10166\n"));
    EXPECT_EQ(out.count("commands:"), 1) << out.toStdString(); // for "bogus" alone

    Client c;
    ASSERT_TRUE(Open(c, address.toStdString()));
    c.Put(Hex("000600000e00fcfc"));
    ASSERT_TRUE(WaitBytes(c, 8 + 5)); // the heartbeat back, then the keep-alive
    EXPECT_EQ(c.Bytes().left(13), Hex("000600000e00fcfc") + hostsim::KeepAliveReply());
    ASSERT_TRUE(linktest::PumpUntil([&] {
        sim.waitForReadyRead(50);
        out += sim.readAllStandardOutput();
        return out.contains("heartbeat");
    }, 20000));
    EXPECT_EQ(out.count("standard input ended"), 1);

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
}

