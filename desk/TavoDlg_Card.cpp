// IC card: single-card write, read and clear, and batch writing.
#include "TavoDlg.h"

#include "TreeCtrlE.h"

void CTavoDlg::OnWriteCard()
{
}

void CTavoDlg::OnSmartWriteCard()
{
}

void CTavoDlg::OnBnClickedWriteCard()
{
}

void CTavoDlg::OnBnClickedClearCard()
{
}

void CTavoDlg::OnBnClickedReadCard()
{
}

void CTavoDlg::OnBnClickedCardOp()
{
}

LRESULT CTavoDlg::OnStopCardWrite(WPARAM wParam, LPARAM lParam)
{
    return 0;
}

bool CTavoDlg::CheckCardReader()
{
    return false;
}

int CTavoDlg::WriteAllCardsThread(CTavoDlg* dlg)
{
    return 0;
}

int CTavoDlg::WriteConferenceCardsThread(CTavoDlg* dlg)
{
    return 0;
}
