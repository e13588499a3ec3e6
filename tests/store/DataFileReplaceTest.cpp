// The database file is replaced so that a kill at any moment leaves a data.db
// that loads, with either the old or the new data.
#include "ConferenceStore.h"
#include "ProgramDir.h"
#include "StoreTestSupport.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class DataFileReplaceTest : public TempDbTest {
protected:
    // A database with the schema and one conference of the given name.
    QString MakeDb(const QString& file, const QString& conferenceName)
    {
        const QString path = MakeSchemaDb(file);
        CSqlDb db;
        db.Open(path);
        db.ExecDML(QStringLiteral("insert into T_Table(tableid,address,name) values(1,'127.0.0.2',?1)"),
                   {conferenceName});
        return path;
    }

    // The conference names that data.db loads; throws when it does not load.
    QStringList Load()
    {
        CConferenceStore store;
        store.Open(Path());
        std::vector<ConferencePtr> all;
        store.LoadConferences(all);
        QStringList names;
        for (const ConferencePtr& c : all) names << c->m_strName;
        return names;
    }

    // Runs the replacement in a child process that kills itself with SIGKILL
    // just before step killAt (3: after the last); returns true when it was killed.
    bool ReplaceInChildKilledAt(int killAt)
    {
        const pid_t child = fork();
        if (child == 0) {
            tavo::SetReplaceStepHook([killAt](int step) {
                if (step == killAt) ::kill(::getpid(), SIGKILL);
            });
            const bool ok = tavo::ReplaceKeepingOld(Path(QStringLiteral("data.db.import")), Path(),
                                                    Path(QStringLiteral("data.db.old")));
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

TEST_F(DataFileReplaceTest, KillAtAnyStepLeavesOldOrNewData)
{
    const QStringList oldData{QStringLiteral("Old")};
    const QStringList newData{QStringLiteral("New")};
    for (int killAt = 0; killAt <= 3; ++killAt) {
        SCOPED_TRACE(killAt);
        for (const char* name : {"data.db", "data.db.import", "data.db.old"}) QFile::remove(Path(QString::fromLatin1(name)));
        MakeDb(QStringLiteral("data.db"), QStringLiteral("Old"));
        MakeDb(QStringLiteral("data.db.import"), QStringLiteral("New"));
        // A leftover of an earlier run that was killed.
        MakeDb(QStringLiteral("data.db.old"), QStringLiteral("Older"));

        ASSERT_TRUE(ReplaceInChildKilledAt(killAt));
        ASSERT_TRUE(QFile::exists(Path()));
        EXPECT_EQ(Load(), killAt < 3 ? oldData : newData);

        // The next import after the kill goes through.
        QFile::remove(Path(QStringLiteral("data.db.import")));
        MakeDb(QStringLiteral("data.db.import"), QStringLiteral("Next"));
        ASSERT_TRUE(tavo::ReplaceKeepingOld(Path(QStringLiteral("data.db.import")), Path(),
                                            Path(QStringLiteral("data.db.old"))));
        EXPECT_EQ(Load(), QStringList{QStringLiteral("Next")});
        EXPECT_FALSE(QFile::exists(Path(QStringLiteral("data.db.import"))));
        // The old data stays under the kept name until the caller removes it.
        CConferenceStore kept;
        kept.Open(Path(QStringLiteral("data.db.old")));
        std::vector<ConferencePtr> all;
        kept.LoadConferences(all);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0]->m_strName, killAt < 3 ? QStringLiteral("Old") : QStringLiteral("New"));
    }
}

// A rename that cannot happen (the new file is gone) leaves data.db as it was
// and no kept file; a missing data.db is simply replaced.
TEST_F(DataFileReplaceTest, FailedRenameKeepsTheFileAndMissingTargetIsReplaced)
{
    MakeDb(QStringLiteral("data.db"), QStringLiteral("Old"));
    EXPECT_FALSE(tavo::ReplaceKeepingOld(Path(QStringLiteral("absent.db")), Path(), Path(QStringLiteral("data.db.old"))));
    EXPECT_EQ(Load(), QStringList{QStringLiteral("Old")});
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("data.db.old"))));

    QFile::remove(Path());
    MakeDb(QStringLiteral("data.db.import"), QStringLiteral("New"));
    EXPECT_TRUE(tavo::ReplaceKeepingOld(Path(QStringLiteral("data.db.import")), Path(), Path(QStringLiteral("data.db.old"))));
    EXPECT_EQ(Load(), QStringList{QStringLiteral("New")});
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("data.db.old"))));
}
