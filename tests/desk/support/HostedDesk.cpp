/*
 * Sets up a desk with one conference, "Hall", holding the given persons. When asked, it is backed
 * by a simulated host on a free test address from .170 to .199; otherwise it points at .169, where
 * nothing listens. open() shows the dialog and waits for the connection to settle. For a hosted
 * desk it then drops the frames received at connect, so framesOfType only returns frames that
 * later steps cause.
 */
#include "HostedDesk.h"

#include <QTest>

namespace desktest {

namespace {
// Test addresses .170 .. .199 are these tests' hosts; no test listens on
// .169, so a conference there stays offline.
constexpr int kFirstAddress = 170;
constexpr int kLastAddress = 199;
const QString kNoHostAddress = TestAddressQ(169);
} // namespace

HostedDesk::HostedDesk(int downloadWay, const std::vector<PersonRow>& persons, bool startHost)
    : hosted(startHost)
{
    // Throws when the host could not start on any address in the range.
    if (startHost && !sim.StartAnyOf(kFirstAddress, kLastAddress))
        throw std::runtime_error("no free loopback address for the host");
    const QString address = startHost ? QString::fromStdString(sim.Address()) : kNoHostAddress;
    const int id = f.addConference(QStringLiteral("Hall"), address, downloadWay);
    for (const PersonRow& p : persons) f.addPerson(id, p);
}

void HostedDesk::open()
{
    f.open();
    // QVERIFY returns early from open() on failure, so the checks below run only with a current
    // conference.
    QVERIFY(dlg()->m_pCurrent);
    if (!hosted) {
        // Offline, it only waits for the connect attempt to finish, and the link must then be
        // down.
        QTRY_VERIFY_WITH_TIMEOUT(dlg()->m_pCurrent->m_bConnectDone.load(), 30000);
        QVERIFY(!dlg()->m_pCurrent->m_bLinkUp);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(dlg()->m_pCurrent->m_bLinkUp.load() && sim.IsConnected(), 30000);
    // The settings pushed at connect are not what the tests look at.
    QTRY_VERIFY_WITH_TIMEOUT(sim.WaitForFrameCount(4, 0), 30000);
    // Clears the frames, so only frames sent after setup are counted.
    sim.ClearFrames();
}

void HostedDesk::check(const std::vector<int>& positions)
{
    // Positions are child indices under conference 0, the only conference this desk creates.
    for (int i : positions) f.clickCheckBox(f.personItem(0, i));
}

std::vector<hostsim::Frame> HostedDesk::framesOfType(int type) const
{
    std::vector<hostsim::Frame> out;
    for (const hostsim::Frame& fr : sim.Frames())
        if (fr.valid && fr.type == type) out.push_back(fr);
    return out;
}

std::vector<PersonRow> NumberedPersons(int n)
{
    std::vector<PersonRow> rows;
    // For example, NumberedPersons(2) gives {1, P1, O1, S1} and {2, P2, O2, S2}.
    for (int i = 1; i <= n; ++i)
        rows.push_back({i, QStringLiteral("P%1").arg(i), QStringLiteral("O%1").arg(i), QStringLiteral("S%1").arg(i)});
    return rows;
}

} // namespace desktest
