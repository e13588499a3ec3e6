/*
 * Exercises CConferenceStore against a SQLite data.db set up by the TempDbTest fixture, which
 * supplies MakeSchemaDb and Path. The store is opened in SetUp. Helpers then read or change the
 * file through separate CSqlDb connections, so checks see what actually reached the file rather
 * than the store's own view. Tests that rebuild the file close the store first, remove and
 * recreate the file, then reopen, in that order. Triggers that raise abort are added to force
 * write failures. This shows that a refused write leaves earlier rows as they were and that later
 * writes still land.
 */
#include "ConferenceStore.h"
#include "StoreTestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <optional>
#include <set>

namespace {

// The tableId argument only fills the record. Insert calls take the conference id separately, and
// one test gives every person 77 to show that this field is not what gets written.
PersonPtr MakePerson(int id, const QString& name, const QString& post = QString(), const QString& seat = QString(),
                     int tableId = 0)
{
    auto p = std::make_shared<CPerson>();
    p->m_nPersonId = id;
    p->m_strName = name;
    p->m_strOccupation = post;
    p->m_strSeat = seat;
    p->m_nTableId = tableId;
    return p;
}

// Holds the four T_Person columns that PersonRows reads back.
struct Row {
    int id;
    QString name, post, seat;
};

} // namespace

class ConferenceStoreTest : public TempDbTest {
protected:
    // The schema must exist before the store opens the file.
    void SetUp() override
    {
        MakeSchemaDb();
        m_store.Open(Path());
    }

    // The rows of one conference in T_Person, ordered by id.
    std::vector<Row> PersonRows(int tableId)
    {
        // Uses a connection of its own, so only data the store has written out to the file is
        // seen. Rows that share a person id come back in no defined order among themselves.
        std::vector<Row> rows;
        CSqlDb db;
        db.Open(Path());
        for (CSqlQuery q = db.ExecQuery(QStringLiteral("select * from T_Person where tableid=?1 order by personid"),
                                        {tableId});
             !q.Eof(); q.NextRow())
            rows.push_back({q.GetIntField(QStringLiteral("personid")), q.GetStringField(QStringLiteral("personname")),
                            q.GetStringField(QStringLiteral("personpost")),
                            q.GetStringField(QStringLiteral("seatdesc"))});
        return rows;
    }

    ConferencePtr AddConference(const QString& name)
    {
        // InsertConference fills m_nTableId on the record; tests read it back from the returned
        // pointer.
        auto c = std::make_shared<CConference>();
        c->m_strName = name;
        c->m_strAddress = QStringLiteral("127.0.0.2");
        m_store.InsertConference(c.get());
        return c;
    }

    // A trigger (or other schema text) added to data.db from a connection of its own.
    void AddSchema(const QString& sql)
    {
        CSqlDb db;
        db.Open(Path());
        db.ExecScript(sql);
    }

    // After a failed write no transaction is left open: later writes reach the file.
    void ExpectLaterWritesLand(const ConferencePtr& c, size_t rowsAfter)
    {
        // Person id 3 is used because the failure tests seed ids 1 and 2. Closing the store before
        // counting means an insert kept in an open transaction would not be counted.
        m_store.InsertPerson(MakePerson(3, QStringLiteral("later")).get(), c->m_nTableId);
        m_store.Close();
        EXPECT_EQ(PersonRows(c->m_nTableId).size(), rowsAfter);
    }

    std::vector<ConferencePtr> LoadAll()
    {
        std::vector<ConferencePtr> all;
        m_store.LoadConferences(all);
        return all;
    }

    CConferenceStore m_store;
};

// The smallest id from 1 up that no row uses; ids below 1, NULL (which reads
// as 0) and repeats never end the search.
TEST_F(ConferenceStoreTest, IdAllocationTakesFirstGap)
{
    // An empty optional stands for a NULL tableid or personid.
    const std::optional<int> null;
    struct Case {
        std::vector<std::optional<int>> ids;
        int expected;
    };
    // Example: {1, 3, 4} gives 2, the first gap from 1. {-5, null, 1, 1, 3} gives 2 because -5,
    // the NULL and the second 1 are skipped.
    const Case cases[] = {
        {{1, 2, 3}, 4},      {{2, 3}, 1},         {{1, 3, 4}, 2},     {{}, 1},
        {{4, 1, 2}, 3},      {{-5, 1, 2}, 3},     {{0, -1, 2, 1}, 3}, {{-5, -4}, 1},
        {{null, 1, 2}, 3},   {{null, null}, 1},   {{1, 1, 2, 2}, 3},  {{2, 2, 1, 4}, 3},
        {{-5, null, 1, 1, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ids));
        // The program's T_Table keys its rows by tableid, so NULLs and repeats
        // there come only in a file of other make.
        std::set<int> distinct;
        for (const std::optional<int>& id : c.ids)
            if (id) distinct.insert(*id);
        // Each case starts from a fresh file; the store must be closed before the file is removed.
        m_store.Close();
        QFile::remove(Path());
        MakeSchemaDb();
        // Any NULL or repeated id needs a T_Table without the program's key, so an untyped table
        // with the same columns takes its place.
        if (distinct.size() != c.ids.size())
            AddSchema(QStringLiteral("drop table T_Table; create table T_Table(tableid,address,name,displayoption,"
                                     "applayteaoption,moveeffectoption,downloadwayoption,password);"));
        m_store.Open(Path());
        CSqlDb db;
        db.Open(Path());
        for (const std::optional<int>& id : c.ids) {
            const QVariant value = id ? QVariant(*id) : QVariant();
            // The same value goes into T_Table and into conference 9's persons, so one list checks
            // both person-id and conference-id allocation.
            db.ExecDML(QStringLiteral("insert into T_Table(tableid,name) values(?1,'x')"), {value});
            // Conference 9 holds the same person ids; conference 8 has person 1 only.
            db.ExecDML(QStringLiteral("insert into T_Person(personid,tableid) values(?1,9)"), {value});
        }
        // Conference 8's person 1 must not count for conference 9: case {2, 3} still expects 1.
        db.ExecDML(QStringLiteral("insert into T_Person(personid,tableid) values(1,8)"));
        db.Close();

        EXPECT_EQ(m_store.NextFreePersonId(9), c.expected);
        // A conference without persons starts at 1 whatever the others use.
        EXPECT_EQ(m_store.NextFreePersonId(7), 1);
        // A new conference's tableid comes from the same first-gap rule over T_Table.
        auto conference = AddConference(QStringLiteral("new"));
        EXPECT_EQ(conference->m_nTableId, c.expected);
    }
}

TEST_F(ConferenceStoreTest, ConferenceFieldsRoundTrip)
{
    auto c = std::make_shared<CConference>();
    c->m_strName = QStringLiteral("Board");
    c->m_strAddress = QStringLiteral("192.168.1.20");
    c->m_nDisplayOption = 2;
    c->m_nTeaOption = 0;
    c->m_nMoveEffect = 1;
    c->m_nDownloadWay = 1;
    c->m_strPassword = QStringLiteral("ignored");
    m_store.InsertConference(c.get());
    // The first conference in an empty table gets id 1.
    ASSERT_EQ(c->m_nTableId, 1);

    auto all = LoadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->m_strName, QStringLiteral("Board"));
    EXPECT_EQ(all[0]->m_strAddress, QStringLiteral("192.168.1.20"));
    EXPECT_EQ(all[0]->m_nDisplayOption, 2);
    EXPECT_EQ(all[0]->m_nTeaOption, 0);
    EXPECT_EQ(all[0]->m_nMoveEffect, 1);
    EXPECT_EQ(all[0]->m_nDownloadWay, 1);
    EXPECT_EQ(all[0]->m_strPassword, QString()); // a new conference has the empty password
    // The test never sets a port, so 10166 comes from the store when it loads.
    EXPECT_EQ(all[0]->m_strPort, QStringLiteral("10166"));

    c->m_strName = QStringLiteral("Board 2");
    c->m_strAddress = QStringLiteral("10.0.0.1");
    c->m_nDisplayOption = 1;
    c->m_nTeaOption = 1;
    c->m_nMoveEffect = 2;
    c->m_nDownloadWay = 0;
    // The update finds the row by the m_nTableId that the insert filled in.
    m_store.UpdateConference(c.get());
    all = LoadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->m_strName, QStringLiteral("Board 2"));
    EXPECT_EQ(all[0]->m_strAddress, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(all[0]->m_nDisplayOption, 1);
    EXPECT_EQ(all[0]->m_nTeaOption, 1);
    EXPECT_EQ(all[0]->m_nMoveEffect, 2);
    EXPECT_EQ(all[0]->m_nDownloadWay, 0);
}

TEST_F(ConferenceStoreTest, HostileAndUnusualTextsAreStoredVerbatim)
{
    const QString texts[] = {
        QStringLiteral("O'Neil"),
        QStringLiteral("x'); drop table T_Person;--"),
        QStringLiteral("''"),
        QStringLiteral("%s %d %1"),
        QStringLiteral("\"quoted\" \\ back"),
        QString::fromUtf8("张三 会议"),
        QString(),
    };
    // Conference ids are given out 1, 2, 3 and so on, so the index check below relies on LoadAll
    // returning conferences in the order they were added.
    int id = 1;
    for (const QString& text : texts) {
        auto c = AddConference(text);
        auto p = MakePerson(id++, text, text, text);
        // The same text serves as conference name, person name, post and seat, so quoting has to
        // hold in every column.
        m_store.InsertPerson(p.get(), c->m_nTableId);
    }
    auto all = LoadAll();
    ASSERT_EQ(all.size(), std::size(texts));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_EQ(all[i]->m_strName, texts[i]);
        ASSERT_EQ(all[i]->m_persons.size(), 1u);
        const CPerson& p = *all[i]->m_persons[0];
        EXPECT_EQ(p.m_strName, texts[i]);
        EXPECT_EQ(p.m_strOccupation, texts[i]);
        EXPECT_EQ(p.m_strSeat, texts[i]);
        EXPECT_EQ(p.m_nTableId, all[i]->m_nTableId);
    }
}

TEST_F(ConferenceStoreTest, PersonIdsAreScopedToTheirConference)
{
    auto a = AddConference(QStringLiteral("A"));
    auto b = AddConference(QStringLiteral("B"));
    m_store.InsertPerson(MakePerson(5, QStringLiteral("a5")).get(), a->m_nTableId);
    m_store.InsertPerson(MakePerson(6, QStringLiteral("a6")).get(), a->m_nTableId);
    m_store.InsertPerson(MakePerson(5, QStringLiteral("b5")).get(), b->m_nTableId);

    // Only conference a's person 5 goes; b's person 5 has the same id and stays.
    m_store.DeletePerson(5, a->m_nTableId);
    // PersonExists is checked as a count of matching rows here: 0 or 1.
    EXPECT_EQ(m_store.PersonExists(a->m_nTableId, 5), 0);
    EXPECT_EQ(m_store.PersonExists(b->m_nTableId, 5), 1);
    EXPECT_EQ(m_store.PersonExists(a->m_nTableId, 6), 1);

    m_store.DeleteConference(a->m_nTableId);
    auto all = LoadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->m_strName, QStringLiteral("B"));
    // Deleting a conference also removes its persons from T_Person.
    EXPECT_TRUE(PersonRows(a->m_nTableId).empty());
    ASSERT_EQ(PersonRows(b->m_nTableId).size(), 1u);
}

// Where a conference holds an id more than once, deleting or updating one of
// those persons takes its own row, counted in the order the load reads them,
// and no other.
TEST_F(ConferenceStoreTest, DeleteAndUpdateTakeOnlyTheirOwnRowWhereIdsRepeat)
{
    auto c = AddConference(QStringLiteral("C"));
    auto other = AddConference(QStringLiteral("Other"));
    struct Case {
        bool update; // else delete
        int personId, repeatsBefore;
        // Trace: the stored rows are 1A 2B 1C 1D -5E. Deleting id 1 with repeatsBefore 1 skips one
        // earlier id-1 row (A) and removes C. With repeatsBefore 3 there is no fourth id-1 row, so
        // nothing changes.
        const char* left; // c's persons as loaded afterwards; an update writes 9 "Z"
    };
    const Case cases[] = {
        {false, 1, 0, "2B 1C 1D -5E"},       {false, 1, 1, "1A 2B 1D -5E"},      {false, 1, 2, "1A 2B 1C -5E"},
        {false, 2, 0, "1A 1C 1D -5E"},       {false, 1, 3, "1A 2B 1C 1D -5E"},   {false, 7, 0, "1A 2B 1C 1D -5E"},
        {false, -5, 0, "1A 2B 1C 1D"},       {true, 1, 0, "9Z 2B 1C 1D -5E"},    {true, 1, 1, "1A 2B 9Z 1D -5E"},
        {true, 1, 2, "1A 2B 1C 9Z -5E"},     {true, 1, 3, "1A 2B 1C 1D -5E"},    {true, 2, 0, "1A 9Z 1C 1D -5E"},
        {true, -5, 0, "1A 2B 1C 1D 9Z"},     {true, 7, 0, "1A 2B 1C 1D -5E"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.left);
        CSqlDb db;
        db.Open(Path());
        // All persons of both conferences are cleared, so each case starts from the same rows.
        db.ExecDML(QStringLiteral("delete from T_Person"));
        db.Close();
        const std::pair<int, const char*> stored[] = {{1, "A"}, {2, "B"}, {1, "C"}, {1, "D"}, {-5, "E"}};
        for (const auto& [id, name] : stored) {
            m_store.InsertPerson(MakePerson(id, QString::fromLatin1(name)).get(), c->m_nTableId);
            // The other conference gets the same ids, so a write that ignored the conference id
            // would show up as a changed "x" row.
            m_store.InsertPerson(MakePerson(id, QStringLiteral("x")).get(), other->m_nTableId);
        }
        if (k.update)
            m_store.UpdatePerson(MakePerson(9, QStringLiteral("Z")).get(), k.personId, c->m_nTableId, k.repeatsBefore);
        else
            m_store.DeletePerson(k.personId, c->m_nTableId, k.repeatsBefore);
        QStringList persons;
        for (const ConferencePtr& loaded : LoadAll())
            if (loaded->m_nTableId == c->m_nTableId)
                for (const PersonPtr& p : loaded->m_persons) persons << QString::number(p->m_nPersonId) + p->m_strName;
        EXPECT_EQ(persons.join(QLatin1Char(' ')).toStdString(), k.left);
        const std::vector<Row> others = PersonRows(other->m_nTableId);
        EXPECT_EQ(others.size(), std::size(stored));
        for (const Row& r : others) EXPECT_EQ(r.name, QStringLiteral("x"));
    }
}

TEST_F(ConferenceStoreTest, UpdatePersonKeepsTheSeat)
{
    auto c = AddConference(QStringLiteral("C"));
    m_store.InsertPerson(MakePerson(3, QStringLiteral("old"), QStringLiteral("post"), QStringLiteral("S3")).get(),
                         c->m_nTableId);
    m_store.InsertPerson(MakePerson(4, QStringLiteral("other"), QString(), QStringLiteral("S4")).get(),
                         c->m_nTableId);

    struct Case {
        int previous, next;
        QString name;
    };
    // The cases run in order on the same row: the first keeps id 3, the second moves it from 3 to
    // 9.
    const Case cases[] = {{3, 3, QStringLiteral("same id")}, {3, 9, QStringLiteral("new id")}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name.toStdString());
        // The seat the caller carries is not written.
        auto edited = MakePerson(k.next, k.name, QStringLiteral("P ") + k.name, QStringLiteral("ignored"));
        m_store.UpdatePerson(edited.get(), k.previous, c->m_nTableId);
        auto rows = PersonRows(c->m_nTableId);
        ASSERT_EQ(rows.size(), 2u);
        // Picks whichever of the two rows is not person 4.
        const Row& r = rows[0].id == 4 ? rows[1] : rows[0];
        EXPECT_EQ(r.id, k.next);
        EXPECT_EQ(r.name, k.name);
        EXPECT_EQ(r.post, QStringLiteral("P ") + k.name);
        EXPECT_EQ(r.seat, QStringLiteral("S3"));
    }
    // After the id change no person 3 is left.
    EXPECT_EQ(m_store.PersonExists(c->m_nTableId, 3), 0);
}

TEST_F(ConferenceStoreTest, ReplacePersonsWritesUnderTheConferencesOwnId)
{
    auto target = AddConference(QStringLiteral("target"));
    auto other = AddConference(QStringLiteral("other"));
    m_store.InsertPerson(MakePerson(1, QStringLiteral("stale")).get(), target->m_nTableId);
    m_store.InsertPerson(MakePerson(1, QStringLiteral("keep")).get(), other->m_nTableId);

    // 200 persons, then none: an empty list clears the target's persons. Posts contain a quote to
    // exercise quoting in the bulk write.
    for (int count : {200, 0}) {
        SCOPED_TRACE(count);
        std::vector<PersonPtr> persons;
        for (int i = 1; i <= count; ++i)
            persons.push_back(MakePerson(i, QStringLiteral("n%1").arg(i), QStringLiteral("p'%1").arg(i),
                                         QStringLiteral("s%1").arg(i), /*tableId*/ 77));
        target->SetPersons(persons);
        m_store.ReplacePersons(target.get());

        auto rows = PersonRows(target->m_nTableId);
        ASSERT_EQ(rows.size(), size_t(count));
        for (int i = 0; i < count; ++i) {
            // PersonRows orders by personid, so row i should hold id i + 1.
            EXPECT_EQ(rows[i].id, i + 1);
            EXPECT_EQ(rows[i].post, QStringLiteral("p'%1").arg(i + 1));
        }
        // The persons' own tableId of 77 is not used as the conference id.
        EXPECT_TRUE(PersonRows(77).empty());
        ASSERT_EQ(PersonRows(other->m_nTableId).size(), 1u);
    }
}

TEST_F(ConferenceStoreTest, FailedReplaceKeepsTheOldPersons)
{
    auto c = AddConference(QStringLiteral("C"));
    m_store.InsertPerson(MakePerson(1, QStringLiteral("old one")).get(), c->m_nTableId);
    m_store.InsertPerson(MakePerson(2, QStringLiteral("old two")).get(), c->m_nTableId);
    AddSchema(QStringLiteral("create trigger fail_insert before insert on T_Person "
                             "when new.personname = 'boom' begin select raise(abort, 'refused'); end;"));
    c->SetPersons({MakePerson(1, QStringLiteral("new")), MakePerson(2, QStringLiteral("boom"))});
    EXPECT_THROW(m_store.ReplacePersons(c.get()), CSqlException);

    auto rows = PersonRows(c->m_nTableId);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, QStringLiteral("old one"));
    EXPECT_EQ(rows[1].name, QStringLiteral("old two"));
    ExpectLaterWritesLand(c, 3u);
}

TEST_F(ConferenceStoreTest, FailedConferenceDeleteKeepsItsPersons)
{
    auto c = AddConference(QStringLiteral("C"));
    m_store.InsertPerson(MakePerson(1, QStringLiteral("one")).get(), c->m_nTableId);
    m_store.InsertPerson(MakePerson(2, QStringLiteral("two")).get(), c->m_nTableId);
    AddSchema(QStringLiteral("create trigger keep_table before delete on T_Table "
                             "begin select raise(abort, 'refused'); end;"));
    // The persons are still there afterwards, whether the store removes them before or after the
    // refused table row.
    EXPECT_THROW(m_store.DeleteConference(c->m_nTableId), CSqlException);
    EXPECT_EQ(PersonRows(c->m_nTableId).size(), 2u);
    EXPECT_EQ(LoadAll().size(), 1u);
    ExpectLaterWritesLand(c, 3u);
}

TEST_F(ConferenceStoreTest, MissingTableThrowsAndLeavesTheListAlone)
{
    m_store.Close();
    // A new file has no tables, so loading fails on the missing tables.
    m_store.Open(Path(QStringLiteral("empty.db"))); // a new file: no tables
    std::vector<ConferencePtr> list{std::make_shared<CConference>()};
    const ConferencePtr before = list[0];
    EXPECT_THROW(m_store.LoadConferences(list), CSqlException);
    ASSERT_EQ(list.size(), 1u);
    // On failure the caller's vector keeps its old contents and the same element pointer.
    EXPECT_EQ(list[0], before);
}

TEST_F(ConferenceStoreTest, ClosedStoreThrows)
{
    m_store.Close();
    EXPECT_FALSE(m_store.IsOpen());
    std::vector<ConferencePtr> list;
    EXPECT_THROW(m_store.LoadConferences(list), CSqlException);
    EXPECT_THROW(m_store.NextFreePersonId(1), CSqlException);
    EXPECT_THROW(m_store.DeletePerson(1, 1), CSqlException);
    // Null records are ignored.
    m_store.Open(Path());
    // With the store open again, a null record causes no throw.
    EXPECT_NO_THROW(m_store.InsertConference(nullptr));
    EXPECT_NO_THROW(m_store.ReplacePersons(nullptr));
}

// A file written by the sqlite3 command-line tool with its own untyped schema,
// columns in another order and NULLs, loads: NULL texts as "", NULL numbers as 0.
TEST_F(ConferenceStoreTest, LoadsForeignFileWithNulls)
{
    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (cli.isEmpty()) GTEST_SKIP() << "sqlite3 command-line tool not installed";
    m_store.Close();
    const QString path = Path(QStringLiteral("foreign.db"));
    QProcess proc;
    // sqlite3 reads the script from standard input. Closing the write channel ends the input, so
    // the tool runs the script and exits.
    proc.start(cli, {path});
    ASSERT_TRUE(proc.waitForStarted());
    proc.write("create table T_Table(name, password, tableid, address, displayoption, applayteaoption,"
               " moveeffectoption, downloadwayoption);\n"
               "create table T_Person(tableid, seatdesc, personid, personname, personpost);\n"
               "insert into T_Table values('Full', 'pw', 4, '10.1.1.1', 1, '1', 2, 1);\n"
               "insert into T_Table values(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);\n"
               "insert into T_Person values(4, NULL, 7, 'Ann', NULL);\n"
               "insert into T_Person values(4, 'Row 2', '3', NULL, 'Chair');\n");
    proc.closeWriteChannel();
    ASSERT_TRUE(proc.waitForFinished());
    ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();

    m_store.Open(path);
    auto all = LoadAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->m_nTableId, 4);
    EXPECT_EQ(all[0]->m_strName, QStringLiteral("Full"));
    EXPECT_EQ(all[0]->m_strPassword, QStringLiteral("pw"));
    EXPECT_EQ(all[0]->m_nTeaOption, 1);
    EXPECT_EQ(all[0]->m_nMoveEffect, 2);
    ASSERT_EQ(all[0]->m_persons.size(), 2u);
    // Persons in the order SQLite returns them.
    EXPECT_EQ(all[0]->m_persons[0]->m_nPersonId, 7);
    EXPECT_EQ(all[0]->m_persons[0]->m_strSeat, QString());
    EXPECT_EQ(all[0]->m_persons[0]->m_strOccupation, QString());
    EXPECT_EQ(all[0]->m_persons[1]->m_nPersonId, 3);
    EXPECT_EQ(all[0]->m_persons[1]->m_strName, QString());
    EXPECT_EQ(all[0]->m_persons[1]->m_strSeat, QStringLiteral("Row 2"));

    const CConference& empty = *all[1];
    // The all-NULL conference loads with id 0. No T_Person row has tableid 0, so it gets no
    // persons.
    EXPECT_EQ(empty.m_nTableId, 0);
    EXPECT_EQ(empty.m_strName, QString());
    EXPECT_EQ(empty.m_strAddress, QString());
    EXPECT_EQ(empty.m_strPassword, QString());
    EXPECT_EQ(empty.m_nDisplayOption + empty.m_nTeaOption + empty.m_nMoveEffect + empty.m_nDownloadWay, 0);
    EXPECT_TRUE(empty.m_persons.empty());

    // Writes into the foreign layout go to the right columns too.
    m_store.InsertPerson(MakePerson(9, QStringLiteral("Zed"), QStringLiteral("Clerk"), QStringLiteral("S9")).get(), 4);
    all = LoadAll();
    ASSERT_EQ(all[0]->m_persons.size(), 3u);
    EXPECT_EQ(all[0]->m_persons[2]->m_strOccupation, QStringLiteral("Clerk"));
    EXPECT_EQ(all[0]->m_persons[2]->m_strSeat, QStringLiteral("S9"));
}

// Persons come back in the order they were stored, whatever index the file has
// (the program's own, one that sorts by id, or none); a table without row ids
// keeps the order SQLite returns.
TEST_F(ConferenceStoreTest, PersonsLoadInStoredOrder)
{
    struct Case {
        const char* name;
        const char* schema; // replaces T_Person
        std::vector<int> expected;
    };
    // Negative and large ids make id order differ from insertion order.
    const std::vector<int> stored{3, 1, 4095, -5, 2};
    const Case cases[] = {
        {"program's index", nullptr, stored},
        {"no index", "drop index idx_person_table;", stored},
        {"id-first index",
         "drop index idx_person_table; create index by_id on T_Person(personid);", stored},
        {"primary key",
         "drop table T_Person; create table T_Person(personid,personname,personpost,seatdesc,tableid,"
         "primary key(tableid,personid));",
         stored},
        {"without row ids",
         "drop table T_Person; create table T_Person(personid,personname,personpost,seatdesc,tableid,"
         "primary key(tableid,personid)) without rowid;",
         {-5, 1, 2, 3, 4095}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_store.Close();
        QFile::remove(Path());
        MakeSchemaDb();
        if (c.schema) AddSchema(QString::fromUtf8(c.schema));
        m_store.Open(Path());
        const ConferencePtr hall = AddConference(QStringLiteral("Hall"));
        const ConferencePtr room = AddConference(QStringLiteral("Room"));
        // Inserts into the two conferences are interleaved, so one conference's rows are not next
        // to each other in the file.
        for (int id : stored) {
            m_store.InsertPerson(MakePerson(id, QStringLiteral("P%1").arg(id)).get(), hall->m_nTableId);
            m_store.InsertPerson(MakePerson(id, QStringLiteral("R%1").arg(id)).get(), room->m_nTableId);
        }
        const auto all = LoadAll();
        ASSERT_EQ(all.size(), 2u);
        for (const ConferencePtr& conference : all) {
            std::vector<int> ids;
            for (const PersonPtr& p : conference->m_persons) ids.push_back(p->m_nPersonId);
            EXPECT_EQ(ids, c.expected);
            // The name prefix shows that each conference got its own persons and not the other's.
            EXPECT_EQ(conference->m_persons.front()->m_strName.left(1),
                      conference->m_nTableId == hall->m_nTableId ? QStringLiteral("P") : QStringLiteral("R"));
        }
    }
}

// An import refuses a file that is not an intact database holding both tables
// with every column the store reads: nothing is loaded and data.db keeps its data.
TEST_F(ConferenceStoreTest, ImportRefusesAnUnusableFile)
{
    AddConference(QStringLiteral("C"));
    m_store.Close();

    // Writes raw bytes under the fixture folder and returns the path, so cases can be listed in
    // place.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return Path(name);
    };
    auto makeDb = [&](const QString& name, const QString& sql) {
        CSqlDb db;
        db.Open(Path(name));
        db.ExecScript(sql);
        return Path(name);
    };
    QFile whole(Path());
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray good = whole.readAll();
    QByteArray damaged = good;
    // The replacement is as long as the part it replaces, so the file keeps its size and only its
    // contents are damaged.
    damaged.replace(4096, 4096, QByteArray(4096, '\x5a')); // a table page overwritten

    // Cases: no file, plain text, an empty file, the first 1000 bytes of data.db, damaged
    // contents, T_Person missing, and T_Person without personpost.
    const QString bad[] = {
        Path(QStringLiteral("absent.db")),
        write(QStringLiteral("text.db"), "just some text\n"),
        write(QStringLiteral("empty.db"), QByteArray()),
        write(QStringLiteral("cut.db"), good.left(1000)),
        write(QStringLiteral("damaged.db"), damaged),
        makeDb(QStringLiteral("onetable.db"), QStringLiteral("create table T_Table(tableid,address,name,displayoption,"
                                                             "applayteaoption,moveeffectoption,downloadwayoption,password)")),
        makeDb(QStringLiteral("nocolumn.db"),
               QStringLiteral("create table T_Table(tableid,address,name,displayoption,applayteaoption,"
                              "moveeffectoption,downloadwayoption,password);"
                              "create table T_Person(personid,personname,seatdesc,tableid)")),
    };
    // A byte copy of data.db, taken before the store reopens it, holding conference C.
    const QString copy = write(QStringLiteral("copy.db"), good);
    m_store.Open(Path());
    for (const QString& path : bad) {
        SCOPED_TRACE(path.toStdString());
        std::vector<ConferencePtr> loaded{std::make_shared<CConference>()};
        const ConferencePtr before = loaded[0];
        // A refused import returns false and leaves the caller's vector unchanged.
        EXPECT_FALSE(m_store.Import(path, loaded));
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0], before);
        // data.db still holds only conference C after each refused import.
        const auto all = LoadAll();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0]->m_strName, QStringLiteral("C"));
    }
    // Trying to import a missing path must not create a file there.
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("absent.db"))));

    // The same data whole is taken.
    std::vector<ConferencePtr> loaded;
    // An intact file with both tables is taken, and its conference is loaded into the vector.
    EXPECT_TRUE(m_store.Import(copy, loaded));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->m_strName, QStringLiteral("C"));
}
