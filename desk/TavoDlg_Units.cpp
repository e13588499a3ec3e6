// Unit commands on the right-clicked conference and the unit-state reports.
#include "TavoDlg.h"

#include "TreeCtrlE.h"

void CTavoDlg::OnOpenUnit()
{
}

void CTavoDlg::OnCloseUnit()
{
}

void CTavoDlg::OnCheckUnit()
{
}

void CTavoDlg::OnSaveCard()
{
}

void CTavoDlg::OnClearCard()
{
}

LRESULT CTavoDlg::OnUnitActive(WPARAM wParam, LPARAM lParam)
{
    return 0;
}

LRESULT CTavoDlg::OnUnitInactive(WPARAM wParam, LPARAM lParam)
{
    return 0;
}

LRESULT CTavoDlg::OnSaveCardDone(WPARAM wParam, LPARAM lParam)
{
    return 0;
}

LRESULT CTavoDlg::OnClearCardDone(WPARAM wParam, LPARAM lParam)
{
    return 0;
}
