// BIFF8 workbook stream and the compound file around it.
#include "XlsBook.h"

#include "CompoundFile.h"

#include <QHash>

#include <cstring>

namespace tavo::xls {
namespace {

enum : uint16_t {
    kBof = 0x0809,
    kEof = 0x000A,
    kCodePage = 0x0042,
    kWindow1 = 0x003D,
    kFont = 0x0031,
    kXf = 0x00E0,
    kStyle = 0x0293,
    kBoundSheet = 0x0085,
    kSst = 0x00FC,
    kContinue = 0x003C,
    kExtSst = 0x00FF,
    kDimensions = 0x0200,
    kRk = 0x027E,
    kNumber = 0x0203,
    kLabelSst = 0x00FD,
    kWindow2 = 0x023E,
};

// Largest record body the format allows; longer data goes on in CONTINUE records.
constexpr int kMaxRecordData = 8224;
// Every cell uses the default cell format that follows the 15 style formats.
constexpr uint16_t kCellXf = 15;

class Bytes {
public:
    void U8(unsigned v) { m_b.append(char(v & 0xFF)); }
    void U16(unsigned v)
    {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void F64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        U32(uint32_t(bits));
        U32(uint32_t(bits >> 32));
    }
    void Raw(const QByteArray& b) { m_b.append(b); }
    // A short string as names use it: 8-bit length, flags, the characters as UTF-16.
    void ShortString(const QString& s)
    {
        const int n = std::min<int>(int(s.size()), 255);
        U8(n);
        U8(0x01);
        for (int i = 0; i < n; ++i)
            U16(s.at(i).unicode());
    }
    int Size() const { return int(m_b.size()); }
    const QByteArray& Data() const { return m_b; }
    void Patch32(int at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_b[at + i] = char((v >> (8 * i)) & 0xFF);
    }

private:
    QByteArray m_b;
};

void Record(Bytes& out, uint16_t type, const Bytes& body)
{
    out.U16(type);
    out.U16(uint16_t(body.Size()));
    out.Raw(body.Data());
}

void Bof(Bytes& out, uint16_t substream)
{
    Bytes b;
    b.U16(0x0600); // BIFF8
    b.U16(substream);
    b.U16(0x0DBB); // build
    b.U16(0x07CC); // year
    b.U32(0);      // file history
    b.U32(0x06);   // lowest version that can read the file
    Record(out, kBof, b);
}

void Eof(Bytes& out)
{
    Record(out, kEof, Bytes());
}

void Font(Bytes& out, uint16_t weight)
{
    Bytes b;
    b.U16(200); // 10 pt in twips
    b.U16(0);   // no italic, strike-out, outline
    b.U16(0x7FFF); // window text colour
    b.U16(weight);
    b.U16(0); // no super/subscript
    b.U8(0);  // no underline
    b.U8(0);  // family
    b.U8(0);  // character set
    b.U8(0);
    b.ShortString(QStringLiteral("Arial"));
    Record(out, kFont, b);
}

void Xf(Bytes& out, uint16_t font, bool style)
{
    Bytes b;
    b.U16(font);
    b.U16(0); // "General" number format
    b.U16(style ? 0xFFF5 : 0x0001); // locked; a style has no parent (0xFFF)
    b.U8(0x20); // bottom-aligned
    b.U8(0);    // no rotation
    b.U8(0);    // no indent
    b.U8(style ? 0xF4 : 0x00);
    b.U32(0); // no borders
    b.U32(0);
    b.U16(0x20C0); // default pattern colours
    Record(out, kXf, b);
}

void Dimensions(Bytes& out, const Sheet& sheet)
{
    Bytes b;
    b.U32(0);
    b.U32(uint32_t(sheet.RowCount()));
    b.U16(0);
    b.U16(uint16_t(sheet.ColCount()));
    b.U16(0);
    Record(out, kDimensions, b);
}

void Window2(Bytes& out, bool selected)
{
    Bytes b;
    // grid lines, headers, zeros, default header colour, outline symbols; the
    // first sheet is the selected and shown one
    b.U16(0x00B6 | (selected ? 0x0600 : 0));
    b.U16(0); // top row
    b.U16(0); // left column
    b.U32(0x40); // header colour
    b.U16(0);
    b.U16(0);
    b.U32(0);
    Record(out, kWindow2, b);
}

// An integer goes into an RK value when it fits in 30 bits.
bool ToRk(double v, uint32_t* rk)
{
    if (std::trunc(v) != v || v < -(1 << 29) || v > (1 << 29) - 1)
        return false;
    *rk = (uint32_t(int32_t(v)) << 2) | 0x02;
    return true;
}

void NumberCell(Bytes& out, int row, int col, double v)
{
    Bytes b;
    b.U16(uint16_t(row));
    b.U16(uint16_t(col));
    b.U16(kCellXf);
    uint32_t rk;
    if (ToRk(v, &rk)) {
        b.U32(rk);
        Record(out, kRk, b);
    } else {
        b.F64(v);
        Record(out, kNumber, b);
    }
}

// Shared strings, unique in order of first use.
struct StringTable {
    std::vector<QString> strings;
    QHash<QString, uint32_t> index;
    uint32_t total = 0;

    uint32_t Add(const QString& s)
    {
        ++total;
        auto it = index.constFind(s);
        if (it != index.constEnd())
            return it.value();
        const uint32_t i = uint32_t(strings.size());
        strings.push_back(s);
        index.insert(s, i);
        return i;
    }
};

// SST with CONTINUE records, then EXTSST. Strings are written in 16-bit form;
// a header never splits, and a string that runs on repeats its flags byte at
// the start of the next CONTINUE.
void SharedStrings(Bytes& out, const StringTable& sst)
{
    const int n = int(sst.strings.size());
    const int perBucket = std::max(8, (n + 127) / 128);
    struct Where {
        uint32_t streamPos;
        uint16_t recordOffset;
    };
    std::vector<Where> buckets;

    std::vector<Bytes> records(1);
    records[0].U32(sst.total);
    records[0].U32(uint32_t(n));
    // Stream offset of the current record's header: all records before it are complete.
    auto recordStart = [&](size_t r) {
        int pos = out.Size();
        for (size_t i = 0; i < r; ++i)
            pos += 4 + records[i].Size();
        return uint32_t(pos);
    };
    for (int i = 0; i < n; ++i) {
        const QString& s = sst.strings[size_t(i)];
        const int need = 3 + 2 * int(s.size());
        const int avail = kMaxRecordData - records.back().Size();
        // FreeXL reads a string split over two records only, so a string that
        // would run over three starts a record of its own when two then suffice.
        if (avail < 3 + (s.isEmpty() ? 0 : 2) ||
            (need > avail + kMaxRecordData - 1 && need <= 2 * kMaxRecordData - 1))
            records.emplace_back();
        if (i % perBucket == 0) {
            const size_t r = records.size() - 1;
            const int off = 4 + records.back().Size();
            buckets.push_back({recordStart(r) + uint32_t(off), uint16_t(off)});
        }
        records.back().U16(uint16_t(s.size()));
        records.back().U8(0x01);
        int done = 0;
        while (done < s.size()) {
            int room = (kMaxRecordData - records.back().Size()) / 2;
            if (room == 0) {
                records.emplace_back();
                records.back().U8(0x01);
                room = (kMaxRecordData - 1) / 2;
            }
            const int take = std::min<int>(room, int(s.size()) - done);
            for (int k = 0; k < take; ++k)
                records.back().U16(s.at(done + k).unicode());
            done += take;
        }
    }
    for (size_t r = 0; r < records.size(); ++r)
        Record(out, r == 0 ? kSst : kContinue, records[r]);

    Bytes ext;
    ext.U16(uint16_t(perBucket));
    for (const Where& w : buckets) {
        ext.U32(w.streamPos);
        ext.U16(w.recordOffset);
        ext.U16(0);
    }
    Record(out, kExtSst, ext);
}

} // namespace

QByteArray Workbook::WorkbookStream() const
{
    StringTable sst;
    std::vector<std::map<uint32_t, uint32_t>> textIndex(m_sheets.size());
    for (size_t i = 0; i < m_sheets.size(); ++i)
        for (const auto& [key, cell] : m_sheets[i]->Cells())
            if (cell.HasText())
                textIndex[i][key] = sst.Add(cell.Text());

    Bytes g;
    Bof(g, 0x0005);
    {
        Bytes b;
        b.U16(1200); // strings are UTF-16
        Record(g, kCodePage, b);
    }
    {
        Bytes b;
        b.U16(0);      // window position
        b.U16(0);
        b.U16(0x4000); // window size
        b.U16(0x2000);
        b.U16(0x0038); // horizontal and vertical scroll bars, sheet tabs
        b.U16(0);      // shown sheet
        b.U16(0);      // first tab
        b.U16(1);      // selected tabs
        b.U16(0x0258); // tab bar width
        Record(g, kWindow1, b);
    }
    // Fonts 0 to 3 plus one more (index 4 is never used by the format).
    Font(g, 400);
    Font(g, 700);
    Font(g, 400);
    Font(g, 400);
    Font(g, 400);
    for (int i = 0; i < 15; ++i)
        Xf(g, i == 1 || i == 2 ? 1 : i == 3 || i == 4 ? 2 : 0, true);
    Xf(g, 0, false);
    {
        Bytes b;
        b.U16(0x8000); // built-in style of format 0
        b.U8(0);       // "Normal"
        b.U8(0xFF);
        Record(g, kStyle, b);
    }
    std::vector<int> sheetPosAt;
    for (const auto& s : m_sheets) {
        Bytes b;
        sheetPosAt.push_back(g.Size() + 4);
        b.U32(0); // patched below
        b.U8(0);  // visible
        b.U8(0);  // worksheet
        b.ShortString(s->Name());
        Record(g, kBoundSheet, b);
    }
    SharedStrings(g, sst);
    Eof(g);

    Bytes all = g;
    for (size_t i = 0; i < m_sheets.size(); ++i) {
        const Sheet& sheet = *m_sheets[i];
        all.Patch32(sheetPosAt[i], uint32_t(all.Size()));
        Bof(all, 0x0010);
        Dimensions(all, sheet);
        for (const auto& [key, cell] : sheet.Cells()) {
            const int row = int(key >> 8), col = int(key & 0xFF);
            if (cell.HasText()) {
                Bytes b;
                b.U16(uint16_t(row));
                b.U16(uint16_t(col));
                b.U16(kCellXf);
                b.U32(textIndex[i].at(key));
                Record(all, kLabelSst, b);
            } else if (cell.Kind() == CellKind::WholeNumber || cell.Kind() == CellKind::OtherNumber) {
                NumberCell(all, row, col, cell.Number());
            }
            // Other cells (dates as a reader showed them) are not written back.
        }
        Window2(all, i == 0);
        Eof(all);
    }
    return all.Data();
}

bool Workbook::SaveAs(const QString& path, QString* error) const
{
    if (m_sheets.empty()) {
        if (error)
            *error = QStringLiteral("a workbook needs at least one sheet");
        return false;
    }
    QByteArray stream = WorkbookStream();
    // Like other writers, keep the stream out of the compound file's small-block
    // store: spreadsheet programs expect a workbook of at least 4096 bytes.
    // Readers stop at the zero bytes after the last EOF.
    if (stream.size() < 4096)
        stream.append(QByteArray(4096 - stream.size(), '\0'));
    return WriteCompoundFile(path, stream, error);
}

} // namespace tavo::xls
