// Build step: writes example.xls beside the program, the persons sheet that
// the Import button's tooltip points the operator to: the header row and two
// sample persons, one with Chinese texts. Importing it as it is succeeds.
#include "PersonsSheet.h"
#include "ProgramDir.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EXAMPLE.xls\n", argv[0]);
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[1]);

    tavo::xls::Workbook book;
    if (!tavo::xls::WritePersonsSheet(book, {
            {1, QStringLiteral("John Smith"), QStringLiteral("Chairman"), QStringLiteral("A-01")},
            {2, QStringLiteral("张伟"), QStringLiteral("秘书长"), QStringLiteral("A-02")},
        })) {
        std::fprintf(stderr, "the sample persons do not fit a sheet\n");
        return 1;
    }

    // Written beside the target and moved in whole, so a failed run leaves no half-made file.
    QString error;
    if (!tavo::ReplaceFile(target, [&](const QString& fresh) { return book.SaveAs(fresh, &error); })) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], qPrintable(error));
        return 1;
    }
    return 0;
}
