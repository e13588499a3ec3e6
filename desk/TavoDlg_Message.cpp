// Short messages to all or to the checked units.
#include "TavoDlg.h"

#include "TreeCtrlE.h"

void CTavoDlg::OnBnClickedSendMessage()
{
}

void CTavoDlg::OnEnChangeMessage()
{
}

void CTavoDlg::ShowSendPanel(bool show)
{
}

int CTavoDlg::MessagePicturesThread(CTavoDlg* dlg)
{
    return 1;
}
