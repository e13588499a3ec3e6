// "Backup data" and "Import data" from the tree's free-area menu: copies of
// data.db out and in, and the reload that follows an import.
#include "DeskFixture.h"

#include "ConferenceStore.h"
#include "FileDialog.h"
#include "MsgBox.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTreeWidget>
#include <optional>

using namespace desktest;

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Answers every file dialog with one path (or Cancel when none) and keeps the last dialog's settings.
struct FileChooser {
    std::optional<QString> path;
    bool open = false;
    QString defExt, fileName, filter;
    unsigned flags = 0;
    int shown = 0;
    // Runs before the path is handed back (e.g. to remove the chosen file).
    std::function<void()> beforeReturn;

    FileChooser()
    {
        CFileDialog::SetImpl([this](CFileDialog& d) {
            ++shown;
            open = d.IsOpenDialog();
            defExt = d.DefaultExt();
            fileName = d.FileName();
            filter = d.Filter();
            flags = d.Flags();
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

    static void command(DeskFixture& f, int id)
    {
        f.popups.chooseNext(id);
        f.rightClickTree(nullptr);
    }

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

    // Nothing was reloaded: same objects, same file, an open store that still works.
    static void verifyUntouched(DeskFixture& f, const std::vector<ConferencePtr>& before, const QByteArray& db)
    {
        QVERIFY(f.dlg()->m_conferences == before);
        QCOMPARE(bytesOf(f.dbPath()), db);
        QVERIFY(g_pStore->IsOpen());
        QCOMPARE(g_pStore->NextFreePersonId(before.at(0)->m_nTableId), 3);
        QVERIFY(!QFile::exists(f.dbPath() + QStringLiteral(".import")));
        QVERIFY(!QFile::exists(f.dbPath() + QStringLiteral(".old")));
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
        writeFile(backup, "an older file that the backup overwrites");

        chooser.path = backup;
        command(f, ID_BACKUP_DATA);
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Backup success!")});
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
        QVERIFY(!chooser.open);
        QCOMPARE(chooser.fileName, QStringLiteral("Backup"));
        QCOMPARE(chooser.defExt, QStringLiteral("db"));
        QCOMPARE(chooser.filter, QStringLiteral("Backup Files (*.db)|*.db||"));
        QVERIFY(chooser.flags & OFN_OVERWRITEPROMPT);
        QCOMPARE(bytesOf(backup), bytesOf(f.dbPath()));

        // Change the data, then bring the backup back.
        f.sql(QStringLiteral("delete from T_Person; delete from T_Table where name = 'Room';"
                             "insert into T_Table(tableid,address,name) values(9,'%1','Extra');")
                  .arg(TestAddressQ(43)));
        f.boxes.clear();
        chooser.path = backup;
        command(f, ID_IMPORT_DATA);
        QVERIFY(chooser.open);
        QCOMPARE(chooser.fileName, QString());
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("Are you sure import data %1?").arg(backup),
                                               QStringLiteral("Import data success!")}));
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Import data"));
        QCOMPARE(f.boxes.boxes()[0].type, unsigned(tavo::MB_OKCANCEL | tavo::MB_ICONQUESTION));
        QCOMPARE(f.boxes.boxes()[1].caption, QStringLiteral("Tips"));

        QCOMPARE(treeTexts(f), original);
        QCOMPARE(dlg->m_conferences.size(), size_t(2));
        QCOMPARE(dlg->m_conferences[0]->m_persons.size(), size_t(2));
        QCOMPARE(dlg->m_conferences[0]->m_persons[0]->m_strName, QStringLiteral("Ann O'Neil"));
        QVERIFY(dlg->m_pCurrent == dlg->m_conferences[0]);
        QCOMPARE(f.paneText(0), QStringLiteral("Current Conference: ") + TestAddressQ(41));
        QCOMPARE(CTreeCtrlE::GetItemImage(f.conferenceItem(0)), 10);
        QVERIFY(dlg->IsTimerActive(TIMER_ONLINE_POLL));
        QCOMPARE(bytesOf(f.dbPath()), bytesOf(backup));
        QVERIFY(!QFile::exists(f.dbPath() + QStringLiteral(".import")));
        QVERIFY(!QFile::exists(f.dbPath() + QStringLiteral(".old")));
        // The store is open on the imported file.
        QCOMPARE(g_pStore->NextFreePersonId(dlg->m_conferences[0]->m_nTableId), 3);
    }

    void cancelChangesNothing_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("choose");   // a file is chosen in the dialog
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("backup dialog") << ID_BACKUP_DATA << false << QStringList{};
        QTest::newRow("import dialog") << ID_IMPORT_DATA << false << QStringList{};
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
        f.boxes.answerNext(tavo::IDCANCEL);
        BackupDataTest::command(f, command);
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
        if (kind == QLatin1String("removed")) f.boxes.onBox = [&](const MsgBoxRecorder::Box&) { QFile::remove(chosen); };
        command(f, ID_IMPORT_DATA);
        QCOMPARE(f.boxes.texts().size(), 2);
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import data failed!"));
        QCOMPARE(f.boxes.boxes().back().caption, QStringLiteral("Tips"));
        verifyUntouched(f, before, db);
        QCOMPARE(treeTexts(f), shown);
    }

    // A file that looks sound but fails part-way through the load: the old
    // file comes back under the store, and the program stays as it was (the
    // same conferences, tree and current conference).
    void importThatFailsToLoadFallsBack()
    {
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        f.clickItem(f.conferenceItem(1));
        const auto before = dlg->m_conferences;
        QTreeWidgetItem* const currentItem = f.conferenceItem(1);
        const QStringList shown = treeTexts(f);
        const QByteArray db = bytesOf(f.dbPath());
        const QString chosen = QDir(f.dir()).filePath(QStringLiteral("chosen.db"));
        {
            // The second row's abs() overflows only when the load reaches it.
            CSqlDb other;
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
        QVERIFY(CConferenceStore::IsUsableDatabase(chosen));

        FileChooser chooser;
        chooser.path = chosen;
        command(f, ID_IMPORT_DATA);
        QCOMPARE(f.boxes.texts().size(), 3);
        QVERIFY2(f.boxes.texts()[1].contains(QStringLiteral("overflow")), qPrintable(f.boxes.texts()[1]));
        QCOMPARE(f.boxes.texts().last(), QStringLiteral("Import data failed!"));
        QCOMPARE(bytesOf(f.dbPath()), db);
        QCOMPARE(treeTexts(f), shown);
        QVERIFY(dlg->m_conferences == before);
        QVERIFY(dlg->m_pCurrent == before[1]);
        QCOMPARE(f.conferenceItem(1), currentItem);
        QCOMPARE(CTreeCtrlE::GetItemImage(currentItem), 10);
        QVERIFY(g_pStore->IsOpen());
        QCOMPARE(g_pStore->NextFreePersonId(dlg->m_conferences[0]->m_nTableId), 3);
        QVERIFY(!QFile::exists(f.dbPath() + QStringLiteral(".old")));
    }

    void failedBackupLeavesTargetAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder missing") << "nofolder";
        QTest::newRow("database gone") << "nosource";
    }

    void failedBackupLeavesTargetAlone()
    {
        QFETCH(QString, kind);
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        const auto before = dlg->m_conferences;
        QString target = QDir(f.dir()).filePath(QStringLiteral("existing.db"));
        writeFile(target, "keep me");
        if (kind == QLatin1String("nofolder")) target = QDir(f.dir()).filePath(QStringLiteral("missing/b.db"));
        if (kind == QLatin1String("nosource")) QFile::remove(f.dbPath());

        FileChooser chooser;
        chooser.path = target;
        command(f, ID_BACKUP_DATA);
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Backup fail!")});
        QCOMPARE(bytesOf(QDir(f.dir()).filePath(QStringLiteral("existing.db"))), QByteArray("keep me"));
        QVERIFY(!QFile::exists(QDir(f.dir()).filePath(QStringLiteral("missing"))));
        QVERIFY(dlg->m_conferences == before);
        QVERIFY(g_pStore->IsOpen());
    }
};

QTEST_MAIN(BackupDataTest)
#include "BackupDataTest.moc"
