/*
 * Checks the CSqlDb and CSqlQuery wrapper over SQLite against a fresh file in each test's own temp
 * folder. It covers queries that start on their first row and read NULL as 0 or empty text, and
 * failures that arrive as CSqlException with a code and a message. It also covers bound values
 * stored as plain data, read-only opening, and the schema tool run as a separate process. Each
 * test opens its own connection, so the tests share no state.
 */
#include "SqlDb.h"
#include "StoreTestSupport.h"

#include <QProcess>

using SqlDbTest = TempDbTest;

TEST_F(SqlDbTest, QueryStartsOnFirstRowAndReadsNullAsZeroOrEmpty)
{
    CSqlDb db;
    db.Open(Path());
    // Three rows in an untyped table: two numbers, two NULLs, and a text "7" beside a number 8.
    db.ExecScript(QStringLiteral("create table t(a, b); insert into t values(1, 'one'); insert into t values(NULL, NULL);"
                                 "insert into t values('7', 8);"));
    // The query is already on its first row, so no NextRow is needed before the first read.
    CSqlQuery q = db.ExecQuery(QStringLiteral("select * from t order by rowid"));
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.GetIntField(QStringLiteral("a")), 1);
    EXPECT_EQ(q.GetStringField(QStringLiteral("b")), QStringLiteral("one"));
    q.NextRow();
    // NULL reads as 0 from GetIntField and as a null QString from GetStringField.
    EXPECT_EQ(q.GetIntField(QStringLiteral("a")), 0);
    EXPECT_EQ(q.GetStringField(QStringLiteral("b")), QString());
    q.NextRow();
    // Untyped columns: a text holding a number reads as that number, and back.
    EXPECT_EQ(q.GetIntField(QStringLiteral("a")), 7);
    EXPECT_EQ(q.GetStringField(QStringLiteral("b")), QStringLiteral("8"));
    q.NextRow();
    EXPECT_TRUE(q.Eof());
    // Reading a field once the query is past its last row throws.
    EXPECT_THROW(q.GetIntField(QStringLiteral("a")), CSqlException);

    // A query with no matching row is at Eof from the start; ?1 is bound to 42.
    CSqlQuery empty = db.ExecQuery(QStringLiteral("select * from t where a = ?1"), {42});
    EXPECT_TRUE(empty.Eof());
}

TEST_F(SqlDbTest, ErrorsArriveAsExceptionsWithCodeAndMessage)
{
    CSqlDb db;
    // Not open: every call fails the same way.
    EXPECT_THROW(db.ExecDML(QStringLiteral("select 1")), CSqlException);
    EXPECT_THROW(db.ExecQuery(QStringLiteral("select 1")), CSqlException);
    // Closing a connection that was never opened does not throw.
    EXPECT_NO_THROW(db.Close());

    db.Open(Path());
    try {
        db.ExecQuery(QStringLiteral("select * from missing"));
        FAIL() << "no exception";
    } catch (const CSqlException& e) {
        EXPECT_NE(e.ErrorCode(), 0);
        // The message names the missing table, so a caller can tell which statement failed.
        EXPECT_TRUE(e.ErrorMessage().contains(QStringLiteral("missing"))) << e.what();
    }
    db.ExecScript(QStringLiteral("create table t(a integer not null)"));
    // NULL bound into a not null column fails on the constraint and surfaces as an exception.
    EXPECT_THROW(db.ExecDML(QStringLiteral("insert into t values(?1)"), {QVariant()}), CSqlException);
    CSqlQuery q = db.ExecQuery(QStringLiteral("select 1 as x"));
    // Asking for a column the result lacks throws instead of returning 0.
    EXPECT_THROW(q.GetIntField(QStringLiteral("y")), CSqlException);
}

TEST_F(SqlDbTest, BoundValuesAreNeverSql)
{
    CSqlDb db;
    db.Open(Path());
    db.ExecScript(QStringLiteral("create table t(s text)"));
    const QString hostile = QStringLiteral("x'); drop table t;--");
    // ExecDML returns the number of changed rows, here 1, and the text is stored as data, so the
    // table survives the drop statement inside it.
    EXPECT_EQ(db.ExecDML(QStringLiteral("insert into t values(?1)"), {hostile}), 1);
    EXPECT_EQ(db.ExecDML(QStringLiteral("insert into t values(?1)"), {QString()}), 1);
    CSqlQuery q = db.ExecQuery(QStringLiteral("select s, (s is null) as nulltext from t order by rowid"));
    EXPECT_EQ(q.GetStringField(QStringLiteral("s")), hostile);
    q.NextRow();
    // An empty text is stored as the empty text, not as NULL.
    EXPECT_EQ(q.GetIntField(QStringLiteral("nulltext")), 0);
}

TEST_F(SqlDbTest, ReadOnlyOpenNeitherCreatesNorWrites)
{
    CSqlDb db;
    // A read-only open of a missing file throws and creates nothing.
    EXPECT_THROW(db.OpenReadOnly(Path(QStringLiteral("absent.db"))), CSqlException);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("absent.db"))));

    const QString path = MakeSchemaDb();
    db.OpenReadOnly(path);
    // A write through a read-only connection throws.
    EXPECT_THROW(db.ExecDML(QStringLiteral("insert into T_Person(personid) values(1)")), CSqlException);
}

TEST_F(SqlDbTest, MakeDbToolWritesSchemaOnceAndNeverOverwrites)
{
    const QString target = Path(QStringLiteral("made.db"));
    auto run = [&] {
        // Runs the schema tool as its own process with the schema SQL and the target path; exit
        // code 0 means success.
        return QProcess::execute(QStringLiteral(TAVO_MAKEDB), {QStringLiteral(TAVO_SCHEMA_SQL), target});
    };
    ASSERT_EQ(run(), 0);
    {
        CSqlDb db;
        db.Open(target);
        EXPECT_TRUE(db.ExecQuery(QStringLiteral("select * from T_Table")).Eof());
        EXPECT_TRUE(db.ExecQuery(QStringLiteral("select * from T_Person")).Eof());
        db.ExecDML(QStringLiteral("insert into T_Table(tableid,name) values(3,'kept')"));
        db.Close();
    }
    // A second run on the existing file still exits 0 but keeps the row written between the runs,
    // and no .part file is left behind.
    ASSERT_EQ(run(), 0);
    CSqlDb db;
    db.Open(target);
    CSqlQuery q = db.ExecQuery(QStringLiteral("select * from T_Table"));
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.GetStringField(QStringLiteral("name")), QStringLiteral("kept"));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
}
