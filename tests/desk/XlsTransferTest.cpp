// "Import" and "Export" of the persons sheet, driven through the buttons with
// the file dialog answered by the test.
#include "DeskFixture.h"
#include "FileSizeLimit.h"
#include "XlsOracle.h"

#include "FileDialog.h"
#include "MsgBox.h"
#include "ProgramDir.h"
#include "XlsBook.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QJsonArray>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTreeWidget>
#include <QVariant>

#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// Lets a std::vector of rows travel inside a QVariant, which is how the refusal table stores whole
// sheets in one column. QVariant::fromValue and value<>() need this declaration to compile for
// that type.
Q_DECLARE_METATYPE(std::vector<QVariantList>)

using namespace desktest;
namespace oracle = tavo::testxls;

namespace desktest {
// Defined in desktest, the namespace of PersonRow, so the std::vector comparisons in expectPersons
// find it. It compares all four fields. A null QString and an empty one compare equal in Qt, so a
// seat read back from a database NULL matches QString().
bool operator==(const PersonRow& a, const PersonRow& b)
{
    return a.personId == b.personId && a.name == b.name && a.occupation == b.occupation && a.seat == b.seat;
}
} // namespace desktest

namespace {

// Differs from kAsciiForm only in the comma character. A wrong A1, B1 or C1 header, and an empty
// sheet, expect this text; only a wrong D1 header expects the other.
const QString kWideForm = QStringLiteral("Form of the import Excel table is incorrect\uFF0Cplease import again after modify it");
const QString kAsciiForm = QStringLiteral("Form of the import Excel table is incorrect, please import again after modify it");

// The row number is the sheet's 1-based row. For example, aMessage(3) names the third row, which
// is index 2 of the rows vector passed to writeSheet.
QString aMessage(int row)
{
    return QStringLiteral("The value in %1 row,A column of the import Excel table is incorrect, please input again after modify it").arg(row);
}

// Answers every file dialog with the queued path (Cancel when none) and keeps the requests.
class FileDialogAnswers {
public:
    // Snapshot of one dialog's settings: save or open, default extension, suggested name, filter
    // and flags.
    struct Request {
        bool open;
        QString defExt, fileName, filter;
        unsigned flags;
    };
    // Installs a hook so that every modal run of a CFileDialog goes to the lambda. It captures
    // this, so the object must outlive each dialog the test opens.
    FileDialogAnswers()
    {
        CFileDialog::SetImpl([this](CFileDialog& d) {
            // Recorded before answering, so a dialog answered with Cancel still appears in
            // requests.
            requests.push_back({d.IsOpenDialog(), d.DefaultExt(), d.FileName(), d.Filter(), d.Flags()});
            // An empty queue means Cancel. Clicking Import or Export without queuing a path
            // therefore simulates the user cancelling the file dialog.
            if (paths.isEmpty())
                return int(tavo::IDCANCEL);
            // Paths are consumed first in, first out, one per dialog, so each click must queue its
            // own path.
            d.SetPathName(paths.takeFirst());
            return int(tavo::IDOK);
        });
    }
    // Clearing the hook lets later dialogs run the real Qt dialog, which realFileDialog depends
    // on.
    ~FileDialogAnswers() { CFileDialog::SetImpl(nullptr); }
    QStringList paths;
    std::vector<Request> requests;
};

// One row of a sheet: an int, a double, a QString or an invalid QVariant (no cell).
using Row = QVariantList;

// Builds a one-sheet workbook and writes each row's cells by type. An invalid QVariant, or any
// type other than int, double and QString, writes no cell, and a short row leaves its trailing
// columns empty. The result is whatever SaveAs returns.
bool writeSheet(const QString& path, const std::vector<Row>& rows, const QString& sheetName = QStringLiteral("Sheet1"))
{
    tavo::xls::Workbook book;
    book.Create(1);
    tavo::xls::Sheet* sheet = book.SheetAt(0);
    *sheet = tavo::xls::Sheet(sheetName);
    for (int r = 0; r < int(rows.size()); ++r) {
        for (int c = 0; c < int(rows[size_t(r)].size()); ++c) {
            const QVariant& v = rows[size_t(r)][c];
            // Ints and doubles are written differently. 5 goes through SetInt, while 0.5 and 5e9
            // go through FromNumber, so the import sees the cell types the test intends.
            if (v.typeId() == QMetaType::Int)
                sheet->SetInt(r, c, v.toInt());
            else if (v.typeId() == QMetaType::Double)
                sheet->Set(r, c, tavo::xls::Cell::FromNumber(v.toDouble()));
            else if (v.typeId() == QMetaType::QString)
                sheet->SetText(r, c, v.toString());
        }
    }
    return book.SaveAs(path);
}

// The four header texts the import checks in row 1. The refusal cases change one of them at a
// time.
Row header()
{
    return {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Occupation"), QStringLiteral("Seat number")};
}

} // namespace

class XlsTransferTest : public QObject {
    Q_OBJECT

private:
    // Created with the test object, before initTestCase points TMPDIR at it. It is removed when
    // the test object is destroyed.
    QTemporaryDir m_tmp; // the program's temp folder (TMPDIR)

    // Where temp.xls lands: the program's own scratch folder.
    static QString scratchPath() { return QDir(tavo::ScratchDir()).filePath(QStringLiteral("temp.xls")); }

    // The seeded conference's table id and its persons in insertion order, the order expectPersons
    // compares against.
    struct Hall {
        int tableId = 0;
        std::vector<PersonRow> persons;
    };

    // "Hall" (current after the load) with three persons, and "Room" with one.
    static Hall seed(DeskFixture& f, const QString& address)
    {
        Hall h;
        h.tableId = f.addConference(QStringLiteral("Hall"), address);
        // Mixes ASCII and Chinese texts, a missing seat and a non-consecutive id (30), so a round
        // trip must keep all of them.
        h.persons = {{1, QStringLiteral("Ann"), QStringLiteral("Chair"), QStringLiteral("A1")},
                     {2, QStringLiteral("张三"), QStringLiteral("经理"), QString()},
                     {30, QStringLiteral("Bob"), QStringLiteral("Clerk"), QStringLiteral("A2")}};
        for (const PersonRow& p : h.persons)
            f.addPerson(h.tableId, p);
        // A second conference on the same address with its own person. Only Hall's persons are
        // checked, so an import that touched another table would show up only indirectly.
        const int room = f.addConference(QStringLiteral("Room"), address);
        f.addPerson(room, {7, QStringLiteral("Cy"), QStringLiteral("Guest"), QStringLiteral("B1")});
        return h;
    }

    // Opens the fixture's database directly and returns one table's persons in rowid order, which
    // is insertion order. It therefore sees what was written, not what the window holds.
    static std::vector<PersonRow> dbPersons(DeskFixture& f, int tableId)
    {
        std::vector<PersonRow> out;
        sqlite3* db = nullptr;
        sqlite3_open(f.dbPath().toUtf8().constData(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT personid, personname, personpost, seatdesc FROM T_Person WHERE tableid = ? ORDER BY rowid",
                           -1, &st, nullptr);
        sqlite3_bind_int(st, 1, tableId);
        // sqlite3_column_text gives NULL for a NULL column. QString::fromUtf8 turns that into a
        // null QString, which compares equal to an empty seat.
        auto text = [&](int col) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
        };
        while (sqlite3_step(st) == SQLITE_ROW)
            out.push_back({sqlite3_column_int(st, 0), text(1), text(2), text(3)});
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    // Reads the window's current conference. The caller must have one, since m_pCurrent is
    // dereferenced.
    static std::vector<PersonRow> memoryPersons(DeskFixture& f)
    {
        std::vector<PersonRow> out;
        for (const CPerson& p : f.dlg()->m_pCurrent->PersonValues())
            out.push_back({p.m_nPersonId, p.m_strName, p.m_strOccupation, p.m_strSeat});
        return out;
    }

    // Memory, tree and database of the current conference all hold exactly these persons.
    static void expectPersons(DeskFixture& f, int tableId, const std::vector<PersonRow>& want)
    {
        // Order matters in all three checks. The vectors are compared element by element, and the
        // tree's child i must match want[i].
        QVERIFY(memoryPersons(f) == want);
        QVERIFY(dbPersons(f, tableId) == want);
        QTreeWidgetItem* item = f.dlg()->m_pCurrent->m_hItem;
        QVERIFY(item);
        QCOMPARE(item->childCount(), int(want.size()));
        const auto persons = f.dlg()->m_pCurrent->PersonsSnapshot();
        for (int i = 0; i < int(want.size()); ++i) {
            CPerson p;
            p.m_nPersonId = want[size_t(i)].personId;
            p.m_strName = want[size_t(i)].name;
            p.m_strOccupation = want[size_t(i)].occupation;
            p.m_strSeat = want[size_t(i)].seat;
            // The tree text is built with the window's own PersonItemText, so only the order and
            // the values are tested, not the text format.
            QCOMPARE(item->child(i)->text(0), CTreeCtrlE::PersonItemText(p));
            // Ties memory and tree together: the i-th person in memory must own the i-th child
            // item, not just an item with the same text.
            QCOMPARE(persons[size_t(i)]->m_hItem, item->child(i));
        }
    }

    // Queues the path before clicking, because the click opens the file dialog synchronously and
    // the hook takes the path at that moment.
    void clickImport(DeskFixture& f, FileDialogAnswers& files, const QString& path)
    {
        files.paths << path;
        QTest::mouseClick(qobject_cast<QPushButton*>(f.control(IDC_BUTTON_IMPORT)), Qt::LeftButton);
    }

    void clickExport(DeskFixture& f, FileDialogAnswers& files, const QString& path)
    {
        files.paths << path;
        QTest::mouseClick(qobject_cast<QPushButton*>(f.control(IDC_BUTTON_EXPORT)), Qt::LeftButton);
    }

    // A small tmpfs at `at`, seen by this thread alone; false without the right to mount.
    static bool mountSmallTmpfs(const QByteArray& at, const char* options)
    {
        // The steps short-circuit in order. Root is required. unshare gives the calling thread a
        // new mount namespace, and marking / recursively private keeps the tmpfs from propagating
        // to the system. Only then is the tmpfs mounted with the given size option.
        return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", at.constData(), "tmpfs", 0, options) == 0;
    }

    // Fills the file system that holds `path` with that one file.
    static void fillWith(const QString& path)
    {
        // Writes 4096-byte blocks until one write or flush fails, that is, until the file system
        // has no room left. A QVERIFY failure here returns only from this helper.
        QFile filler(path);
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Flushing each block makes a full disk show at once, instead of being hidden in Qt's
        // buffer until close.
        while (filler.write(block) == block.size() && filler.flush()) {}
    }

    static QByteArray bytesOf(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened reads as empty. This lets a comparison against saved bytes
        // fail instead of erroring.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The files in the target's folder whose names begin with the target's:
    // the target alone when nothing was left beside it.
    static QStringList besideTarget(const QString& target)
    {
        const QFileInfo info(target);
        // The pattern "<target name>*" matches any file whose name extends the target's, and
        // Hidden keeps hidden entries from being filtered out. A result of exactly the target's
        // name means nothing was left beside it.
        return QDir(info.absolutePath()).entryList({info.fileName() + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        // Set before any test function runs, so each DeskFixture and every temp file the program
        // makes fall under m_tmp.
        QVERIFY(m_tmp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    }

    void exportThenImportRestoresPersons()
    {
        DeskFixture f;
        // Persons 40 and 41 are added to the database but not to hall.persons, so the round trip
        // must drop them. Person 42 is added to both.
        Hall hall = seed(f, TestAddressQ(41));
        // Left out of the export: no name, no occupation.
        f.addPerson(hall.tableId, {40, QString(), QStringLiteral("Nobody"), QString()});
        f.addPerson(hall.tableId, {41, QStringLiteral("Idle"), QString(), QString()});
        f.addPerson(hall.tableId, {42, QStringLiteral("Last"), QStringLiteral("One"), QStringLiteral("Z9")});
        hall.persons.push_back({42, QStringLiteral("Last"), QStringLiteral("One"), QStringLiteral("Z9")});
        // Opening after seeding means the window loads all six Hall persons; Hall becomes current,
        // as checked next.
        f.open();
        QCOMPARE(f.dlg()->m_pCurrent->m_nTableId, hall.tableId);
        FileDialogAnswers files;
        const QString exported = QDir(f.dir()).filePath(QStringLiteral("persons.xls"));

        clickExport(f, files, exported);
        // The save dialog settings: not an open dialog, suggested name "example", extension xls,
        // the .xls filter and an overwrite prompt.
        QCOMPARE(files.requests.size(), size_t(1));
        QVERIFY(!files.requests[0].open);
        QCOMPARE(files.requests[0].fileName, QStringLiteral("example"));
        QCOMPARE(files.requests[0].defExt, QStringLiteral("xls"));
        QCOMPARE(files.requests[0].filter, QStringLiteral("Execl Files (*.xls)|*.xls||"));
        QVERIFY(files.requests[0].flags & OFN_OVERWRITEPROMPT);
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Export success!")});
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
        QVERIFY(QFile::exists(exported));
        // A successful export leaves no scratch copy. Compare the failure case below, where the
        // scratch file stays.
        QVERIFY(!QFile::exists(scratchPath()));

        // Runs only where xlrd is available. Each cell reads as a [type, value] pair, so [1] is
        // the value and [0] the type.
        if (oracle::HaveXlrd()) {
            QString error;
            const QJsonArray sheets = oracle::ReadWithXlrd(exported, &error);
            QCOMPARE(sheets.size(), 1);
            const QJsonArray rows = sheets[0].toObject()[QStringLiteral("rows")].toArray();
            // The header plus four exported persons (1, 2, 30, 42) gives five rows. rows[4] is
            // person 42 and rows[2] is person 2.
            QCOMPARE(rows.size(), 1 + int(hall.persons.size()));
            QCOMPARE(rows[4].toArray()[0].toArray()[1].toDouble(), 42.0);
            QCOMPARE(rows[2].toArray()[1].toArray()[1].toString(), QStringLiteral("张三"));
            QCOMPARE(rows[2].toArray()[3].toArray()[0].toInt(), 0); // empty seat: no cell
        }

        // Replace the persons by another sheet, then bring the exported ones back.
        const QString other = QDir(f.dir()).filePath(QStringLiteral("other.xls"));
        // One person whose row has three entries, so column D has no cell and the imported seat is
        // empty.
        QVERIFY(writeSheet(other, {header(), {9, QStringLiteral("Solo"), QStringLiteral("Guest")}}));
        f.boxes.clear();
        clickImport(f, files, other);
        // Import uses an open dialog with no suggested name, unlike Export's "example".
        QVERIFY(files.requests.back().open);
        QCOMPARE(files.requests.back().fileName, QString());
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("Are you sure import data %1?").arg(other),
                                               QStringLiteral("Import success!")}));
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Date import"));
        // The confirmation offers OK and Cancel with a question icon. Its text includes the chosen
        // path.
        QCOMPARE(f.boxes.boxes()[0].type, unsigned(tavo::MB_OKCANCEL | tavo::MB_ICONQUESTION));
        // Hall's six persons are replaced, not appended to: only person 9 remains in memory, tree
        // and database.
        expectPersons(f, hall.tableId, {{9, QStringLiteral("Solo"), QStringLiteral("Guest"), QString()}});
        QVERIFY(!QFile::exists(scratchPath()));

        f.boxes.clear();
        // Re-importing the exported file restores exactly the four exported persons in their
        // order, including the empty seat and the Chinese texts.
        clickImport(f, files, exported);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import success!"));
        expectPersons(f, hall.tableId, hall.persons);

        // Cancel at the confirmation, or in the file dialog, changes nothing.
        f.boxes.clear();
        // Cancel at the confirmation: only that one box appears and no import runs.
        f.boxes.answerNext(tavo::IDCANCEL);
        clickImport(f, files, other);
        QCOMPARE(f.boxes.texts().size(), 1);
        // No path is queued here, so both file dialogs are cancelled. Neither click adds a box,
        // and the count stays at 1.
        QTest::mouseClick(qobject_cast<QPushButton*>(f.control(IDC_BUTTON_IMPORT)), Qt::LeftButton);
        QTest::mouseClick(qobject_cast<QPushButton*>(f.control(IDC_BUTTON_EXPORT)), Qt::LeftButton);
        QCOMPARE(f.boxes.texts().size(), 1);
        expectPersons(f, hall.tableId, hall.persons);
    }

    // Every refused sheet leaves memory, tree and database as they were.
    void refusedSheetsChangeNothing_data()
    {
        // The rows column is a QVariant holding a std::vector<Row>, made possible by the metatype
        // declaration above.
        QTest::addColumn<QVariant>("rows");   // std::vector<Row> in a QVariant
        QTest::addColumn<QString>("message");
        auto rows = [](std::vector<Row> r) { return QVariant::fromValue(r); };
        const QString ok = QStringLiteral("ok");
        // A valid first person. Cases that fail later rows put it in row 2, so the message must
        // name the row after it.
        Row good{1, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("S")};
        Row h = header();

        Row lowerId = h;
        lowerId[0] = QStringLiteral("id");
        Row lowerName = h;
        lowerName[1] = QStringLiteral("name");
        Row lowerOcc = h;
        lowerOcc[2] = QStringLiteral("occupation");
        Row lowerSeat = h;
        lowerSeat[3] = QStringLiteral("seat number");
        // Invalid QVariant entries write no cell at all, so C1 or D1 is missing rather than empty
        // text.
        Row noC1 = h;
        noC1[2] = QVariant();
        Row noD1 = h;
        noD1[3] = QVariant();
        Row numberD1 = h;
        numberD1[3] = 5;
        // Case matters in the header. A1 to C1 and D1 map to the two texts that differ only in
        // their comma, and an empty or numeric header cell gives the general "Import fail!".
        QTest::newRow("A1 differs in case") << rows({lowerId, good}) << kWideForm;
        QTest::newRow("B1 differs in case") << rows({lowerName, good}) << kWideForm;
        QTest::newRow("C1 differs in case") << rows({lowerOcc, good}) << kWideForm;
        QTest::newRow("D1 differs in case") << rows({lowerSeat, good}) << kAsciiForm;
        QTest::newRow("C1 empty") << rows({noC1, good}) << QStringLiteral("Import fail!");
        QTest::newRow("D1 empty") << rows({noD1, good}) << QStringLiteral("Import fail!");
        QTest::newRow("D1 a number") << rows({numberD1, good}) << QStringLiteral("Import fail!");
        QTest::newRow("empty sheet") << rows({}) << kWideForm;

        // An empty row writes no cells. The blank third row is reported as row 3 even though row 4
        // is valid, so blank rows are not skipped.
        QTest::newRow("blank row 3") << rows({h, good, {}, {2, ok, ok}}) << aMessage(3);
        // Id 1 in row 4 repeats row 2's id. The message names the later row.
        QTest::newRow("repeated id") << rows({h, good, {2, ok, ok}, {1, ok, ok}})
                                     << QStringLiteral("The person ID in 4 row,A column of the import Excel table is repeat,please input again after modify it");
        // 0.5 is truncated to 0, which is refused like an explicit zero id. Contrast 3.9 becoming
        // 3 in acceptedValues.
        QTest::newRow("0.5 truncates to 0") << rows({h, good, {0.5, ok, ok}}) << aMessage(3);
        // A number stored as text in column A is refused; the id must be a numeric cell.
        QTest::newRow("id as text") << rows({h, good, {QStringLiteral("12"), ok, ok}}) << aMessage(3);
        QTest::newRow("id zero") << rows({h, {0, ok, ok}}) << aMessage(2);
        // 5e9 is outside the 32-bit int range and is refused rather than wrapped.
        QTest::newRow("id beyond 32 bits") << rows({h, {5e9, ok, ok}}) << aMessage(2);
        QTest::newRow("no name") << rows({h, good, {2, QVariant(), ok}})
                                 << QStringLiteral("The value in 3 row,B column of the import Excel table is incorrect, please input again after modify it");
        // The row has only two entries, so column C has no cell.
        QTest::newRow("no occupation") << rows({h, good, {2, ok}})
                                       << QStringLiteral("The value in 3 row,C column of the import Excel table is incorrect, please input again after modify it");
    }

    void refusedSheetsChangeNothing()
    {
        QFETCH(QVariant, rows);
        QFETCH(QString, message);
        DeskFixture f;
        const Hall hall = seed(f, TestAddressQ(42));
        f.open();
        FileDialogAnswers files;
        const QString path = QDir(f.dir()).filePath(QStringLiteral("refused.xls"));
        // Unwraps the QVariant back into rows. Each case gets a fresh fixture and freshly seeded
        // persons.
        QVERIFY(writeSheet(path, rows.value<std::vector<Row>>()));
        clickImport(f, files, path);
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("Are you sure import data %1?").arg(path), message}));
        // The second box is the refusal: caption Tips, OK button only. The state check that
        // follows proves nothing was partly applied.
        QCOMPARE(f.boxes.boxes()[1].caption, QStringLiteral("Tips"));
        QCOMPARE(f.boxes.boxes()[1].type, unsigned(tavo::MB_OK));
        expectPersons(f, hall.tableId, hall.persons);
    }

    // Workbooks that cannot be read, or lack "Sheet1", are refused clearly.
    void unreadableWorkbooks()
    {
        DeskFixture f;
        const Hall hall = seed(f, TestAddressQ(43));
        f.open();
        FileDialogAnswers files;
        const QString good = QDir(f.dir()).filePath(QStringLiteral("good.xls"));
        QVERIFY(writeSheet(good, {header(), {1, QStringLiteral("A"), QStringLiteral("B")}}));
        QFile g(good);
        QVERIFY(g.open(QIODevice::ReadOnly));
        const QByteArray bytes = g.readAll();
        // A fixed seed makes the 8192 random bytes the same on every run.
        QRandomGenerator rng(5);
        QByteArray random(8192, 0);
        for (auto& b : random)
            b = char(rng.bounded(256));

        const QString unreadable = QStringLiteral("The import file is not an Excel 97-2003 workbook or it is damaged, please check it and import again");
        const struct {
            const char* name;
            QByteArray content;
        } files_[] = {{"random.xls", random}, {"truncated.xls", bytes.left(bytes.size() / 2)}, {"text.xls", "ID,Name\n1,a\n"}};
        for (const auto& c : files_) {
            const QString path = QDir(f.dir()).filePath(QLatin1String(c.name));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(c.content);
            out.close();
            f.boxes.clear();
            clickImport(f, files, path);
            // value(1) gives an empty QString when fewer than two boxes appeared, so a missing
            // message fails the compare instead of going out of range.
            QCOMPARE(f.boxes.texts().value(1), unreadable);
            expectPersons(f, hall.tableId, hall.persons);
        }

        const QString otherName = QDir(f.dir()).filePath(QStringLiteral("persons.xls"));
        // A readable workbook whose only sheet is named "Persons". The import looks only for
        // "Sheet1".
        QVERIFY(writeSheet(otherName, {header(), {1, QStringLiteral("A"), QStringLiteral("B")}}, QStringLiteral("Persons")));
        f.boxes.clear();
        clickImport(f, files, otherName);
        QCOMPARE(f.boxes.texts().value(1),
                 QStringLiteral("The import Excel table has no sheet named Sheet1, please import again after modify it"));
        expectPersons(f, hall.tableId, hall.persons);

        // A file that cannot be copied to the scratch path: "Import fail!".
        f.boxes.clear();
        clickImport(f, files, QDir(f.dir()).filePath(QStringLiteral("missing.xls")));
        QCOMPARE(f.boxes.texts().value(1), QStringLiteral("Import fail!"));
        // Exactly two boxes appear, the confirmation and the failure, and nothing follows them.
        QCOMPARE(f.boxes.texts().size(), 2);
        expectPersons(f, hall.tableId, hall.persons);
    }

    // Numbers in column A: whole numbers as they are, others truncated; seats may
    // be missing. Numbers in columns B to D read as their shortest decimal text.
    void acceptedValues()
    {
        DeskFixture f;
        const Hall hall = seed(f, TestAddressQ(44));
        f.open();
        FileDialogAnswers files;
        const QString path = QDir(f.dir()).filePath(QStringLiteral("values.xls"));
        const QString ok = QStringLiteral("ok");
        // Traced: 3.9→3 and -7.9→-7 (truncation toward zero); -5 is kept; int 12 in D→"12"; column
        // E is dropped; {8,7,3.5,0.25} give texts "7", "3.5", "0.25"; 1e20→"1e+20";
        // 123456789012.0→"123456789012". Negative ids pass although zero is refused.
        QVERIFY(writeSheet(path, {header(),
                                  {3.9, QStringLiteral("Three"), ok, QStringLiteral("S3")},
                                  {-5, QStringLiteral("Minus"), ok, QVariant()},
                                  {-7.9, QStringLiteral("Seven"), ok, 12},
                                  {5000, QStringLiteral("Big"), QStringLiteral("名前が十六バイトより長い職業の名前"), QString()},
                                  {4, QStringLiteral("Four"), ok, QString(), QStringLiteral("column E is ignored")},
                                  {8, 7, 3.5, 0.25},
                                  {9, -2, 1e20, 123456789012.0}}));
        clickImport(f, files, path);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import success!"));
        expectPersons(f, hall.tableId,
                      {{3, QStringLiteral("Three"), ok, QStringLiteral("S3")},
                       {-5, QStringLiteral("Minus"), ok, QString()},
                       {-7, QStringLiteral("Seven"), ok, QStringLiteral("12")},
                       {5000, QStringLiteral("Big"), QStringLiteral("名前が十六バイトより長い職業の名前"), QString()},
                       {4, QStringLiteral("Four"), ok, QString()},
                       {8, QStringLiteral("7"), QStringLiteral("3.5"), QStringLiteral("0.25")},
                       {9, QStringLiteral("-2"), QStringLiteral("1e+20"), QStringLiteral("123456789012")}});

        // The header alone empties the conference.
        QVERIFY(writeSheet(path, {header()}));
        // Rewrites the same path with only the header. A successful import then leaves Hall with
        // no persons.
        clickImport(f, files, path);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import success!"));
        expectPersons(f, hall.tableId, {});
    }

    // Sheets that other programs wrote: xlwt stores plain ASCII in 8-bit form.
    void sheetsFromOtherPrograms()
    {
        // Skips only when both tools are missing. Each half below runs only when its own tool is
        // installed.
        if (!oracle::HaveXlwt() && !oracle::HaveSsconvert())
            QSKIP("neither xlwt nor ssconvert is installed");
        DeskFixture f;
        const Hall hall = seed(f, TestAddressQ(45));
        f.open();
        FileDialogAnswers files;
        const std::vector<PersonRow> want = {{11, QStringLiteral("Ann"), QStringLiteral("Chair"), QStringLiteral("A1")},
                                             {12, QStringLiteral("李四"), QStringLiteral("秘书"), QString()},
                                             {13, QStringLiteral("Bob"), QStringLiteral("Clerk"), QStringLiteral("C3")}};
        if (oracle::HaveXlwt()) {
            QJsonArray cells;
            const QStringList h{QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Occupation"), QStringLiteral("Seat number")};
            // The spec lists cells as [row, column, value] triples, with the header in row 0.
            for (int c = 0; c < 4; ++c)
                cells.append(QJsonArray{0, c, h[c]});
            for (int i = 0; i < int(want.size()); ++i) {
                const PersonRow& p = want[size_t(i)];
                cells.append(QJsonArray{i + 1, 0, p.personId});
                cells.append(QJsonArray{i + 1, 1, p.name});
                cells.append(QJsonArray{i + 1, 2, p.occupation});
                // An empty seat is left out of the spec, so that cell does not exist in the
                // written sheet.
                if (!p.seat.isEmpty())
                    cells.append(QJsonArray{i + 1, 3, p.seat});
            }
            // An id shown as a date is its day number; numbers in B to D are their text.
            const int last = int(want.size()) + 1;
            // A date-formatted cell in column A. The import takes its serial day number, expected
            // as 45356, as the id.
            cells.append(QJsonArray{last, 0, QJsonObject{{QStringLiteral("date"), QJsonArray{2024, 3, 5}}}});
            cells.append(QJsonArray{last, 1, 7});
            cells.append(QJsonArray{last, 2, 3.5});
            cells.append(QJsonArray{last, 3, 12});
            std::vector<PersonRow> wantXlwt = want;
            wantXlwt.push_back({45356, QStringLiteral("7"), QStringLiteral("3.5"), QStringLiteral("12")});
            // One sheet named Sheet1 holding the listed cells, handed to the xlwt writer.
            const QJsonObject spec{{QStringLiteral("sheets"),
                                    QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Sheet1")},
                                                           {QStringLiteral("cells"), cells}}}}};
            const QString path = QDir(f.dir()).filePath(QStringLiteral("xlwt.xls"));
            QString error;
            QVERIFY2(oracle::WriteWithXlwt(spec, path, &error), qPrintable(error));
            clickImport(f, files, path);
            QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import success!"));
            expectPersons(f, hall.tableId, wantXlwt);
        }
        if (oracle::HaveSsconvert()) {
            QByteArray csv = "ID,Name,Occupation,Seat number\n";
            for (const PersonRow& p : want)
                csv += QStringLiteral("%1,%2,%3,%4\n").arg(p.personId).arg(p.name, p.occupation, p.seat).toUtf8();
            csv.replace("11,Ann", "10,Ann"); // tells this import from the one before
            std::vector<PersonRow> want2 = want;
            // Both halves import into the same conference, and each replaces the persons. want2 is
            // therefore compared against the whole of the second import.
            want2[0].personId = 10;
            const QString path = QDir(f.dir()).filePath(QStringLiteral("gnumeric.xls"));
            QString error;
            QVERIFY2(oracle::WriteWithSsconvert(csv, QStringLiteral("Sheet1"), path, &error), qPrintable(error));
            clickImport(f, files, path);
            QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import success!"));
            expectPersons(f, hall.tableId, want2);
        }
    }

    void fourThousandRows()
    {
        DeskFixture f;
        const Hall hall = seed(f, TestAddressQ(46));
        f.open();
        FileDialogAnswers files;
        std::vector<Row> rows{header()};
        std::vector<PersonRow> want;
        // Every third person (i divisible by 3) has no seat, and occupations cycle through 37
        // texts, so long runs of repeated and missing values are covered.
        for (int i = 1; i <= 4000; ++i) {
            want.push_back({i, QStringLiteral("姓名%1").arg(i), QStringLiteral("Occupation %1").arg(i % 37),
                            i % 3 ? QStringLiteral("R%1").arg(i) : QString()});
            rows.push_back({i, want.back().name, want.back().occupation, want.back().seat});
        }
        const QString path = QDir(f.dir()).filePath(QStringLiteral("big.xls"));
        QVERIFY(writeSheet(path, rows));
        clickImport(f, files, path);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import success!"));
        expectPersons(f, hall.tableId, want);

        // ... and out again, read back by the import.
        const QString exported = QDir(f.dir()).filePath(QStringLiteral("big-out.xls"));
        clickExport(f, files, exported);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Export success!"));
        tavo::xls::Workbook book;
        QVERIFY(book.Load(exported));
        // 4001 rows are the header plus 4000 persons. Row index 4000 is the last person.
        QCOMPARE(book.FindSheet(QStringLiteral("Sheet1"))->RowCount(), 4001);
        QCOMPARE(book.FindSheet(QStringLiteral("Sheet1"))->At(4000, 1).Text(), QStringLiteral("姓名4000"));
    }

    // The sample sheet the build puts beside the program imports as it is.
    void exampleBesideTheProgramImports()
    {
        // TAVO_EXE gives the program's path. The sample sheet is looked up in the same folder.
        const QString example = QFileInfo(QStringLiteral(TAVO_EXE)).dir().filePath(QStringLiteral("example.xls"));
        QVERIFY2(QFile::exists(example), qPrintable(example));
        DeskFixture f;
        const Hall hall = seed(f, TestAddressQ(48));
        f.open();
        QCOMPARE(f.dlg()->m_pCurrent->m_nTableId, hall.tableId);
        FileDialogAnswers files;
        clickImport(f, files, example);
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("Are you sure import data %1?").arg(example),
                                               QStringLiteral("Import success!")}));
        expectPersons(f, hall.tableId,
                      {{1, QStringLiteral("John Smith"), QStringLiteral("Chairman"), QStringLiteral("A-01")},
                       {2, QStringLiteral("张伟"), QStringLiteral("秘书长"), QStringLiteral("A-02")}});
        QVERIFY(QFile::exists(example)); // the import reads a copy
        if (oracle::HaveXlrd()) { // the header row as another reader sees it: texts
            QString error;
            const QJsonArray sheets = oracle::ReadWithXlrd(example, &error);
            QCOMPARE(sheets.size(), 1);
            QCOMPARE(sheets[0].toObject()[QStringLiteral("name")].toString(), QStringLiteral("Sheet1"));
            const QJsonArray head = sheets[0].toObject()[QStringLiteral("rows")].toArray()[0].toArray();
            QCOMPARE(head.size(), 4);
            for (int c = 0; c < 4; ++c) {
                // In xlrd's reading, each header cell has type entry 1 and the header text as its
                // value. The sample's header is therefore stored as text, as the import requires.
                QCOMPARE(head[c].toArray()[0].toInt(), 1);
                QCOMPARE(head[c].toArray()[1].toString(), header()[c].toString());
            }
        }
    }

    void noCurrentConference()
    {
        DeskFixture f;
        f.open();
        // No conference was seeded, so after the load none is current.
        QVERIFY(!f.dlg()->m_pCurrent);
        FileDialogAnswers files;
        const QString path = QDir(f.dir()).filePath(QStringLiteral("in.xls"));
        QVERIFY(writeSheet(path, {header(), {1, QStringLiteral("A"), QStringLiteral("B")}}));
        clickImport(f, files, path);
        QCOMPARE(f.boxes.texts().size(), 1); // the confirmation only
        // Called directly, the import also returns 0 with no current conference.
        QCOMPARE(f.dlg()->ImportPersonsXls(path), 0);

        const QString exported = QDir(f.dir()).filePath(QStringLiteral("header-only.xls"));
        // Export still works with no conference and writes the header row alone, as RowCount 1
        // shows.
        clickExport(f, files, exported);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Export success!"));
        tavo::xls::Workbook book;
        QVERIFY(book.Load(exported));
        const tavo::xls::Sheet* sheet = book.FindSheet(QStringLiteral("Sheet1"));
        QVERIFY(sheet);
        QCOMPARE(sheet->RowCount(), 1);
        QCOMPARE(sheet->At(0, 3).Text(), QStringLiteral("Seat number"));
    }

    // Without a test implementation the Qt dialog runs: the filter shows and the
    // default extension is added to a name typed without one.
    void realFileDialog()
    {
        QTemporaryDir dir;
        QStringList filters;
        // The callback receives the modal widget once it is shown. It reads the filters, then
        // types a name and accepts in one step.
        DeskFixture::whenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            filters = dialog->nameFilters();
            // Typed and accepted in one go: nothing the dialog loads meanwhile can change it.
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            edit->setText(dir.filePath(QStringLiteral("chosen")));
            static_cast<QDialog*>(dialog)->accept();
        });
        // The filter uses the "description|pattern||" form, yet the Qt dialog shows only "Execl
        // Files (*.xls)". The name is typed without an extension and comes back as chosen.xls.
        CFileDialog save(false, QStringLiteral(".xls"), QStringLiteral("example"), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         QStringLiteral("Execl Files (*.xls)|*.xls||"));
        QCOMPARE(save.DoModal(), int(tavo::IDOK));
        QCOMPARE(save.GetPathName(), dir.filePath(QStringLiteral("chosen.xls")));
        QCOMPARE(filters, QStringList{QStringLiteral("Execl Files (*.xls)")});

        // Rejecting the real dialog yields IDCANCEL and leaves the path empty.
        DeskFixture::whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        CFileDialog open(true, QStringLiteral(".xls"));
        QCOMPARE(open.DoModal(), int(tavo::IDCANCEL));
        QVERIFY(open.GetPathName().isEmpty());
    }

    void failuresAreReported()
    {
        DeskFixture f;
        const Hall hall = seed(f, TestAddressQ(47));
        f.open();
        FileDialogAnswers files;

        // A target that cannot be written: "Export fail!", and the scratch file stays.
        clickExport(f, files, QDir(f.dir()).filePath(QStringLiteral("no/such/dir/out.xls")));
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Export fail!"));
        QVERIFY(QFile::exists(scratchPath()));

        // data.db itself, under its own name or a link to it, never becomes a sheet.
        const QString link = QDir(f.dir()).filePath(QStringLiteral("link.xls"));
        // A symbolic link to data.db with an .xls name. Both paths are tried, and the database
        // bytes must stay identical after each.
        QVERIFY(QFile::link(f.dbPath(), link));
        const QByteArray db = bytesOf(f.dbPath());
        for (const QString& path : {f.dbPath(), link}) {
            clickExport(f, files, path);
            QCOMPARE(f.boxes.texts().last(), QStringLiteral("Export fail!"));
            QCOMPARE(bytesOf(f.dbPath()), db);
        }
        // The link is still a link, so the export did not replace it with a regular file either.
        QVERIFY(QFileInfo(link).isSymLink());

        // The scratch file cannot be written (a folder stands at its path):
        // "Export fail!" and no target file; an import says "Import fail!"
        // and leaves the persons as they were.
        QVERIFY(QFile::remove(scratchPath()));
        QVERIFY(QDir(tavo::ScratchDir()).mkdir(QStringLiteral("temp.xls")));
        const QString target = QDir(f.dir()).filePath(QStringLiteral("target.xls"));
        clickExport(f, files, target);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Export fail!"));
        // The export stops before the target is created, because the scratch write comes first.
        QVERIFY(!QFile::exists(target));
        const QString good = QDir(f.dir()).filePath(QStringLiteral("good.xls"));
        QVERIFY(writeSheet(good, {header(), {5, QStringLiteral("New"), QStringLiteral("Person")}}));
        f.boxes.clear();
        clickImport(f, files, good);
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("Are you sure import data %1?").arg(good),
                                               QStringLiteral("Import fail!")}));
        expectPersons(f, hall.tableId, hall.persons);
        // rmdir only succeeds on the empty folder made above, and it restores the scratch path for
        // the next step.
        QVERIFY(QDir(tavo::ScratchDir()).rmdir(QStringLiteral("temp.xls")));

        // The database refuses the new persons: memory and tree keep the old ones.
        const QString path = QDir(f.dir()).filePath(QStringLiteral("in.xls"));
        QVERIFY(writeSheet(path, {header(), {5, QStringLiteral("New"), QStringLiteral("Person")}}));
        // The trigger aborts every insert into T_Person, so the import fails at the database
        // write. It stays for the rest of this test, which ends here.
        f.sql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON T_Person BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        clickImport(f, files, path);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import fail!"));
        expectPersons(f, hall.tableId, hall.persons);
    }

    // A person that a sheet cannot hold whole (a row past the sheet's last, a
    // text longer than a cell holds) fails the export, and the sheet already
    // at the target stays as it was; what fits exactly is exported whole.
    void exportAllOrNothing_data()
    {
        QTest::addColumn<int>("persons");
        QTest::addColumn<int>("nameLength"); // of the last person's name
        QTest::addColumn<QString>("message");
        const QString success = QStringLiteral("Export success!"), fail = QStringLiteral("Export fail!");
        // 65535 persons plus the header fill 65536 rows, the case that must succeed. 65536 persons
        // would need one row more and must fail.
        QTest::newRow("a row for every person below the header") << 65535 << 5 << success;
        QTest::newRow("one person more than a sheet holds") << 65536 << 5 << fail;
        // A 32767-character name fits in a cell and is exported whole. 32768 or more fails the
        // whole export.
        QTest::newRow("a name as long as a cell holds") << 2 << 32767 << success;
        QTest::newRow("a name one character longer") << 2 << 32768 << fail;
        QTest::newRow("a name of 40,000 characters") << 2 << 40000 << fail;
    }

    void exportAllOrNothing()
    {
        QFETCH(int, persons);
        QFETCH(int, nameLength);
        QFETCH(QString, message);
        DeskFixture f;
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(49));
        // One statement: one transaction, however many persons.
        f.sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                             "INSERT INTO T_Person (personid, personname, personpost, seatdesc, tableid) "
                             "SELECT i, CASE WHEN i = %1 THEN printf('%.%2c', 'N') ELSE 'P' || i END, 'Post', 'S', %3 "
                             "FROM n;")
                  .arg(persons)
                  .arg(nameLength)
                  .arg(hall));
        f.open();
        // Memory holds every generated person, so the size limit is met by the export, not by the
        // load.
        QCOMPARE(f.dlg()->m_pCurrent->PersonValues().size(), size_t(persons));
        const QString target = QDir(f.dir()).filePath(QStringLiteral("target.xls"));
        // A small valid sheet already sits at the target. A failed export must leave its exact
        // bytes.
        QVERIFY(writeSheet(target, {header(), {1, QStringLiteral("Old"), QStringLiteral("Sheet")}}));
        const QByteArray old = bytesOf(target);

        FileDialogAnswers files;
        clickExport(f, files, target);
        QCOMPARE(f.boxes.texts(), QStringList{message});
        // In success and failure alike, nothing named after the target is left beside it.
        QCOMPARE(besideTarget(target), QStringList{QStringLiteral("target.xls")});
        if (message == QStringLiteral("Export fail!")) {
            QCOMPARE(bytesOf(target), old);
            return;
        }
        tavo::xls::Workbook book;
        QVERIFY(book.Load(target));
        const tavo::xls::Sheet* sheet = book.FindSheet(QStringLiteral("Sheet1"));
        QVERIFY(sheet);
        QCOMPARE(sheet->RowCount(), persons + 1);
        // Row index persons is the last person's row. Its id equals persons, and its name is the
        // long one.
        QCOMPARE(sheet->At(persons, 0).AsInt(), persons);
        QCOMPARE(sheet->At(persons, 1).Text(), QString(nameLength, QLatin1Char('N')));
        QCOMPARE(sheet->At(persons - 1, 1).Text(), QStringLiteral("P%1").arg(persons - 1));
    }

    // An export over an existing sheet replaces it whole and keeps its
    // permissions; when the disk fills on the way, "Export fail!" and the old
    // sheet is left byte for byte, with nothing beside it.
    void exportOverAnExistingSheet_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::newRow("room") << QStringLiteral("room");
        QTest::newRow("files may not grow") << QStringLiteral("file size limit");
        QTest::newRow("the target's disk fills during the copy") << QStringLiteral("full");
    }

    void exportOverAnExistingSheet()
    {
        QFETCH(QString, disk);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray at = QFile::encodeName(folder.path());
        // Unmounts lazily on leaving, but only when a mount was made. Declared after folder and
        // before f, it runs after the fixture closes and before the folder is removed.
        struct Unmount {
            QByteArray at;
            ~Unmount()
            {
                if (!at.isEmpty()) umount2(at.constData(), MNT_DETACH);
            }
        } unmount;
        if (disk == QStringLiteral("full")) {
            // Only the target's folder is full: the scratch copy has room.
            if (!mountSmallTmpfs(at, "size=256k"))
                QSKIP("cannot mount a small tmpfs here (needs root)");
            unmount.at = at;
        }
        DeskFixture f;
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(40));
        // A sheet far larger than the old one.
        f.sql(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                             "INSERT INTO T_Person (personid, personname, personpost, seatdesc, tableid) "
                             "SELECT i, printf('Name %d %.40c', i, 'n'), 'Post', 'S' || i, %1 FROM n;")
                  .arg(hall));
        f.open();
        const QString target = QDir(folder.path()).filePath(QStringLiteral("target.xls"));
        QVERIFY(writeSheet(target, {header(), {1, QStringLiteral("Old"), QStringLiteral("Sheet")}}));
        // Owner read and write, group read: a distinct mode, so a replaced target that kept the
        // default mode would be noticed.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        const QByteArray old = bytesOf(target);
        const auto mode = QFileInfo(target).permissions();
        // The folder is filled after the old target is written, so the target exists and the
        // folder has no room for the new one.
        if (disk == QStringLiteral("full"))
            fillWith(folder.filePath(QStringLiteral("filler")));

        FileDialogAnswers files;
        if (disk == QStringLiteral("file size limit")) {
            // The limit is active only for the click, and lift() must succeed so that later writes
            // in the test run normally.
            FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.active());
            clickExport(f, files, target);
            QVERIFY(limit.lift());
        } else {
            clickExport(f, files, target);
        }
        QCOMPARE(besideTarget(target), QStringList{QStringLiteral("target.xls")});
        // The mode is checked in every case, including the failing ones.
        QCOMPARE(QFileInfo(target).permissions(), mode);
        if (disk != QStringLiteral("room")) {
            QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Export fail!")});
            QCOMPARE(bytesOf(target), old);
            return;
        }
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Export success!")});
        QVERIFY(bytesOf(target).size() > 64 * 1024);
        tavo::xls::Workbook book;
        QVERIFY(book.Load(target));
        QCOMPARE(book.FindSheet(QStringLiteral("Sheet1"))->RowCount(), 3001);
        QCOMPARE(book.FindSheet(QStringLiteral("Sheet1"))->At(3000, 3).Text(), QStringLiteral("S3000"));
    }

    // A full temp folder is no fault of the file: "Import fail!", whether the
    // program's own scratch copy or the reader's copy of it has no room.
    void fullTempFolder_data()
    {
        // True: the program's scratch folder is full. False: only the folder in TMPDIR, used for
        // the reader's copy, is full.
        QTest::addColumn<bool>("scratchFull"); // else only the reader's temp folder is full
        QTest::newRow("reader's copy") << false;
        QTest::newRow("scratch copy") << true;
    }

    void fullTempFolder()
    {
        QFETCH(bool, scratchFull);
        // A small tmpfs seen by this thread alone: needs the right to mount.
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        const QByteArray at = QFile::encodeName(mountPoint.path());
        // The mount comes before unmount is constructed, so when the mount fails, QSKIP returns
        // before any unmount runs.
        if (!mountSmallTmpfs(at, "size=64k"))
            QSKIP("cannot mount a small tmpfs here (needs root)");
        struct Unmount {
            QByteArray at;
            ~Unmount() { umount2(at.constData(), MNT_DETACH); }
        } unmount{at};
        // Fills the 64 KiB tmpfs before the fixture exists, so any copy into it fails.
        fillWith(mountPoint.filePath(QStringLiteral("filler")));

        DeskFixture f;
        const Hall hall = seed(f, TestAddressQ(48));
        f.open();
        FileDialogAnswers files;
        const QString path = QDir(f.dir()).filePath(QStringLiteral("in.xls"));
        QVERIFY(writeSheet(path, {header(), {5, QStringLiteral("New"), QStringLiteral("Person")}}));

        // The saved values let the test restore its environment. hadRuntime tells an unset
        // XDG_RUNTIME_DIR from an empty one, so the unset case is restored with qunsetenv.
        const QByteArray savedTmp = qgetenv("TMPDIR");
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        if (scratchFull) {
            // The scratch folder is made again in the full one.
            QVERIFY(QDir(tavo::ScratchDir()).removeRecursively());
            qputenv("XDG_RUNTIME_DIR", at);
        } else {
            // Otherwise the scratch folder must lie outside the mount, so that only the copy under
            // TMPDIR finds the disk full.
            QVERIFY(!tavo::ScratchDir().startsWith(mountPoint.path()));
        }
        // TMPDIR points at the full mount only for the click and is restored right after it.
        qputenv("TMPDIR", at);
        clickImport(f, files, path);
        qputenv("TMPDIR", savedTmp);
        if (hadRuntime) qputenv("XDG_RUNTIME_DIR", savedRuntime);
        else qunsetenv("XDG_RUNTIME_DIR");
        if (scratchFull) QDir(tavo::ScratchDir()).removeRecursively(); // made again outside the mount

        // The confirmation comes first, then the failure. The file itself is valid, so the message
        // is the general one.
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("Are you sure import data %1?").arg(path),
                                               QStringLiteral("Import fail!")}));
        expectPersons(f, hall.tableId, hall.persons);
    }
};

// Creates the application and runs each private slot, with data rows, in declaration order.
QTEST_MAIN(XlsTransferTest)
#include "XlsTransferTest.moc"
