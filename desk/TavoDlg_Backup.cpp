// Database backup and import.
#include "TavoDlg.h"

#include "ConferenceStore.h"
#include "FileDialog.h"
#include "MsgBox.h"
#include "ProgramDir.h"
#include "TavoApp.h"

#include <QDir>
#include <QFile>

namespace {

const QString kBackupFilter = QStringLiteral("Backup Files (*.db)|*.db||");

QString dataDbPath()
{
    return QDir(CTavoApp::AppDir()).filePath(QStringLiteral("data.db"));
}

void tip(const QString& text, CTavoDlg* owner)
{
    tavo::TavoMessageBox(text, QStringLiteral("Tips"), tavo::MB_OK, owner);
}

} // namespace

void CTavoDlg::OnBackupData()
{
    CFileDialog dialog(false, QStringLiteral(".db"), QStringLiteral("Backup"), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       kBackupFilter);
    if (dialog.DoModal() != tavo::IDOK) return;
    const QString target = dialog.GetPathName();
    if (target.isEmpty()) return;
    // A failed copy leaves a file that was already there untouched.
    const bool copied = tavo::CopyFileWhole(dataDbPath(), target);
    tip(copied ? QStringLiteral("Backup success!") : QStringLiteral("Backup fail!"), this);
}

void CTavoDlg::OnImportData()
{
    CFileDialog dialog(true, QStringLiteral(".db"), QString(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kBackupFilter);
    if (dialog.DoModal() != tavo::IDOK) return;
    const QString chosen = dialog.GetPathName();
    if (tavo::TavoMessageBox(QStringLiteral("Are you sure import data %1?").arg(chosen), QStringLiteral("Import data"),
                             tavo::MB_OKCANCEL | tavo::MB_ICONQUESTION, this) != tavo::IDOK)
        return;

    const QString current = dataDbPath();
    const QString staged = current + QStringLiteral(".import");
    const QString kept = current + QStringLiteral(".old");
    const QString failed = QStringLiteral("Import data failed!");

    // The chosen file is copied beside data.db and checked there, so what is
    // checked is what gets loaded. Until then the store stays open on the old data.
    tavo::DeleteFileIfAny(staged);
    if (!tavo::CopyFileWhole(chosen, staged) || !CConferenceStore::IsUsableDatabase(staged)) {
        tavo::DeleteFileIfAny(staged);
        tip(failed, this);
        return;
    }

    try {
        g_pStore->Close();
    } catch (const CSqlException& e) {
        tavo::DeleteFileIfAny(staged);
        ReportDbError(e, this);
        tip(failed, this);
        return;
    }
    // data.db is never missing: the old file keeps a second name (data.db.old)
    // and the new one takes data.db's place in one rename.
    const bool hadOld = QFile::exists(current);
    if (!tavo::ReplaceKeepingOld(staged, current, kept)) {
        tavo::DeleteFileIfAny(staged);
        OpenStore(); // data.db is as it was
        tip(failed, this);
        return;
    }

    if (LoadAndConnectAll()) {
        tavo::DeleteFileIfAny(kept);
        tip(QStringLiteral("Import data success!"), this);
        return;
    }
    // The new file did not load and nothing in memory changed: the old file
    // goes back under the store, again in one step.
    try {
        g_pStore->Close();
    } catch (const CSqlException&) {
    }
    if (hadOld) tavo::RenameOver(kept, current);
    else tavo::DeleteFileIfAny(current);
    OpenStore();
    tip(failed, this);
}
