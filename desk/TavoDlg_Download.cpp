// Person download: records or pictures of the current conference's persons.
#include "TavoDlg.h"

#include "TreeCtrlE.h"

void CTavoDlg::OnBnClickedUpdatePerson()
{
}

LRESULT CTavoDlg::OnPersonsSent(WPARAM wParam, LPARAM lParam)
{
    return 0;
}

int CTavoDlg::PersonPicturesThread(CTavoDlg* dlg)
{
    return 1;
}
