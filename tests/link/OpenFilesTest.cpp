// Running out of file descriptors: the start-up raise of the limit, and a
// conference whose socket or eventfd cannot be made stays offline while the
// others connect. Simulators on the first free address of TestAddress(240 .. 249).
#include "Conference.h"
#include "HostSim.h"
#include "LinkTestUtil.h"
#include "OpenFiles.h"
#include "SocketManager.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using linktest::MakeConference;

namespace {
rlimit Limit()
{
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    return l;
}

// While it lives no new descriptor can be made: the soft limit sits at the
// lowest free descriptor number.
class NoFreeDescriptor {
public:
    NoFreeDescriptor()
        : m_saved(Limit())
    {
        const int lowest = ::dup(0);
        ::close(lowest);
        rlimit l = m_saved;
        l.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &l);
    }
    ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved;
};
} // namespace

TEST(OpenFiles, RaiseSetsTheSoftLimitToTheHardOne)
{
    const rlimit saved = Limit();
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(tavo::RaiseOpenFileLimit(), static_cast<unsigned long>(saved.rlim_max));
    EXPECT_EQ(Limit().rlim_cur, saved.rlim_max);
    // Already raised: nothing changes.
    EXPECT_EQ(tavo::RaiseOpenFileLimit(), static_cast<unsigned long>(saved.rlim_max));
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(OpenFiles, AConferenceWithoutDescriptorsStaysOffline)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(240, 249));
    auto conference = MakeConference(sim.Address(), {1});
    // The undefined-behaviour sanitizer needs a descriptor the first time it
    // checks the socket's type: let it do so while there are some.
    EXPECT_FALSE(conference->m_pSocket->HasSocket());
    ConferencePtr madeWhenFull;
    {
        NoFreeDescriptor full;
        // No socket: the connect fails at once and the link stays down.
        conference->ConnectHost();
        EXPECT_EQ(conference->m_bConnectDone, 1);
        EXPECT_EQ(conference->m_bLinkUp, 0);
        EXPECT_FALSE(conference->m_pSocket->HasSocket());
        // No eventfd for a conference made now.
        madeWhenFull = MakeConference(sim.Address(), {1});
    }
    // With descriptors free again the first one connects; the one without an
    // eventfd stays offline, since a stop could not abandon its connect.
    conference->ConnectHost();
    EXPECT_EQ(conference->m_bLinkUp, 1);
    EXPECT_TRUE(sim.WaitForConnection(1, 5000));
    madeWhenFull->ConnectHost();
    EXPECT_EQ(madeWhenFull->m_bConnectDone, 1);
    EXPECT_EQ(madeWhenFull->m_bLinkUp, 0);
    EXPECT_EQ(sim.ConnectionCount(), 1);
    conference->StopLink();
}
