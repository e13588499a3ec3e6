/*
 * Holds workbook cells in memory and loads them from .xls files. Each Cell records a kind plus a
 * number or a text. Each Sheet keeps only its non-empty cells, in a map keyed by row shifted left
 * 8 bits OR'd with column, so map order is row, then column. Load reads the Workbook stream and
 * has PrepareBiff8Stream check it and swap shared strings for index digits. It then writes that
 * stream to a scratch compound file, opens it with FreeXL, and copies every cell of every sheet,
 * turning the indices back into the strings read earlier.
 */
#include "XlsBook.h"

#include <freexl.h>

#include "CompoundFile.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <climits>
#include <cmath>

namespace tavo::xls {

Cell Cell::FromText(const QString& text)
{
    Cell c;
    c.m_kind = CellKind::Text;
    c.m_text = text;
    return c;
}

Cell Cell::FromNumber(double value)
{
    Cell c;
    // Truncation leaves 3.0 unchanged, so it is WholeNumber, while 3.5 becomes OtherNumber;
    // infinity and NaN fail isfinite and also become OtherNumber.
    c.m_kind = std::isfinite(value) && std::trunc(value) == value ? CellKind::WholeNumber
                                                                  : CellKind::OtherNumber;
    c.m_number = value;
    return c;
}

Cell Cell::FromOther(const QString& shown)
{
    Cell c;
    c.m_kind = CellKind::Other;
    c.m_text = shown;
    return c;
}

int Cell::AsInt() const
{
    if (m_kind != CellKind::WholeNumber && m_kind != CellKind::OtherNumber)
        return 0;
    if (!std::isfinite(m_number))
        return 0;
    const double t = std::trunc(m_number);
    // Saturating would turn a wild value into a plausible id; refuse it instead.
    if (t < double(INT_MIN) || t > double(INT_MAX))
        return 0;
    return int(t);
}

QString Cell::TextOrNumber() const
{
    if (m_kind == CellKind::Text)
        return m_text;
    if (m_kind != CellKind::WholeNumber && m_kind != CellKind::OtherNumber)
        return {};
    if (!std::isfinite(m_number))
        return {};
    if (m_number == 0)
        return QStringLiteral("0"); // also for -0
    // Up to 15 digits before the point, as a spreadsheet shows a number in a
    // general cell, plainly; beyond that the exponent form is the shorter one.
    const double a = std::fabs(m_number);
    // 123456 falls in the fixed range and prints without exponent; 1e15 and 1e-6 take the exponent
    // form. FloatingPointShortest gives the fewest digits that read back as the same double.
    const char form = a >= 1e-5 && a < 1e15 ? 'f' : 'g';
    return QString::number(m_number, form, QLocale::FloatingPointShortest);
}

int Sheet::RowCount() const
{
    // The last map key has the highest row, because the row sits above the low 8 bits. Row 2,
    // column 3 gives key 0x203, which shifted right by 8 is 2, so the count is 3.
    return m_cells.empty() ? 0 : int(m_cells.rbegin()->first >> 8) + 1;
}

int Sheet::ColCount() const
{
    // Columns sit in the low 8 bits and the map is ordered by row first, so every cell must be
    // scanned.
    int cols = 0;
    for (const auto& [key, cell] : m_cells)
        cols = std::max(cols, int(key & 0xFF) + 1);
    return cols;
}

Cell Sheet::At(int row, int col) const
{
    if (row < 0 || row >= kMaxRows || col < 0 || col >= kMaxCols)
        return {};
    auto it = m_cells.find(Key(row, col));
    return it == m_cells.end() ? Cell() : it->second;
}

bool Sheet::Set(int row, int col, const Cell& cell)
{
    // The limits also keep Key unambiguous, since a column of 256 or more would spill into the row
    // bits.
    if (row < 0 || row >= kMaxRows || col < 0 || col >= kMaxCols)
        return false;
    // Empty cells are erased, not stored, so Cells, RowCount and ColCount see only cells with
    // values.
    if (cell.IsEmpty())
        m_cells.erase(Key(row, col));
    else
        m_cells[Key(row, col)] = cell;
    return true;
}

bool Sheet::SetInt(int row, int col, int value)
{
    return Set(row, col, Cell::FromNumber(value));
}

bool Sheet::SetText(int row, int col, const QString& text)
{
    // The length is checked before Set, so a refused text leaves the old cell untouched.
    if (text.size() > kMaxTextLength)
        return false;
    return Set(row, col, text.isEmpty() ? Cell() : Cell::FromText(text));
}

void Workbook::Create(int sheetCount)
{
    // WritePersonsSheet relies on Create(1) naming its only sheet "Sheet1".
    m_sheets.clear();
    for (int i = 0; i < sheetCount; ++i)
        m_sheets.push_back(std::make_unique<Sheet>(QStringLiteral("Sheet%1").arg(i + 1)));
}

Sheet* Workbook::SheetAt(int index)
{
    return index >= 0 && index < SheetCount() ? m_sheets[size_t(index)].get() : nullptr;
}

const Sheet* Workbook::SheetAt(int index) const
{
    return index >= 0 && index < SheetCount() ? m_sheets[size_t(index)].get() : nullptr;
}

Sheet* Workbook::FindSheet(const QString& name)
{
    for (auto& s : m_sheets)
        if (s->Name() == name)
            return s.get();
    return nullptr;
}

namespace {

// Closes the reader's handle on every path out of Load.
struct FreeXlHandle {
    // Filled by freexl_open; it stays null if opening fails, so the destructor then closes
    // nothing.
    const void* h = nullptr;
    ~FreeXlHandle()
    {
        if (h)
            freexl_close(h);
    }
};

QString FreeXlError(int rc)
{
    // Both header errors give the same message; any unlisted code is shown by number.
    switch (rc) {
    case FREEXL_FILE_NOT_FOUND:
        return QStringLiteral("the file cannot be opened");
    case FREEXL_INSUFFICIENT_MEMORY:
        return QStringLiteral("not enough memory");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return QStringLiteral("the file holds no workbook");
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
        return QStringLiteral("not an Excel 97-2003 workbook");
    default:
        return QStringLiteral("damaged or unsupported workbook (code %1)").arg(rc);
    }
}

} // namespace

bool Workbook::Load(const QString& path, QString* error, LoadError* kind)
{
    m_sheets.clear();
    if (kind)
        *kind = LoadError::None;
    // Sheets already pushed by the loop are dropped here too, so a failure partway leaves the
    // workbook empty.
    auto fail = [&](const QString& why, LoadError failure = LoadError::Workbook) {
        m_sheets.clear();
        if (error)
            *error = why;
        if (kind)
            *kind = failure;
        return false;
    };

    // FreeXL trusts the lengths a file states. It only ever sees a stream that
    // passed our check, in a compound file that we wrote ourselves.
    QByteArray stream;
    QString why;
    if (!ReadWorkbookStream(path, &stream, &why))
        return fail(why);
    QByteArray forReader;
    std::vector<QString> strings;
    why = PrepareBiff8Stream(stream, &forReader, &strings);
    if (!why.isEmpty())
        return fail(QStringLiteral("damaged or unsupported workbook: ") + why);
    stream.clear();
    // x is declared after scratch and destroyed first, so FreeXL closes the file before the
    // temporary directory and its copy are removed.
    QTemporaryDir scratch;
    const QString clean = scratch.filePath(QStringLiteral("book.xls"));
    // A scratch failure is reported as LoadError::Scratch, so callers can tell a full temp folder
    // from a bad workbook.
    if (!scratch.isValid() || !WriteCompoundFile(clean, forReader, &why))
        return fail(QStringLiteral("no room for a scratch copy: ") + why, LoadError::Scratch);
    forReader.clear();

    FreeXlHandle x;
    // FreeXL takes a C string path, so the name is encoded in the local 8-bit file-name encoding.
    const QByteArray native = QFile::encodeName(clean);
    int rc = freexl_open(native.constData(), &x.h);
    if (rc != FREEXL_OK)
        return fail(FreeXlError(rc));
    // FreeXL gives up on some damaged string tables without saying so.
    if (!x.h)
        return fail(QStringLiteral("damaged workbook"));

    // (A password-protected workbook was refused by the stream check.)
    unsigned int sheetCount = 0;
    rc = freexl_get_info(x.h, FREEXL_BIFF_SHEET_COUNT, &sheetCount);
    if (rc != FREEXL_OK)
        return fail(FreeXlError(rc));

    // FreeXL indexes sheets by unsigned short, so sheets past index 0xFFFF are not read.
    for (unsigned int i = 0; i < sheetCount && i <= 0xFFFF; ++i) {
        const char* name = nullptr;
        rc = freexl_get_worksheet_name(x.h, (unsigned short)i, &name);
        if (rc != FREEXL_OK)
            return fail(FreeXlError(rc));
        auto sheet = std::make_unique<Sheet>(QString::fromUtf8(name ? name : ""));
        rc = freexl_select_active_worksheet(x.h, (unsigned short)i);
        if (rc != FREEXL_OK)
            return fail(FreeXlError(rc));
        unsigned int rows = 0;
        unsigned short cols = 0;
        rc = freexl_worksheet_dimensions(x.h, &rows, &cols);
        if (rc != FREEXL_OK)
            return fail(FreeXlError(rc));
        // Dimensions are clamped to the sheet limits, so every later Set stays in range and cells
        // beyond them are dropped.
        rows = std::min<unsigned int>(rows, Sheet::kMaxRows);
        cols = std::min<unsigned short>(cols, Sheet::kMaxCols);
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                // A cell that FreeXL cannot read is left empty rather than failing the whole load.
                if (freexl_get_cell_value(x.h, r, c, &v) != FREEXL_OK)
                    continue;
                Cell cell;
                switch (v.type) {
                case FREEXL_CELL_INT:
                    cell = Cell::FromNumber(v.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    cell = Cell::FromNumber(v.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                    cell = Cell::FromText(QString::fromUtf8(v.value.text_value ? v.value.text_value : ""));
                    break;
                case FREEXL_CELL_SST_TEXT: {
                    // The shared string's index, standing in for its text.
                    bool ok = false;
                    // The digits must parse and index into strings: a "7" with only five strings
                    // fails the load.
                    const uint index = QByteArray(v.value.text_value ? v.value.text_value : "").toUInt(&ok);
                    if (!ok || index >= strings.size())
                        return fail(QStringLiteral("damaged workbook"));
                    cell = Cell::FromText(strings[index]);
                    break;
                }
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    // Dates and times keep the text form that FreeXL reports.
                    cell = Cell::FromOther(QString::fromUtf8(v.value.text_value ? v.value.text_value : ""));
                    break;
                // Any other type leaves cell empty, and Set then erases nothing.
                default:
                    break;
                }
                sheet->Set(int(r), int(c), cell);
            }
        }
        m_sheets.push_back(std::move(sheet));
    }
    if (error)
        error->clear();
    return true;
}

} // namespace tavo::xls
