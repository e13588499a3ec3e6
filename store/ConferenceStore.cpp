#include "ConferenceStore.h"

#include "ProgramDir.h"

#include <QFile>
#include <QScopeGuard>
#include <sqlite3.h>

#include <algorithm>
#include <sys/stat.h>

CConferenceStore* g_pStore = nullptr;

namespace {

// The smallest id from 1 up that no row of the query has in `column`, read as
// the load reads it. Ids below 1 (NULL reads as 0) and repeats are passed over;
// sorted here, as SQLite's order puts an id stored as text after every number.
int firstFreeId(CSqlQuery query, const QString& column)
{
    std::vector<int> used;
    for (; !query.Eof(); query.NextRow()) used.push_back(query.GetIntField(column));
    std::sort(used.begin(), used.end());
    int candidate = 1;
    for (const int id : used) {
        if (id > candidate) break;
        if (id == candidate) ++candidate;
    }
    return candidate;
}

// The stored values of a conference, copied under its lock.
struct ConferenceRow {
    int tableId;
    QString address, name;
    int display, tea, move, way;
};

ConferenceRow rowOf(const CConference& c)
{
    auto lock = c.Lock();
    return {c.m_nTableId, c.m_strAddress, c.m_strName, c.m_nDisplayOption, c.m_nTeaOption, c.m_nMoveEffect,
            c.m_nDownloadWay};
}

// False for a table without row ids (declared WITHOUT ROWID): its rows have no
// stored order beyond the one SQLite returns. Reads no row.
bool hasRowOrder(CSqlDb& db, const QString& table)
{
    try {
        db.ExecQuery(QStringLiteral("select rowid from %1 limit 0").arg(table));
        return true;
    } catch (const CSqlException&) {
        return false;
    }
}

const QString kInsertPerson = QStringLiteral(
    "insert into T_Person(personid,personname,personpost,seatdesc,tableid) values(?1,?2,?3,?4,?5)");

// True when db is intact and has both tables with every column the store reads.
// Throws what SQLite reports while reading it.
bool isUsable(CSqlDb& db)
{
    {
        CSqlQuery check = db.ExecQuery(QStringLiteral("pragma integrity_check"));
        if (check.Eof() || check.GetStringField(QStringLiteral("integrity_check")) != QStringLiteral("ok")) return false;
    }
    // Preparing these fails when a table or a column is missing.
    db.ExecQuery(QStringLiteral("select tableid,address,name,displayoption,applayteaoption,moveeffectoption,"
                                "downloadwayoption,password from T_Table limit 1"));
    db.ExecQuery(QStringLiteral("select personid,personname,personpost,seatdesc,tableid from T_Person limit 1"));
    return true;
}

} // namespace

CConferenceStore::CConferenceStore() = default;
CConferenceStore::~CConferenceStore() = default;

void CConferenceStore::Open(const QString& path)
{
    m_db.Open(path);
}

void CConferenceStore::Close()
{
    m_db.Close();
}

bool CConferenceStore::IsOpen() const
{
    return m_db.IsOpen();
}

void CConferenceStore::LoadConferences(std::vector<ConferencePtr>& conferences)
{
    loadConferences(m_db, conferences);
}

void CConferenceStore::LoadPersons(CConference* conference)
{
    loadPersons(m_db, conference);
}

void CConferenceStore::loadConferences(CSqlDb& db, std::vector<ConferencePtr>& conferences)
{
    for (CSqlQuery q = db.ExecQuery(QStringLiteral("select * from T_Table")); !q.Eof(); q.NextRow()) {
        // Filled before anyone else can see it.
        auto conference = std::make_shared<CConference>();
        conference->m_nTableId = q.GetIntField(QStringLiteral("tableid"));
        conference->m_strName = q.GetStringField(QStringLiteral("name"));
        conference->m_strAddress = q.GetStringField(QStringLiteral("address"));
        conference->m_nDisplayOption = q.GetIntField(QStringLiteral("displayoption"));
        conference->m_nTeaOption = q.GetIntField(QStringLiteral("applayteaoption"));
        conference->m_nDownloadWay = q.GetIntField(QStringLiteral("downloadwayoption"));
        conference->m_strPassword = q.GetStringField(QStringLiteral("password"));
        conference->m_nMoveEffect = q.GetIntField(QStringLiteral("moveeffectoption"));
        conferences.push_back(conference);
        loadPersons(db, conference.get());
    }
}

void CConferenceStore::loadPersons(CSqlDb& db, CConference* conference)
{
    if (!conference) return;
    int tableId;
    {
        auto lock = conference->Lock();
        tableId = conference->m_nTableId;
    }
    // Rows come back in the order they were stored, whatever index the file
    // has: "Open unit" and "Close unit" mark persons by their place in the list.
    const QString sql = hasRowOrder(db, QStringLiteral("T_Person"))
                            ? QStringLiteral("select * from T_Person where tableid = ?1 order by rowid")
                            : QStringLiteral("select * from T_Person where tableid = ?1");
    CSqlQuery q = db.ExecQuery(sql, {tableId});
    for (; !q.Eof(); q.NextRow()) {
        auto person = std::make_shared<CPerson>();
        person->m_nPersonId = q.GetIntField(QStringLiteral("personid"));
        person->m_nTableId = q.GetIntField(QStringLiteral("tableid"));
        person->m_strName = q.GetStringField(QStringLiteral("personname"));
        person->m_strOccupation = q.GetStringField(QStringLiteral("personpost"));
        person->m_strSeat = q.GetStringField(QStringLiteral("seatdesc"));
        conference->AppendPerson(std::move(person));
    }
}

void CConferenceStore::InsertConference(CConference* conference)
{
    if (!conference) return;
    const int tableId = firstFreeId(m_db.ExecQuery(QStringLiteral("select * from T_Table order by tableid")),
                                    QStringLiteral("tableid"));
    {
        auto lock = conference->Lock();
        conference->m_nTableId = tableId;
    }
    const ConferenceRow r = rowOf(*conference);
    // A new conference always gets the empty password.
    m_db.ExecDML(QStringLiteral("insert into T_Table(tableid,address,name,displayoption,applayteaoption,"
                                "moveeffectoption,downloadwayoption,password) values(?1,?2,?3,?4,?5,?6,?7,?8)"),
                 {tableId, r.address, r.name, r.display, r.tea, r.move, r.way, QString()});
}

void CConferenceStore::UpdateConference(const CConference* conference)
{
    if (!conference) return;
    const ConferenceRow r = rowOf(*conference);
    m_db.ExecDML(QStringLiteral("update T_Table set address=?1,name=?2,displayoption=?3,applayteaoption=?4,"
                                "moveeffectoption=?5,downloadwayoption=?6 where tableid = ?7"),
                 {r.address, r.name, r.display, r.tea, r.move, r.way, r.tableId});
}

template <typename Fn>
void CConferenceStore::inTransaction(Fn fn)
{
    m_db.ExecDML(QStringLiteral("begin transaction"));
    try {
        fn();
        m_db.ExecDML(QStringLiteral("commit transaction"));
    } catch (...) {
        // SQLite may have rolled back by itself already (after a full disk, say).
        if (m_db.Handle() && !sqlite3_get_autocommit(m_db.Handle())) {
            try {
                m_db.ExecDML(QStringLiteral("rollback transaction"));
            } catch (const CSqlException&) {
            }
        }
        throw;
    }
}

void CConferenceStore::DeleteConference(int tableId)
{
    // A conference row without its persons, or persons without their row, must never remain.
    inTransaction([&] {
        DeleteConferencePersons(tableId);
        m_db.ExecDML(QStringLiteral("delete from T_Table where tableid=?1"), {tableId});
    });
}

void CConferenceStore::DeleteConferencePersons(int tableId)
{
    m_db.ExecDML(QStringLiteral("delete from T_Person where tableid=?1"), {tableId});
}

void CConferenceStore::InsertPerson(const CPerson* person, int tableId)
{
    if (!person) return;
    m_db.ExecDML(kInsertPerson,
                 {person->m_nPersonId, person->m_strName, person->m_strOccupation, person->m_strSeat, tableId});
}

void CConferenceStore::UpdatePerson(const CPerson* person, int previousPersonId, int tableId, int repeatsBefore)
{
    if (!person) return;
    // The seat description stays as it is.
    const QString set = QStringLiteral("update T_Person set personid=?1,personname=?2,personpost=?3 ");
    if (!hasRowOrder(m_db, QStringLiteral("T_Person"))) {
        // Rows without row ids cannot be told apart beyond their key.
        m_db.ExecDML(set + QStringLiteral("where personid=?4 and tableid=?5"),
                     {person->m_nPersonId, person->m_strName, person->m_strOccupation, previousPersonId, tableId});
        return;
    }
    if (const std::optional<qlonglong> row = personRow(previousPersonId, tableId, repeatsBefore))
        m_db.ExecDML(set + QStringLiteral("where rowid=?4"),
                     {person->m_nPersonId, person->m_strName, person->m_strOccupation, *row});
}

void CConferenceStore::DeletePerson(int personId, int tableId, int repeatsBefore)
{
    if (!hasRowOrder(m_db, QStringLiteral("T_Person"))) {
        // Rows without row ids cannot be told apart beyond their key.
        m_db.ExecDML(QStringLiteral("delete from T_Person where personid=?1 and tableid=?2"), {personId, tableId});
        return;
    }
    if (const std::optional<qlonglong> row = personRow(personId, tableId, repeatsBefore))
        m_db.ExecDML(QStringLiteral("delete from T_Person where rowid=?1"), {*row});
}

std::optional<qlonglong> CConferenceStore::personRow(int personId, int tableId, int repeatsBefore)
{
    // The conference's rows in the order LoadPersons reads them: the person's
    // row is the one after `repeatsBefore` others with its id.
    int seen = 0;
    for (CSqlQuery q = m_db.ExecQuery(QStringLiteral("select rowid as r, personid from T_Person "
                                                     "where tableid = ?1 order by rowid"),
                                      {tableId});
         !q.Eof(); q.NextRow())
        if (q.GetIntField(QStringLiteral("personid")) == personId && seen++ == repeatsBefore)
            return q.GetStringField(QStringLiteral("r")).toLongLong();
    return std::nullopt;
}

void CConferenceStore::ReplacePersons(const CConference* conference)
{
    if (!conference) return;
    int tableId;
    {
        auto lock = conference->Lock();
        tableId = conference->m_nTableId;
    }
    const std::vector<CPerson> persons = conference->PersonValues();

    // Delete and inserts commit together: a failed insert leaves the old rows.
    inTransaction([&] {
        DeleteConferencePersons(tableId);
        for (const CPerson& p : persons)
            m_db.ExecDML(kInsertPerson, {p.m_nPersonId, p.m_strName, p.m_strOccupation, p.m_strSeat, tableId});
    });
}

int CConferenceStore::NextFreePersonId(int tableId)
{
    return firstFreeId(
        m_db.ExecQuery(QStringLiteral("select * from T_Person where tableid = ?1 order by personid"), {tableId}),
        QStringLiteral("personid"));
}

int CConferenceStore::PersonExists(int tableId, int personId)
{
    CSqlQuery q = m_db.ExecQuery(QStringLiteral("select * from T_Person where tableid=?1 and personid=?2"),
                                 {tableId, personId});
    return q.Eof() ? 0 : 1;
}

bool CConferenceStore::IsOwnFile(const QString& path) const
{
    // Any name of the open file: itself, a link to it, another spelling of its path.
    struct stat own {}, other {};
    const QByteArray ownName = QFile::encodeName(m_db.FileName());
    const QByteArray otherName = QFile::encodeName(path);
    return !ownName.isEmpty() && ::stat(ownName.constData(), &own) == 0 && ::stat(otherName.constData(), &other) == 0 &&
           own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

bool CConferenceStore::Import(const QString& path, std::vector<ConferencePtr>& loaded)
{
    // data.db chosen under any name: there is nothing to copy, and a second
    // connection reading it would hold off this one's write.
    const bool own = IsOwnFile(path);
    CSqlDb chosen;
    if (!own) {
        try {
            chosen.OpenReadOnly(path);
        } catch (const CSqlException&) {
            return false;
        }
    }
    CSqlDb& source = own ? m_db : chosen;
    // One read transaction: what is checked and loaded is what is copied.
    source.ExecDML(QStringLiteral("begin"));
    const auto endRead = qScopeGuard([&source] {
        if (source.Handle() && !sqlite3_get_autocommit(source.Handle())) {
            try {
                source.ExecDML(QStringLiteral("rollback"));
            } catch (const CSqlException&) {
            }
        }
    });
    bool usable = false;
    try {
        usable = isUsable(source);
    } catch (const CSqlException&) {
    }
    if (!usable) return false;
    std::vector<ConferencePtr> fresh;
    loadConferences(source, fresh);
    if (!own) m_db.CopyFrom(source);
    loaded = std::move(fresh);
    return true;
}

bool CConferenceStore::Backup(const QString& path)
{
    // The open file is never written through a second connection, and a copy
    // onto itself would be no backup.
    if (!m_db.IsOpen() || IsOwnFile(path)) return false;
    return tavo::ReplaceFile(path, [this](const QString& fresh) {
        try {
            CSqlDb copy;
            copy.Open(fresh);
            copy.CopyFrom(m_db);
            copy.Close();
            return true;
        } catch (const CSqlException&) {
        }
        QFile::remove(fresh + QStringLiteral("-journal"));
        return false;
    });
}
