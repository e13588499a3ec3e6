// The TCP client against the host simulator, on the first free address of
// 127.0.0.100 - 127.0.0.109.
#include "AppMessageId.h"
#include "Conference.h"
#include "HostSim.h"
#include "LinkTestUtil.h"
#include "SocketComm.h"
#include "SocketManager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

using linktest::Addr;

namespace {

using Recorder = linktest::RecordingSocket;

bool WaitFor(const std::function<bool()>& pred, int ms = 20000) { return linktest::PumpUntil(pred, ms); }

const QByteArray kHeartbeat = QByteArray::fromHex("000600000e00fcfc");

// What a descriptor of this process is open on ("socket:[inode]"); empty
// once it is closed.
std::string FdTarget(int fd)
{
    char buf[128] = {};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The socket's open handle, to tell later whether it has been closed.
struct Handle {
    int fd;
    std::string open;
    bool Closed() const { return FdTarget(fd) != open; }
};
Handle HandleOf(const CSocketComm& s) { return {s.GetSocketHandle(), FdTarget(s.GetSocketHandle())}; }

bool SendFrame(CSocketComm& s, const QByteArray& f)
{
    return s.Send(f.constData(), static_cast<unsigned>(f.size())) == f.size();
}

} // namespace

TEST(SocketComm, ExchangesBytesBothWaysAndRefusesASecondConnect)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(100, 109));
    Recorder s;
    ASSERT_TRUE(s.Connect(Addr(sim), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
    ASSERT_TRUE(s.StartReader());
    EXPECT_FALSE(s.StartReader());
    EXPECT_TRUE(SendFrame(s, kHeartbeat));
    ASSERT_TRUE(sim.WaitForFrameCount(1, 20000));
    EXPECT_TRUE(sim.Frames()[0].IsHeartbeat());

    ASSERT_TRUE(sim.SendRaw("hello host"));
    EXPECT_TRUE(WaitFor([&] { return s.Bytes() == "hello host"; }));

    // A connect on an open object is refused and the old connection keeps working.
    EXPECT_FALSE(s.Connect(Addr(sim), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
    EXPECT_TRUE(SendFrame(s, kHeartbeat));
    ASSERT_TRUE(sim.WaitForFrameCount(2, 20000));
    EXPECT_EQ(sim.ConnectionCount(), 1);

    // Argument checks of the send and receive calls.
    EXPECT_EQ(s.Send(nullptr, 4), 0);
    char buf[4];
    EXPECT_EQ(s.Receive(nullptr, 4, 10), 0);
    EXPECT_EQ(s.Receive(buf, 0, 10), 0);
}

TEST(SocketComm, RefusedConnectLeavesTheObjectClosed)
{
    QString gone;
    {
        hostsim::CHostSim stopped;
        ASSERT_TRUE(stopped.StartAnyOf(100, 109));
        gone = Addr(stopped);
    }
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(100, 109));
    sim.SetRefuseConnections(true);
    struct Row { QString address; const char* what; };
    const Row rows[] = {{gone, "nothing listens"}, {Addr(sim), "the host refuses"}};
    for (const Row& r : rows) {
        Recorder s;
        EXPECT_FALSE(s.Connect(r.address, QStringLiteral("10166"), AF_INET, SOCK_STREAM)) << r.what;
        EXPECT_FALSE(s.HasSocket()) << r.what;
        EXPECT_EQ(s.GetSocketHandle(), -1) << r.what;
        EXPECT_FALSE(s.StartReader()) << r.what;
        EXPECT_EQ(s.Send(kHeartbeat.constData(), 8), 0) << r.what;
    }
    // Listening again lets the next connect through.
    sim.SetRefuseConnections(false);
    Recorder s;
    EXPECT_TRUE(s.Connect(Addr(sim), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
}

TEST(SocketComm, HostClosingEndsTheReaderButKeepsTheSocketUntilStop)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(100, 109));
    Recorder s;
    ASSERT_TRUE(s.Connect(Addr(sim), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
    ASSERT_TRUE(s.StartReader());
    ASSERT_TRUE(sim.WaitForConnection(1, 20000));
    sim.CloseConnection();
    ASSERT_TRUE(WaitFor([&] { return !s.Events().empty(); }));
    EXPECT_EQ(s.Events(), std::vector<int>{2});
    const CNetAddr peer = s.Peer();
    EXPECT_EQ(peer.Address(), CSocketComm::ResolveHost(Addr(sim)));
    EXPECT_EQ(peer.Port(), 10166);
    EXPECT_TRUE(s.HasSocket());
    EXPECT_TRUE(s.HasReader());
    EXPECT_FALSE(s.StartReader());
    EXPECT_FALSE(s.Connect(Addr(sim), QStringLiteral("10166"), AF_INET, SOCK_STREAM));

    s.Stop();
    EXPECT_FALSE(s.HasSocket());
    EXPECT_FALSE(s.HasReader());
    s.Stop(); // does nothing the second time
    EXPECT_FALSE(s.HasSocket());
    EXPECT_EQ(s.Events().size(), 1u); // Stop itself raises no event

    // The object can connect again after Stop.
    ASSERT_TRUE(s.Connect(Addr(sim), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
    ASSERT_TRUE(s.StartReader());
    EXPECT_TRUE(sim.WaitForConnection(2, 20000));
}

TEST(SocketComm, StopWakesABlockedReaderWithoutAnEvent)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(100, 109));
    Recorder s;
    ASSERT_TRUE(s.Connect(Addr(sim), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
    const Handle handle = HandleOf(s);
    ASSERT_TRUE(s.StartReader());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the reader waits in poll
    s.Stop();
    EXPECT_FALSE(s.HasReader());
    EXPECT_TRUE(s.Events().empty());
    EXPECT_TRUE(handle.Closed()); // the handle kept from reuse is closed once the reader is joined
}

// A stop that comes on the reader itself (from a handler of the bytes it
// received) never joins the thread it runs on: the reader ends once it is
// back in its loop, and closes the connection's handle then.
TEST(SocketComm, StopOnTheReaderItselfNeverJoinsIt)
{
    struct SelfStopping : Recorder {
        std::atomic<int> stopped{0};
        std::mutex mutex;
        bool loopDone = false; // the reader's last touch of this object is behind it
        void OnBytesReceived(const unsigned char* data, int count) override
        {
            Recorder::OnBytesReceived(data, count);
            if (!stopped.exchange(1)) Stop();
        }
        void ReaderLoop() override
        {
            Recorder::ReaderLoop();
            std::lock_guard<std::mutex> lock(mutex);
            loopDone = true;
        }
        bool LoopDone()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return loopDone;
        }
    };
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(100, 109));
    SelfStopping s;
    ASSERT_TRUE(s.Connect(Addr(sim), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
    const Handle handle = HandleOf(s);
    ASSERT_FALSE(handle.open.empty());
    ASSERT_TRUE(s.StartReader());
    ASSERT_TRUE(sim.WaitForConnection(1, 20000));
    ASSERT_TRUE(sim.SendRaw(kHeartbeat));
    ASSERT_TRUE(WaitFor([&] { return s.LoopDone(); }, 20000));
    // Then the reader closes the handle it kept from reuse.
    ASSERT_TRUE(WaitFor([&] { return handle.Closed(); }, 20000));
    EXPECT_EQ(s.stopped.load(), 1);
    EXPECT_FALSE(s.HasSocket());
    EXPECT_FALSE(s.HasReader());
    EXPECT_TRUE(s.Events().empty());
}

TEST(SocketComm, ServiceAndHostTexts)
{
    struct Svc { const char* text; int port; };
    const Svc services[] = {{"10166", 10166}, {"0", 0}, {"70000", 4464}, {"12ab", 12}, {"http", 80},
                            {"no-such-service-here", 0}, {"", 0}};
    for (const Svc& r : services) EXPECT_EQ(CSocketComm::ResolveService(QString::fromLatin1(r.text)), r.port) << r.text;

    struct Host { const char* text; std::uint32_t addr; };
    const Host hosts[] = {{"255.255.255.255", 0xFFFFFFFFu}, {"127.0.0.9", 0x7F000009u}, {"localhost", 0x7F000001u}};
    for (const Host& r : hosts) EXPECT_EQ(CSocketComm::ResolveHost(QString::fromLatin1(r.text)), r.addr) << r.text;

    CNetAddr a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(CNetAddr::Size(), 16);
    EXPECT_TRUE(a.SetFromText(QStringLiteral("127.0.0.9"), QStringLiteral("10166"), AF_INET));
    unsigned char want[16] = {};
    const std::uint16_t fam = AF_INET;
    std::memcpy(want, &fam, 2);
    const unsigned char rest[6] = {0x27, 0xB6, 127, 0, 0, 9};
    std::memcpy(want + 2, rest, 6);
    EXPECT_EQ(std::memcmp(a.Sockaddr(), want, 16), 0);
    EXPECT_FALSE(a.SetFromText(QStringLiteral("0.0.0.0"), QStringLiteral("0"), AF_INET));
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
}

TEST(SocketComm, LocalHostNameQueryReportsItsErrors)
{
    char16_t name[260];
    CSocketComm::SetLastError(0);
    EXPECT_FALSE(CSocketComm::QueryLocalHostName(name, 0));
    EXPECT_EQ(CSocketComm::LastError(), 87);
    CSocketComm::SetLastError(0);
    EXPECT_FALSE(CSocketComm::QueryLocalHostName(nullptr, 10));
    EXPECT_EQ(CSocketComm::LastError(), 87);

    ASSERT_TRUE(CSocketComm::QueryLocalHostName(name, 260));
    const QString full = QString::fromUtf16(name);
    ASSERT_FALSE(full.isEmpty());
    CSocketComm::SetLastError(0);
    EXPECT_FALSE(CSocketComm::QueryLocalHostName(name, static_cast<int>(full.size()) - 1));
    EXPECT_EQ(CSocketComm::LastError(), 122);
    // A capacity equal to the name's length leaves no room for the terminator.
    CSocketComm::SetLastError(0);
    EXPECT_FALSE(CSocketComm::QueryLocalHostName(name, static_cast<int>(full.size())));
    EXPECT_EQ(CSocketComm::LastError(), 122);
    EXPECT_TRUE(CSocketComm::QueryLocalHostName(name, static_cast<int>(full.size()) + 1));
    // The local host's address is where connects bind.
    EXPECT_NE(CSocketComm::ResolveHost(QString()), 0xFFFFFFFFu);
}

TEST(SocketComm, ConferenceDeletedWhileItsReportsWaitForTheWindow)
{
    linktest::MainWindow window;
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(100, 109));
    auto conf = linktest::MakeConference(sim.Address(), {1, 2});
    conf->ConnectHost();
    ASSERT_EQ(conf->m_bLinkUp, 1);
    sim.ClearFrames();
    // The window handles nothing meanwhile; the reader reads on regardless.
    ASSERT_TRUE(sim.SendUnitState(1, true));
    ASSERT_TRUE(sim.SendUnitState(2, true));
    ASSERT_TRUE(sim.SendTeaApply(2));
    ASSERT_TRUE(sim.WaitForFrames([](const auto& fs) { return !fs.empty(); }, 20000)); // the acknowledgement
    conf.reset();
    // Reports of a conference that is gone never reach the window.
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.Messages().empty());
}

TEST(SocketComm, SourceAddressForTheBind)
{
    // No traffic: only which local address a socket would bind to.
    struct Case { const char* local; const char* target; const char* expect; };
    const Case cases[] = {
        {"127.0.1.1", "192.168.1.25", "0.0.0.0"},      // stock host name entry: the LAN stays reachable
        {"127.0.0.1", "127.0.0.2", "127.0.0.1"},        // loopback to loopback keeps the name's address
        {"192.168.1.7", "192.168.1.25", "192.168.1.7"}, // a real LAN address is kept
        {"255.255.255.255", "192.168.1.25", "0.0.0.0"},  // the name gave no address
        {"255.255.255.255", "127.0.0.2", "0.0.0.0"},
    };
    for (const Case& c : cases) {
        CNetAddr local, target;
        ASSERT_TRUE(local.SetFromText(QString::fromLatin1(c.local), QStringLiteral("0"), AF_INET));
        ASSERT_TRUE(target.SetFromText(QString::fromLatin1(c.target), QStringLiteral("10166"), AF_INET));
        const CNetAddr chosen = CSocketComm::ChooseSource(local, target);
        in_addr a{htonl(chosen.Address())};
        EXPECT_STREQ(inet_ntoa(a), c.expect) << c.local << " -> " << c.target;
        EXPECT_EQ(chosen.Port(), 0);
    }
}
