#include "CompoundFile.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>

#include <QFile>

#include <algorithm>
#include <vector>

namespace tavo::xls {

namespace {

QString TakeError(GError* err, const char* fallback)
{
    QString why = err ? QString::fromUtf8(err->message) : QString::fromUtf8(fallback);
    if (err)
        g_error_free(err);
    return why;
}

template <typename T>
struct GRef {
    T* p = nullptr;
    ~GRef()
    {
        if (p)
            g_object_unref(p);
    }
};

} // namespace

bool WriteCompoundFile(const QString& path, const QByteArray& stream, QString* error)
{
    GError* err = nullptr;
    const QByteArray native = QFile::encodeName(path);
    GRef<GsfOutput> sink{gsf_output_stdio_new(native.constData(), &err)};
    if (!sink.p) {
        if (error)
            *error = TakeError(err, "cannot create the file");
        return false;
    }
    GRef<GsfOutfile> ole{gsf_outfile_msole_new(sink.p)};
    bool ok = ole.p != nullptr;
    if (ok) {
        GRef<GsfOutput> child{gsf_outfile_new_child(ole.p, "Workbook", FALSE)};
        ok = child.p && gsf_output_write(child.p, size_t(stream.size()),
                                         reinterpret_cast<const guint8*>(stream.constData()));
        if (child.p)
            ok = gsf_output_close(child.p) && ok;
        ok = gsf_output_close(GSF_OUTPUT(ole.p)) && ok;
    }
    // The compound file closes its sink itself; a sink still open failed on the way.
    if (!gsf_output_is_closed(sink.p))
        ok = gsf_output_close(sink.p) && ok;
    // The stdio sink writes a temporary file and renames it on close, so a
    // failure leaves whatever stood at the path before.
    if (!ok && error)
        *error = QStringLiteral("the file could not be written");
    return ok;
}

bool ReadWorkbookStream(const QString& path, QByteArray* stream, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    GError* err = nullptr;
    const QByteArray native = QFile::encodeName(path);
    GRef<GsfInput> input{gsf_input_stdio_new(native.constData(), &err)};
    if (!input.p)
        return fail(QStringLiteral("the file cannot be opened: ") + TakeError(err, "unknown error"));
    GRef<GsfInfile> ole{gsf_infile_msole_new(input.p, &err)};
    if (!ole.p) {
        if (err)
            g_error_free(err);
        return fail(QStringLiteral("not an Excel 97-2003 workbook"));
    }
    GRef<GsfInput> book{gsf_infile_child_by_name(ole.p, "Workbook")};
    if (!book.p)
        book.p = gsf_infile_child_by_name(ole.p, "Book");
    if (!book.p)
        return fail(QStringLiteral("the file holds no workbook"));
    const gsf_off_t size = gsf_input_size(book.p);
    if (size < 0 || size > kMaxStreamSize)
        return fail(QStringLiteral("the workbook is too large"));
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    if (size > 0 && !gsf_input_read(book.p, size_t(size), reinterpret_cast<guint8*>(data.data())))
        return fail(QStringLiteral("the workbook cannot be read"));
    *stream = std::move(data);
    return true;
}

namespace {

// Walks the records the way FreeXL does and refuses anything its parser would
// read beyond a record: it copies names, formats and text cells by the
// lengths they state. The shared strings are read here in full, over as many
// CONTINUE records as they run, since FreeXL completes a string split between
// records from the next record alone; FreeXL then gets a string table of
// short stand-ins (see ReaderStream).
class Biff8Check {
public:
    explicit Biff8Check(const QByteArray& s) : m_s(reinterpret_cast<const uint8_t*>(s.constData())), m_n(int(s.size())) {}

    QString Run()
    {
        int pos = 0;
        bool first = true;
        while (pos + 4 <= m_n) {
            const uint16_t type = U16(pos), len = U16(pos + 2);
            if (len > 8224)
                return QStringLiteral("record too long");
            if (pos + 4 + len > m_n)
                return QStringLiteral("record runs past the end of the workbook");
            m_b = m_s + pos + 4;
            m_len = len;
            if (first) {
                if (type != 0x0809 || len < 4 || B16(0) != 0x0600)
                    return QStringLiteral("not an Excel 97-2003 workbook");
                first = false;
            }
            m_pos = pos;
            QString why = Record(type);
            if (!why.isEmpty())
                return why;
            pos += 4 + len;
        }
        if (first)
            return QStringLiteral("the workbook is empty");
        QString why = EndOfSubstream();
        if (!why.isEmpty())
            return why;
        why = EndOfStrings(pos);
        if (!why.isEmpty())
            return why;
        // FreeXL sizes a sheet without DIMENSIONS from the wrong sheet's figures.
        std::vector<uint32_t> offsets;
        for (const auto& [at, offset] : m_sheetOffsets)
            offsets.push_back(offset);
        std::sort(offsets.begin(), offsets.end());
        if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
            return QStringLiteral("two sheets share one place");
        for (uint32_t at : offsets)
            if (std::find(m_sized.begin(), m_sized.end(), at) == m_sized.end())
                return QStringLiteral("a sheet does not state its size");
        return {};
    }

    // The checked stream as FreeXL gets it: each shared string replaced by its
    // index in decimal digits, the sheets' offsets moved by the change in
    // length, and every cell format set to General, so that numbers shown as
    // dates or times reach us as numbers.
    QByteArray ReaderStream() const
    {
        QByteArray table;
        if (m_sstStart >= 0) {
            QByteArray body;
            auto flush = [&](uint16_t type) {
                table.append(char(type & 0xFF)).append(char(type >> 8));
                table.append(char(body.size() & 0xFF)).append(char(body.size() >> 8));
                table += body;
                body.clear();
            };
            body.append(reinterpret_cast<const char*>(m_s + m_sstStart + 4), 4); // total uses, as stated
            const uint32_t count = uint32_t(m_strings.size());
            for (int i = 0; i < 4; ++i)
                body.append(char((count >> (8 * i)) & 0xFF));
            uint16_t type = 0x00FC;
            for (uint32_t i = 0; i < count; ++i) {
                const QByteArray digits = QByteArray::number(i);
                if (body.size() + 3 + digits.size() > 8224) {
                    flush(type);
                    type = 0x003C;
                }
                body.append(char(digits.size())).append('\0').append('\0');
                body += digits;
            }
            flush(type);
        }
        const int start = m_sstStart >= 0 ? m_sstStart : m_n;
        const int end = m_sstStart >= 0 ? m_sstEnd : m_n;
        const int delta = int(table.size()) - (end - start);
        QByteArray out;
        out.reserve(m_n + std::max(delta, 0));
        out.append(reinterpret_cast<const char*>(m_s), start);
        out += table;
        out.append(reinterpret_cast<const char*>(m_s + end), m_n - end);
        auto moved = [&](int at) { return at >= end ? at + delta : at; };
        auto put32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out[at + i] = char((v >> (8 * i)) & 0xFF);
        };
        for (const auto& [at, offset] : m_sheetOffsets)
            put32(moved(at) + 4, uint32_t(moved(int(offset))));
        for (int at : m_xfs) {
            out[moved(at) + 6] = 0;
            out[moved(at) + 7] = 0;
        }
        // A shorter stream would go to the compound file's small-stream store,
        // which FreeXL does not read reliably (zero bytes end the records).
        if (out.size() < 4096)
            out.append(QByteArray(4096 - out.size(), '\0'));
        return out;
    }

    std::vector<QString> TakeStrings() { return std::move(m_strings); }

private:
    uint16_t U16(int at) const { return uint16_t(m_s[at] | (m_s[at + 1] << 8)); }
    uint16_t B16(int at) const { return uint16_t(m_b[at] | (m_b[at + 1] << 8)); }
    uint32_t B32(int at) const { return uint32_t(B16(at)) | (uint32_t(B16(at + 2)) << 16); }

    // A string whose character count stands at the record's offset `at` and
    // whose flags follow it; false when the string would end beyond the record.
    bool StringFits(int at, int countAt) const
    {
        if (at + 1 > m_len)
            return false;
        const uint8_t flags = m_b[at];
        int p = at + 1 + ((flags & 0x08) ? 2 : 0) + ((flags & 0x04) ? 4 : 0);
        const int chars = B16(countAt);
        return p + ((flags & 0x01) ? 2 * chars : chars) <= m_len;
    }

    QString Record(uint16_t type)
    {
        const bool continuesSst = type == 0x003C && m_inSst;
        if (!continuesSst) {
            QString why = EndOfStrings(m_pos);
            if (!why.isEmpty())
                return why;
        }
        auto need = [&](int bytes) { return m_len >= bytes ? QString() : QStringLiteral("record too short"); };
        switch (type) {
        case 0x0809: // BOF
            m_subStart = uint32_t(m_pos);
            m_subHasDims = false;
            m_subMaxRow = m_subMaxCol = -1;
            return need(4);
        case 0x000A: // EOF
            return EndOfSubstream();
        case 0x0042: // CODEPAGE
        case 0x0022: // DATEMODE
            return need(2);
        case 0x002F: // FILEPASS
            return QStringLiteral("the workbook is protected by a password");
        case 0x0085: { // BOUNDSHEET
            if (m_len < 8)
                return QStringLiteral("record too short");
            const int chars = m_b[6];
            if (8 + (m_b[7] == 0 ? chars : 2 * chars) > m_len)
                return QStringLiteral("bad sheet name");
            m_sheetOffsets.emplace_back(m_pos, B32(0));
            return {};
        }
        case 0x0200: { // DIMENSIONS
            if (m_len < 12)
                return QStringLiteral("record too short");
            if (B32(4) > 65536 || B16(10) > 256)
                return QStringLiteral("the sheet is larger than the format allows");
            // FreeXL would allocate the sheet's cells again and lose the first block.
            if (m_subHasDims)
                return QStringLiteral("a sheet states its size twice");
            m_subHasDims = true;
            m_sized.push_back(m_subStart);
            // FreeXL allocates every cell of every sheet's stated size at once.
            m_cells += uint64_t(B32(4)) * B16(10);
            if (m_cells > kMaxCells)
                return QStringLiteral("the workbook is too large");
            return {};
        }
        case 0x041E: // FORMAT
            return m_len >= 4 && StringFits(4, 2) ? QString() : QStringLiteral("bad number format");
        case 0x0204: // LABEL
            if (!(m_len >= 8 && StringFits(8, 6)))
                return QStringLiteral("bad text cell");
            return Cells(1);
        case 0x00E0: // XF
            m_xfs.push_back(m_pos);
            return need(4);
        case 0x00BD: { // MULRK: FreeXL reads one value per 6 bytes after the first four
            if (m_len < 6)
                return QStringLiteral("record too short");
            int n = 0;
            for (int off = 4; off + 6 < m_len; off += 6)
                ++n;
            return Cells(n);
        }
        case 0x0203: // NUMBER
            return m_len >= 14 ? Cells(1) : QStringLiteral("record too short");
        case 0x0205: // BOOLERR
            return m_len >= 7 ? Cells(1) : QStringLiteral("record too short");
        case 0x027E: // RK
        case 0x00FD: // LABELSST
            return m_len >= 10 ? Cells(1) : QStringLiteral("record too short");
        case 0x00FC: // SST
            if (m_sstStart >= 0)
                return QStringLiteral("two string tables");
            m_sstStart = m_pos;
            m_inSst = true;
            if (m_len < 8)
                return QStringLiteral("record too short");
            m_stringsLeft = B32(4);
            // Every string takes at least three bytes.
            if (m_stringsLeft > uint32_t(m_n / 3))
                return QStringLiteral("bad string table");
            return Strings(8);
        case 0x003C: // CONTINUE
            return continuesSst ? Strings(0) : QString();
        default:
            return {};
        }
    }

    // A run of n cells in one row: inside the format's columns, and counted for
    // a sheet without DIMENSIONS, whose size FreeXL takes from its cells.
    QString Cells(int n)
    {
        const int row = B16(0), last = B16(2) + std::max(n, 1) - 1;
        if (last >= 256)
            return QStringLiteral("a cell lies beyond the last column");
        m_subMaxRow = std::max(m_subMaxRow, row);
        m_subMaxCol = std::max(m_subMaxCol, last);
        return {};
    }

    QString EndOfSubstream()
    {
        if (!m_subHasDims && m_subMaxRow >= 0) {
            m_cells += uint64_t(m_subMaxRow + 1) * uint64_t(m_subMaxCol + 1);
            if (m_cells > kMaxCells)
                return QStringLiteral("the workbook is too large");
        }
        m_subMaxRow = m_subMaxCol = -1;
        return {};
    }

    // The string table ends at the first record that does not continue it:
    // every string it announced must be whole by then.
    QString EndOfStrings(int at)
    {
        if (!m_inSst)
            return {};
        m_inSst = false;
        m_sstEnd = at;
        if (m_open)
            return QStringLiteral("the string table ends inside a string");
        if (m_stringsLeft)
            return QStringLiteral("the string table holds fewer strings than it states");
        return {};
    }

    // Reads strings from offset p of the current SST or CONTINUE record. A
    // string's characters may run on over any number of records; each record
    // that continues them starts with a flags byte of its own, so the storage
    // may change between 8 and 16 bits at every record boundary. Formatting
    // runs and phonetic data run on without one.
    QString Strings(int p)
    {
        while (true) {
            if (m_open && m_charsLeft) {
                if (p == 0) {
                    if (m_len < 1)
                        return QStringLiteral("bad string table");
                    m_wide = m_b[0] & 0x01;
                    p = 1;
                }
                const int avail = m_len - p;
                const int take = int(std::min<uint32_t>(m_charsLeft, uint32_t(m_wide ? avail / 2 : avail)));
                for (int i = 0; i < take; ++i)
                    m_text += m_wide ? QChar(B16(p + 2 * i)) : QChar(char16_t(m_b[p + i]));
                p += m_wide ? 2 * take : take;
                m_charsLeft -= uint32_t(take);
                if (m_charsLeft) {
                    if (p != m_len)
                        return QStringLiteral("bad string table"); // a character split between records
                    return {};
                }
            }
            if (m_open && m_skipLeft) {
                const uint64_t take = std::min<uint64_t>(m_skipLeft, uint64_t(m_len - p));
                p += int(take);
                m_skipLeft -= take;
                if (m_skipLeft)
                    return {};
            }
            if (m_open) {
                m_strings.push_back(std::move(m_text));
                m_text = QString();
                m_open = false;
                --m_stringsLeft;
            }
            if (m_stringsLeft == 0 || p >= m_len)
                return {};
            // A string's header never splits between records.
            if (p + 3 > m_len)
                return QStringLiteral("bad string table");
            m_charsLeft = B16(p);
            const uint8_t flags = m_b[p + 2];
            p += 3;
            m_skipLeft = 0;
            if (flags & 0x08) {
                if (p + 2 > m_len)
                    return QStringLiteral("bad string table");
                m_skipLeft += 4u * B16(p);
                p += 2;
            }
            if (flags & 0x04) {
                if (p + 4 > m_len)
                    return QStringLiteral("bad string table");
                m_skipLeft += B32(p);
                p += 4;
            }
            m_wide = flags & 0x01;
            m_open = true;
            m_text.reserve(int(m_charsLeft));
            if (m_charsLeft && p == m_len)
                return {}; // the characters start in the next record, after its flags byte
        }
    }

    const uint8_t* m_s;
    int m_n;
    const uint8_t* m_b = nullptr;
    int m_len = 0;
    // The string table: where it starts and ends in the stream, and the string
    // being read when a record ends inside it.
    int m_sstStart = -1;
    int m_sstEnd = -1;
    bool m_inSst = false;
    uint32_t m_stringsLeft = 0;
    bool m_open = false;
    bool m_wide = false;
    uint32_t m_charsLeft = 0;
    uint64_t m_skipLeft = 0;
    QString m_text;
    std::vector<QString> m_strings;
    uint64_t m_cells = 0;
    bool m_subHasDims = false;
    int m_subMaxRow = -1;
    int m_subMaxCol = -1;
    int m_pos = 0;                       // stream offset of the current record
    uint32_t m_subStart = 0;             // stream offset of the current substream's BOF
    // Each BOUNDSHEET's stream offset and where it says its sheet starts.
    std::vector<std::pair<int, uint32_t>> m_sheetOffsets;
    std::vector<uint32_t> m_sized;        // substreams that carry DIMENSIONS
    std::vector<int> m_xfs;               // stream offsets of the XF records
    // The cells of one full sheet, shared by all sheets of a workbook.
    static constexpr uint64_t kMaxCells = 65536ull * 256;
};

} // namespace

QString CheckBiff8Stream(const QByteArray& stream)
{
    return Biff8Check(stream).Run();
}

QString PrepareBiff8Stream(const QByteArray& stream, QByteArray* forReader, std::vector<QString>* strings)
{
    Biff8Check check(stream);
    QString why = check.Run();
    if (!why.isEmpty())
        return why;
    *forReader = check.ReaderStream();
    *strings = check.TakeStrings();
    return {};
}

} // namespace tavo::xls
