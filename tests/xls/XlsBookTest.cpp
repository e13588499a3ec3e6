/*
 * Tests the spreadsheet layer that reads and writes legacy .xls files. Workbook and Sheet hold the
 * cells, WorkbookStream builds the BIFF8 record stream, and SaveAs wraps that stream in a compound
 * file. Load and CheckBiff8Stream read or vet such streams. Round trips check kinds, values and
 * limits; record streams built by hand with Rec16 and Le probe how length fields are checked.
 * Where the xlrd, xlwt or ssconvert helpers behind the oracle namespace are installed, files pass
 * in both directions between them and this code. Records splits a stream back into records so that
 * record order and offsets can be inspected.
 */
#include "CompoundFile.h"
#include "PersonsSheet.h"
#include "XlsBook.h"
#include "XlsOracle.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <climits>
#include <functional>
#include <cmath>

using namespace tavo::xls;
namespace oracle = tavo::testxls;

namespace {

// One record as Records splits it: its type, the stream offset where its four-byte header starts,
// and its body without that header.
struct Rec {
    uint16_t type;
    int pos;  // stream offset of the record header
    QByteArray body;
};

// Reads a little-endian 16-bit value at byte offset at; the bytes 0x34 0x12 give 0x1234. The
// caller must keep at + 1 inside b.
uint16_t U16(const QByteArray& b, int at)
{
    return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}

// Joins two little-endian 16-bit halves into one 32-bit value, low half first.
uint32_t U32(const QByteArray& b, int at)
{
    return uint32_t(U16(b, at)) | (uint32_t(U16(b, at + 2)) << 16);
}

// Each header is a 16-bit type and a 16-bit body length, so a record at 0 with length 10 puts the
// next one at 14. A header that claims more bytes than remain gets a short body and pushes pos
// past the end, which the check below reports.
std::vector<Rec> Records(const QByteArray& s)
{
    std::vector<Rec> out;
    int pos = 0;
    while (pos + 4 <= s.size()) {
        const uint16_t type = U16(s, pos), len = U16(s, pos + 2);
        out.push_back({type, pos, s.mid(pos + 4, len)});
        pos += 4 + len;
    }
    EXPECT_EQ(pos, s.size()) << "records do not fill the stream";
    return out;
}

// Gives each test a fresh temp folder; Path names a file inside it.
class XlsBookTest : public ::testing::Test {
protected:
    QString Path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    QTemporaryDir m_dir;
};

// Every number writer path: RK range edges, beyond RK, and the int extremes.
const int kInts[] = {0, 1, -5, 4095, (1 << 29) - 1, -(1 << 29), 1 << 29, -(1 << 29) - 1, INT_MAX, INT_MIN};

// Texts for the string writer: plain ASCII, CJK, mixed punctuation, a character outside the BMP
// that needs a surrogate pair, and spaces at both ends that must come back unchanged.
const QString kTexts[] = {
    QStringLiteral("ID"),
    QStringLiteral("Seat number"),
    QStringLiteral("张三"),
    QStringLiteral("総務部長　会議室"),
    QStringLiteral("Ünïcødé, “quotes”，full-width"),
    QString::fromUtf8("\xF0\x9F\x98\x80 outside the BMP"),
    QStringLiteral(" padded "),
};

// Ten numbers go down column 0 and seven texts down column 1, so row ends at 17. The last-column
// text at row + 3 makes RowCount row + 4, which is 21.
TEST_F(XlsBookTest, RoundTripKeepsKindsValuesAndLayout)
{
    Workbook out;
    out.Create(2);
    Sheet* s = out.FindSheet(QStringLiteral("Sheet1"));
    ASSERT_NE(s, nullptr);
    int row = 0;
    for (int v : kInts)
        ASSERT_TRUE(s->SetInt(row++, 0, v));
    for (const QString& t : kTexts)
        ASSERT_TRUE(s->SetText(row++, 1, t));
    // A text set and then cleared in the same cell must leave nothing behind, as the read at row
    // 17 confirms.
    s->SetText(row, 2, QStringLiteral("gone"));
    s->SetText(row, 2, QString()); // an empty text leaves the cell empty
    // Column 255 is the last one a sheet holds.
    s->SetText(row + 3, 255, QStringLiteral("last column"));
    out.FindSheet(QStringLiteral("Sheet2"))->SetText(0, 0, QStringLiteral("other"));
    ASSERT_TRUE(out.SaveAs(Path("rt.xls")));

    Workbook in;
    QString error;
    ASSERT_TRUE(in.Load(Path("rt.xls"), &error)) << error.toStdString();
    ASSERT_EQ(in.SheetCount(), 2);
    EXPECT_EQ(in.FindSheet(QStringLiteral("sheet1")), nullptr) << "names are case-sensitive";
    const Sheet* r = in.FindSheet(QStringLiteral("Sheet1"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->RowCount(), row + 4);
    row = 0;
    for (int v : kInts) {
        const Cell c = r->At(row++, 0);
        // Every int, including those outside the RK range, must come back as a whole number with
        // no text.
        EXPECT_EQ(c.Kind(), CellKind::WholeNumber) << v;
        EXPECT_EQ(c.AsInt(), v);
        EXPECT_FALSE(c.HasText());
    }
    for (const QString& t : kTexts) {
        const Cell c = r->At(row++, 1);
        EXPECT_EQ(c.Kind(), CellKind::Text);
        EXPECT_EQ(c.Text(), t);
        // A text cell never converts to a number.
        EXPECT_EQ(c.AsInt(), 0);
    }
    EXPECT_TRUE(r->At(row, 2).IsEmpty());
    EXPECT_EQ(r->At(row + 3, 255).Text(), QStringLiteral("last column"));
    // Reads outside the sheet return an empty cell instead of failing: a negative row, a row past
    // the sheet, and a column past 255.
    EXPECT_TRUE(r->At(-1, 0).IsEmpty());
    EXPECT_TRUE(r->At(70000, 0).IsEmpty());
    EXPECT_TRUE(r->At(0, 300).IsEmpty());
    EXPECT_EQ(in.FindSheet(QStringLiteral("Sheet2"))->At(0, 0).Text(), QStringLiteral("other"));
}

// AsInt truncates toward zero, so 3.9 gives 3 and -3.9 gives -3. A value with a fraction is
// OtherNumber, and 2147483647.5 still truncates into range as INT_MAX. A whole value outside the
// int range stays WholeNumber but converts to 0. NaN is OtherNumber with 0, and the text, other
// and empty cells all give 0.
TEST(XlsCellTest, IntegerConversion)
{
    struct Case {
        Cell cell;
        CellKind kind;
        int value;
    } cases[] = {
        {Cell::FromNumber(3.9), CellKind::OtherNumber, 3},
        {Cell::FromNumber(-3.9), CellKind::OtherNumber, -3},
        {Cell::FromNumber(0.5), CellKind::OtherNumber, 0},
        {Cell::FromNumber(-5), CellKind::WholeNumber, -5},
        {Cell::FromNumber(12.0), CellKind::WholeNumber, 12},
        {Cell::FromNumber(2147483647.5), CellKind::OtherNumber, INT_MAX},
        {Cell::FromNumber(2147483648.0), CellKind::WholeNumber, 0},
        {Cell::FromNumber(-2147483649.0), CellKind::WholeNumber, 0},
        {Cell::FromNumber(1e300), CellKind::WholeNumber, 0},
        {Cell::FromNumber(NAN), CellKind::OtherNumber, 0},
        {Cell::FromText(QStringLiteral("12")), CellKind::Text, 0},
        {Cell::FromOther(QStringLiteral("2024-01-02")), CellKind::Other, 0},
        {Cell(), CellKind::Empty, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cell.Kind(), c.kind) << c.cell.Number();
        EXPECT_EQ(c.cell.AsInt(), c.value) << c.cell.Number();
        // Only a text cell carries text; Text() is empty for every other kind.
        EXPECT_EQ(c.cell.Text().isEmpty(), c.kind != CellKind::Text);
    }
}

// Whole numbers print without a decimal point: 12 gives "12", -0.0 gives "0", and 13800138000
// keeps all its digits. 1e20 and 1.5e-7 switch to exponent form. NaN, other and empty cells give
// an empty text, and a text cell gives its own text.
TEST(XlsCellTest, TextOrNumber)
{
    const struct {
        Cell cell;
        const char* text;
    } cases[] = {
        {Cell::FromText(QStringLiteral("A-12")), "A-12"},
        {Cell::FromNumber(12), "12"},
        {Cell::FromNumber(3.5), "3.5"},
        {Cell::FromNumber(-0.0), "0"},
        {Cell::FromNumber(0.1), "0.1"},
        {Cell::FromNumber(-7), "-7"},
        {Cell::FromNumber(13800138000.0), "13800138000"},
        {Cell::FromNumber(1e20), "1e+20"},
        {Cell::FromNumber(1.5e-7), "1.5e-07"},
        {Cell::FromNumber(NAN), ""},
        {Cell::FromOther(QStringLiteral("#N/A")), ""},
        {Cell(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.cell.TextOrNumber(), QString::fromUtf8(c.text)) << c.text;
}

// Both limits exclude the bound itself, so row kMaxRows and column kMaxCols are refused, as is a
// negative row. A refused write adds no row.
TEST(XlsSheetTest, LimitsRefuseWhatDoesNotFit)
{
    Sheet s(QStringLiteral("Sheet1"));
    EXPECT_FALSE(s.SetInt(Sheet::kMaxRows, 0, 1));
    EXPECT_FALSE(s.SetInt(0, Sheet::kMaxCols, 1));
    EXPECT_FALSE(s.SetText(-1, 0, QStringLiteral("x")));
    EXPECT_EQ(s.RowCount(), 0);
    // The length limit counts UTF-16 units: a surrogate pair that ends at the
    // limit fits; one unit more is refused, never cut, and the cell keeps what it had.
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    // kMaxTextLength - 2 letters plus the two-unit pair make exactly kMaxTextLength UTF-16 units.
    const QString longest = QString(Sheet::kMaxTextLength - 2, QLatin1Char('a')) + pair;
    ASSERT_TRUE(s.SetText(Sheet::kMaxRows - 1, 0, longest));
    EXPECT_EQ(s.At(Sheet::kMaxRows - 1, 0).Text(), longest);
    // Writing into the last allowed row brings RowCount to kMaxRows.
    EXPECT_EQ(s.RowCount(), Sheet::kMaxRows);
    EXPECT_FALSE(s.SetText(Sheet::kMaxRows - 1, 0, QLatin1Char('a') + longest));
    EXPECT_EQ(s.At(Sheet::kMaxRows - 1, 0).Text(), longest);
    // 16,384 characters outside the basic plane are 32,768 units.
    EXPECT_FALSE(s.SetText(0, 0, pair.repeated(16384)));
    // The refused text leaves the cell empty instead of holding a cut prefix.
    EXPECT_TRUE(s.At(0, 0).IsEmpty());
}

// A persons sheet holds every person whole, or is refused: none is dropped or cut.
TEST(XlsPersonsSheetTest, WrittenWholeOrRefused)
{
    // longest is exactly kMaxTextLength units of one BMP character, and tooLong is one unit more.
    const QString longest(Sheet::kMaxTextLength, QChar(0x4E2D));
    const QString tooLong = longest + QLatin1Char('x');
    const QString wide = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(16384); // 32,768 units
    const PersonRow plain{7, QStringLiteral("Ann"), QStringLiteral("Chair"), QStringLiteral("A1")};
    struct Case {
        const char* what;
        int persons; // the last one is `last`, the others plain
        PersonRow last;
        bool fits;
    } cases[] = {
        {"as many persons as rows below the header", Sheet::kMaxRows - 1, plain, true},
        {"one person more", Sheet::kMaxRows, plain, false},
        {"a name as long as a cell holds", 2, {8, longest, QStringLiteral("o"), QString()}, true},
        {"a name one unit longer", 2, {8, tooLong, QStringLiteral("o"), QString()}, false},
        {"an occupation one unit longer", 2, {8, QStringLiteral("n"), tooLong, QString()}, false},
        {"a seat one unit longer", 2, {8, QStringLiteral("n"), QStringLiteral("o"), tooLong}, false},
        {"a name of 16,384 characters in surrogate pairs", 2, {8, wide, QStringLiteral("o"), QString()}, false},
    };
    for (const Case& c : cases) {
        // Builds persons - 1 plain rows and then the case's own row, so the row under test is
        // always the last one written.
        std::vector<PersonRow> rows(size_t(c.persons - 1), plain);
        rows.push_back(c.last);
        Workbook book;
        EXPECT_EQ(WritePersonsSheet(book, rows), c.fits) << c.what;
        // A refused sheet is not inspected any further.
        if (!c.fits)
            continue;
        const Sheet* sheet = book.FindSheet(kPersonsSheetName);
        ASSERT_NE(sheet, nullptr) << c.what;
        // Row 0 is the header, so c.persons persons give c.persons + 1 rows, and the last person
        // sits at row c.persons.
        EXPECT_EQ(sheet->RowCount(), c.persons + 1) << c.what;
        EXPECT_EQ(sheet->At(c.persons, 0).AsInt(), c.last.id) << c.what;
        EXPECT_TRUE(sheet->At(c.persons, 1).Text() == c.last.name) << c.what;
        EXPECT_TRUE(sheet->At(c.persons, 2).Text() == c.last.occupation) << c.what;
        EXPECT_TRUE(sheet->At(c.persons, 3).Text() == c.last.seat) << c.what;
    }
}

// The globals carry the records in the order readers expect, and EXTSST points
// at the first string of each bucket, also across CONTINUE records.
TEST_F(XlsBookTest, WorkbookStreamStructure)
{
    Workbook book;
    book.Create(1);
    Sheet* s = book.SheetAt(0);
    std::vector<QString> texts;
    // Lengths that land string headers and characters on many record boundaries.
    QRandomGenerator rng(7);
    // The fixed seed gives the same lengths on every run. Each text is 行, the row number and a
    // dash, followed by 0 to 39 copies of a CJK character. Rows 0, 997, 1994 and 2991 get 8,150
    // extra letters; in 16-bit form these take 16,300 bytes and must spread over CONTINUE records.
    for (int r = 0; r < 3000; ++r) {
        QString t = QStringLiteral("行%1-").arg(r);
        t += QString(int(rng.bounded(40)), QChar(0x4E00 + r % 500));
        if (r % 997 == 0)
            t += QString(8150, QLatin1Char('x')); // longer than a whole record
        texts.push_back(t);
        s->SetText(r, 1, t);
        s->SetInt(r, 0, r + 1);
    }
    // Builds the record stream directly, without a file, so its offsets can be checked.
    const QByteArray stream = book.WorkbookStream();
    const std::vector<Rec> recs = Records(stream);
    std::vector<uint16_t> globals;
    // Collects the record types of the globals up to their EOF (0x000A). CONTINUE records are left
    // out, so the list does not depend on how many the strings need.
    for (const Rec& r : recs) {
        // No record body may exceed 8,224 bytes, the limit that forces a long string table into
        // CONTINUE records.
        EXPECT_LE(r.body.size(), 8224);
        if (r.type != 0x003C) // CONTINUE
            globals.push_back(r.type);
        if (r.type == 0x000A)
            break;
    }
    // The expected order of the globals: BOF 0x0809 first, BOUNDSHEET 0x0085 and the SST 0x00FC
    // before EXTSST 0x00FF, and EOF last.
    const std::vector<uint16_t> want = {0x0809, 0x0042, 0x003D, 0x0031, 0x0031, 0x0031, 0x0031, 0x0031,
                                        0x00E0, 0x00E0, 0x00E0, 0x00E0, 0x00E0, 0x00E0, 0x00E0, 0x00E0,
                                        0x00E0, 0x00E0, 0x00E0, 0x00E0, 0x00E0, 0x00E0, 0x00E0, 0x00E0,
                                        0x0293, 0x0085, 0x00FC, 0x00FF, 0x000A};
    EXPECT_EQ(globals, want);

    // Header starts of the SST and its CONTINUE records; each bucket's position minus its
    // in-record offset must land on one of them.
    int continues = 0;
    std::vector<int> recordStarts;
    for (const Rec& r : recs) {
        if (r.type == 0x003C)
            ++continues;
        if (r.type == 0x00FC || r.type == 0x003C)
            recordStarts.push_back(r.pos);
    }
    // More than five CONTINUE records shows that the strings really crossed record boundaries.
    EXPECT_GT(continues, 5);

    const auto ext = std::find_if(recs.begin(), recs.end(), [](const Rec& r) { return r.type == 0x00FF; });
    ASSERT_NE(ext, recs.end());
    // EXTSST starts with the number of strings per bucket, followed by one eight-byte entry per
    // bucket: a 32-bit stream position and a 16-bit offset inside its record. For example, 3,000
    // texts at 24 per bucket make 125 buckets, within the 128 allowed below.
    const int perBucket = U16(ext->body, 0);
    const int buckets = (ext->body.size() - 2) / 8;
    EXPECT_EQ(buckets, (int(texts.size()) + perBucket - 1) / perBucket);
    EXPECT_LE(buckets, 128);
    for (int b = 0; b < buckets; ++b) {
        const uint32_t pos = U32(ext->body, 2 + 8 * b);
        const uint16_t inRecord = U16(ext->body, 6 + 8 * b);
        // pos - inRecord must be the header start of the record that holds the string.
        EXPECT_NE(std::find(recordStarts.begin(), recordStarts.end(), int(pos - inRecord)), recordStarts.end());
        const QString& t = texts[size_t(b * perBucket)];
        // At pos sits the header of the bucket's first string: its length in characters, a flags
        // byte of 0x01 for 16-bit characters, and then its first character.
        EXPECT_EQ(U16(stream, int(pos)), uint16_t(t.size())) << "bucket " << b;
        EXPECT_EQ(uint8_t(stream[int(pos) + 2]), 0x01);
        EXPECT_EQ(U16(stream, int(pos) + 3), t.at(0).unicode());
    }

    // BOUNDSHEET points at the sheet's BOF.
    const auto bs = std::find_if(recs.begin(), recs.end(), [](const Rec& r) { return r.type == 0x0085; });
    // The first four bytes of BOUNDSHEET give the stream offset of its sheet's BOF.
    const uint32_t bof = U32(bs->body, 0);
    EXPECT_EQ(U16(stream, int(bof)), 0x0809);
    // Six bytes in, past the header and the version, the BOF must carry 0x0010, the same kind the
    // hand-built sheet BOFs in this file use.
    EXPECT_EQ(U16(stream, int(bof) + 6), 0x0010);

    const QString path = m_dir.filePath(QStringLiteral("big.xls"));
    // Saving and loading again must give back every text and number, row by row.
    ASSERT_TRUE(book.SaveAs(path));
    Workbook in;
    QString error;
    ASSERT_TRUE(in.Load(path, &error)) << error.toStdString();
    const Sheet* r = in.FindSheet(QStringLiteral("Sheet1"));
    ASSERT_EQ(r->RowCount(), int(texts.size()));
    for (int i = 0; i < int(texts.size()); ++i) {
        ASSERT_EQ(r->At(i, 1).Text(), texts[size_t(i)]) << "row " << i;
        ASSERT_EQ(r->At(i, 0).AsInt(), i + 1);
    }

    // When xlrd is installed it must read the same texts; each row is an array of cells, and each
    // cell is a [type, value] pair.
    if (oracle::HaveXlrd()) {
        const QJsonArray sheets = oracle::ReadWithXlrd(path, &error);
        ASSERT_EQ(sheets.size(), 1) << error.toStdString();
        const QJsonArray rows = sheets[0].toObject()[QStringLiteral("rows")].toArray();
        ASSERT_EQ(rows.size(), int(texts.size()));
        for (int i = 0; i < int(texts.size()); ++i)
            ASSERT_EQ(rows[i].toArray()[1].toArray()[1].toString(), texts[size_t(i)]) << "row " << i;
    }
}

// Files written by us read back with independent readers.
TEST_F(XlsBookTest, OthersReadOurFiles)
{
    // One header row and two data rows mixing ASCII, CJK and a large negative number; row 2 leaves
    // the seat column empty.
    Workbook book;
    book.Create(1);
    Sheet* s = book.SheetAt(0);
    const QString header[] = {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Occupation"),
                              QStringLiteral("Seat number")};
    for (int c = 0; c < 4; ++c)
        s->SetText(0, c, header[c]);
    s->SetInt(1, 0, 7);
    s->SetText(1, 1, QStringLiteral("张三"));
    s->SetText(1, 2, QStringLiteral("Engineer"));
    s->SetText(1, 3, QStringLiteral("A-12"));
    s->SetInt(2, 0, -1000000000);
    s->SetText(2, 1, QStringLiteral("Bob"));
    s->SetText(2, 2, QStringLiteral("経理"));
    const QString path = Path("ours.xls");
    ASSERT_TRUE(book.SaveAs(path));

    // The test is skipped only when neither reader is installed; every reader that is present gets
    // checked.
    if (!oracle::HaveXlrd() && !oracle::HaveSsconvert())
        GTEST_SKIP() << "no independent reader installed";
    QString error;
    if (oracle::HaveXlrd()) {
        const QJsonArray sheets = oracle::ReadWithXlrd(path, &error);
        ASSERT_EQ(sheets.size(), 1) << error.toStdString();
        const QJsonObject sh = sheets[0].toObject();
        EXPECT_EQ(sh[QStringLiteral("name")].toString(), QStringLiteral("Sheet1"));
        EXPECT_EQ(sh[QStringLiteral("nrows")].toInt(), 3);
        const QJsonArray rows = sh[QStringLiteral("rows")].toArray();
        auto cell = [&](int r, int c) { return rows[r].toArray()[c].toArray(); };
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cell(0, c)[1].toString(), header[c]);
        EXPECT_EQ(cell(1, 0)[0].toInt(), 2); // number
        EXPECT_EQ(cell(1, 0)[1].toDouble(), 7.0);
        EXPECT_EQ(cell(1, 1)[1].toString(), QStringLiteral("张三"));
        // -1,000,000,000 lies outside the RK integer range, so this read covers the number path
        // beyond RK.
        EXPECT_EQ(cell(2, 0)[1].toDouble(), -1000000000.0);
        EXPECT_EQ(cell(2, 2)[1].toString(), QStringLiteral("経理"));
        EXPECT_EQ(cell(2, 3)[0].toInt(), 0); // empty
    }
    if (oracle::HaveSsconvert()) {
        const QByteArray csv = oracle::ReadWithSsconvert(path, &error);
        // The expected CSV quotes only the field that contains a space, and row 2 ends with an
        // empty seat after its last comma.
        EXPECT_EQ(csv.toStdString(),
                  "ID,Name,Occupation,\"Seat number\"\n7,张三,Engineer,A-12\n-1000000000,Bob,経理,\n")
            << error.toStdString();
    }
}

TEST_F(XlsBookTest, ReadsSheetsWrittenByXlwt)
{
    if (!oracle::HaveXlwt())
        GTEST_SKIP() << "xlwt is not installed";
    // Each cell goes to the xlwt helper as [row, column, value].
    auto cell = [](int r, int c, const QJsonValue& v) { return QJsonArray{r, c, v}; };
    QJsonArray cells{
        cell(0, 0, QStringLiteral("ID")),       // xlwt stores plain ASCII in 8-bit form
        cell(0, 1, QStringLiteral("名字")),     // and the rest in 16-bit form
        cell(1, 0, 42),                         // RK integer
        cell(1, 1, 3.9),                        // RK with a fraction
        cell(1, 2, 123456789012.0),             // NUMBER record
        cell(1, 3, QJsonObject{{QStringLiteral("date"), QJsonArray{2024, 3, 5}}}),
        cell(3, 0, -5),
        cell(3, 1, 0.5),
    };
    // A sheet named Other comes first, so Sheet1 must be found by name, not by position.
    QJsonObject spec{{QStringLiteral("sheets"),
                      QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Other")},
                                             {QStringLiteral("cells"), QJsonArray{cell(0, 0, 1)}}},
                                 QJsonObject{{QStringLiteral("name"), QStringLiteral("Sheet1")},
                                             {QStringLiteral("cells"), cells}}}}};
    const QString path = Path("xlwt.xls");
    QString error;
    ASSERT_TRUE(oracle::WriteWithXlwt(spec, path, &error)) << error.toStdString();

    Workbook book;
    ASSERT_TRUE(book.Load(path, &error)) << error.toStdString();
    ASSERT_EQ(book.SheetCount(), 2);
    const Sheet* s = book.FindSheet(QStringLiteral("Sheet1"));
    ASSERT_NE(s, nullptr);
    // Row 3 is the last filled row, so RowCount is 4; row 2 has no cells at all.
    EXPECT_EQ(s->RowCount(), 4);
    EXPECT_EQ(s->At(0, 0).Kind(), CellKind::Text);
    EXPECT_EQ(s->At(0, 0).Text(), QStringLiteral("ID"));
    EXPECT_EQ(s->At(0, 1).Text(), QStringLiteral("名字"));
    EXPECT_EQ(s->At(1, 0).Kind(), CellKind::WholeNumber);
    EXPECT_EQ(s->At(1, 0).AsInt(), 42);
    EXPECT_EQ(s->At(1, 1).Kind(), CellKind::OtherNumber);
    EXPECT_EQ(s->At(1, 1).AsInt(), 3);
    // 123456789012.0 is whole, so its kind is WholeNumber, but it lies beyond the int range and
    // converts to 0.
    EXPECT_EQ(s->At(1, 2).Kind(), CellKind::WholeNumber);
    EXPECT_EQ(s->At(1, 2).AsInt(), 0) << "beyond 32 bits";
    // A date is the number behind it, the day count of the 1900 system.
    EXPECT_EQ(s->At(1, 3).Kind(), CellKind::WholeNumber);
    EXPECT_EQ(s->At(1, 3).AsInt(), 45356);
    EXPECT_FALSE(s->At(1, 3).HasText());
    EXPECT_TRUE(s->At(2, 0).IsEmpty());
    EXPECT_EQ(s->At(3, 0).AsInt(), -5);
    // 0.5 truncates to 0.
    EXPECT_EQ(s->At(3, 1).AsInt(), 0);
}

TEST_F(XlsBookTest, ReadsSheetsWrittenBySsconvert)
{
    if (!oracle::HaveSsconvert())
        GTEST_SKIP() << "ssconvert is not installed";
    // A header and 300 CSV rows; odd rows carry a seat equal to the row number and even rows an
    // empty seat.
    QByteArray csv = "ID,Name,Occupation,Seat number\n";
    for (int i = 1; i <= 300; ++i)
        csv += QStringLiteral("%1,名字%1,Occupation %1,%2\n").arg(i).arg(i % 2 ? QString::number(i) : QString()).toUtf8();
    const QString path = Path("gnumeric.xls");
    QString error;
    ASSERT_TRUE(oracle::WriteWithSsconvert(csv, QStringLiteral("Sheet1"), path, &error)) << error.toStdString();

    Workbook book;
    ASSERT_TRUE(book.Load(path, &error)) << error.toStdString();
    const Sheet* s = book.FindSheet(QStringLiteral("Sheet1"));
    ASSERT_NE(s, nullptr);
    // The header plus 300 rows gives 301.
    ASSERT_EQ(s->RowCount(), 301);
    EXPECT_EQ(s->At(0, 3).Text(), QStringLiteral("Seat number"));
    for (int i = 1; i <= 300; ++i) {
        ASSERT_EQ(s->At(i, 0).Kind(), CellKind::WholeNumber);
        ASSERT_EQ(s->At(i, 0).AsInt(), i);
        ASSERT_EQ(s->At(i, 1).Text(), QStringLiteral("名字%1").arg(i));
        // gnumeric reads "3" as a number, and an empty field as no cell
        ASSERT_EQ(s->At(i, 3).Kind(), i % 2 ? CellKind::WholeNumber : CellKind::Empty);
    }
}

// Broken input is refused with a reason, never a crash, and leaves no sheets.
TEST_F(XlsBookTest, RefusesBrokenFiles)
{
    // A valid 200-row file whose bytes serve as the base for the damaged inputs.
    Workbook good;
    good.Create(1);
    for (int r = 0; r < 200; ++r) {
        good.SheetAt(0)->SetInt(r, 0, r);
        good.SheetAt(0)->SetText(r, 1, QStringLiteral("名字%1").arg(r));
    }
    ASSERT_TRUE(good.SaveAs(Path("good.xls")));
    QFile f(Path("good.xls"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();

    // Seeded so the random bytes are the same on every run.
    QRandomGenerator rng(11);
    QByteArray random(20000, 0);
    for (auto& b : random)
        b = char(rng.bounded(256));
    // Inverts every 97th byte from offset 512 on, leaving the first 512 bytes, the compound file
    // header, intact so the damage lands in the data.
    QByteArray flipped = bytes;
    for (int i = 512; i < flipped.size(); i += 97)
        flipped[i] = char(~flipped[i]);

    struct Case {
        const char* what;
        QByteArray content;
        bool write;
    } cases[] = {
        {"missing file", {}, false},
        {"empty file", {}, true},
        {"text file", "ID,Name,Occupation,Seat number\n1,a,b,c\n", true},
        {"random bytes", random, true},
        {"compound header only", bytes.left(512), true},
        {"truncated to half", bytes.left(bytes.size() / 2), true},
        {"truncated by one sector", bytes.left(bytes.size() - 512), true},
        {"random after a valid header", bytes.left(512) + random, true},
    };
    // Each case rewrites broken.xls, or leaves it absent for the missing-file case. Load must then
    // fail with a non-empty reason and no sheets.
    for (const Case& c : cases) {
        const QString path = Path("broken.xls");
        QFile::remove(path);
        if (c.write) {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.content);
        }
        Workbook book;
        QString error;
        EXPECT_FALSE(book.Load(path, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(book.SheetCount(), 0) << c.what;
    }
    // Damage inside the data may or may not be noticed, but must not crash.
    for (int cut = 0; cut < bytes.size(); cut += 61) {
        // Every prefix is loaded in steps of 61 bytes; only the absence of a crash is required, so
        // the result is ignored.
        QFile out(Path("cut.xls"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(cut));
        out.close();
        Workbook book;
        book.Load(Path("cut.xls"));
    }
    {
        QFile out(Path("flipped.xls"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(flipped);
    }
    // The flipped file also only has to load or fail without crashing.
    Workbook book;
    book.Load(Path("flipped.xls"));
}

// Builds one record: a little-endian 16-bit type and body length, then the body. Rec16(0x000A, {})
// is the four bytes 0A 00 00 00.
QByteArray Rec16(uint16_t type, const QByteArray& body)
{
    QByteArray r;
    r.append(char(type & 0xFF)).append(char(type >> 8));
    r.append(char(body.size() & 0xFF)).append(char(body.size() >> 8));
    return r + body;
}

// Writes each word as width little-endian bytes and drops any higher bytes; Le({0x0600, 0x0005},
// 2) gives 00 06 05 00.
QByteArray Le(std::initializer_list<uint32_t> words, int width)
{
    QByteArray b;
    for (uint32_t w : words)
        for (int i = 0; i < width; ++i)
            b.append(char((w >> (8 * i)) & 0xFF));
    return b;
}

// Streams that would lead FreeXL to read past a record are refused before it
// sees them, and Load says so without touching anything else.
TEST_F(XlsBookTest, RefusesStreamsThatMisstateLengths)
{
    // The globals BOF carries version 0x0600 and kind 0x0005, and the sheet BOF below carries kind
    // 0x0010. Both bodies are 16 bytes, so each record is 20 bytes long.
    const QByteArray bof = Rec16(0x0809, Le({0x0600, 0x0005}, 2) + QByteArray(12, 0));
    const QByteArray eof = Rec16(0x000A, {});
    const QByteArray sheetBof = Rec16(0x0809, Le({0x0600, 0x0010}, 2) + QByteArray(12, 0));
    // An SST whose two 32-bit counts both equal unique, followed by the given string bytes.
    auto sst = [](uint32_t unique, const QByteArray& strings) {
        return Rec16(0x00FC, Le({unique, unique}, 4) + strings);
    };
    // A string header: a 16-bit character count and a flags byte, which defaults to 0x01 for
    // 16-bit characters.
    auto wide = [](int chars, uint8_t flags = 0x01) {
        return Le({uint32_t(chars)}, 2) + QByteArray(1, char(flags));
    };
    // A CONTINUE that resumes a string in 16-bit form with 8,000 bytes, room for 4,000 characters.
    const QByteArray cont = Rec16(0x003C, QByteArray(1, 0x01) + QByteArray(8000, 'a'));
    // A BOUNDSHEET at offset at for a sheet named S, its name length being the third byte after
    // the offset. The record is 13 bytes whatever at is.
    auto boundSheet = [](uint32_t at) { return Rec16(0x0085, Le({at}, 4) + Le({0, 0, 1, 0}, 1) + "S"); };
    // Declares the sheet's size, which a sheet must state exactly once.
    const QByteArray dims = Rec16(0x0200, Le({0, 2}, 4) + Le({0, 1, 0}, 2));
    // These are the offsets just past the globals, where the sheet BOF follows: 20 + 13 + 4 = 37
    // for one BOUNDSHEET and 50 for two. boundSheet(0) is good enough for measuring because its
    // size does not depend on the offset.
    const uint32_t oneSheetAt = uint32_t((bof + boundSheet(0) + eof).size());
    const uint32_t twoSheetsAt = uint32_t((bof + boundSheet(0) + boundSheet(0) + eof).size());

    Workbook good;
    good.Create(1);
    good.SheetAt(0)->SetText(0, 0, QStringLiteral("ok"));
    // An empty string from CheckBiff8Stream means the stream passes.
    EXPECT_EQ(CheckBiff8Stream(good.WorkbookStream()), QString());
    // The smallest passing stream: globals with one BOUNDSHEET that points at a sheet stating its
    // size.
    EXPECT_EQ(CheckBiff8Stream(bof + boundSheet(oneSheetAt) + eof + sheetBof + dims + eof), QString());
    // A string split between records, its characters going on after the flags byte.
    EXPECT_EQ(CheckBiff8Stream(bof + sst(1, wide(10) + QByteArray(8, 'a')) + Rec16(0x003C, QByteArray(1, 0x01) + QByteArray(12, 'a')) + eof), QString());

    // Each case breaks one rule. "string past the table" claims 100 16-bit characters, which is
    // 200 bytes, with only 20 present. "string longer than its records" claims 18,000 bytes
    // against 16,000 in two CONTINUE records. "split in a character" leaves 7 bytes, three and a
    // half characters, before its CONTINUE.
    struct Case {
        const char* what;
        QByteArray stream;
    } cases[] = {
        {"no records", QByteArray(3, 0)},
        {"older format", Rec16(0x0809, Le({0x0500, 0x0005}, 2) + QByteArray(4, 0)) + eof},
        {"record past the end", bof + Rec16(0x0203, QByteArray(14, 0)).left(10)},
        {"record too long", bof + Rec16(0x00EC, QByteArray(9000, 0))},
        {"password", bof + Rec16(0x002F, QByteArray(6, 0)) + eof},
        {"sheet name past the record", bof + Rec16(0x0085, Le({0}, 4) + Le({0, 0, 200, 1}, 1) + QByteArray(10, 'a'))},
        {"format past the record", bof + Rec16(0x041E, Le({164, 500}, 2) + QByteArray(1, 0x01) + QByteArray(10, 'a'))},
        {"text cell past the record", sheetBof + Rec16(0x0204, Le({0, 0, 15, 300}, 2) + QByteArray(1, 0) + QByteArray(10, 'a'))},
        {"huge sheet", sheetBof + Rec16(0x0200, Le({0, 0x7FFFFFFF}, 4) + Le({0, 255, 0}, 2))},
        {"cell beyond the last column", sheetBof + Rec16(0x027E, Le({0, 300, 15, 2, 0}, 2))},
        {"cells of undeclared sheets", sheetBof + Rec16(0x027E, Le({65535, 255, 15, 2, 0}, 2)) + eof + sheetBof +
                                           Rec16(0x027E, Le({65535, 255, 15, 2, 0}, 2)) + eof},
        {"sheet without its size", bof + boundSheet(oneSheetAt) + eof + sheetBof + eof},
        {"sheet not in the stream", bof + boundSheet(oneSheetAt + 4) + eof + sheetBof + dims + eof},
        {"two sheets in one place", bof + boundSheet(twoSheetsAt) + boundSheet(twoSheetsAt) + eof + sheetBof + dims + eof},
        {"size stated twice", sheetBof + Rec16(0x0200, Le({0, 2}, 4) + Le({0, 1, 0}, 2)) +
                                  Rec16(0x0200, Le({0, 3}, 4) + Le({0, 1, 0}, 2)) + eof},
        {"two full sheets", sheetBof + Rec16(0x0200, Le({0, 65536}, 4) + Le({0, 256, 0}, 2)) + eof + sheetBof +
                                Rec16(0x0200, Le({0, 2}, 4) + Le({0, 1, 0}, 2)) + eof},
        {"string past the table", bof + sst(1, wide(100) + QByteArray(20, 'a')) + eof},
        {"string longer than its records", bof + sst(1, wide(9000)) + cont + cont + eof},
        {"rich text past the record", bof + sst(1, wide(2, 0x09) + Le({500}, 2) + QByteArray(4, 'a')) + eof},
        {"string header cut", bof + sst(2, wide(1) + QByteArray(2, 'a') + QByteArray(1, 5)) + eof},
        {"count beyond the data", bof + sst(0x40000000, wide(1) + QByteArray(2, 'a')) + eof},
        {"two string tables", bof + sst(0, {}) + sst(0, {}) + eof},
        {"split in a character", bof + sst(1, wide(10) + QByteArray(7, 'a')) + cont + eof},
    };
    for (const Case& c : cases) {
        EXPECT_NE(CheckBiff8Stream(c.stream), QString()) << c.what;
        const QString path = Path("crafted.xls");
        // The stream goes as it is into a compound file, so Load meets the same bytes the checker
        // refused and must also fail with a reason.
        ASSERT_TRUE(WriteCompoundFile(path, c.stream, nullptr)) << c.what;
        Workbook book;
        QString error;
        EXPECT_FALSE(book.Load(path, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

// Texts of any length the format allows, whoever wrote them, and number
// cells whatever format shows them; a string table whose chain is broken is
// still refused.
TEST_F(XlsBookTest, LongTextsAndFormattedNumbers)
{
    // 9,000 CJK characters cycling through 2,000 code points, all of which need 16-bit form.
    QString cjk;
    for (int i = 0; i < 9000; ++i)
        cjk += QChar(char16_t(0x4E00 + i % 2000));
    // 20,000 characters, all below 0x100, so each fits 8-bit form; é appears at every seventh
    // position.
    QString latin;
    for (int i = 0; i < 20000; ++i)
        latin += QChar(char16_t(i % 7 == 6 ? 0xE9 : 'a' + i % 26)); // é is 8-bit too
    // Writes a one-sheet book through xlwt holding the single given [row, column, value] cell and
    // returns its path. Each call overwrites xlwt.xls.
    auto xlwtBook = [&](const QJsonArray& cell) {
        QJsonArray cells;
        cells.append(cell);
        const QString path = Path("xlwt.xls");
        QString error;
        const QJsonObject spec{{QStringLiteral("sheets"),
                                QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Sheet1")},
                                                       {QStringLiteral("cells"), cells}}}}};
        EXPECT_TRUE(oracle::WriteWithXlwt(spec, path, &error)) << error.toStdString();
        return path;
    };
    // A number cell with a display format, in the shape the xlwt helper accepts.
    auto formatted = [](double n, const char* format) {
        return QJsonObject{{QStringLiteral("number"), n}, {QStringLiteral("format"), QLatin1String(format)}};
    };
    // Saves the texts down column 1, one per row, with this code's own writer.
    auto ourBook = [&](const QStringList& texts) {
        Workbook b;
        b.Create(1);
        for (int i = 0; i < texts.size(); ++i)
            b.SheetAt(0)->SetText(i, 1, texts[i]);
        const QString path = Path("ours.xls");
        EXPECT_TRUE(b.SaveAs(path));
        return path;
    };
    // One shared string that starts in 8-bit form, goes on in 16-bit form in
    // the first CONTINUE and back in 8-bit form in the second; its sheet comes
    // after the string table.
    auto switching = [&]() {
        const QByteArray bof = Rec16(0x0809, Le({0x0600, 0x0005}, 2) + QByteArray(12, 0));
        const QByteArray eof = Rec16(0x000A, {});
        // The first part fills the SST body exactly: 8 bytes of counts, a 3-byte string header and
        // 8,213 8-bit characters make 8,224. Then come 4,000 16-bit characters and 1,000 8-bit
        // ones, 13,213 in all, matching mixed.
        const int first = 8224 - 8 - 3, second = 4000, third = 1000;
        const QByteArray sst = Rec16(0x00FC, Le({1, 1}, 4) + Le({uint32_t(first + second + third)}, 2) +
                                                 QByteArray(1, 0) + QByteArray(first, 'a')) +
                               Rec16(0x003C, QByteArray(1, 0x01) + Le({0x4E2D}, 2).repeated(second)) +
                               Rec16(0x003C, QByteArray(1, 0x00) + QByteArray(third, 'b'));
        // Its size does not depend on at, so head measures the start of the globals for any
        // offset.
        auto boundSheet = [](uint32_t at) { return Rec16(0x0085, Le({at}, 4) + Le({0, 0, 6, 0}, 1) + "Sheet1"); };
        const QByteArray head = bof + boundSheet(0);
        // The BOUNDSHEET offset is the length of the globals, so it points at the sheet BOF that
        // follows them.
        const QByteArray globals = bof + boundSheet(uint32_t((head + sst + eof).size())) + sst + eof;
        // The sheet states its size and holds one cell at row 1, column 1 that refers to string 0
        // of the table.
        const QByteArray sheet = bof + Rec16(0x0200, Le({0, 2}, 4) + Le({0, 2, 0}, 2)) +
                                 Rec16(0x00FD, Le({1, 1, 0}, 2) + Le({0}, 4)) + eof;
        EXPECT_EQ(CheckBiff8Stream(globals + sheet), QString());
        const QString path = Path("switching.xls");
        EXPECT_TRUE(WriteCompoundFile(path, globals + sheet, nullptr));
        return path;
    };
    // Saves latin with this code's writer, then drops the first CONTINUE that is followed by
    // another one, so part of the string's chain is missing. Load must refuse this as a broken
    // string table.
    auto withoutMiddleContinue = [&]() {
        Workbook b;
        b.Create(1);
        b.SheetAt(0)->SetText(0, 0, latin);
        const std::vector<Rec> recs = Records(b.WorkbookStream());
        QByteArray stream;
        bool dropped = false;
        for (size_t i = 0; i < recs.size(); ++i) {
            if (!dropped && recs[i].type == 0x003C && i + 1 < recs.size() && recs[i + 1].type == 0x003C) {
                dropped = true;
                continue;
            }
            stream += Rec16(recs[i].type, recs[i].body);
        }
        EXPECT_TRUE(dropped);
        const QString path = Path("cut.xls");
        EXPECT_TRUE(WriteCompoundFile(path, stream, nullptr));
        return path;
    };

    // The text the switching stream must decode: 8,213 + 4,000 + 1,000 characters.
    const QString mixed = QString(8213, QLatin1Char('a')) + QString(4000, QChar(0x4E2D)) + QString(1000, QLatin1Char('b'));
    // Exactly kMaxTextLength UTF-16 units, ending in a surrogate pair.
    const QString longest = QString(Sheet::kMaxTextLength - 2, QChar(0x4E2D)) + QString::fromUtf8("\xF0\x9F\x98\x80");
    // A row below zero marks a file that must be refused. For text kinds, text is compared; for
    // the others, value is compared through AsInt.
    struct Case {
        const char* what;
        bool needsXlwt;
        std::function<QString()> make;
        int row, col;
        CellKind kind;
        QString text;  // for texts
        int value;     // for numbers
    } cases[] = {
        {"9,000 CJK characters from xlwt", true, [&] { return xlwtBook({QJsonArray{1, 1, cjk}}); }, 1, 1, CellKind::Text, cjk, 0},
        {"20,000 8-bit characters from xlwt", true, [&] { return xlwtBook({QJsonArray{1, 1, latin}}); }, 1, 1, CellKind::Text, latin, 0},
        {"our export of 9,000 CJK characters", false, [&] { return ourBook({QStringLiteral("x"), cjk, latin}); }, 1, 1, CellKind::Text, cjk, 0},
        {"our export of 20,000 characters", false, [&] { return ourBook({QStringLiteral("x"), cjk, latin}); }, 2, 1, CellKind::Text, latin, 0},
        {"our export of the longest text a cell holds", false, [&] { return ourBook({QStringLiteral("x"), longest}); }, 1, 1, CellKind::Text, longest, 0},
        {"8-bit, 16-bit, 8-bit over three records", false, switching, 1, 1, CellKind::Text, mixed, 0},
        {"a date", true, [&] { return xlwtBook({QJsonArray{0, 0, QJsonObject{{QStringLiteral("date"), QJsonArray{2024, 3, 5}}}}}); }, 0, 0, CellKind::WholeNumber, {}, 45356},
        {"a date and time", true, [&] { return xlwtBook({QJsonArray{0, 0, formatted(45356.75, "YYYY-MM-DD HH:MM")}}); }, 0, 0, CellKind::OtherNumber, {}, 45356},
        {"a time", true, [&] { return xlwtBook({QJsonArray{0, 0, formatted(0.5, "HH:MM")}}); }, 0, 0, CellKind::OtherNumber, {}, 0},
        {"a percentage", true, [&] { return xlwtBook({QJsonArray{0, 0, formatted(12, "0%")}}); }, 0, 0, CellKind::WholeNumber, {}, 12},
        {"leading zeros", true, [&] { return xlwtBook({QJsonArray{0, 0, formatted(42, "000000")}}); }, 0, 0, CellKind::WholeNumber, {}, 42},
        {"a chain cut in the middle", false, withoutMiddleContinue, -1, 0, CellKind::Empty, {}, 0},
    };
    // Cases that need xlwt are skipped without it; the others always run. A format never changes
    // the number: 12 shown as 0% stays 12, and 42 with leading zeros stays 42. 45356.75 shown as a
    // date and time is OtherNumber with AsInt 45356.
    for (const Case& c : cases) {
        if (c.needsXlwt && !oracle::HaveXlwt())
            continue;
        const QString path = c.make();
        Workbook book;
        QString error;
        if (c.row < 0) {
            EXPECT_FALSE(book.Load(path, &error)) << c.what;
            EXPECT_TRUE(error.contains(QStringLiteral("string table"))) << c.what << ": " << error.toStdString();
            continue;
        }
        ASSERT_TRUE(book.Load(path, &error)) << c.what << ": " << error.toStdString();
        const Sheet* s = book.FindSheet(QStringLiteral("Sheet1"));
        ASSERT_NE(s, nullptr) << c.what;
        const Cell cell = s->At(c.row, c.col);
        EXPECT_EQ(cell.Kind(), c.kind) << c.what;
        if (c.kind == CellKind::Text) {
            EXPECT_EQ(cell.Text().size(), c.text.size()) << c.what;
            EXPECT_TRUE(cell.Text() == c.text) << c.what;
        } else {
            EXPECT_EQ(cell.AsInt(), c.value) << c.what;
        }
    }
    // An independent reader agrees with our long texts.
    if (oracle::HaveXlrd()) {
        QString error;
        // xlrd must read back all three long texts, including mixed, which our writer saves as one
        // string.
        const QJsonArray sheets = oracle::ReadWithXlrd(ourBook({cjk, latin, mixed}), &error);
        ASSERT_EQ(sheets.size(), 1) << error.toStdString();
        const QJsonArray rows = sheets[0].toObject()[QStringLiteral("rows")].toArray();
        ASSERT_EQ(rows.size(), 3);
        EXPECT_TRUE(rows[0].toArray()[1].toArray()[1].toString() == cjk);
        EXPECT_TRUE(rows[1].toArray()[1].toArray()[1].toString() == latin);
        EXPECT_TRUE(rows[2].toArray()[1].toArray()[1].toString() == mixed);
    }
}

TEST_F(XlsBookTest, SaveToUnwritablePlaceFails)
{
    Workbook book;
    book.Create(1);
    QString error;
    // A folder that does not exist must fail with a reason.
    EXPECT_FALSE(book.SaveAs(Path("no/such/dir/x.xls"), &error));
    EXPECT_FALSE(error.isEmpty());
    // A failed save leaves a file already there as it was.
    const QString existing = Path("keep.xls");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // The folder is made readable and enterable but not writable, so no new file can be created
    // beside keep.xls. The permissions are given back right after the save so the temp folder can
    // be removed.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const bool saved = book.SaveAs(existing, &error);
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Where the save still succeeds, for a process that directory permissions do not stop, nothing
    // is checked. A failed save must leave "old" in place.
    if (!saved) {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("old"));
    }
    Workbook none;
    // A workbook on which Create was never called cannot be saved.
    EXPECT_FALSE(none.SaveAs(Path("none.xls"), &error));
}

} // namespace
