/*
 * Runs a bare titled 800x560 dialog; its exec result is the exit code.
 */
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDialog dlg;
    dlg.setWindowTitle(QStringLiteral("Brismar"));
    dlg.resize(800, 560);
    return dlg.exec();
}
