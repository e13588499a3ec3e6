#pragma once
// Helpers for desk tests that run conferences against the host simulator.
#include "DeskFixture.h"
#include "HostSim.h"

#include <memory>

namespace desktest {

// A simulator on the first free address of TestAddress(first .. last) (fails the test otherwise).
std::unique_ptr<hostsim::CHostSim> StartSim(int first, int last);
QString SimAddress(const hostsim::CHostSim& sim);

// Waits until every conference's connect attempt has finished, then stops the
// online poll so the link flags stay as the connects left them.
bool SettleLinks(CTavoDlg* dlg, int timeoutMs = 8000);

// Opens the main dialog and waits until each simulator has its connection and
// the connect's whole series of frames; then clears their frames and settles the links.
CTavoDlg* OpenLinked(DeskFixture& f, std::initializer_list<hostsim::CHostSim*> sims);

// Frames of one kind (heartbeats left out).
std::vector<hostsim::Frame> ControlFrames(const hostsim::CHostSim& sim, int group);

// The first column of the first row of a query on the fixture's data.db as an int (-1 for none).
int QueryInt(const DeskFixture& f, const QString& sql);

// Fills the setup dialog's name and address and presses OK.
void FillSetupAndOk(QWidget* setupDialog, const QString& name, const QString& address);

// Chooses a command from the popup of a tree item (null: the tree's free area).
void RunMenu(DeskFixture& f, QTreeWidgetItem* item, int commandId);

} // namespace desktest
