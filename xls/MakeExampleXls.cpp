// Build step: writes example.xls beside the program, the persons sheet that
// the Import button's tooltip points the operator to: the header row and two
// sample persons, one with Chinese texts. Importing it as it is succeeds.
#include "PersonsSheet.h"

#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EXAMPLE.xls\n", argv[0]);
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[1]);

    tavo::xls::Workbook book;
    tavo::xls::WritePersonsSheet(book, {
        {1, QStringLiteral("John Smith"), QStringLiteral("Chairman"), QStringLiteral("A-01")},
        {2, QStringLiteral("张伟"), QStringLiteral("秘书长"), QStringLiteral("A-02")},
    });

    // Written under another name and moved in whole, so a failed run leaves no half-made file.
    const QString partial = target + QStringLiteral(".part");
    QString error;
    if (!book.SaveAs(partial, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(partial), qPrintable(error));
        QFile::remove(partial);
        return 1;
    }
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        QFile::remove(partial);
        return 1;
    }
    return 0;
}
