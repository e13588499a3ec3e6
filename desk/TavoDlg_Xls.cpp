// Persons spreadsheet import and export of the current conference.
#include "TavoDlg.h"

#include "TreeCtrlE.h"

void CTavoDlg::OnBnClickedImport()
{
}

void CTavoDlg::OnBnClickedExport()
{
}

int CTavoDlg::ImportPersonsXls(const QString& path)
{
    return 0;
}

int CTavoDlg::ExportPersonsXls(const QString& path)
{
    return 0;
}
