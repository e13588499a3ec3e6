// Conference and person records: defaults, lookups and destruction while the
// host is still talking. Simulators on the first free address of TestAddress(140 .. 149).
#include "Conference.h"
#include "DownloadFlags.h"
#include "HostSim.h"
#include "LinkTestUtil.h"
#include "RecvRing.h"
#include "SocketManager.h"

#include <gtest/gtest.h>

namespace {
PersonPtr Person(int id, const char* name, const char* seat)
{
    auto p = std::make_shared<CPerson>();
    p->m_nPersonId = id;
    p->m_strName = QString::fromUtf8(name);
    p->m_strSeat = QString::fromUtf8(seat);
    return p;
}
} // namespace

// Before anything has run, the first block of each picture kind may go and
// no message is waiting for the host.
TEST(Conference, DownloadFlagsStartReadyForTheFirstBlock)
{
    EXPECT_EQ(g_nHostAnswer.load(), 0);
    EXPECT_EQ(g_bMessageAck.load(), 1);
    EXPECT_EQ(g_bNameAck.load(), 1);
    EXPECT_EQ(g_bOccupationAck.load(), 1);
}

TEST(Conference, NewConferenceIsOfflineWithItsOwnSocketAndRing)
{
    CConference c;
    EXPECT_EQ(c.m_strPort, QStringLiteral("10166"));
    EXPECT_TRUE(c.m_strName.isEmpty());
    EXPECT_TRUE(c.m_strAddress.isEmpty());
    EXPECT_TRUE(c.m_persons.empty());
    EXPECT_EQ(c.m_hItem, nullptr);
    EXPECT_EQ(c.m_bHeard, 0);
    EXPECT_EQ(c.m_bLinkUp, 0);
    EXPECT_EQ(c.m_bConnectDone, 0);
    ASSERT_TRUE(c.m_pSocket);
    ASSERT_TRUE(c.m_pRing);
    EXPECT_EQ(c.m_pSocket->m_pOwner, &c);
    EXPECT_EQ(c.m_pRing->m_pOwner, &c);
    EXPECT_FALSE(c.m_pSocket->HasSocket());
    EXPECT_EQ(c.m_pRing->m_nRead, 0u);
    EXPECT_EQ(c.m_pRing->m_nWrite, 0u);

    CPerson p;
    EXPECT_TRUE(p.m_strName.isEmpty() && p.m_strOccupation.isEmpty() && p.m_strSeat.isEmpty());
    EXPECT_EQ(p.m_hItem, nullptr);
}

TEST(Conference, LookupsTakeTheFirstPersonWithTheId)
{
    CConference empty;
    EXPECT_EQ(empty.LastPersonId(), 0);
    EXPECT_EQ(empty.FindPerson(1), nullptr);
    EXPECT_TRUE(empty.GetPersonName(1).isEmpty());
    EXPECT_TRUE(empty.GetPersonSeat(1).isEmpty());

    CConference c;
    const PersonPtr first = Person(7, "Wang", "A1");
    c.AppendPerson(Person(3, "Li", "B2"));
    c.AppendPerson(first);
    c.AppendPerson(Person(7, "Zhao", "C3")); // same id: the earlier one wins
    c.AppendPerson(Person(9, "Sun", "D4"));

    struct Row { int id; PersonPtr person; const char* name; const char* seat; };
    const Row rows[] = {{7, first, "Wang", "A1"}, {42, nullptr, "", ""}};
    for (const Row& r : rows) {
        EXPECT_EQ(c.FindPerson(r.id), r.person) << r.id;
        EXPECT_EQ(c.GetPersonName(r.id), QString::fromUtf8(r.name)) << r.id;
        EXPECT_EQ(c.GetPersonSeat(r.id), QString::fromUtf8(r.seat)) << r.id;
    }
    EXPECT_EQ(c.LastPersonId(), 9);
    c.DeleteAllPersons();
    EXPECT_TRUE(c.m_persons.empty());
    EXPECT_EQ(c.LastPersonId(), 0);
}

// The host keeps sending replies while the conference goes away: its reader
// must be gone before the ring and the persons are freed (the sanitizer
// builds catch any late touch).
TEST(Conference, DestroyedWhileTheHostIsSending)
{
    hostsim::CHostSim sim;
    ASSERT_TRUE(sim.StartAnyOf(140, 149));
    sim.SetAllUnitsActive(true);
    for (int round = 0; round < 5; ++round) {
        auto conf = linktest::MakeConference(sim.Address(), {1, 2, 3});
        conf->ConnectHost();
        ASSERT_EQ(conf->m_bLinkUp, 1);
        for (int i = 0; i < 40; ++i) sim.SendRaw(QByteArray::fromHex("fe0d0407fc0011fe0f2507fc"));
        conf->SendCheckUnits();
        conf.reset();
    }
}
