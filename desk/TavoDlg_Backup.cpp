// Database backup and import.
#include "TavoDlg.h"

#include "TreeCtrlE.h"

void CTavoDlg::OnBackupData()
{
}

void CTavoDlg::OnImportData()
{
}
