// Build step: writes example.xls beside the program, the persons sheet that
// the Import button's tooltip points the operator to: the header row and two
// sample persons, one with Chinese texts. Importing it as it is succeeds.
#include "XlsBook.h"

#include <QFile>
#include <cstdio>

namespace {

struct SamplePerson {
    int id;
    const char* name;
    const char* occupation;
    const char* seat;
};

const char* const kHeader[4] = {"ID", "Name", "Occupation", "Seat number"};
const SamplePerson kPersons[] = {
    {1, "John Smith", "Chairman", "A-01"},
    {2, "张伟", "秘书长", "A-02"},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EXAMPLE.xls\n", argv[0]);
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[1]);

    tavo::xls::Workbook book;
    book.Create(1);
    tavo::xls::Sheet* sheet = book.FindSheet(QStringLiteral("Sheet1"));
    if (!sheet) return 1;
    for (int col = 0; col < 4; ++col) sheet->SetText(0, col, QString::fromUtf8(kHeader[col]));
    int row = 1;
    for (const SamplePerson& p : kPersons) {
        sheet->SetInt(row, 0, p.id);
        sheet->SetText(row, 1, QString::fromUtf8(p.name));
        sheet->SetText(row, 2, QString::fromUtf8(p.occupation));
        sheet->SetText(row, 3, QString::fromUtf8(p.seat));
        ++row;
    }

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
