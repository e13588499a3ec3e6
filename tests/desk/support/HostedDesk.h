#pragma once
// A main dialog whose first (current) conference is linked to a host
// simulator on a loopback address that nobody else listens on (the same tests
// may run in several build trees at once).
#include "DeskFixture.h"
#include "HostSim.h"

#include <memory>
#include <vector>

namespace desktest {

class HostedDesk {
public:
    // One conference with the given download way and persons. With startHost
    // false it names an address where nothing listens and stays offline.
    HostedDesk(int downloadWay, const std::vector<PersonRow>& persons, bool startHost = true);

    // Opens the dialog and waits until the link is up (with a host) or the
    // connect attempt has failed (without one). Check QTest::currentTestFailed().
    void open();

    CTavoDlg* dlg() const { return f.dlg(); }
    ConferencePtr conference() const { return dlg()->m_pCurrent; }
    // Checks the person items at these positions with a click on their boxes.
    void check(const std::vector<int>& positions);
    // Frames of one type the host received, in order.
    std::vector<hostsim::Frame> framesOfType(int type) const;

    DeskFixture f;
    hostsim::CHostSim sim;
    const bool hosted;
};

// Names for n persons 1..n ("P1" ... with occupations "O1" ...).
std::vector<PersonRow> NumberedPersons(int n);

} // namespace desktest
