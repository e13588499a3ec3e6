// Prints how long the start-up load of a large database takes, beside a raw
// read of the same rows with the SQLite C API. Asserts nothing.
#include "../support/Schema.h"
#include "ConferenceStore.h"
#include "TreeCtrlE.h"

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <sqlite3.h>

namespace {

constexpr int kConferences = 50;
constexpr int kPersons = 4000;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void makeDatabase(const QString& path)
{
    CSqlDb db;
    bench::OpenWithSchema(db, path);
    // Wrapping every insert in one transaction makes the whole build a single commit instead of
    // one commit per row.
    db.ExecDML(QStringLiteral("begin transaction"));
    // Fifty conferences of 4000 persons each give 200,000 person rows.
    for (int t = 1; t <= kConferences; ++t) {
        db.ExecDML(QStringLiteral("insert into T_Table values(?1,?2,?3,0,1,1,0,'')"),
                   {t, QStringLiteral("127.0.0.%1").arg(t), QStringLiteral("Conference %1").arg(t)});
        for (int p = 1; p <= kPersons; ++p)
            db.ExecDML(QStringLiteral("insert into T_Person values(?1,?2,?3,?4,?5)"),
                       {p, QString::fromUtf8("代表%1").arg(p), QStringLiteral("Delegate"),
                        QStringLiteral("Row %1").arg(p / 20), t});
    }
    db.ExecDML(QStringLiteral("commit transaction"));
}

// The same rows read straight through the C API into plain values.
long long rawRead(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* tables = nullptr;
    sqlite3_stmt* persons = nullptr;
    sqlite3_prepare_v2(db, "select * from T_Table", -1, &tables, nullptr);
    sqlite3_prepare_v2(db, "select * from T_Person where tableid = ?1", -1, &persons, nullptr);
    long long sum = 0;
    // Each conference row rebinds the person statement to its table id and steps it to the end.
    while (sqlite3_step(tables) == SQLITE_ROW) {
        const int tableId = sqlite3_column_int(tables, 0);
        // Reading the byte counts of columns 2 and 1 as UTF-16 converts them, as a load into
        // QStrings would.
        sum += sqlite3_column_bytes16(tables, 2) + sqlite3_column_bytes16(tables, 1);
        sqlite3_bind_int(persons, 1, tableId);
        while (sqlite3_step(persons) == SQLITE_ROW) {
            sum += sqlite3_column_int(persons, 0);
            for (int c = 1; c <= 3; ++c) {
                const void* text = sqlite3_column_text16(persons, c);
                const int bytes = sqlite3_column_bytes16(persons, c);
                // Each of the three person text columns becomes a QString, so the raw read pays
                // the same conversion the store does. The summed lengths are printed as the check
                // value.
                sum += QString::fromUtf16(static_cast<const char16_t*>(text), bytes / 2).size();
            }
        }
        // Without this reset the statement could not be rebound and stepped for the next
        // conference.
        sqlite3_reset(persons);
    }
    sqlite3_finalize(persons);
    sqlite3_finalize(tables);
    sqlite3_close(db);
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    // The tree is a real widget; no screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.db"));
    makeDatabase(path);

    // A first read warms the page cache for both contenders.
    rawRead(path);
    auto start = std::chrono::steady_clock::now();
    // Only this second read is timed.
    const long long sum = rawRead(path);
    const double raw = secondsSince(start);

    // The store's Open is inside the timed span, so the load time covers opening as well as
    // LoadConferences.
    start = std::chrono::steady_clock::now();
    CConferenceStore store;
    store.Open(path);
    std::vector<ConferencePtr> conferences;
    store.LoadConferences(conferences);
    const double load = secondsSince(start);

    CTreeCtrlE tree;
    tree.show();
    start = std::chrono::steady_clock::now();
    tree.FillTree(conferences);
    // Events queued by the fill run here, inside the timed span.
    QCoreApplication::processEvents();
    const double fill = secondsSince(start);

    size_t persons = 0;
    for (const ConferencePtr& c : conferences) persons += c->m_persons.size();
    std::printf("rows: %zu conferences, %zu persons (check %lld)\n", conferences.size(), persons, sum);
    std::printf("raw C API read:   %.3f s\n", raw);
    std::printf("LoadConferences:  %.3f s  (%.2f x raw)\n", load, load / raw);
    std::printf("FillTree:         %.3f s  (%d conference items)\n", fill, tree.topLevelItemCount());
    // The start-up figure is load plus fill; for example, 0.9 s plus 0.3 s gives 1.2 s against the
    // 1.5 s target.
    std::printf("start-up load:    %.3f s  (%.2f x raw; target 1.5 s)\n", load + fill, (load + fill) / raw);
    return 0;
}
