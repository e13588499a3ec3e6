#pragma once
// Open and save file dialogs. Every file dialog of the program goes through
// here, so tests can install an implementation that chooses in the user's place.
#include <QString>
#include <functional>

class QWidget;

enum : unsigned {
    OFN_OVERWRITEPROMPT = 0x00000002,
    OFN_HIDEREADONLY = 0x00000004,
};

class CFileDialog {
public:
    // filter in the form "Text (*.ext)|*.ext||"; defExt with or without its dot.
    CFileDialog(bool bOpenFileDialog, const QString& defExt = QString(), const QString& fileName = QString(),
                unsigned flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const QString& filter = QString(),
                QWidget* parent = nullptr);

    // IDOK when a file was chosen, IDCANCEL otherwise.
    int DoModal();
    // Full path of the chosen file (with the default extension added when it had none).
    QString GetPathName() const { return m_path; }

    bool IsOpenDialog() const { return m_open; }
    QString DefaultExt() const { return m_defExt; }
    QString FileName() const { return m_fileName; }
    unsigned Flags() const { return m_flags; }
    QString Filter() const { return m_filter; }
    // The filter as Qt name filters ("Text (*.ext)").
    QStringList NameFilters() const;

    // The folder a dialog opens in: the program's folder (where example.xls
    // and data.db lie) until a file has been chosen, then that file's folder.
    static QString StartFolder();

    // What a test implementation sets for the chosen file.
    void SetPathName(const QString& path) { m_path = path; }

    // The implementation shows the dialog (or answers for it), sets the path and
    // returns IDOK or IDCANCEL. Returns the previous one; an empty one restores
    // the real dialog.
    using Impl = std::function<int(CFileDialog& dialog)>;
    static Impl SetImpl(Impl impl);

private:
    int ShowQtDialog();

    bool m_open;
    QString m_defExt;
    QString m_fileName;
    unsigned m_flags;
    QString m_filter;
    QWidget* m_parent;
    QString m_path;
};
