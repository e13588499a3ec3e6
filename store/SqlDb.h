#pragma once
// A thin wrapper over the SQLite C API: a connection, statements prepared with
// bound values, queries positioned on their first row, and one exception type.
#include <QString>
#include <QVariant>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CSqlException : public std::exception {
public:
    CSqlException(int code, QString message);
    int ErrorCode() const { return m_code; }
    const QString& ErrorMessage() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    int m_code;
    QString m_message;
    std::string m_utf8;
};

// A query positioned on its first row (or at its end when there is none).
class CSqlQuery {
public:
    CSqlQuery(sqlite3* db, sqlite3_stmt* stmt); // takes the statement, steps once
    CSqlQuery(CSqlQuery&& other) noexcept;
    CSqlQuery& operator=(CSqlQuery&& other) noexcept;
    ~CSqlQuery();

    bool Eof() const;
    void NextRow();
    // Field of the current row by column name; 0 / "" for NULL. Throws for an unknown column.
    int GetIntField(const QString& column) const;
    QString GetStringField(const QString& column) const;

private:
    int columnIndex(const QString& column) const;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_eof = true;
    mutable std::vector<QString> m_columns; // names, read once on first use
};

class CSqlDb {
public:
    CSqlDb();
    ~CSqlDb();
    CSqlDb(const CSqlDb&) = delete;
    CSqlDb& operator=(const CSqlDb&) = delete;

    void Open(const QString& path);      // then a 60000 ms busy time-out
    // Opens an existing file without the right to change or create it.
    void OpenReadOnly(const QString& path);
    void Close();                        // nothing when not open
    bool IsOpen() const { return m_db != nullptr; }

    // Runs a statement without rows, with values bound to ?1, ?2, ...; returns the changed row count.
    int ExecDML(const QString& sql, std::initializer_list<QVariant> values = {});
    CSqlQuery ExecQuery(const QString& sql, std::initializer_list<QVariant> values = {});
    // Runs fixed SQL text of several statements (a schema); never for outside input.
    void ExecScript(const QString& sql);

    // Replaces every page of this connection's main database by those of
    // source's, with SQLite's online backup, in one write transaction here:
    // a failure or a kill before it commits leaves this database as it was.
    // Reads a committed state of source (the one of source's open read
    // transaction, when there is one). Waits for locks as any statement does.
    void CopyFrom(CSqlDb& source);

    // The full path of the main database file ("" when not open).
    QString FileName() const;
    sqlite3* Handle() const { return m_db; }

private:
    sqlite3_stmt* prepare(const QString& sql, std::initializer_list<QVariant> values);
    void openWith(const QString& path, int flags);
    sqlite3* m_db = nullptr;
};
