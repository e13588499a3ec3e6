#pragma once
// The program's only access to data.db. One instance (g_pStore), UI thread only.
// Every statement is prepared with bound values. Errors arrive as CSqlException.
#include "Conference.h"
#include "SqlDb.h"

#include <QString>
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
    void UpdatePerson(const CPerson* person, int previousPersonId, int tableId);
    void DeletePerson(int personId, int tableId);
    void ReplacePersons(const CConference* conference);  // one transaction
    int NextFreePersonId(int tableId);
    int PersonExists(int tableId, int personId);

    // True when the file at path is an intact SQLite database holding both
    // tables with every column the store reads. Opens it read-only; never changes it.
    static bool IsUsableDatabase(const QString& path);

private:
    // Runs fn inside one transaction: a failure rolls everything back and is passed on.
    template <typename Fn>
    void inTransaction(Fn fn);
    CSqlDb m_db;
};

extern CConferenceStore* g_pStore;
