#pragma once
// The persons sheet that import, export and example.xls share: sheet
// "Sheet1", the header row, then one person a row (id as an integer; name,
// occupation and seat as texts).
#include "XlsBook.h"

#include <QString>
#include <vector>

namespace tavo::xls {

inline const QString kPersonsSheetName = QStringLiteral("Sheet1");
inline const QString kPersonsHeader[4] = {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Occupation"),
                                          QStringLiteral("Seat number")};

struct PersonRow {
    int id = 0;
    QString name, occupation, seat;
};

// Makes `book` a one-sheet workbook holding the header and these rows. False
// when a row cannot be written whole: more rows than the sheet holds below
// the header, or a text longer than a cell holds. The book is then no sheet
// to save.
inline bool WritePersonsSheet(Workbook& book, const std::vector<PersonRow>& rows)
{
    book.Create(1);
    Sheet* sheet = book.FindSheet(kPersonsSheetName);
    if (rows.size() > size_t(Sheet::kMaxRows - 1))
        return false;
    for (int col = 0; col < 4; ++col)
        sheet->SetText(0, col, kPersonsHeader[col]);
    int row = 1;
    for (const PersonRow& p : rows) {
        if (!sheet->SetInt(row, 0, p.id) || !sheet->SetText(row, 1, p.name) || !sheet->SetText(row, 2, p.occupation) ||
            !sheet->SetText(row, 3, p.seat))
            return false;
        ++row;
    }
    return true;
}

} // namespace tavo::xls
