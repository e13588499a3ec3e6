// "Import data" and "Backup data" at the store: SQLite's online backup into and
// out of the store's own open connection. A kill at any file operation leaves a
// data.db that loads with the old or the new data, and a backup file that is
// either the earlier one or whole; data.db under another name is never written
// through a second connection.
#include "ConferenceStore.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file system layer over the default one that counts every operation that
// changes a file (write, truncate, sync, delete) and kills the process with
// SIGKILL at operation number g_killAt. Installed in forked children only.
sqlite3_vfs* g_realVfs = nullptr;
sqlite3_vfs g_killVfs;
sqlite3_io_methods g_killMethods;
int g_killAt = 0;
int g_changes = 0;

void countChange()
{
    if (++g_changes == g_killAt) ::kill(::getpid(), SIGKILL);
}

struct KillFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* f)
{
    return reinterpret_cast<KillFile*>(f)->real;
}

void installKillVfs(int killAt)
{
    g_killAt = killAt;
    g_changes = 0;
    g_realVfs = sqlite3_vfs_find(nullptr);
    g_killVfs = *g_realVfs;
    g_killVfs.zName = "killvfs";
    g_killVfs.szOsFile = int(sizeof(KillFile)) + g_realVfs->szOsFile;
    g_killVfs.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* k = reinterpret_cast<KillFile*>(file);
        k->real = reinterpret_cast<sqlite3_file*>(k + 1);
        const int rc = g_realVfs->xOpen(g_realVfs, name, k->real, flags, outFlags);
        k->base.pMethods = k->real->pMethods ? &g_killMethods : nullptr;
        return rc;
    };
    g_killVfs.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) {
        countChange();
        return g_realVfs->xDelete(g_realVfs, name, syncDir);
    };
    g_killMethods = sqlite3_io_methods{};
    g_killMethods.iVersion = 3;
    g_killMethods.xClose = [](sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); };
    g_killMethods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
    };
    g_killMethods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        countChange();
        return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
    };
    g_killMethods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        countChange();
        return realOf(f)->pMethods->xTruncate(realOf(f), size);
    };
    g_killMethods.xSync = [](sqlite3_file* f, int flags) {
        countChange();
        return realOf(f)->pMethods->xSync(realOf(f), flags);
    };
    g_killMethods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return realOf(f)->pMethods->xFileSize(realOf(f), size);
    };
    g_killMethods.xLock = [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); };
    g_killMethods.xUnlock = [](sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); };
    g_killMethods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
    };
    g_killMethods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
    };
    g_killMethods.xSectorSize = [](sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); };
    g_killMethods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
    };
    // No memory-mapped reads or shared memory: every change goes through the counted calls.
    g_killMethods.xShmMap = [](sqlite3_file*, int, int, int, void volatile**) { return SQLITE_IOERR; };
    g_killMethods.xShmLock = [](sqlite3_file*, int, int, int) { return SQLITE_IOERR; };
    g_killMethods.xShmBarrier = [](sqlite3_file*) {};
    g_killMethods.xShmUnmap = [](sqlite3_file*, int) { return SQLITE_OK; };
    g_killMethods.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** p) {
        *p = nullptr;
        return SQLITE_OK;
    };
    g_killMethods.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
    sqlite3_vfs_register(&g_killVfs, 1);
}

} // namespace

class ImportBackupTest : public TempDbTest {
protected:
    // A database with the schema, one conference of the given name and `persons` persons.
    QString MakeDb(const QString& file, const QString& conferenceName, int persons = 0)
    {
        QFile::remove(Path(file));
        const QString path = MakeSchemaDb(file);
        CSqlDb db;
        db.Open(path);
        db.ExecDML(QStringLiteral("begin"));
        db.ExecDML(QStringLiteral("insert into T_Table(tableid,address,name) values(1,'127.0.0.2',?1)"),
                   {conferenceName});
        for (int i = 1; i <= persons; ++i)
            db.ExecDML(QStringLiteral("insert into T_Person values(?1,?2,'post','seat',1)"),
                       {i, QStringLiteral("%1 person %2 ").arg(conferenceName).arg(i).repeated(8)});
        db.ExecDML(QStringLiteral("commit"));
        return path;
    }

    // The conference names and person count that a fresh connection loads
    // from a file whose integrity check passes; fails the test otherwise.
    static QString Content(const QString& path)
    {
        CSqlDb db;
        db.Open(path);
        CSqlQuery check = db.ExecQuery(QStringLiteral("pragma integrity_check"));
        EXPECT_EQ(check.GetStringField(QStringLiteral("integrity_check")), QStringLiteral("ok")) << path.toStdString();
        CConferenceStore store;
        store.Open(path);
        std::vector<ConferencePtr> all;
        store.LoadConferences(all);
        QStringList names;
        for (const ConferencePtr& c : all) names << QStringLiteral("%1:%2").arg(c->m_strName).arg(c->m_persons.size());
        return names.join(QLatin1Char(','));
    }

    static QString Names(const std::vector<ConferencePtr>& loaded)
    {
        QStringList names;
        for (const ConferencePtr& c : loaded) names << QStringLiteral("%1:%2").arg(c->m_strName).arg(c->m_persons.size());
        return names.join(QLatin1Char(','));
    }

    // Runs fn in a child whose file operations kill it at number killAt; true when it was killed.
    static bool RunKilledAt(int killAt, const std::function<bool()>& fn)
    {
        const pid_t child = fork();
        if (child == 0) {
            installKillVfs(killAt);
            _exit(fn() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return false;
    }

    static int Mode(const QString& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        return int(st.st_mode & 07777);
    }

    QString Leftovers() const
    {
        return QDir(m_dir.path()).entryList(QDir::Files).join(QLatin1Char(' '));
    }
};

TEST_F(ImportBackupTest, KillAtEveryFileChangeOfAnImportLeavesOldOrNewData)
{
    const QString oldData = QStringLiteral("Old:3"), newData = QStringLiteral("New:300");
    int killAt = 1, landedOld = 0;
    for (; killAt < 1000; ++killAt) {
        SCOPED_TRACE(killAt);
        MakeDb(QStringLiteral("data.db"), QStringLiteral("Old"), 3);
        MakeDb(QStringLiteral("chosen.db"), QStringLiteral("New"), 300);
        const bool killed = RunKilledAt(killAt, [this] {
            CConferenceStore store;
            store.Open(Path());
            std::vector<ConferencePtr> loaded;
            return store.Import(Path(QStringLiteral("chosen.db")), loaded) && Names(loaded) == QStringLiteral("New:300");
        });
        const QString after = Content(Path());
        if (!killed) {
            EXPECT_EQ(after, newData);
            break;
        }
        ASSERT_TRUE(after == oldData || after == newData) << after.toStdString();
        if (after == oldData) ++landedOld;
        EXPECT_EQ(Content(Path(QStringLiteral("chosen.db"))), newData);

        // The next import goes through.
        MakeDb(QStringLiteral("next.db"), QStringLiteral("Next"), 1);
        CConferenceStore store;
        store.Open(Path());
        std::vector<ConferencePtr> loaded;
        ASSERT_TRUE(store.Import(Path(QStringLiteral("next.db")), loaded));
        EXPECT_EQ(Names(loaded), QStringLiteral("Next:1"));
        store.Close();
        EXPECT_EQ(Content(Path()), QStringLiteral("Next:1"));
    }
    // Kills landed inside the copy, not only around it.
    EXPECT_GT(landedOld, 5);
    EXPECT_LT(killAt, 1000);
}

TEST_F(ImportBackupTest, KillAtEveryFileChangeOfABackupLeavesTheEarlierFileOrAWholeCopy)
{
    int killAt = 1;
    for (; killAt < 1000; ++killAt) {
        SCOPED_TRACE(killAt);
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files)) QFile::remove(Path(name));
        MakeDb(QStringLiteral("data.db"), QStringLiteral("Live"), 300);
        MakeDb(QStringLiteral("saved.db"), QStringLiteral("Earlier"), 2);
        const bool killed = RunKilledAt(killAt, [this] {
            CConferenceStore store;
            store.Open(Path());
            return store.Backup(Path(QStringLiteral("saved.db")));
        });
        EXPECT_EQ(Content(Path()), QStringLiteral("Live:300"));
        const QString saved = Content(Path(QStringLiteral("saved.db")));
        if (!killed) {
            EXPECT_EQ(saved, QStringLiteral("Live:300"));
            EXPECT_EQ(Leftovers(), QStringLiteral("data.db saved.db"));
            break;
        }
        ASSERT_TRUE(saved == QStringLiteral("Earlier:2") || saved == QStringLiteral("Live:300")) << saved.toStdString();
    }
    EXPECT_GT(killAt, 5);
    EXPECT_LT(killAt, 1000);
}

// data.db chosen under any of its names: an import reloads it without a
// second writer, and a backup onto it is refused without touching it; the
// store stays writable either way.
TEST_F(ImportBackupTest, DataDbUnderAnyNameIsNeverWrittenThroughASecondConnection)
{
    MakeDb(QStringLiteral("data.db"), QStringLiteral("Live"), 2);
    ASSERT_TRUE(QFile::link(Path(), Path(QStringLiteral("symlink.db"))));
    ASSERT_EQ(::link(QFile::encodeName(Path()).constData(), QFile::encodeName(Path(QStringLiteral("hardlink.db"))).constData()), 0);
    const QString names[] = {Path(), m_dir.path() + QStringLiteral("/./data.db"), Path(QStringLiteral("symlink.db")),
                             Path(QStringLiteral("hardlink.db"))};
    CConferenceStore store;
    store.Open(Path());
    int personId = 10;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        EXPECT_FALSE(store.Backup(name));
        file.open(QIODevice::ReadOnly);
        EXPECT_EQ(file.readAll(), bytes);
        file.close();

        std::vector<ConferencePtr> loaded;
        ASSERT_TRUE(store.Import(name, loaded));
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->m_strName, QStringLiteral("Live"));

        auto person = std::make_shared<CPerson>();
        person->m_nPersonId = personId++;
        store.InsertPerson(person.get(), 1);
        EXPECT_EQ(store.PersonExists(1, person->m_nPersonId), 1);
    }
    store.Close();
    EXPECT_EQ(Content(Path()), QStringLiteral("Live:6"));
}

// The backup holds what was committed: a write another connection has not
// committed stays out. A new backup file gets the usual permissions, a
// replaced one keeps its own.
TEST_F(ImportBackupTest, BackupHoldsTheCommittedStateWithTheUsualPermissions)
{
    MakeDb(QStringLiteral("data.db"), QStringLiteral("Live"), 2);
    CConferenceStore store;
    store.Open(Path());
    CSqlDb writer;
    writer.Open(Path());
    writer.ExecDML(QStringLiteral("begin"));
    writer.ExecDML(QStringLiteral("insert into T_Table(tableid,address,name) values(2,'127.0.0.3','Uncommitted')"));

    const mode_t mask = ::umask(022);
    ASSERT_TRUE(store.Backup(Path(QStringLiteral("new.db"))));
    MakeDb(QStringLiteral("kept.db"), QStringLiteral("Earlier"));
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("kept.db")), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(store.Backup(Path(QStringLiteral("kept.db"))));
    ::umask(mask);
    writer.ExecDML(QStringLiteral("rollback"));

    EXPECT_EQ(Content(Path(QStringLiteral("new.db"))), QStringLiteral("Live:2"));
    EXPECT_EQ(Content(Path(QStringLiteral("kept.db"))), QStringLiteral("Live:2"));
    EXPECT_EQ(Mode(Path(QStringLiteral("new.db"))), 0644);
    EXPECT_EQ(Mode(Path(QStringLiteral("kept.db"))), 0600);
}

// A backup that cannot be written leaves whatever was at the target and no file beside it.
TEST_F(ImportBackupTest, FailedBackupLeavesTheTargetAndNoLeftovers)
{
    MakeDb(QStringLiteral("data.db"), QStringLiteral("Live"), 2);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.db")));
    CConferenceStore store;
    store.Open(Path());
    EXPECT_FALSE(store.Backup(Path(QStringLiteral("folder.db"))));
    EXPECT_FALSE(store.Backup(Path(QStringLiteral("missing/b.db"))));
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("folder.db"))).isDir());
    EXPECT_EQ(Leftovers(), QStringLiteral("data.db"));
}

// A lock another process holds for a moment is waited for, not taken as a failure.
TEST_F(ImportBackupTest, ImportWaitsForALockHeldForAMoment)
{
    MakeDb(QStringLiteral("data.db"), QStringLiteral("Old"), 1);
    MakeDb(QStringLiteral("chosen.db"), QStringLiteral("New"), 2);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        CSqlDb db;
        db.Open(Path());
        db.ExecDML(QStringLiteral("begin immediate"));
        db.ExecDML(QStringLiteral("insert into T_Table(tableid,address,name) values(5,'127.0.0.5','Other')"));
        (void)!::write(ready[1], "x", 1);
        ::usleep(700 * 1000);
        db.ExecDML(QStringLiteral("commit"));
        _exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    CConferenceStore store;
    store.Open(Path());
    std::vector<ConferencePtr> loaded;
    EXPECT_TRUE(store.Import(Path(QStringLiteral("chosen.db")), loaded));
    int status = 0;
    waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    store.Close();
    EXPECT_EQ(Content(Path()), QStringLiteral("New:2"));
}
