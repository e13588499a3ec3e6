/*
 * Wraps the SQLite C API so callers see a connection, bound statements and exceptions instead of
 * result codes. CSqlDb owns one connection, opened with extended result codes and a busy time-out.
 * prepare compiles UTF-16 SQL and binds QVariant values to ?1, ?2, and so on. ExecDML steps a
 * statement to its end, while ExecQuery hands the statement to a CSqlQuery, which steps once so it
 * starts on the first row. Every failure becomes a CSqlException, and statements are finalized on
 * error paths too, so the connection can still close.
 */
#include "SqlDb.h"

#include <sqlite3.h>

#include <utility>

namespace {

// Each statement waits up to one minute for another connection's lock before failing with a busy
// code.
constexpr int kBusyTimeoutMs = 60000;
// Our own code for calls on a connection that is not open (above SQLite's range).
constexpr int kNotOpen = 1000;

QString errorText(sqlite3* db)
{
    // sqlite3_open_v2 leaves the handle null only when it could not allocate one, so no message
    // can be read.
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

[[noreturn]] void throwFrom(sqlite3* db, int code)
{
    throw CSqlException(code, errorText(db));
}

void bindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    // A null QVariant of any other type binds NULL, but a null QString falls through to the text
    // case and binds an empty text.
    if (value.isNull() && value.typeId() != QMetaType::QString) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::Bool:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int(stmt, index, value.toInt());
            break;
        // UInt goes through the 64-bit call because values above INT_MAX would wrap in a 32-bit
        // int.
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        default: {
            // Texts go in as UTF-16; an empty text stays an empty text, not NULL.
            const QString text = value.toString();
            static const char16_t empty[1] = {0};
            // A null data pointer would bind NULL, so an empty text gets a real, zero-length
            // buffer instead.
            const void* data = text.isEmpty() ? static_cast<const void*>(empty) : text.utf16();
            // The length is in bytes, so 5 characters give 10. SQLITE_TRANSIENT makes SQLite copy
            // the text, because `text` dies at the end of this case.
            rc = sqlite3_bind_text16(stmt, index, data, int(text.size() * sizeof(char16_t)),
                                     SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK) throwFrom(db, rc);
}

} // namespace

CSqlException::CSqlException(int code, QString message)
    : m_code(code), m_message(std::move(message))
{
    // Built once so what() can return a stable pointer; code 19 with message "x" gives "19: x".
    m_utf8 = QStringLiteral("%1: %2").arg(m_code).arg(m_message).toStdString();
}

// --- CSqlQuery ---------------------------------------------------------------

CSqlQuery::CSqlQuery(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt)
{
    m_eof = false;
    // If this first step fails, NextRow has already finalized the statement, so nothing leaks even
    // though the destructor never runs.
    NextRow();
}

CSqlQuery::CSqlQuery(CSqlQuery&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_eof(std::exchange(other.m_eof, true)),
      m_columns(std::move(other.m_columns))
{
}

CSqlQuery& CSqlQuery::operator=(CSqlQuery&& other) noexcept
{
    if (this != &other) {
        // The old statement is freed before this object takes over the other's.
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_eof = std::exchange(other.m_eof, true);
        m_columns = std::move(other.m_columns);
    }
    return *this;
}

CSqlQuery::~CSqlQuery()
{
    sqlite3_finalize(m_stmt);
}

bool CSqlQuery::Eof() const
{
    return m_eof;
}

void CSqlQuery::NextRow()
{
    // Once at the end, the query stays there and never steps the statement again.
    if (m_eof || !m_stmt) {
        m_eof = true;
        return;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return;
    m_eof = true;
    if (rc != SQLITE_DONE) {
        // The statement is spent; free it now so the connection can close.
        const int code = sqlite3_extended_errcode(m_db);
        QString message = errorText(m_db);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        // Falls back to the step's own code when the connection reports none.
        throw CSqlException(code ? code : rc, message);
    }
}

int CSqlQuery::columnIndex(const QString& column) const
{
    // Fields are only readable while a row is current.
    if (!m_stmt || m_eof) throw CSqlException(SQLITE_MISUSE, QStringLiteral("no current row"));
    if (m_columns.empty()) {
        const int n = sqlite3_column_count(m_stmt);
        m_columns.reserve(n);
        for (int i = 0; i < n; ++i) m_columns.push_back(QString::fromUtf8(sqlite3_column_name(m_stmt, i)));
    }
    for (size_t i = 0; i < m_columns.size(); ++i) {
        // The match ignores case, and the first matching column wins when a result has two columns
        // with one name.
        if (column.compare(m_columns[i], Qt::CaseInsensitive) == 0) return int(i);
    }
    throw CSqlException(SQLITE_ERROR, QStringLiteral("Invalid field name requested: %1").arg(column));
}

int CSqlQuery::GetIntField(const QString& column) const
{
    const int i = columnIndex(column);
    // NULL reads as 0; any other type goes through SQLite's conversion to int.
    if (sqlite3_column_type(m_stmt, i) == SQLITE_NULL) return 0;
    return sqlite3_column_int(m_stmt, i);
}

QString CSqlQuery::GetStringField(const QString& column) const
{
    const int i = columnIndex(column);
    if (sqlite3_column_type(m_stmt, i) == SQLITE_NULL) return QString();
    const void* text = sqlite3_column_text16(m_stmt, i);
    // Asked after the text, as SQLite requires, so the byte count matches the UTF-16 form; halving
    // it gives characters.
    const int bytes = sqlite3_column_bytes16(m_stmt, i);
    if (!text) return QString();
    return QString::fromUtf16(static_cast<const char16_t*>(text), bytes / int(sizeof(char16_t)));
}

// --- CSqlDb --------------------------------------------------------------------

CSqlDb::CSqlDb() = default;

CSqlDb::~CSqlDb()
{
    // close_v2 never fails: it defers the close until any remaining statements are finalized.
    if (m_db) sqlite3_close_v2(m_db);
}

void CSqlDb::openWith(const QString& path, int flags)
{
    // Reopening closes first; if that throws, the old connection is kept.
    Close();
    sqlite3* db = nullptr;
    const QByteArray name = path.toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // Built before the close because the message is read from the handle, which must be
        // released even though opening failed.
        CSqlException error(rc, errorText(db));
        sqlite3_close_v2(db);
        throw error;
    }
    // Errors then carry extended codes, such as a specific kind of constraint failure rather than
    // the plain one.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    m_db = db;
}

void CSqlDb::Open(const QString& path)
{
    openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void CSqlDb::OpenReadOnly(const QString& path)
{
    openWith(path, SQLITE_OPEN_READONLY);
}

void CSqlDb::Close()
{
    if (!m_db) return;
    const int rc = sqlite3_close(m_db);
    // sqlite3_close fails while a statement is still unfinalized, for example one held by a live
    // CSqlQuery; m_db then stays set and usable.
    if (rc != SQLITE_OK) throwFrom(m_db, rc);
    m_db = nullptr;
}

sqlite3_stmt* CSqlDb::prepare(const QString& sql, std::initializer_list<QVariant> values)
{
    if (!m_db) throw CSqlException(kNotOpen, QStringLiteral("Database not open"));
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare16_v2(m_db, sql.utf16(), int(sql.size() * sizeof(char16_t)), &stmt,
                                        nullptr);
    if (rc != SQLITE_OK) throwFrom(m_db, rc);
    // SQL that is empty or only a comment compiles without error but gives no statement.
    if (!stmt) throw CSqlException(SQLITE_MISUSE, QStringLiteral("empty statement"));
    try {
        int index = 1;
        // Values bind in order from index 1; a failed bind frees the statement before passing on
        // the error.
        for (const QVariant& v : values) bindValue(m_db, stmt, index++, v);
    } catch (...) {
        sqlite3_finalize(stmt);
        throw;
    }
    return stmt;
}

void CSqlDb::CopyFrom(CSqlDb& source)
{
    if (!m_db || !source.m_db) throw CSqlException(kNotOpen, QStringLiteral("Database not open"));
    sqlite3_backup* backup = sqlite3_backup_init(m_db, "main", source.m_db, "main");
    if (!backup) throwFrom(m_db, sqlite3_extended_errcode(m_db));
    // All pages in one step: the write transaction here is never left open between calls.
    const int stepped = sqlite3_backup_step(backup, -1);
    // Always called to free the backup object, even after a failed step.
    const int finished = sqlite3_backup_finish(backup);
    if (stepped == SQLITE_DONE && finished == SQLITE_OK) return;
    // A busy or locked step leaves no error on the connection; its own code says more.
    const int code = finished != SQLITE_OK ? finished : stepped;
    throw CSqlException(code, finished != SQLITE_OK ? errorText(m_db) : QString::fromUtf8(sqlite3_errstr(code)));
}

QString CSqlDb::FileName() const
{
    const char* name = m_db ? sqlite3_db_filename(m_db, "main") : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

int CSqlDb::ExecDML(const QString& sql, std::initializer_list<QVariant> values)
{
    sqlite3_stmt* stmt = prepare(sql, values);
    int rc;
    // Any rows returned are stepped over and dropped, so the statement still runs to its end.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        const int code = sqlite3_extended_errcode(m_db);
        QString message = errorText(m_db);
        sqlite3_finalize(stmt);
        throw CSqlException(code ? code : rc, message);
    }
    sqlite3_finalize(stmt);
    // SQLite counts only the rows of the last completed insert, update or delete, so a statement
    // such as "begin" returns the earlier count.
    return sqlite3_changes(m_db);
}

CSqlQuery CSqlDb::ExecQuery(const QString& sql, std::initializer_list<QVariant> values)
{
    return CSqlQuery(m_db, prepare(sql, values));
}

void CSqlDb::ExecScript(const QString& sql)
{
    if (!m_db) throw CSqlException(kNotOpen, QStringLiteral("Database not open"));
    const QByteArray text = sql.toUtf8();
    char* error = nullptr;
    // Runs each statement in turn and stops at the first error; the statements already run stay
    // done.
    const int rc = sqlite3_exec(m_db, text.constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // SQLite allocates the message, so it is released with sqlite3_free.
        QString message = error ? QString::fromUtf8(error) : errorText(m_db);
        sqlite3_free(error);
        throw CSqlException(rc, message);
    }
}
