// The file dialogs as the operator meets them: the first opens in the
// program's folder (where example.xls lies), later ones where the last file
// was chosen.
#include "DeskFixture.h"
#include "FileDialog.h"
#include "MsgBox.h"
#include "ProgramDir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs one real dialog: records the folder it opened in and chooses path
// there (or cancels when path is empty).
int Run(CFileDialog& dialog, const QString& path, QString& openedIn)
{
    desktest::DeskFixture::whenModal([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        if (!fd) {
            static_cast<QDialog*>(w)->reject();
            return;
        }
        openedIn = QDir(fd->directory()).absolutePath();
        if (path.isEmpty()) {
            fd->reject();
            return;
        }
        // Typed and accepted in one go, as the file name an operator types:
        // nothing the dialog loads meanwhile can change it.
        auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            fd->reject();
            return;
        }
        edit->setText(path);
        static_cast<QDialog*>(fd)->accept();
    });
    return dialog.DoModal();
}

} // namespace

class FileDialogTest : public QObject {
    Q_OBJECT

private slots:
    void opensInTheProgramFolderThenWhereTheLastFileWasChosen()
    {
        QTemporaryDir program, other;
        QVERIFY(program.isValid() && other.isValid());
        tavo::SetProgramDirOverride(program.path());
        QFile example(program.filePath(QStringLiteral("example.xls")));
        QVERIFY(example.open(QIODevice::WriteOnly));
        example.close();
        QCOMPARE(CFileDialog::StartFolder(), program.path());

        const QString filter = QStringLiteral("Execl Files (*.xls)|*.xls||");
        QString openedIn;
        {
            // Cancelled: the next one still opens in the program's folder.
            CFileDialog open(true, QStringLiteral(".xls"), QString(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter);
            QCOMPARE(Run(open, QString(), openedIn), int(tavo::IDCANCEL));
            QCOMPARE(openedIn, QDir(program.path()).absolutePath());
        }
        {
            CFileDialog open(true, QStringLiteral(".xls"), QString(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter);
            QCOMPARE(Run(open, example.fileName(), openedIn), int(tavo::IDOK));
            QCOMPARE(openedIn, QDir(program.path()).absolutePath());
            QCOMPARE(open.GetPathName(), QFileInfo(example.fileName()).absoluteFilePath());
        }
        {
            CFileDialog save(false, QStringLiteral(".db"), QStringLiteral("Backup"), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                             QStringLiteral("Backup Files (*.db)|*.db||"));
            QCOMPARE(Run(save, other.filePath(QStringLiteral("Backup.db")), openedIn), int(tavo::IDOK));
            QCOMPARE(openedIn, QDir(program.path()).absolutePath());
        }
        QCOMPARE(CFileDialog::StartFolder(), QDir(other.path()).absolutePath());
        {
            CFileDialog open(true, QStringLiteral(".xls"), QString(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter);
            QCOMPARE(Run(open, QString(), openedIn), int(tavo::IDCANCEL));
            QCOMPARE(openedIn, QDir(other.path()).absolutePath());
        }
        tavo::SetProgramDirOverride(QString());
    }
};

QTEST_MAIN(FileDialogTest)
#include "FileDialogTest.moc"
