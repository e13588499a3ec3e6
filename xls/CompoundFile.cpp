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
// read beyond a record: it copies string characters, names and formats by the
// lengths they state, and completes a string split between records from the
// next record alone.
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
        // FreeXL sizes a sheet without DIMENSIONS from the wrong sheet's figures.
        std::sort(m_sheetOffsets.begin(), m_sheetOffsets.end());
        if (std::adjacent_find(m_sheetOffsets.begin(), m_sheetOffsets.end()) != m_sheetOffsets.end())
            return QStringLiteral("two sheets share one place");
        for (uint32_t at : m_sheetOffsets)
            if (std::find(m_sized.begin(), m_sized.end(), at) == m_sized.end())
                return QStringLiteral("a sheet does not state its size");
        if (m_pendingChars)
            return QStringLiteral("the string table ends inside a string");
        return {};
    }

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
        const bool continuesSst = type == 0x003C && m_prevType == 0x00FC;
        if (type != 0x003C) {
            if (m_pendingChars)
                return QStringLiteral("the string table ends inside a string");
            m_prevType = type;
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
            m_sheetOffsets.push_back(B32(0));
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
            if (m_sstSeen)
                return QStringLiteral("two string tables");
            m_sstSeen = true;
            if (m_len < 8)
                return QStringLiteral("record too short");
            m_stringsLeft = B32(4);
            // Every string takes at least three bytes.
            if (m_stringsLeft > uint32_t(m_n / 3))
                return QStringLiteral("bad string table");
            return Strings(8);
        case 0x003C: // CONTINUE
            if (!continuesSst)
                return {};
            if (m_pendingChars) {
                if (m_len < 1)
                    return QStringLiteral("bad string table");
                const int bytes = (m_b[0] & 0x01) ? 2 * int(m_pendingChars) : int(m_pendingChars);
                if (1 + bytes + int(m_pendingSkip) > m_len)
                    return QStringLiteral("a text runs over more than two records");
                m_pendingChars = 0;
                return Strings(1 + bytes + int(m_pendingSkip));
            }
            return Strings(0);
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

    QString Strings(int p)
    {
        for (; m_stringsLeft > 0; --m_stringsLeft) {
            if (p >= m_len)
                return {};
            if (p + 3 > m_len)
                return QStringLiteral("bad string table");
            const int chars = B16(p);
            const uint8_t flags = m_b[p + 2];
            int q = p + 3;
            uint32_t skip = 0;
            if (flags & 0x08) {
                if (q + 2 > m_len)
                    return QStringLiteral("bad string table");
                skip += 4u * B16(q);
                q += 2;
            }
            if (flags & 0x04) {
                if (q + 4 > m_len)
                    return QStringLiteral("bad string table");
                skip += B32(q);
                q += 4;
            }
            if (skip > 8224)
                return QStringLiteral("bad string table");
            const bool wide = flags & 0x01;
            const int bytes = wide ? 2 * chars : chars;
            const int available = m_len - q;
            if (bytes > available) {
                if (wide && available % 2)
                    return QStringLiteral("bad string table");
                m_pendingChars = uint32_t(chars - (wide ? available / 2 : available));
                m_pendingSkip = skip;
                --m_stringsLeft;
                return {};
            }
            p = q + bytes;
            if (p + int(skip) > m_len)
                return QStringLiteral("formatted text runs over records");
            p += int(skip);
        }
        return {};
    }

    const uint8_t* m_s;
    int m_n;
    const uint8_t* m_b = nullptr;
    int m_len = 0;
    uint16_t m_prevType = 0;
    bool m_sstSeen = false;
    uint32_t m_stringsLeft = 0;
    uint32_t m_pendingChars = 0;
    uint32_t m_pendingSkip = 0;
    uint64_t m_cells = 0;
    bool m_subHasDims = false;
    int m_subMaxRow = -1;
    int m_subMaxCol = -1;
    int m_pos = 0;                       // stream offset of the current record
    uint32_t m_subStart = 0;             // stream offset of the current substream's BOF
    std::vector<uint32_t> m_sheetOffsets; // where BOUNDSHEET says each sheet starts
    std::vector<uint32_t> m_sized;        // substreams that carry DIMENSIONS
    // The cells of one full sheet, shared by all sheets of a workbook.
    static constexpr uint64_t kMaxCells = 65536ull * 256;
};

} // namespace

QString CheckBiff8Stream(const QByteArray& stream)
{
    return Biff8Check(stream).Run();
}

} // namespace tavo::xls
