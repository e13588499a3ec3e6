// "Backup data" and "Import data" from the tree's free-area menu: copies of
// data.db out and in through the store's open connection, and the reload that
// follows an import.
#include "DeskFixture.h"
#include "FileSizeLimit.h"

#include "ConferenceStore.h"
#include "FileDialog.h"
#include "MsgBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>
#include <optional>
#include <unistd.h>

using namespace desktest;

namespace {

// A missing or unreadable file gives an empty array, which no real database content equals.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every row of both tables as a fresh connection reads them, after an
// integrity check that must pass.
QStringList contentOf(const QString& path)
{
    // A separate connection reads the file as a newcomer would. The first entry is the integrity
    // check result, followed by one entry per T_Table row (tableid|name|address) and per T_Person
    // row (tableid|personid|personname). A thrown CSqlException becomes the list itself, so a
    // failed comparison shows SQLite's message.
    QStringList out;
    try {
        CSqlDb db;
        db.Open(path);
        out << db.ExecQuery(QStringLiteral("pragma integrity_check")).GetStringField(QStringLiteral("integrity_check"));
        for (CSqlQuery q = db.ExecQuery(QStringLiteral("select * from T_Table order by tableid")); !q.Eof(); q.NextRow())
            out << QStringLiteral("%1|%2|%3").arg(q.GetIntField(QStringLiteral("tableid")))
                       .arg(q.GetStringField(QStringLiteral("name")), q.GetStringField(QStringLiteral("address")));
        for (CSqlQuery q = db.ExecQuery(QStringLiteral("select * from T_Person order by tableid, rowid")); !q.Eof();
             q.NextRow())
            out << QStringLiteral("%1|%2|%3").arg(q.GetIntField(QStringLiteral("tableid")))
                       .arg(q.GetIntField(QStringLiteral("personid")))
                       .arg(q.GetStringField(QStringLiteral("personname")));
    } catch (const CSqlException& e) {
        out << e.ErrorMessage();
    }
    return out;
}

// Opens data.db (argv[1]), changes it inside a transaction, which spills pages
// into the file when argv[2] is "1", says "ready" and waits to be killed.
const char* const kDeadWriter = R"py(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
if sys.argv[2] == "1":
    db.execute("pragma cache_size=1")
db.execute("begin")
db.execute("update T_Table set name = 'Dead'")
if sys.argv[2] == "1":
    db.executemany("insert into T_Person values(?, 'dead', 'dead', 'dead', 1)", [(100 + i,) for i in range(3000)])
print("ready", flush=True)
sys.stdin.read()
)py";

// The files beside data.db whose names start with its own (journals, copies).
QStringList companions(const QString& dir)
{
    // The ?* part requires at least one character after "data.db", so data.db itself is left out.
    // Hidden and System make sure no leftover file escapes the listing.
    return QDir(dir).entryList({QStringLiteral("data.db?*")}, QDir::Files | QDir::Hidden | QDir::System);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Answers every file dialog with one path (or Cancel when none) and keeps the last dialog's settings.
struct FileChooser {
    // Left empty, every dialog is answered with Cancel.
    std::optional<QString> path;
    bool open = false;
    QString defExt, fileName, filter;
    unsigned flags = 0;
    int shown = 0;
    // Runs before the path is handed back (e.g. to remove the chosen file).
    std::function<void()> beforeReturn;

    FileChooser()
    {
        // While this object lives, every CFileDialog is answered by this lambda instead of a real
        // dialog; the destructor puts the default back.
        CFileDialog::SetImpl([this](CFileDialog& d) {
            ++shown;
            open = d.IsOpenDialog();
            defExt = d.DefaultExt();
            fileName = d.FileName();
            filter = d.Filter();
            flags = d.Flags();
            // Runs after the dialog's settings are recorded and before the answer is given.
            if (beforeReturn) beforeReturn();
            if (!path) return int(tavo::IDCANCEL);
            d.SetPathName(*path);
            return int(tavo::IDOK);
        });
    }
    ~FileChooser() { CFileDialog::SetImpl({}); }
};

} // namespace

class BackupDataTest : public QObject {
    Q_OBJECT

private:
    // "Hall" with two persons and "Room" with one.
    static void seed(DeskFixture& f)
    {
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(41));
        const int room = f.addConference(QStringLiteral("Room"), TestAddressQ(42));
        f.addPerson(hall, {1, QStringLiteral("Ann O'Neil"), QStringLiteral("Chair"), QStringLiteral("A1")});
        f.addPerson(hall, {2, QStringLiteral("Bob"), QStringLiteral("Clerk"), QStringLiteral("A2")});
        f.addPerson(room, {7, QStringLiteral("Cy"), QStringLiteral("Guest"), QStringLiteral("B1")});
    }

    // The command is picked from the tree's context menu. Right-clicking with no item (nullptr)
    // opens the free-area menu, and chooseNext selects the entry with this id.
    static void command(DeskFixture& f, int id)
    {
        f.popups.chooseNext(id);
        f.rightClickTree(nullptr);
    }

    // Flattens the tree in display order: each conference's text, then its persons' texts.
    static QStringList treeTexts(DeskFixture& f)
    {
        QStringList out;
        for (int i = 0; i < f.tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* c = f.conferenceItem(i);
            out << c->text(0);
            for (int j = 0; j < c->childCount(); ++j) out << c->child(j)->text(0);
        }
        return out;
    }

    // chosen.db in the test's folder: a copy of data.db as seeded, changed by sql.
    static QString changedCopy(DeskFixture& f, const QString& sql)
    {
        // The copy is opened on its own connection, which the CSqlDb closes when this function
        // returns.
        const QString chosen = QDir(f.dir()).filePath(QStringLiteral("chosen.db"));
        QFile::copy(f.dbPath(), chosen);
        CSqlDb other;
        other.Open(chosen);
        other.ExecScript(sql);
        return chosen;
    }

    // Nothing was reloaded: same objects, same file, an open store that still works.
    static void verifyUntouched(DeskFixture& f, const std::vector<ConferencePtr>& before, const QByteArray& db)
    {
        // Comparing the shared pointers shows whether the conferences were reloaded.
        // NextFreePersonId 3 follows from persons 1 and 2 in the first conference. An empty
        // companions list means no journal or side copy was left behind.
        QVERIFY(f.dlg()->m_conferences == before);
        QCOMPARE(bytesOf(f.dbPath()), db);
        QVERIFY(g_pStore->IsOpen());
        QCOMPARE(g_pStore->NextFreePersonId(before.at(0)->m_nTableId), 3);
        QCOMPARE(companions(f.dir()), QStringList());
    }

    // A change through the tree's label editor reaches data.db, with no message.
    static void verifyWriteLands(DeskFixture& f)
    {
        // The box count is taken first, so the check below proves the edit showed no message.
        const size_t boxes = f.boxes.boxes().size();
        const int hall = f.dlg()->m_conferences.at(0)->m_nTableId;
        // The label uses the same [id][name][post] form as the tree; changing it should update
        // both the name and the post of person 1.
        f.editPersonText(f.personItem(0, 0), QStringLiteral("[1][Anna][Host]"));
        QCOMPARE(f.boxes.boxes().size(), boxes);
        QCOMPARE(f.rows(QStringLiteral("select personname, personpost from T_Person where personid = 1 and tableid = %1")
                            .arg(hall)),
                 QStringList{QStringLiteral("Anna|Host")});
        QCOMPARE(companions(f.dir()), QStringList());
    }

private slots:
    void backupThenImportRestores()
    {
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        const QStringList original = treeTexts(f);
        FileChooser chooser;
        const QString backup = QDir(f.dir()).filePath(QStringLiteral("saved.db"));
        // An existing file at the target shows that the backup replaces it instead of failing.
        writeFile(backup, "an older file that the backup overwrites");

        chooser.path = backup;
        command(f, ID_BACKUP_DATA);
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Backup success!")});
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
        // A save dialog with the default name "Backup", extension db, a pipe-separated filter
        // ending in "||" and the overwrite prompt.
        QVERIFY(!chooser.open);
        QCOMPARE(chooser.fileName, QStringLiteral("Backup"));
        QCOMPARE(chooser.defExt, QStringLiteral("db"));
        QCOMPARE(chooser.filter, QStringLiteral("Backup Files (*.db)|*.db||"));
        QVERIFY(chooser.flags & OFN_OVERWRITEPROMPT);
        const QStringList saved = contentOf(backup);
        QCOMPARE(saved, contentOf(f.dbPath()));
        // 1 integrity result + 2 conferences + 3 persons.
        QCOMPARE(saved.size(), 1 + 2 + 3);

        // Change the data, then bring the backup back.
        f.sql(QStringLiteral("delete from T_Person; delete from T_Table where name = 'Room';"
                             "insert into T_Table(tableid,address,name) values(9,'%1','Extra');")
                  .arg(TestAddressQ(43)));
        f.boxes.clear();
        chooser.path = backup;
        command(f, ID_IMPORT_DATA);
        QVERIFY(chooser.open);
        QCOMPARE(chooser.fileName, QString());
        // The confirmation names the chosen path and asks with OK/Cancel; the success tip follows
        // once the import is done.
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("Are you sure import data %1?").arg(backup),
                                               QStringLiteral("Import data success!")}));
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Import data"));
        QCOMPARE(f.boxes.boxes()[0].type, unsigned(tavo::MB_OKCANCEL | tavo::MB_ICONQUESTION));
        QCOMPARE(f.boxes.boxes()[1].caption, QStringLiteral("Tips"));

        // After the reload the tree, the objects, the first conference as current, the status
        // pane, the item image and the online poll timer all match the backed-up state.
        QCOMPARE(treeTexts(f), original);
        QCOMPARE(dlg->m_conferences.size(), size_t(2));
        QCOMPARE(dlg->m_conferences[0]->m_persons.size(), size_t(2));
        QCOMPARE(dlg->m_conferences[0]->m_persons[0]->m_strName, QStringLiteral("Ann O'Neil"));
        QVERIFY(dlg->m_pCurrent == dlg->m_conferences[0]);
        QCOMPARE(f.paneText(0), QStringLiteral("Current Conference: ") + TestAddressQ(41));
        QCOMPARE(CTreeCtrlE::GetItemImage(f.conferenceItem(0)), 10);
        QVERIFY(dlg->IsTimerActive(TIMER_ONLINE_POLL));
        QCOMPARE(contentOf(f.dbPath()), saved);
        QCOMPARE(contentOf(backup), saved); // the chosen file is only read
        // Writes still work after the reload: the next free id is known and an edit lands in
        // data.db.
        QCOMPARE(g_pStore->NextFreePersonId(dlg->m_conferences[0]->m_nTableId), 3);
        verifyWriteLands(f);
    }

    void cancelChangesNothing_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("choose");   // a file is chosen in the dialog
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("backup dialog") << ID_BACKUP_DATA << false << QStringList{};
        QTest::newRow("import dialog") << ID_IMPORT_DATA << false << QStringList{};
        // "*" is a placeholder; only the number of boxes is compared.
        QTest::newRow("import confirmation") << ID_IMPORT_DATA << true << QStringList{QStringLiteral("*")};
    }

    void cancelChangesNothing()
    {
        QFETCH(int, command);
        QFETCH(bool, choose);
        QFETCH(QStringList, boxes);
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        const auto before = dlg->m_conferences;
        const QByteArray db = bytesOf(f.dbPath());
        const QString other = QDir(f.dir()).filePath(QStringLiteral("other.db"));
        QVERIFY(QFile::copy(f.dbPath(), other));

        FileChooser chooser;
        if (choose) chooser.path = other;
        // Answers the confirmation box. In the rows where the file dialog is cancelled no box
        // appears and this answer goes unused.
        f.boxes.answerNext(tavo::IDCANCEL);
        BackupDataTest::command(f, command);
        // Exactly one dialog was shown, so cancelling did not lead to a second one.
        QCOMPARE(chooser.shown, 1);
        QCOMPARE(f.boxes.texts().size(), boxes.size());
        verifyUntouched(f, before, db);
    }

    void badImportKeepsOldData_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text file") << "text";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("no T_Person") << "onetable";
        QTest::newRow("removed after choosing") << "removed";
    }

    void badImportKeepsOldData()
    {
        QFETCH(QString, kind);
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        const auto before = dlg->m_conferences;
        const QStringList shown = treeTexts(f);
        const QByteArray db = bytesOf(f.dbPath());
        const QString chosen = QDir(f.dir()).filePath(QStringLiteral("chosen.db"));
        // Each kind stands for one bad source: text that is not a database, an empty file, the
        // first half of a real one, a database without T_Person, and a sound copy that is deleted
        // once the confirmation box is shown.
        if (kind == QLatin1String("text")) writeFile(chosen, "ID,Name\n1,Ann\n");
        if (kind == QLatin1String("empty")) writeFile(chosen, QByteArray());
        if (kind == QLatin1String("cut")) writeFile(chosen, db.left(db.size() / 2));
        if (kind == QLatin1String("onetable")) {
            CSqlDb other;
            other.Open(chosen);
            other.ExecScript(QStringLiteral("create table T_Table(tableid,address,name,displayoption,applayteaoption,"
                                            "moveeffectoption,downloadwayoption,password)"));
        }
        if (kind == QLatin1String("removed")) writeFile(chosen, db);

        FileChooser chooser;
        chooser.path = chosen;
        // onBox runs when the confirmation box appears, so the file disappears between being
        // chosen and being copied.
        if (kind == QLatin1String("removed")) f.boxes.onBox = [&](const MsgBoxRecorder::Box&) { QFile::remove(chosen); };
        command(f, ID_IMPORT_DATA);
        // Two boxes: the confirmation, then the failure tip.
        QCOMPARE(f.boxes.texts().size(), 2);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import data failed!"));
        QCOMPARE(f.boxes.boxes().back().caption, QStringLiteral("Tips"));
        verifyUntouched(f, before, db);
        QCOMPARE(treeTexts(f), shown);
    }

    // A file that looks sound but fails part-way through the load: nothing is
    // copied, and the program stays as it was (the same conferences, tree and
    // current conference).
    void importThatFailsToLoadFallsBack()
    {
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        // Makes the second conference current, so the test can check that a failed load keeps that
        // choice.
        f.clickItem(f.conferenceItem(1));
        const auto before = dlg->m_conferences;
        QTreeWidgetItem* const currentItem = f.conferenceItem(1);
        const QStringList shown = treeTexts(f);
        const QByteArray db = bytesOf(f.dbPath());
        const QString chosen = QDir(f.dir()).filePath(QStringLiteral("chosen.db"));
        {
            // The second row's abs() overflows only when the load reaches it.
            CSqlDb other;
            // T_Table is a view that computes abs(x) for each row. SQLite raises an integer
            // overflow error for abs of the smallest 64-bit integer, so reading the first row
            // succeeds and the error comes only when the scan reaches the second.
            other.Open(chosen);
            other.ExecScript(QStringLiteral(
                "create table base(tableid,address,name,displayoption,applayteaoption,moveeffectoption,"
                "downloadwayoption,password,x);"
                "insert into base values(1,'127.0.0.44','First',0,1,1,0,'',1);"
                "insert into base values(2,'127.0.0.45','Second',0,1,1,0,'',-9223372036854775808);"
                "create view T_Table as select tableid,address,name,displayoption,applayteaoption,moveeffectoption,"
                "downloadwayoption,password from base where abs(x) > 0;"
                "create table T_Person(personid,personname,personpost,seatdesc,tableid);"));
        }
        {
            // It passes what an import checks first: sound, both tables, every column.
            CSqlDb other;
            // Opened read-only so that checking the file cannot change it.
            other.OpenReadOnly(chosen);
            QCOMPARE(other.ExecQuery(QStringLiteral("pragma integrity_check"))
                         .GetStringField(QStringLiteral("integrity_check")),
                     QStringLiteral("ok"));
            // Reading only as far as the first row of T_Table succeeds, and T_Person has no rows
            // at all, so these checks pass.
            QVERIFY(!other.ExecQuery(QStringLiteral("select tableid,address,name,displayoption,applayteaoption,"
                                                    "moveeffectoption,downloadwayoption,password from T_Table"))
                         .Eof());
            QVERIFY(other.ExecQuery(QStringLiteral("select personid,personname,personpost,seatdesc,tableid "
                                                   "from T_Person"))
                        .Eof());
        }

        FileChooser chooser;
        chooser.path = chosen;
        command(f, ID_IMPORT_DATA);
        // Three boxes: the confirmation, SQLite's overflow message and the failure tip.
        QCOMPARE(f.boxes.texts().size(), 3);
        QVERIFY2(f.boxes.texts()[1].contains(QStringLiteral("overflow")), qPrintable(f.boxes.texts()[1]));
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import data failed!"));
        QCOMPARE(bytesOf(f.dbPath()), db);
        QCOMPARE(treeTexts(f), shown);
        QVERIFY(dlg->m_conferences == before);
        // The current conference is still the second one, and its tree item is the same object,
        // not a rebuilt one.
        QVERIFY(dlg->m_pCurrent == before[1]);
        QCOMPARE(f.conferenceItem(1), currentItem);
        QCOMPARE(CTreeCtrlE::GetItemImage(currentItem), 10);
        QVERIFY(g_pStore->IsOpen());
        QCOMPARE(g_pStore->NextFreePersonId(dlg->m_conferences[0]->m_nTableId), 3);
        QCOMPARE(companions(f.dir()), QStringList());
        verifyWriteLands(f);
    }

    void failedBackupLeavesTargetAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder missing") << "nofolder";
        QTest::newRow("target is a folder") << "folder";
    }

    void failedBackupLeavesTargetAlone()
    {
        QFETCH(QString, kind);
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        const auto before = dlg->m_conferences;
        const QString existing = QDir(f.dir()).filePath(QStringLiteral("existing.db"));
        writeFile(existing, "keep me");
        QString target = QDir(f.dir()).filePath(QStringLiteral("missing/b.db"));
        if (kind == QLatin1String("folder")) {
            target = QDir(f.dir()).filePath(QStringLiteral("folder.db"));
            QVERIFY(QDir(f.dir()).mkdir(QStringLiteral("folder.db")));
        }
        // A listing taken before the command proves the failed backup leaves no new file, such as
        // a partial copy.
        const QStringList files = QDir(f.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        FileChooser chooser;
        chooser.path = target;
        command(f, ID_BACKUP_DATA);
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Backup fail!")});
        QCOMPARE(bytesOf(existing), QByteArray("keep me"));
        QCOMPARE(QDir(f.dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), files);
        QVERIFY(dlg->m_conferences == before);
        verifyWriteLands(f);
    }

    // data.db itself as the file of either command, under any of its names.
    // A backup onto it is refused ("Backup fail!": no backup was made) and
    // writes nothing; an import of it reloads what it holds. Either way
    // data.db keeps its data and the store stays writable.
    void dataDbItselfAsTheFile_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("name");
        // Two commands times four ways of naming data.db gives eight rows.
        for (const auto& [id, label] : {std::pair{int(ID_BACKUP_DATA), "backup"}, std::pair{int(ID_IMPORT_DATA), "import"}}) {
            for (const char* name : {"same path", "other spelling", "hard link", "symbolic link"})
                QTest::addRow("%s, %s", label, name) << id << QString::fromLatin1(name);
        }
    }

    void dataDbItselfAsTheFile()
    {
        QFETCH(int, command);
        QFETCH(QString, name);
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        const auto before = dlg->m_conferences;
        const QStringList shown = treeTexts(f);
        QString path = f.dbPath();
        // "/./" names the same file by a different path string.
        if (name == QLatin1String("other spelling")) path = f.dir() + QStringLiteral("/./data.db");
        if (name == QLatin1String("hard link")) {
            path = QDir(f.dir()).filePath(QStringLiteral("hard.db"));
            // A hard link is a second name for the same file.
            QCOMPARE(::link(QFile::encodeName(f.dbPath()).constData(), QFile::encodeName(path).constData()), 0);
        }
        if (name == QLatin1String("symbolic link")) {
            path = QDir(f.dir()).filePath(QStringLiteral("soft.db"));
            // A symbolic link points at data.db by its path.
            QVERIFY(QFile::link(f.dbPath(), path));
        }
        const QByteArray db = bytesOf(f.dbPath());

        FileChooser chooser;
        chooser.path = path;
        BackupDataTest::command(f, command);
        if (command == ID_BACKUP_DATA) {
            QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Backup fail!")});
            QVERIFY(dlg->m_conferences == before);
        } else {
            QCOMPARE(f.boxes.texts().size(), 2);
            QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import data success!"));
            QCOMPARE(dlg->m_conferences.size(), before.size());
            // New objects show the import really reloaded from the file, even though its content
            // is the same.
            QVERIFY(dlg->m_conferences[0] != before[0]); // loaded anew
        }
        // Either way data.db keeps its bytes: the backup wrote nothing, and the import copied the
        // file onto itself unchanged.
        QCOMPARE(bytesOf(f.dbPath()), db);
        QCOMPARE(treeTexts(f), shown);
        verifyWriteLands(f);
    }

    // Another process died inside a write transaction on data.db and left its
    // journal: the import rolls that transaction back before it copies, so the
    // box, what is loaded and what is stored agree. "spilled": the dead
    // transaction had already written pages into data.db.
    void importAfterADeadWriter_data()
    {
        QTest::addColumn<bool>("spill");
        QTest::newRow("spilled") << true;
        QTest::newRow("small") << false;
    }

    void importAfterADeadWriter()
    {
        QFETCH(bool, spill);
        // The script runs under the system python3 at this fixed path; the test fails if it is not
        // there.
        const QString python = QStringLiteral("/usr/bin/python3");
        QVERIFY2(QFile::exists(python), "apt's python3 is needed");
        DeskFixture f;
        seed(f);
        // The copy is made from the seeded data before the program opens it and before the dead
        // writer changes anything, so it holds no trace of that transaction.
        const QString chosen = changedCopy(f, QStringLiteral("update T_Table set name = 'Imported ' || name;"
                                                             "update T_Person set personname = 'New ' || personname;"));
        CTavoDlg* dlg = f.open();

        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The script gets the database path and "1" or "0" for spilling pages into the file.
        writer.start(python, {QStringLiteral("-c"), QString::fromLatin1(kDeadWriter), f.dbPath(), spill ? QStringLiteral("1") : QStringLiteral("0")});
        QVERIFY(writer.waitForReadyRead(20000));
        // "ready" is printed only once the transaction is open and its journal is on disk.
        QCOMPARE(writer.readLine().trimmed(), QByteArray("ready"));
        // SIGKILL gives Python no chance to roll back, so the journal stays beside data.db.
        writer.kill(); // SIGKILL
        QVERIFY(writer.waitForFinished(20000));
        QVERIFY(QFile::exists(f.dbPath() + QStringLiteral("-journal")));

        FileChooser chooser;
        chooser.path = chosen;
        command(f, ID_IMPORT_DATA);
        QCOMPARE(f.boxes.texts().size(), 2);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import data success!"));
        // Conferences show as name[address] and persons as [id][name][post], with the "Imported"
        // and "New" prefixes of the chosen copy.
        QCOMPARE(treeTexts(f), (QStringList{QStringLiteral("Imported Hall[%1]").arg(TestAddressQ(41)),
                                            QStringLiteral("[1][New Ann O'Neil][Chair]"), QStringLiteral("[2][New Bob][Clerk]"),
                                            QStringLiteral("Imported Room[%1]").arg(TestAddressQ(42)),
                                            QStringLiteral("[7][New Cy][Guest]")}));
        QCOMPARE(dlg->m_conferences[0]->m_strName, QStringLiteral("Imported Hall"));
        QCOMPARE(contentOf(f.dbPath()), contentOf(chosen));
        // The first entry is the integrity check, which must read "ok" after the import.
        QCOMPARE(contentOf(f.dbPath()).first(), QStringLiteral("ok"));
        verifyWriteLands(f);
    }

    // The copy into data.db fails part-way (files may not grow: a full disk as
    // SQLite meets it): SQLite's message, then "Import data failed!"; data.db,
    // what is shown and the store are as they were, and a later change is stored.
    void failedCopyThenAWriteLands()
    {
        DeskFixture f;
        seed(f);
        // 8000 extra persons with 200-character names push the copy past 1 MiB (1 << 20 bytes),
        // far beyond the 256 KiB limit set below.
        const QString chosen = changedCopy(
            f, QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 8000) "
                              "insert into T_Person select 100 + i, printf('%.200c', 'x'), 'post', 'seat', 1 from n;"));
        QVERIFY(QFileInfo(chosen).size() > 1 << 20);
        CTavoDlg* dlg = f.open();
        const auto before = dlg->m_conferences;
        const QStringList shown = treeTexts(f);
        const QByteArray db = bytesOf(f.dbPath());

        FileChooser chooser;
        chooser.path = chosen;
        {
            // No file of this process grows past 256 KiB until the boxes are answered.
            FileSizeLimit limit(256 * 1024);
            QVERIFY(limit.active());
            command(f, ID_IMPORT_DATA);
            QVERIFY(limit.lift());
        }

        QCOMPARE(f.boxes.texts().size(), 3);
        // SQLite's own "disk I/O error" text is shown between the confirmation and the failure
        // tip.
        QCOMPARE(f.boxes.texts()[1], QStringLiteral("disk I/O error"));
        QCOMPARE(f.boxes.texts()[2], QStringLiteral("Import data failed!"));
        // The failed copy left data.db byte for byte as it was before the import.
        QCOMPARE(bytesOf(f.dbPath()), db);
        QVERIFY(dlg->m_conferences == before);
        QCOMPARE(treeTexts(f), shown);
        QVERIFY(g_pStore->IsOpen());
        verifyWriteLands(f);
    }
};

QTEST_MAIN(BackupDataTest)
#include "BackupDataTest.moc"
