// Feeds arbitrary bytes to the workbook reader. Bytes that open like a compound
// file are read as a whole .xls file; any other bytes are taken as a workbook
// stream, and when they pass the stream check they go to FreeXL inside a
// compound file of ours, which is the path every loaded file takes.
#include "CompoundFile.h"
#include "XlsBook.h"

#include <glib.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace tavo::xls;

namespace {
void Quiet(const gchar*) {}
void QuietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
} // namespace

// libgsf reports every damaged compound file on stderr: keep the fuzzer's output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_set_printerr_handler(Quiet);
    g_set_print_handler(Quiet);
    g_log_set_default_handler(QuietLog, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("in.xls"));
    static const QByteArray oleMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (bytes.startsWith(oleMagic)) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    } else {
        if (!CheckBiff8Stream(bytes).isEmpty())
            return 0;
        if (!WriteCompoundFile(path, bytes, nullptr))
            return 0;
    }
    Workbook book;
    if (!book.Load(path))
        return 0;
    // Touch every value the import could read.
    size_t sum = 0;
    for (int s = 0; s < book.SheetCount(); ++s) {
        const Sheet* sheet = book.SheetAt(s);
        sum += size_t(sheet->Name().size());
        for (int r = 0; r < sheet->RowCount() && r < 4096; ++r)
            for (int c = 0; c < 4; ++c) {
                const Cell cell = sheet->At(r, c);
                sum += size_t(cell.AsInt()) + size_t(cell.Text().size());
            }
    }
    return sum == 42 ? 0 : 0;
}
