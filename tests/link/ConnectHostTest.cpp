// The connect step and the senders on the wire, against the host simulator.
// Simulators on the first free address of TestAddress(110 .. 119).
#include "Conference.h"
#include "HostSim.h"
#include "WritesWait.h"
#include "LinkTestUtil.h"
#include "SocketManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <thread>

using hostsim::Frame;
using linktest::Addr;
using linktest::MakeConference;

namespace {
QByteArray Hex(const char* h) { return QByteArray::fromHex(h); }

std::vector<QByteArray> Raw(const std::vector<Frame>& frames)
{
    std::vector<QByteArray> out;
    for (const Frame& f : frames) out.push_back(f.raw);
    return out;
}

// A name whose lookup answers only when the test lets it, with the address
// the test gives; every other name is looked up as usual.
struct SlowName {
    static constexpr const char* kName = "slow-conference-host.test";
    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    static inline bool open = false;
    static inline int started = 0;
    static inline int finished = 0;
    static inline std::uint32_t answer = 0xFFFFFFFFu;

    static std::uint32_t Lookup(const char* name)
    {
        if (std::strcmp(name, kName) != 0) {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            addrinfo* res = nullptr;
            std::uint32_t out = 0xFFFFFFFFu;
            if (::getaddrinfo(name, nullptr, &hints, &res) == 0 && res)
                out = ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
            if (res) ::freeaddrinfo(res);
            return out;
        }
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        cv.notify_all();
        cv.wait(lock, [] { return open; });
        ++finished;
        cv.notify_all();
        return answer;
    }
    static int Started()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }
    static void Open(bool o)
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = o;
        cv.notify_all();
    }
    // In place of the system's lookup for its lifetime.
    struct Installed {
        Installed() { CSocketComm::SetNameLookup(&Lookup); }
        ~Installed()
        {
            Open(true);
            CSocketComm::SetNameLookup(nullptr);
        }
    };
    static bool WaitFor(const std::function<bool()>& pred, int limitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(limitMs), pred);
    }
};

// The machine's own name, as the lookup in place of the system's sees it
// (every host in these tests is given as an address): it counts the lookups
// and answers what the test says, an address or none, once the test lets it.
struct MachineName {
    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    static inline int lookups = 0;
    static inline bool held = false;
    static inline std::uint32_t answer = 0xFFFFFFFFu;

    static std::uint32_t Lookup(const char*)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++lookups;
        cv.notify_all();
        cv.wait(lock, [] { return !held; });
        return answer;
    }
    static void Set(std::uint32_t address, bool hold)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answer = address;
        held = hold;
        cv.notify_all();
    }
    static int Lookups()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lookups;
    }
    static bool WaitForLookups(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [n] { return lookups >= n; });
    }
    // In place of the system's lookup, with the given times, for its lifetime.
    struct Installed {
        Installed(std::chrono::milliseconds keep, std::chrono::milliseconds wait)
        {
            CSocketComm::SetNameLookup(&Lookup);
            CSocketComm::SetLocalAddressTimes(keep, wait);
        }
        ~Installed()
        {
            Set(0xFFFFFFFFu, false);
            CSocketComm::SetNameLookup(nullptr);
            CSocketComm::SetLocalAddressTimes(std::chrono::seconds(60), std::chrono::seconds(2));
        }
    };
};

std::uint32_t Numeric(const std::string& address)
{
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0u;
}

// The address each socket of this process was last bound to, as bind was
// asked for it: the kernel may connect from another one than it was given.
std::mutex g_boundMutex;
std::map<int, std::uint32_t> g_bound;

// The address the socket's connect bound it to; 0 without a socket or bind.
std::uint32_t BoundSource(const CSocketComm& s)
{
    std::lock_guard<std::mutex> lock(g_boundMutex);
    const auto it = g_bound.find(s.GetSocketHandle());
    return it == g_bound.end() ? 0u : it->second;
}
} // namespace

// Every bind of this process passes here on its way to the system.
extern "C" int bind(int fd, const sockaddr* addr, socklen_t len) noexcept
{
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static const Bind next = reinterpret_cast<Bind>(::dlsym(RTLD_NEXT, "bind"));
    if (addr && len >= sizeof(sockaddr_in) && addr->sa_family == AF_INET) {
        std::lock_guard<std::mutex> lock(g_boundMutex);
        g_bound[fd] = ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr);
    }
    return next(fd, addr, len);
}

namespace {
bool WaitFlag(const std::atomic<bool>& flag, int limitMs)
{
    return linktest::PumpUntil([&] { return flag.load(); }, limitMs);
}

// Whether the socket has seen its host close the connection.
bool PeerClosed(const CSocketComm& s)
{
    pollfd p{s.GetSocketHandle(), POLLRDHUP, 0};
    return p.fd != -1 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

} // namespace

TEST(ConnectHost, PutsSettingsChecksAndHeartbeatOnTheWire)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    auto conf = MakeConference(sim.Address(), {3, 0x1A5, 9});
    conf->m_nDisplayOption = 2;
    conf->m_nTeaOption = 0;
    conf->m_nMoveEffect = 1;

    // What the connect command does: connect, then checks and a heartbeat.
    conf->ConnectHost();
    conf->SendCheckUnits();
    conf->SendHeartbeat();
    EXPECT_EQ(conf->m_bConnectDone, 1);
    EXPECT_EQ(conf->m_bLinkUp, 1);

    const std::vector<QByteArray> want = {
        Hex("000600000802fcfc"), // display option 2
        Hex("000600000900fcfc"), // tea option 0
        Hex("000600000805fcfc"), // move effect Flicker
        Hex("000600000300fcfc"), // config end
        Hex("000600200003fcfc"), Hex("0006002010a5fcfc"), Hex("000600200009fcfc"),
        Hex("000600000e00fcfc"), // heartbeat
    };
    ASSERT_TRUE(sim.WaitForFrameCount(want.size(), 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto frames = sim.Frames();
    EXPECT_EQ(Raw(frames), want);
    EXPECT_TRUE(sim.Errors().empty());
    for (const Frame& f : frames) EXPECT_EQ(f.connection, 1);
}

TEST(ConnectHost, NothingListeningLeavesTheLinkDown)
{
    // An address of our own on which nothing listens any more.
    std::string address;
    {
        hostsim::CHostSim sim;
        ASSERT_TRUE(sim.StartAnyOf(110, 119));
        address = sim.Address();
    }
    auto conf = MakeConference(address, {1});
    conf->ConnectHost();
    conf->SendCheckUnits();
    conf->SendHeartbeat();
    EXPECT_EQ(conf->m_bConnectDone, 1);
    EXPECT_EQ(conf->m_bHeard, 0);
    EXPECT_EQ(conf->m_bLinkUp, 0);
    EXPECT_FALSE(conf->m_pSocket->HasSocket());
    EXPECT_FALSE(conf->m_pSocket->HasReader());
}

TEST(ConnectHost, ReconnectReplacesTheConnectionAndConcurrentConnectsDoNotOverlap)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    auto conf = MakeConference(sim.Address(), {1});
    conf->ConnectHost();
    ASSERT_TRUE(sim.WaitForFrameCount(4, 20000));

    // Two workers take a connect for the same conference at once, while a
    // third keeps sending heartbeats.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            conf->SendHeartbeat();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread a([&] { conf->ConnectHost(); });
    std::thread b([&] { conf->ConnectHost(); });
    a.join();
    b.join();
    stop = true;
    sender.join();
    EXPECT_EQ(conf->m_bLinkUp, 1);
    ASSERT_TRUE(sim.WaitForConnection(3, 20000));
    EXPECT_EQ(sim.ConnectionCount(), 3);

    // Every connection gets the four settings frames, whole and in order;
    // the other worker's heartbeats may come between them, nothing else.
    ASSERT_TRUE(sim.WaitForFrames([](const std::vector<Frame>& fs) {
        int n = 0;
        for (const Frame& f : fs) n += f.connection == 3 && f.IsControl(0, 3, 0);
        return n == 1;
    }, 20000));
    const auto frames = sim.Frames();
    EXPECT_TRUE(sim.Errors().empty());
    for (int c = 1; c <= 3; ++c) {
        std::vector<QByteArray> first;
        for (const Frame& f : frames)
            if (f.connection == c && !f.IsHeartbeat()) first.push_back(f.raw);
        const std::vector<QByteArray> want = {Hex("000600000801fcfc"), Hex("000600000901fcfc"), Hex("000600000803fcfc"),
                                              Hex("000600000300fcfc")};
        EXPECT_EQ(first, want) << "connection " << c;
    }
}

TEST(ConnectHost, SendersPutTheirBytesOnTheWireAndOnlyPersonsGoWhileDown)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    sim.SetBlockAckMode(hostsim::AckMode::Never);
    auto conf = MakeConference(sim.Address(), {0x0102});
    conf->ConnectHost();
    ASSERT_TRUE(sim.WaitForFrameCount(4, 20000));
    sim.ClearFrames();

    CPerson person;
    person.m_nPersonId = 0x0105;
    person.m_strName = QStringLiteral("Li");
    person.m_strOccupation = QStringLiteral("Chair");
    const unsigned char block[2] = {0x12, 0x34};

    struct Row { std::function<bool()> send; const char* expect; const char* what; };
    const std::vector<Row> rows = {
        {[&] { return conf->SendClearCard(); }, "000600016107fcfc", "clear card"},
        {[&] { return conf->SendSaveCard(); }, "000600016108fcfc", "save card"},
        {[&] { return conf->SendOpenCloseUnit(0x1A5, 1); }, "0006000c11a5fcfc", "open"},
        {[&] { return conf->SendOpenCloseUnit(0x1A5, 0); }, "0006000c10a5fcfc", "close"},
        {[&] { return conf->SendHandleApply(person); }, "0006000f1005fcfc", "handle apply"},
        {[&] { return conf->SendTextToUnit(0x0102, "abc"); }, "000a010001026162632" "0fcfc", "text to a unit"},
        {[&] { return conf->SendTextToAll("ab"); }, "00080100ffff6162fcfc", "text to all"},
        {[&] { return conf->SendMessageBlock(0, block, 3, 2); }, "000a0800ffff00031234fcfc", "message block to all"},
        {[&] { return conf->SendNameBlock(0x0105, block, 0, 2); }, "000a0600010500001234fcfc", "name block"},
        {[&] { return conf->SendOccupationBlock(0x0105, block, 1, 2); }, "000a0700010500011234fcfc", "occupation block"},
        {[&] { return conf->SendPerson(person); },
         "0026030001054c69000000000000000000000000000043686169720000000000000000000000fcfc", "person record"},
    };
    for (const Row& r : rows) {
        sim.ClearFrames();
        EXPECT_TRUE(r.send()) << r.what;
        ASSERT_TRUE(sim.WaitForFrameCount(1, 20000)) << r.what;
        EXPECT_EQ(sim.Frames().front().raw, Hex(r.expect)) << r.what;
    }

    // While the link counts as down only person records go out.
    sim.ClearFrames();
    conf->m_bLinkUp = 0;
    EXPECT_FALSE(conf->SendHeartbeat());
    EXPECT_FALSE(conf->SendCheckUnits());
    EXPECT_FALSE(conf->SendTextToAll("x"));
    EXPECT_TRUE(conf->SendPerson(person));
    EXPECT_TRUE(conf->SendAllPersons());
    ASSERT_TRUE(sim.WaitForFrameCount(2, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto frames = sim.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, hostsim::kPerson);
    EXPECT_EQ(frames[0].unitId, 0x0105);
    EXPECT_EQ(frames[1].type, hostsim::kPerson);
    EXPECT_EQ(frames[1].unitId, 0x0102);
    EXPECT_EQ(frames[1].Name(), QByteArray("P258"));
}

// The link still counts as up (no online poll has run since), but the host
// has gone: the senders report that their frames never reached it, whether
// the host closed the link or stopped reading until the write deadline.
TEST(ConnectHost, SendersReportFramesThatNeverReachTheHost)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    struct Row { std::function<void(CConference&)> lose; const char* what; };
    const std::vector<Row> rows = {
        {[&](CConference& c) {
             sim.CloseConnection();
             ASSERT_TRUE(linktest::PumpUntil([&] { return !sim.IsConnected(); }, 20000));
             ASSERT_TRUE(linktest::PumpUntil([&] { return PeerClosed(*c.m_pSocket); }, 20000));
         }, "the host closed the link"},
        {[&](CConference& c) {
             sim.SetStallReads(true);
             // Fills the host's buffers; the write that finds no room stops at
             // its deadline and ends the link.
             const QByteArray big(60000, 'x');
             for (int i = 0; i < 2000 && c.SendTextToAll(big); ++i) {
             }
             sim.SetStallReads(false);
         }, "the host stopped reading"},
    };
    for (const Row& r : rows) {
        auto conf = MakeConference(sim.Address(), {1, 2});
        conf->ConnectHost();
        ASSERT_TRUE(sim.WaitForFrameCount(4, 20000)) << r.what;
        r.lose(*conf);
        EXPECT_FALSE(conf->SendSaveCard()) << r.what;
        EXPECT_FALSE(conf->SendClearCard()) << r.what;
        EXPECT_FALSE(conf->SendAllPersons()) << r.what;
        conf->StopLink();
        sim.ClearFrames();
    }
}

// A host that stops reading leaves a sender blocked in its write while it
// holds the send lock; a reconnect must still get through and replace the link.
TEST(ConnectHost, ReconnectFreesASenderStuckOnAHostThatStoppedReading)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    auto conf = MakeConference(sim.Address(), {1});
    conf->ConnectHost();
    ASSERT_TRUE(sim.WaitForFrameCount(4, 20000));
    sim.SetStallReads(true);

    const QByteArray big(60000, 'x');
    std::atomic<bool> stop{false};
    std::atomic<int> begun{0}, sent{0};
    std::thread sender([&] {
        while (!stop) {
            ++begun;
            conf->SendTextToAll(big);
            ++sent;
        }
    });
    // Wait until the sender is in a write that cannot get through: the
    // buffers are full and the host's window is shut.
    const bool stuck = linktest::PumpUntil([&] { return linktest::WritesWait(conf->m_pSocket->GetSocketHandle()) && begun != sent; }, 20000);
    EXPECT_TRUE(stuck) << "the sender never got stuck";
    // The stuck sender must come back once the reconnect wakes it; it sends
    // nothing more, or it could fill the new connection (the host still
    // stalls) before the reconnect's own frames get their turn.
    stop = true;
    conf->ConnectHost();
    sim.SetStallReads(false);
    sender.join();
    EXPECT_EQ(conf->m_bLinkUp, 1);
    EXPECT_EQ(conf->m_bConnectDone, 1);
    ASSERT_TRUE(sim.WaitForFrames([](const std::vector<Frame>& fs) {
        for (const Frame& f : fs)
            if (f.connection == 2 && f.IsControl(0, 3, 0)) return true;
        return false;
    }, 20000));
}

// A conference that has left the list: retiring closes its link at once, and
// a connect that was still queued for it opens none.
TEST(ConnectHost, RetiredConferenceNeverConnectsAgain)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    auto conf = MakeConference(sim.Address(), {1});
    conf->ConnectHost();
    ASSERT_TRUE(sim.WaitForConnection(1, 20000));

    conf->Retire();
    EXPECT_FALSE(conf->m_pSocket->HasSocket());
    EXPECT_EQ(conf->m_bLinkUp, 0);
    conf->ConnectHost();
    conf->SendCheckUnits();
    conf->SendHeartbeat();
    EXPECT_EQ(conf->m_bConnectDone, 1);
    EXPECT_EQ(conf->m_bLinkUp, 0);
    EXPECT_FALSE(conf->m_pSocket->HasSocket());
    // The host sees the retired link close first; a connect made after it
    // would be counted within the settle.
    EXPECT_TRUE(linktest::PumpUntil([&] { return !sim.IsConnected(); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim.ConnectionCount(), 1);
    EXPECT_FALSE(sim.IsConnected());
}

// Retiring while a connect runs on another thread: whichever comes first, no
// link is left open afterwards.
TEST(ConnectHost, RetireDuringAConnectLeavesNoLinkOpen)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    for (int round = 0; round < 5; ++round) {
        auto conf = MakeConference(sim.Address(), {1});
        std::thread connect([&] { conf->ConnectHost(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        conf->Retire();
        connect.join();
        EXPECT_FALSE(conf->m_pSocket->HasSocket()) << "round " << round;
        EXPECT_EQ(conf->m_bConnectDone, 1);
    }
}

// The host's name takes long to look up, and the conference is stopped or
// retired meanwhile (a delete, a reload, the window closing): the stop does
// not wait for the lookup, the connect gives up, and the answer that comes
// later opens no link. After a plain stop a later connect works as usual.
TEST(ConnectHost, StopDuringASlowNameLookupDoesNotWaitForIt)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    in_addr a{};
    ASSERT_EQ(::inet_pton(AF_INET, sim.Address().c_str(), &a), 1);
    SlowName::answer = ntohl(a.s_addr);
    const SlowName::Installed installed;

    struct Row { void (CConference::*stop)(); const char* what; };
    const Row rows[] = {
        {&CConference::StopLink, "stop"},
        {&CConference::Retire, "retire"},
    };
    for (const Row& r : rows) {
        SlowName::Open(false);
        const int before = SlowName::Started();
        const int connections = sim.ConnectionCount();
        auto conf = MakeConference(SlowName::kName, {1});
        std::atomic<bool> connected{false}, stopped{false};
        std::thread connect([&] {
            conf->ConnectHost();
            connected = true;
        });
        EXPECT_TRUE(SlowName::WaitFor([&] { return SlowName::started > before; }, 20000)) << r.what;
        std::thread stop([&] {
            (conf.get()->*r.stop)();
            stopped = true;
        });
        // The lookup never answers until it is let: a stop that waited for it
        // would still be waiting.
        EXPECT_TRUE(WaitFlag(stopped, 10000)) << r.what << ": the stop waited for the lookup";
        EXPECT_TRUE(WaitFlag(connected, 10000)) << r.what << ": the connect waited for the lookup";
        EXPECT_EQ(conf->m_bConnectDone, 1) << r.what;
        EXPECT_EQ(conf->m_bLinkUp, 0) << r.what;

        // The answer comes after all, naming a live host: it is dropped.
        SlowName::Open(true);
        EXPECT_TRUE(SlowName::WaitFor([] { return SlowName::finished == SlowName::started; }, 20000)) << r.what;
        stop.join();
        connect.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(sim.ConnectionCount(), connections) << r.what;
        EXPECT_EQ(conf->m_bHeard, 0) << r.what;
        EXPECT_EQ(conf->m_bLinkUp, 0) << r.what;
        EXPECT_FALSE(conf->m_pSocket->HasSocket()) << r.what;
        EXPECT_FALSE(conf->m_pSocket->HasReader()) << r.what;

        if (r.stop == &CConference::StopLink) {
            // The stop was for that attempt only: the next connect looks the
            // name up again and reaches the host.
            conf->ConnectHost();
            EXPECT_EQ(conf->m_bLinkUp, 1) << r.what;
            EXPECT_TRUE(sim.WaitForConnection(connections + 1, 20000)) << r.what;
            EXPECT_TRUE(sim.WaitForFrameCount(4, 20000)) << r.what;
            conf->StopLink();
            ASSERT_TRUE(linktest::PumpUntil([&] { return !sim.IsConnected(); }, 20000)) << r.what;
        }
    }
}

// The machine's name gives no address, at once or not in time: the connect
// leaves the source to the kernel and the conference comes online. One that
// gives an address is bound there. What counts is the address bind was
// given: a kernel may let a connect from the broadcast address through.
TEST(ConnectHost, MachineNameWithoutAnAddressLeavesTheSourceToTheKernel)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    const std::uint32_t own = Numeric(hostsim::TestAddress(121));
    // An answer that comes is waited for as long as it takes: only the held
    // one is given up on, after the short wait.
    struct Row { const char* what; std::uint32_t answer; bool held; std::chrono::milliseconds wait; };
    const Row rows[] = {
        {"no address", 0xFFFFFFFFu, false, std::chrono::hours(1)},
        {"no answer in time", own, true, std::chrono::milliseconds(200)},
        {"an address", own, false, std::chrono::hours(1)},
    };
    for (const Row& r : rows) {
        const MachineName::Installed installed(std::chrono::seconds(60), r.wait);
        MachineName::Set(r.answer, r.held);
        const int connections = sim.ConnectionCount();
        auto conf = MakeConference(sim.Address(), {1});
        conf->ConnectHost();
        EXPECT_EQ(conf->m_bLinkUp, 1) << r.what;
        EXPECT_TRUE(sim.WaitForConnection(connections + 1, 20000)) << r.what;
        // INADDR_ANY: the kernel chooses.
        EXPECT_EQ(BoundSource(*conf->m_pSocket), r.answer == own && !r.held ? own : 0u) << r.what;
        conf->StopLink();
        ASSERT_TRUE(linktest::PumpUntil([&] { return !sim.IsConnected(); }, 20000)) << r.what;
    }
}

// Connects that come together share one lookup of the machine's name, and
// later ones take its answer while it serves; once it has served its time,
// the next connect looks again and takes a changed address.
TEST(ConnectHost, ARoundOfConnectsLooksTheMachineNameUpOnce)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    const MachineName::Installed installed(std::chrono::hours(1), std::chrono::hours(1));
    const int before = MachineName::Lookups();
    const std::uint32_t first = Numeric(hostsim::TestAddress(122));
    MachineName::Set(first, true);

    constexpr int kSockets = 8;
    linktest::RecordingSocket sockets[kSockets];
    std::atomic<int> connected{0};
    const auto connectAll = [&] {
        std::vector<std::thread> threads;
        for (auto& s : sockets)
            threads.emplace_back([&] {
                if (s.Connect(QString::fromStdString(sim.Address()), QStringLiteral("10166"), AF_INET, SOCK_STREAM))
                    ++connected;
            });
        return threads;
    };
    std::vector<std::thread> threads = connectAll();
    ASSERT_TRUE(MachineName::WaitForLookups(before + 1));
    MachineName::Set(first, false);
    for (auto& t : threads) t.join();
    EXPECT_EQ(connected.load(), kSockets);
    for (auto& s : sockets) EXPECT_EQ(BoundSource(s), first);
    EXPECT_EQ(MachineName::Lookups(), before + 1);

    // The next round takes the answer that still serves.
    for (auto& s : sockets) s.Stop();
    connected = 0;
    threads = connectAll();
    for (auto& t : threads) t.join();
    EXPECT_EQ(connected.load(), kSockets);
    for (auto& s : sockets) EXPECT_EQ(BoundSource(s), first);
    EXPECT_EQ(MachineName::Lookups(), before + 1);

    // An answer that no longer serves: the machine has another address now.
    const std::uint32_t moved = Numeric(hostsim::TestAddress(123));
    MachineName::Set(moved, false);
    CSocketComm::SetLocalAddressTimes(std::chrono::milliseconds(0), std::chrono::hours(1));
    sockets[0].Stop();
    ASSERT_TRUE(sockets[0].Connect(QString::fromStdString(sim.Address()), QStringLiteral("10166"), AF_INET, SOCK_STREAM));
    EXPECT_EQ(BoundSource(sockets[0]), moved);
    EXPECT_EQ(MachineName::Lookups(), before + 2);
}

// A stop or retire while the connect waits for the machine's name returns at
// once, however long the lookup would still take.
TEST(ConnectHost, StopDuringTheMachineNameLookupDoesNotWaitForIt)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(110, 119));
    struct Row { void (CConference::*stop)(); const char* what; };
    const Row rows[] = {
        {&CConference::StopLink, "stop"},
        {&CConference::Retire, "retire"},
    };
    for (const Row& r : rows) {
        const MachineName::Installed installed(std::chrono::seconds(60), std::chrono::hours(1));
        MachineName::Set(Numeric(hostsim::TestAddress(121)), true);
        const int before = MachineName::Lookups();
        auto conf = MakeConference(sim.Address(), {1});
        std::atomic<bool> connected{false}, stopped{false};
        std::thread connect([&] {
            conf->ConnectHost();
            connected = true;
        });
        EXPECT_TRUE(MachineName::WaitForLookups(before + 1)) << r.what;
        std::thread stop([&] {
            (conf.get()->*r.stop)();
            stopped = true;
        });
        EXPECT_TRUE(WaitFlag(stopped, 10000)) << r.what << ": the stop waited for the lookup";
        EXPECT_TRUE(WaitFlag(connected, 10000)) << r.what << ": the connect waited for the lookup";
        MachineName::Set(Numeric(hostsim::TestAddress(121)), false);
        stop.join();
        connect.join();
        EXPECT_EQ(conf->m_bLinkUp, 0) << r.what;
        EXPECT_FALSE(conf->m_pSocket->HasSocket()) << r.what;
    }
}
