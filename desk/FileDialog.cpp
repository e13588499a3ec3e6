/*
 * Wraps open and save file dialogs: the constructor keeps the parameters, and DoModal clears the
 * chosen path, then either hands the dialog to the implementation installed through SetImpl or
 * builds a QFileDialog from those parameters. The installed implementation and the last chosen
 * folder are function-local statics shared by every CFileDialog in the process.
 */
#include "FileDialog.h"

#include "MsgBox.h"
#include "ProgramDir.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {
CFileDialog::Impl& CurrentImpl()
{
    static CFileDialog::Impl impl;
    return impl;
}

// The folder of the last file chosen in a dialog; empty before the first.
QString& LastFolder()
{
    static QString folder;
    return folder;
}
} // namespace

// A leading dot is dropped from the default extension, so ".xls" and "xls" both give "xls".
CFileDialog::CFileDialog(bool bOpenFileDialog, const QString& defExt, const QString& fileName, unsigned flags,
                         const QString& filter, QWidget* parent)
    : m_open(bOpenFileDialog), m_defExt(defExt.startsWith(QLatin1Char('.')) ? defExt.mid(1) : defExt),
      m_fileName(fileName), m_flags(flags), m_filter(filter), m_parent(parent)
{
}

QString CFileDialog::StartFolder()
{
    return LastFolder().isEmpty() ? tavo::ProgramDir() : LastFolder();
}

CFileDialog::Impl CFileDialog::SetImpl(Impl impl)
{
    Impl previous = std::move(CurrentImpl());
    CurrentImpl() = std::move(impl);
    return previous;
}

QStringList CFileDialog::NameFilters() const
{
    // "Text (*.ext)|*.ext||": description and pattern pairs.
    const QStringList parts = m_filter.split(QLatin1Char('|'));
    QStringList out;
    // "Excel (*.xls)|*.xls|All|*.*||" gives "Excel (*.xls)" and "All (*.*)": the empty text before
    // the closing bars ends the walk, and a text without '(' gets its patterns appended, with ';'
    // turned into spaces.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        out << (parts[i].contains(QLatin1Char('(')) ? parts[i] : parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return out;
}

int CFileDialog::DoModal()
{
    m_path.clear();
    // An empty implementation means none is installed.
    if (CurrentImpl())
        return CurrentImpl()(*this);
    return ShowQtDialog();
}

int CFileDialog::ShowQtDialog()
{
    QFileDialog dialog(m_parent);
    dialog.setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(m_open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(m_defExt);
    dialog.setDirectory(StartFolder());
    if (!m_fileName.isEmpty())
        dialog.selectFile(m_fileName);
    const QStringList filters = NameFilters();
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    // Without OFN_OVERWRITEPROMPT, saving over an existing file is not confirmed.
    if (!(m_flags & OFN_OVERWRITEPROMPT))
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return tavo::IDCANCEL;
    const QFileInfo chosen(dialog.selectedFiles().first());
    m_path = chosen.absoluteFilePath();
    // Only a file chosen in the real dialog moves the start folder; an installed implementation
    // leaves it.
    LastFolder() = chosen.absolutePath();
    return tavo::IDOK;
}
