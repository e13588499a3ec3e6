#pragma once
// One conference (a T_Table row plus the live link to its host) and one person
// (a T_Person row; the person id is also the unit id).
//
// Sharing rules:
// - Conferences are shared-owned (ConferencePtr): the main dialog's list, each
//   queued command, the heartbeat's snapshot and each download thread hold a
//   reference, so a conference removed from the list stays valid until the
//   last command naming it has run. The last reference may go on any thread
//   but the conference's reader, which never holds one.
// - Persons are shared-owned (PersonPtr) for the same reason.
// - The UI thread is the only writer of the texts, options, m_persons and the
//   persons' fields; it writes them while holding m_dataMutex (see Lock()).
//   Other threads read them only under m_dataMutex too, or through the
//   snapshot helpers below.
// - The three link flags are atomics.
#include "MsgBridge.h"
#include "SendGate.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QTreeWidgetItem;
class CSocketManager;
class CRecvRing;
class CConference;

class CPerson {
public:
    CPerson() = default;

    int m_nTableId = 0;     // tableid of the person's conference
    int m_nPersonId = 0;    // personid = unit id
    QString m_strName;      // personname
    QString m_strOccupation; // personpost
    QString m_strSeat;      // seatdesc
    QTreeWidgetItem* m_hItem = nullptr; // owned by the tree; UI thread only
};

using PersonPtr = std::shared_ptr<CPerson>;
using ConferencePtr = std::shared_ptr<CConference>;

class CConference {
public:
    CConference();
    ~CConference();
    CConference(const CConference&) = delete;
    CConference& operator=(const CConference&) = delete;

    // --- row fields (T_Table) -------------------------------------------
    int m_nTableId = 0;
    QString m_strName;
    QString m_strAddress;       // dotted IPv4 text
    QString m_strPort;          // "10166", fixed by the constructor
    int m_nDisplayOption = 0;   // 0 Scroll display, 1 name only, 2 occupation only
    int m_nTeaOption = 1;       // 1 Open, 0 Close
    int m_nMoveEffect = 1;      // 0 Left, 1 Flicker, 2 Right
    int m_nDownloadWay = 0;     // 0 Matrix (pictures), 1 Character (text records)
    std::vector<PersonPtr> m_persons; // load or append order
    QTreeWidgetItem* m_hItem = nullptr; // UI thread only
    QString m_strPassword;

    // --- link flags ------------------------------------------------------
    std::atomic<int> m_bHeard{0};
    std::atomic<int> m_bLinkUp{0};
    std::atomic<int> m_bConnectDone{0};
    // Set once the conference has left the list: it never connects again.
    std::atomic<int> m_bRetired{0};

    // --- link ------------------------------------------------------------
    std::unique_ptr<CSocketManager> m_pSocket;
    std::unique_ptr<CRecvRing> m_pRing;
    CSendGate m_sendGate;       // held while a frame (or a series) is written
    // The reader's reports waiting for the main window: the latest state per
    // unit and at most kTeaReportBound tea requests; past that the reader
    // waits (see CRecvRing).
    static constexpr std::size_t kTeaReportBound = 1024;
    tavo::CReportQueue m_reports{kTeaReportBound};
    std::mutex m_connectMutex;  // two connects of one conference never overlap

    // Guards the texts, options, m_persons and the persons' fields (see above).
    mutable std::mutex m_dataMutex;
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(m_dataMutex); }

    // --- persons (lookups in vector order; the first match wins) ----------
    void DeleteAllPersons();
    PersonPtr FindPerson(int personId) const;
    int LastPersonId() const;
    QString GetPersonName(int personId) const;
    QString GetPersonSeat(int personId) const;
    // A copy of the person vector, taken under the lock.
    std::vector<PersonPtr> PersonsSnapshot() const;
    // Copies of the persons' values, taken under the lock.
    std::vector<CPerson> PersonValues() const;
    // How many persons with the person's id the list holds before it: the
    // list keeps the stored order, so this tells its row from others with
    // that id.
    int RepeatsBefore(const CPerson& person) const;
    // UI-thread edits of the vector (take the lock themselves).
    void AppendPerson(PersonPtr person);
    bool RemovePerson(const CPerson* person);
    void SetPersons(std::vector<PersonPtr> persons);

    // --- connect and frame senders -----------------------------------------
    // (Re)opens the link and pushes the display settings.
    void ConnectHost();
    // Marks the link down and closes the socket (the reader thread ends); for a
    // conference that has left the list. A later ConnectHost opens it again
    // unless the conference is retired. A connect that is running is
    // abandoned (also one still looking up its host's name) and a series ends
    // at its next frame, so this waits for neither.
    void StopLink();
    // The online poll: reads and clears the heard flag and sets the link up
    // when something was heard since the last poll and no stop came since.
    bool TakeHeard();
    // Takes a conference that has left the list off the network for good: no
    // connect, queued or running, leaves a link open after this returns.
    void Retire();
    // The first half of Retire, which never waits: from here on nothing more
    // reaches the host and a running connect gives up. Links that go
    // together begin to stop together, so their pauses overlap.
    void BeginRetire();
    // How long a frame may take to go out before the link counts as lost.
    static constexpr unsigned kWriteDeadlineMs = 5000;
    // Each sender returns true when every frame it had went out whole; false
    // when it sent nothing (the link was down) or stopped at a write that
    // failed or missed its deadline.
    bool SendConfigEnd();
    bool SendClearCard();
    bool SendSaveCard();
    bool SendHeartbeat();
    bool SendTeaOption(int value);
    bool SendDisplayOption(int value);
    bool SendMoveEffect(int storedEffect);
    bool SendCheckUnits();
    bool SendHandleApply(const CPerson& person);
    bool SendOpenCloseUnit(int unitId, int open);
    bool SendTextToUnit(int unitId, const QByteArray& ansiText);
    bool SendTextToAll(const QByteArray& ansiText);
    bool SendPerson(const CPerson& person);
    bool SendAllPersons();
    bool SendNameBlock(int target, const unsigned char* data, int blockNo, int length);
    bool SendOccupationBlock(int target, const unsigned char* data, int blockNo, int length);
    bool SendMessageBlock(int target, const unsigned char* data, int blockNo, int length);
    // Build frames into a zeroed buffer: a text frame (lengthField + 2 bytes,
    // text zero-terminated and cut to the frame; unit 0 travels as FF FF) and a
    // 40-byte person record.
    static void FillTextFrame(int unitId, unsigned char* buffer, const char* text, int lengthField);
    static void FillPersonFrame(const CPerson& person, unsigned char* buffer);

    // --- receive path ------------------------------------------------------
    // What the reader's reports hold to tell whether their conference still
    // lives: it expires when the conference goes, and points at it. Locking
    // it keeps a small token alive, never the conference, so no reader ever
    // owns its conference, not even for a moment (its destruction joins the
    // reader). Made without locking anything.
    std::weak_ptr<const void> ReportOwner() const { return m_reportToken; }
    // Called by the socket's reader thread with every received chunk.
    void OnHostData(const char* data, int length);
    void SendApplyAck(int unitId);
    void SendWithdrawAck(int unitId);

private:
    // Owned by the conference alone; shares ownership with a token of its own
    // but points at the conference (see ReportOwner).
    const std::shared_ptr<const void> m_reportToken;

    // Closes the socket and ends its reader; the caller holds m_connectMutex.
    void CloseLink();
    // Writes one frame through the send gate; drops it while the link is down
    // unless needsLink is false; pauses after it with the gate held.
    bool SendFrame(const QByteArray& frame, bool needsLink = true, int pauseMs = 0);
    // A series under one hold of the send gate, the link tested once, a pause
    // after each frame; acknowledgements go out in the pauses.
    bool SendSeries(const std::vector<QByteArray>& series, bool needsLink, int pauseMs);
    // An acknowledgement of the reader thread: it never waits for a series.
    void SendAck(const QByteArray& frame);
    // Writes one frame to the socket; only the holder of the send gate calls
    // it. A frame that cannot go out whole within kWriteDeadlineMs ends the
    // link as if the host had closed it. False when the frame did not go out.
    bool WriteFrame(const QByteArray& frame);
    // Shuts the socket down, which wakes everything that waits on it, and
    // marks the link down; never waits itself.
    void InterruptLink();
    // Marks the link heard and up, unless its connection has been shut down
    // (by a stop or InterruptLink); false then.
    bool MarkLinkAlive();
};
