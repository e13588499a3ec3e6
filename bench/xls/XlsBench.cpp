// Prints how long the persons sheet import and export of 4000 rows take, beside
// FreeXL's bare parse of the same file. Asserts nothing.
#include "../support/Schema.h"
#include "ConferenceStore.h"
#include "MsgBox.h"
#include "ProgramDir.h"
#include "SqlDb.h"
#include "TavoDlg.h"
#include "XlsBook.h"

#include <freexl.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Data rows below the one header row.
constexpr int kRows = 4000;
constexpr int kRuns = 7;

// Median seconds of kRuns runs.
double timeIt(const std::function<void()>& fn)
{
    // Sorting the seven times and taking t[3] gives the median, so one slow run does not move the
    // result.
    std::vector<double> t;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Writes the header in row 0 and rows 1 to kRows; the caller in timeIt ignores the SaveAs result.
bool writeSheet(const QString& path)
{
    tavo::xls::Workbook book;
    book.Create(1);
    tavo::xls::Sheet* s = book.SheetAt(0);
    const QString header[] = {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Occupation"),
                              QStringLiteral("Seat number")};
    for (int c = 0; c < 4; ++c)
        s->SetText(0, c, header[c]);
    for (int r = 1; r <= kRows; ++r) {
        s->SetInt(r, 0, r);
        // Names are non-ASCII text.
        s->SetText(r, 1, QString::fromUtf8("代表%1").arg(r));
        // Occupation repeats every 40 rows and seat text changes every 20: row 45 gets "Delegate
        // 5" and "Row 2".
        s->SetText(r, 2, QStringLiteral("Delegate %1").arg(r % 40));
        s->SetText(r, 3, QStringLiteral("Row %1").arg(r / 20));
    }
    return book.SaveAs(path);
}

// FreeXL alone: open, then read every cell of the first sheet.
long long bareParse(const QString& path)
{
    // Adds up cell type codes so the reads have a printed result; when the open fails it returns
    // 0.
    const void* h = nullptr;
    long long sum = 0;
    if (freexl_open(QFile::encodeName(path).constData(), &h) == FREEXL_OK && h) {
        freexl_select_active_worksheet(h, 0);
        unsigned int rows = 0;
        unsigned short cols = 0;
        freexl_worksheet_dimensions(h, &rows, &cols);
        for (unsigned int r = 0; r < rows; ++r)
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(h, r, c, &v) == FREEXL_OK)
                    sum += v.type;
            }
    }
    // Closed whenever a handle was set, even if the open call reported an error.
    if (h)
        freexl_close(h);
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets the dialog run without a display unless a platform is already
    // chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    // Set before QApplication is built so that temporary paths point into the benchmark's own
    // folder.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    QApplication app(argc, argv);
    tavo::SetProgramDirOverride(dir.path());
    // Every message box is answered OK at once, so import and export never wait for a click.
    tavo::SetMsgBoxImpl([](void*, const QString&, const QString&, unsigned) { return int(tavo::IDOK); });

    {
        CSqlDb db;
        bench::OpenWithSchema(db, dir.filePath(QStringLiteral("data.db")));
        // Loopback only: nothing listens there, the connect just fails.
        db.ExecDML(QStringLiteral("insert into T_Table values(1,'127.0.0.60','Bench',0,1,1,0,'')"));
    }

    const QString sheet = dir.filePath(QStringLiteral("persons.xls"));
    // Each of the seven runs overwrites the same file; the later parses read the last one written.
    const double write = timeIt([&] { writeSheet(sheet); });
    long long check = 0;
    // check adds up over all seven runs, so it prints seven times one parse's sum.
    const double bare = timeIt([&] { check += bareParse(sheet); });
    const double load = timeIt([&] {
        tavo::xls::Workbook book;
        book.Load(sheet);
    });

    CTavoDlg dlg;
    dlg.Create();
    // One pass of events lets work the dialog queued on creation run before timing starts.
    QCoreApplication::processEvents();
    int imported = 0;
    // Sums what each call returns, printed against kRuns as the done count.
    const double import = timeIt([&] { imported += dlg.ImportPersonsXls(sheet); });
    const QString out = dir.filePath(QStringLiteral("out.xls"));
    int exported = 0;
    const double exportTime = timeIt([&] { exported += dlg.ExportPersonsXls(out); });
    // Zero when the dialog has no current conference.
    const size_t persons = dlg.m_pCurrent ? dlg.m_pCurrent->PersonValues().size() : 0;

    std::printf("rows: %d (file %lld bytes, check %lld)\n", kRows, (long long)QFile(sheet).size(), check);
    std::printf("median of %d runs\n", kRuns);
    std::printf("FreeXL bare parse:        %.4f s\n", bare);
    // Each ratio divides by the bare parse median; for example, 0.020 s against 0.010 s prints
    // 2.00 x.
    std::printf("Workbook::Load:           %.4f s  (%.2f x bare)\n", load, load / bare);
    std::printf("write sheet (our BIFF8):  %.4f s  (%.2f x bare)\n", write, write / bare);
    std::printf("ImportPersonsXls:         %.4f s  (%.2f x bare; %d/%d done, %zu persons)\n", import, import / bare,
                imported, kRuns, persons);
    std::printf("ExportPersonsXls:         %.4f s  (%.2f x bare; %d/%d done)\n", exportTime, exportTime / bare,
                exported, kRuns);
    // The message box hook is cleared before the dialog and application are destroyed.
    tavo::SetMsgBoxImpl(nullptr);
    return 0;
}
