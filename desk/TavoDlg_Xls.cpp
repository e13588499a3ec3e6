// Persons spreadsheet import and export of the current conference.
#include "TavoDlg.h"

#include "ConferenceStore.h"
#include "FileDialog.h"
#include "MsgBox.h"
#include "ProgramDir.h"
#include "TreeCtrlE.h"
#include "PersonsSheet.h"

#include <unordered_set>

namespace {

const QString kXlsFilter = QStringLiteral("Execl Files (*.xls)|*.xls||");

// Both transfers go through one scratch file in this user's own scratch
// folder; empty when there is none.
QString ScratchPath()
{
    const QString dir = tavo::ScratchDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/temp.xls");
}

// Ends the import with "Import fail!" (no scratch copy, C1 or D1 without text, no store).
struct ImportAbort {};

} // namespace

void CTavoDlg::OnBnClickedImport()
{
    CFileDialog dialog(true, QStringLiteral(".xls"), QString(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kXlsFilter);
    if (dialog.DoModal() != tavo::IDOK)
        return;
    const QString path = dialog.GetPathName();
    if (tavo::TavoMessageBox(QStringLiteral("Are you sure import data %1?").arg(path), QStringLiteral("Date import"),
                             tavo::MB_OKCANCEL | tavo::MB_ICONQUESTION, this) != tavo::IDOK)
        return;
    if (ImportPersonsXls(path) == 1)
        tavo::TavoMessageBox(QStringLiteral("Import success!"), QStringLiteral("Tips"), tavo::MB_OK, this);
}

void CTavoDlg::OnBnClickedExport()
{
    CFileDialog dialog(false, QStringLiteral(".xls"), QStringLiteral("example"), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       kXlsFilter);
    if (dialog.DoModal() != tavo::IDOK || dialog.GetPathName().isEmpty())
        return;
    const bool ok = ExportPersonsXls(dialog.GetPathName()) == 1;
    tavo::TavoMessageBox(ok ? QStringLiteral("Export success!") : QStringLiteral("Export fail!"), QStringLiteral("Tips"),
                         tavo::MB_OK, this);
}

// The whole sheet is checked before anything changes: a refused sheet leaves
// the conference's persons in memory, in the tree and in data.db as they were.
int CTavoDlg::ImportPersonsXls(const QString& path)
{
    auto tip = [this](const QString& text) {
        tavo::TavoMessageBox(text, QStringLiteral("Tips"), tavo::MB_OK, this);
        return 0;
    };
    try {
        const QString scratch = ScratchPath();
        if (scratch.isEmpty() || !tavo::CopyFileOver(path, scratch))
            throw ImportAbort();
        const ConferencePtr conference = m_pCurrent;
        if (!conference)
            return 0;

        tavo::xls::Workbook book;
        tavo::xls::Workbook::LoadError loadError;
        if (!book.Load(scratch, nullptr, &loadError)) {
            // No room for the reader's own copy is no fault of the file.
            if (loadError == tavo::xls::Workbook::LoadError::Scratch)
                throw ImportAbort();
            return tip(QStringLiteral("The import file is not an Excel 97-2003 workbook or it is damaged, "
                                      "please check it and import again"));
        }
        const tavo::xls::Sheet* sheet = book.FindSheet(tavo::xls::kPersonsSheetName);
        if (!sheet)
            return tip(QStringLiteral("The import Excel table has no sheet named Sheet1, "
                                      "please import again after modify it"));

        const QString formWide = QStringLiteral("Form of the import Excel table is incorrect\uFF0Cplease import again after modify it");
        const QString formAscii = QStringLiteral("Form of the import Excel table is incorrect, please import again after modify it");
        for (int col = 0; col < 4; ++col) {
            const tavo::xls::Cell cell = sheet->At(0, col);
            if (col >= 2 && !cell.HasText())
                throw ImportAbort();
            if (cell.Text() != tavo::xls::kPersonsHeader[col])
                return tip(col == 3 ? formAscii : formWide);
        }

        int tableId;
        {
            auto lock = conference->Lock();
            tableId = conference->m_nTableId;
        }
        std::vector<PersonPtr> fresh;
        std::unordered_set<int> ids;
        const int rows = sheet->RowCount();
        // A spreadsheet program stores a value typed as a number (a seat 12) as a
        // number cell: columns B to D take it as the text the operator sees.
        for (int r = 1; r < rows; ++r) {
            const int row = r + 1;
            const int id = sheet->At(r, 0).AsInt();
            if (id == 0)
                return tip(QStringLiteral("The value in %1 row,A column of the import Excel table is incorrect, "
                                          "please input again after modify it").arg(row));
            if (!ids.insert(id).second)
                return tip(QStringLiteral("The person ID in %1 row,A column of the import Excel table is repeat,"
                                          "please input again after modify it").arg(row));
            const QString name = sheet->At(r, 1).TextOrNumber();
            if (name.isEmpty())
                return tip(QStringLiteral("The value in %1 row,B column of the import Excel table is incorrect, "
                                          "please input again after modify it").arg(row));
            const QString occupation = sheet->At(r, 2).TextOrNumber();
            if (occupation.isEmpty())
                return tip(QStringLiteral("The value in %1 row,C column of the import Excel table is incorrect, "
                                          "please input again after modify it").arg(row));
            auto person = std::make_shared<CPerson>();
            person->m_nTableId = tableId;
            person->m_nPersonId = id;
            person->m_strName = name;
            person->m_strOccupation = occupation;
            person->m_strSeat = sheet->At(r, 3).TextOrNumber();
            fresh.push_back(std::move(person));
        }

        // The database first: when it refuses, memory and tree keep the old persons.
        std::vector<PersonPtr> old = conference->PersonsSnapshot();
        conference->SetPersons(fresh);
        try {
            if (!g_pStore)
                throw ImportAbort();
            g_pStore->ReplacePersons(conference.get());
        } catch (...) {
            conference->SetPersons(old);
            throw;
        }
        for (const PersonPtr& p : old) {
            m_tree->DeleteItemIfAny(p->m_hItem);
            p->m_hItem = nullptr;
        }
        m_tree->AddPersonItems(conference.get());
        tavo::DeleteFileIfAny(scratch);
        return 1;
    } catch (...) {
        return tip(QStringLiteral("Import fail!"));
    }
}

int CTavoDlg::ExportPersonsXls(const QString& path)
{
    std::vector<tavo::xls::PersonRow> rows;
    if (const ConferencePtr conference = m_pCurrent) {
        for (const CPerson& p : conference->PersonValues()) {
            if (p.m_strName.isEmpty() || p.m_strOccupation.isEmpty())
                continue;
            rows.push_back({p.m_nPersonId, p.m_strName, p.m_strOccupation, p.m_strSeat});
        }
    }
    // A person that cannot be written whole fails the export: no sheet with persons missing or cut.
    tavo::xls::Workbook book;
    if (!tavo::xls::WritePersonsSheet(book, rows))
        return 0;
    // data.db is changed only through SQLite: a sheet never takes its place.
    if (g_pStore && g_pStore->IsOwnFile(path))
        return 0;
    const QString scratch = ScratchPath();
    // A failed save would hand the copy an older scratch file: report it instead.
    if (scratch.isEmpty() || !book.SaveAs(scratch))
        return 0;
    // Copied beside the target and renamed over it: a failed copy leaves the old file whole.
    if (!tavo::CopyFileOver(scratch, path))
        return 0;
    tavo::DeleteFileIfAny(scratch);
    return 1;
}
