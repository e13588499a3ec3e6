// Tea-apply list of the current conference.
#include "TavoDlg.h"

#include "TreeCtrlE.h"

LRESULT CTavoDlg::OnTeaApply(WPARAM wParam, LPARAM lParam)
{
    return 0;
}

LRESULT CTavoDlg::OnTeaWithdrawn(WPARAM wParam, LPARAM lParam)
{
    return 0;
}

void CTavoDlg::OnHandleApply()
{
}

void CTavoDlg::OnDblclkTeaList(int nItem)
{
}

void CTavoDlg::OnBnClickedClearTeaList()
{
}

void CTavoDlg::PostHandleApply(int unitId)
{
}
