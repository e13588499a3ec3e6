#pragma once
// Excel 97-2003 workbooks (.xls): read with FreeXL, written with our own
// BIFF8 record writer inside an OLE2 compound file.
//
// A workbook is held in memory: Load() copies every cell of every sheet and
// closes the file at once; SaveAs() writes the whole workbook.
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tavo::xls {

// What a cell holds, as the persons sheet needs to tell it apart.
enum class CellKind {
    Empty,        // no cell, a blank cell, or a cell outside the sheet
    Text,         // a string cell, whether stored in 8-bit or 16-bit form
    WholeNumber,  // a number without a fraction
    OtherNumber,  // any other number
    Other,        // whatever else the reader reports (numbers shown as dates
                  // or times arrive as numbers)
};

class Cell {
public:
    Cell() = default;
    static Cell FromText(const QString& text);
    static Cell FromNumber(double value);
    static Cell FromOther(const QString& shown);

    CellKind Kind() const { return m_kind; }
    bool IsEmpty() const { return m_kind == CellKind::Empty; }
    bool HasText() const { return m_kind == CellKind::Text; }
    // A whole number gives its value, any other number its value truncated
    // toward zero; text, empty and other cells, and numbers outside the
    // 32-bit signed range, give 0.
    int AsInt() const;
    // The text of a text cell; an empty text for every other cell.
    QString Text() const { return m_kind == CellKind::Text ? m_text : QString(); }
    // The text of a text cell, or a number in its shortest decimal form
    // ("12", "3.5"), as a spreadsheet stores a value typed as a number;
    // an empty text for every other cell.
    QString TextOrNumber() const;
    double Number() const { return m_number; }

private:
    CellKind m_kind = CellKind::Empty;
    double m_number = 0;
    QString m_text;
};

class Sheet {
public:
    // Largest sheet of the format.
    static constexpr int kMaxRows = 65536;
    static constexpr int kMaxCols = 256;
    // Longest text a cell can hold, in the UTF-16 units that the writer counts.
    static constexpr int kMaxTextLength = 32767;

    explicit Sheet(QString name) : m_name(std::move(name)) {}

    const QString& Name() const { return m_name; }
    // Rows from the first row of the sheet down to the last row that holds a
    // cell value (0 for a sheet without values).
    int RowCount() const;
    // Columns from column A to the last column that holds a value.
    int ColCount() const;
    // Row and column counted from 0; outside the sheet reads as empty.
    Cell At(int row, int col) const;

    // Both return false (and change nothing) outside the sheet's limits.
    bool SetInt(int row, int col, int value);
    // An empty text leaves the cell empty. A text longer than kMaxTextLength is
    // refused (false, nothing changed), never cut.
    bool SetText(int row, int col, const QString& text);
    // Any cell, as a reader found it.
    bool Set(int row, int col, const Cell& cell);

    // Cells with a value, ordered by row, then column.
    const std::map<uint32_t, Cell>& Cells() const { return m_cells; }
    static uint32_t Key(int row, int col) { return (uint32_t(row) << 8) | uint32_t(col); }

private:
    QString m_name;
    std::map<uint32_t, Cell> m_cells;
};

class Workbook {
public:
    Workbook() = default;
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Replaces the contents by an empty workbook of sheets "Sheet1" .. "SheetN".
    void Create(int sheetCount);
    // Why a Load failed: the file is no workbook we can read, or the reader's
    // own scratch copy could not be written (a full temp folder).
    enum class LoadError { None, Workbook, Scratch };
    // Replaces the contents by the workbook in the file. On failure the workbook
    // is left empty, false is returned and *error and *kind (when given) say why.
    bool Load(const QString& path, QString* error = nullptr, LoadError* kind = nullptr);
    // Writes the workbook; false (and *error) when the file could not be written.
    bool SaveAs(const QString& path, QString* error = nullptr) const;

    int SheetCount() const { return int(m_sheets.size()); }
    Sheet* SheetAt(int index);
    const Sheet* SheetAt(int index) const;
    // Exact, case-sensitive name; nullptr when there is none.
    Sheet* FindSheet(const QString& name);

    // The workbook stream (BIFF8 records) that SaveAs writes into the compound file.
    QByteArray WorkbookStream() const;

private:
    std::vector<std::unique_ptr<Sheet>> m_sheets;
};

} // namespace tavo::xls
