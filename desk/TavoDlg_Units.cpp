// Unit commands on the right-clicked conference and the unit-state reports.
#include "TavoDlg.h"

#include "CmdQueue.h"
#include "Dlg_UnitRange.h"
#include "MsgBox.h"
#include "TreeCtrlE.h"

namespace {
const QString kSaveOffline = QStringLiteral("This Conference is not online，can not save!");
const QString kClearOffline = QStringLiteral("This Conference is not online，can not clear card!");

// Opens or closes a range of units chosen in the range dialog.
void OpenOrCloseUnits(CTavoDlg& dlg, bool open)
{
    ConferencePtr conference = dlg.SelectedConference();
    if (!conference) return;
    if (!conference->m_bLinkUp) {
        CTavoDlg::Tip(&dlg, open ? QStringLiteral("This Conference is not online，can’t open this unit!")
                       : QStringLiteral("This Conference is not online，can not close unit!"));
        return;
    }
    std::unique_ptr<CDlg_UnitRange> range;
    if (open) range = std::make_unique<CDlg_UnitOpen>();
    else range = std::make_unique<CDlg_SetParam>();
    if (range->DoModal() != tavo::IDOK) return;

    const unsigned from = range->m_nFrom;
    const unsigned to = range->m_nTo;
    for (unsigned id = from; id <= to; ++id)
        g_pCmdQueue->Post(open ? QC_OPEN_UNIT : QC_CLOSE_UNIT, conference, int(id));
    // Mark the persons whose unit ids lie in the range, whatever their list positions.
    const int image = open ? CTreeCtrlE::IMG_PERSON : CTreeCtrlE::IMG_CLOSED;
    for (const PersonPtr& p : conference->PersonsSnapshot()) {
        const int id = p->m_nPersonId;
        if (id >= int(from) && id <= int(to) && p->m_hItem) dlg.m_tree->SetItemImage(p->m_hItem, image);
    }
    // The check's answers then show each unit's real state.
    if (open) g_pCmdQueue->Post(QC_CHECK_UNITS, conference);
}

// Sets a person's image from its unit's reported state.
LRESULT ShowUnitState(CTavoDlg& dlg, WPARAM wParam, LPARAM lParam, int image)
{
    if (!wParam) return 1;
    // Reports of a conference that has left the list have no items to mark.
    ConferencePtr conference = dlg.FindConference(reinterpret_cast<CConference*>(wParam));
    if (!conference) return 1;
    PersonPtr person = conference->FindPerson(int(lParam));
    if (person && person->m_hItem) dlg.m_tree->SetItemImage(person->m_hItem, image);
    return 1;
}

// Save card / clear card on the current conference.
void HostCardCommand(CTavoDlg& dlg, int code, const QString& offline)
{
    ConferencePtr conference = dlg.m_pCurrent;
    if (!conference) return;
    if (!conference->m_bLinkUp) {
        CTavoDlg::Tip(&dlg, offline);
        return;
    }
    if (!conference->PersonsSnapshot().empty()) g_pCmdQueue->Post(code, conference);
}
} // namespace

void CTavoDlg::OnOpenUnit()
{
    OpenOrCloseUnits(*this, true);
}

void CTavoDlg::OnCloseUnit()
{
    OpenOrCloseUnits(*this, false);
}

void CTavoDlg::OnCheckUnit()
{
    ConferencePtr conference = SelectedConference();
    if (!conference) return;
    if (!conference->m_bLinkUp) {
        Tip(this, QStringLiteral("This Conference is not online，can not check unit!"));
        return;
    }
    g_pCmdQueue->Post(QC_CHECK_UNITS, conference);
}

void CTavoDlg::OnSaveCard()
{
    HostCardCommand(*this, QC_SAVE_CARD, kSaveOffline);
}

void CTavoDlg::OnClearCard()
{
    HostCardCommand(*this, QC_CLEAR_CARD, kClearOffline);
}

LRESULT CTavoDlg::OnUnitActive(WPARAM wParam, LPARAM lParam)
{
    return ShowUnitState(*this, wParam, lParam, CTreeCtrlE::IMG_PERSON);
}

LRESULT CTavoDlg::OnUnitInactive(WPARAM wParam, LPARAM lParam)
{
    return ShowUnitState(*this, wParam, lParam, CTreeCtrlE::IMG_PERSON_GREY);
}

// wParam 0: the frame never reached the host (the link went down on its way).
LRESULT CTavoDlg::OnSaveCardDone(WPARAM wParam, LPARAM)
{
    Tip(this, wParam ? QStringLiteral("Save card success!") : kSaveOffline);
    return 0;
}

LRESULT CTavoDlg::OnClearCardDone(WPARAM wParam, LPARAM)
{
    Tip(this, wParam ? QStringLiteral("clear card success!") : kClearOffline);
    return 0;
}
