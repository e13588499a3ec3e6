#pragma once
// The program's only access to data.db. One instance (g_pStore), UI thread only.
// Every statement is prepared with bound values. Errors arrive as CSqlException.
#include "Conference.h"
#include "SqlDb.h"

#include <QString>
#include <optional>
#include <vector>

class CConferenceStore {
public:
    CConferenceStore();
    ~CConferenceStore();

    void Open(const QString& path);
    void Close();
    bool IsOpen() const;

    void LoadConferences(std::vector<ConferencePtr>& conferences);
    void LoadPersons(CConference* conference);
    void InsertConference(CConference* conference);      // sets m_nTableId
    void UpdateConference(const CConference* conference);
    void DeleteConference(int tableId);  // persons and row in one transaction
    void DeleteConferencePersons(int tableId);
    void InsertPerson(const CPerson* person, int tableId);
    // UpdatePerson and DeletePerson change the one row of the person. Where the
    // conference holds the id more than once, it is the row after
    // `repeatsBefore` others with that id, in the order LoadPersons reads them.
    void UpdatePerson(const CPerson* person, int previousPersonId, int tableId, int repeatsBefore = 0);
    void DeletePerson(int personId, int tableId, int repeatsBefore = 0);
    void ReplacePersons(const CConference* conference);  // one transaction
    int NextFreePersonId(int tableId);
    int PersonExists(int tableId, int personId);

    // Replaces everything in the open database by the content of the database
    // file at path, copied into this connection in one write transaction: a
    // failure or a kill leaves the data as it was, a transaction that another
    // process left unfinished is rolled back first, and the store stays open and
    // writable. The file is checked (an intact SQLite database holding both
    // tables with every column the store reads) and its conferences are put into
    // `loaded`, both from the very state that is copied. False when the file is
    // not usable (nothing changed); a failed load or copy is thrown
    // (nothing changed either). The chosen file itself is never changed.
    bool Import(const QString& path, std::vector<ConferencePtr>& loaded);
    // Writes the committed content of the open database to a new SQLite file
    // that takes path's place only once it is whole. False, with path left as it
    // was, when the copy fails or path is the open database file itself.
    bool Backup(const QString& path);
    // True when path names the open database file, under any spelling or link.
    bool IsOwnFile(const QString& path) const;

private:
    static void loadConferences(CSqlDb& db, std::vector<ConferencePtr>& conferences);
    static void loadPersons(CSqlDb& db, CConference* conference);
    // The row id of the row UpdatePerson and DeletePerson change; none when no
    // such row is left.
    std::optional<qlonglong> personRow(int personId, int tableId, int repeatsBefore);
    // Runs fn inside one transaction: a failure rolls everything back and is passed on.
    template <typename Fn>
    void inTransaction(Fn fn);
    CSqlDb m_db;
};

extern CConferenceStore* g_pStore;
