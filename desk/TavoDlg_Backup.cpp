// Database backup and import, both through SQLite's online backup on the
// store's own connection: data.db is never copied, renamed or replaced as a file.
#include "TavoDlg.h"

#include "ConferenceStore.h"
#include "FileDialog.h"
#include "MsgBox.h"

namespace {

const QString kBackupFilter = QStringLiteral("Backup Files (*.db)|*.db||");

} // namespace

void CTavoDlg::OnBackupData()
{
    CFileDialog dialog(false, QStringLiteral(".db"), QStringLiteral("Backup"), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       kBackupFilter);
    if (dialog.DoModal() != tavo::IDOK) return;
    const QString target = dialog.GetPathName();
    if (target.isEmpty()) return;
    // A failed copy leaves a file that was already there untouched; data.db
    // itself as the target is refused, as it would be no backup.
    Tip(this, g_pStore->Backup(target) ? QStringLiteral("Backup success!") : QStringLiteral("Backup fail!"));
}

void CTavoDlg::OnImportData()
{
    CFileDialog dialog(true, QStringLiteral(".db"), QString(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kBackupFilter);
    if (dialog.DoModal() != tavo::IDOK) return;
    const QString chosen = dialog.GetPathName();
    if (tavo::TavoMessageBox(QStringLiteral("Are you sure import data %1?").arg(chosen), QStringLiteral("Import data"),
                             tavo::MB_OKCANCEL | tavo::MB_ICONQUESTION, this) != tavo::IDOK)
        return;

    // The conferences come from the very state that was copied into data.db;
    // until the copy commits, data.db and everything shown stay as they were.
    std::vector<ConferencePtr> loaded;
    bool imported = false;
    try {
        imported = g_pStore->Import(chosen, loaded);
    } catch (const CSqlException& e) {
        ReportDbError(e, this);
    }
    if (!imported) {
        Tip(this, QStringLiteral("Import data failed!"));
        return;
    }
    ConnectLoaded(std::move(loaded));
    Tip(this, QStringLiteral("Import data success!"));
}
