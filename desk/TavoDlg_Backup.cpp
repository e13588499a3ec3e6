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
    // The old file stays as data.db.old until the new one has loaded.
    tavo::DeleteFileIfAny(kept);
    const bool hadOld = QFile::exists(current);
    if ((hadOld && !QFile::rename(current, kept)) || !QFile::rename(staged, current)) {
        if (hadOld && !QFile::exists(current)) QFile::rename(kept, current);
        tavo::DeleteFileIfAny(staged);
        LoadAndConnectAll();
        tip(failed, this);
        return;
    }

    if (LoadAndConnectAll()) {
        tavo::DeleteFileIfAny(kept);
        tip(QStringLiteral("Import data success!"), this);
        return;
    }
    // The new file did not load: put the old one back and go on with it.
    try {
        g_pStore->Close();
    } catch (const CSqlException&) {
    }
    tavo::DeleteFileIfAny(current);
    if (hadOld) QFile::rename(kept, current);
    LoadAndConnectAll();
    tip(failed, this);
}
