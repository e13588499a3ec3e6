#pragma once
// The one process-wide command queue from the posting threads (UI, heartbeat,
// picture downloads) to the ten workers. Posting never blocks and never drops
// an entry.
#include "AppMessageId.h"
#include "Conference.h"

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// One picture block. The picture bytes are shared: they live until the last
// block that points into them has been sent.
struct BlockRecord {
    int nTarget = 0;                          // unit id; 0 = all units (messages only)
    std::shared_ptr<const QByteArray> picture; // keeps pData valid
    const unsigned char* pData = nullptr;     // first byte of the block inside *picture
    int nBlockNo = 0;                         // from 0 for each picture
    int nLength = 0;                          // 150, or what is left for the last block
};

// A text for one unit; one text serves every record of one send.
struct UnitTextRecord {
    int nUnitId = 0;
    std::shared_ptr<const QByteArray> text; // ANSI text, without terminator
};

// What the commands of one series went through: each counts itself when it
// has run, and the last one tells the window whether every frame went out.
struct CmdTally {
    explicit CmdTally(int commands) : left(commands) {}
    // True for the last command of the series.
    bool Count(bool sent)
    {
        if (!sent) allSent = false;
        return left.fetch_sub(1) == 1;
    }
    std::atomic<int> left;
    std::atomic<bool> allSent{true};
};

// The parameter of a command; which member is used depends on the code.
struct CmdParam {
    std::intptr_t nValue = 0;                 // unit id or option value
    PersonPtr person;                         // QC_HANDLE_APPLY, QC_SEND_PERSON
    std::shared_ptr<CmdTally> tally;          // QC_SEND_PERSON of an update; none: no report
    std::shared_ptr<const QByteArray> text;   // QC_TEXT_TO_ALL
    std::shared_ptr<UnitTextRecord> unitText; // QC_TEXT_TO_UNIT
    std::shared_ptr<BlockRecord> block;       // QC_*_BLOCK

    CmdParam() = default;
    CmdParam(int value) : nValue(value) {}
    CmdParam(PersonPtr p) : person(std::move(p)) {}
    CmdParam(PersonPtr p, std::shared_ptr<CmdTally> t) : person(std::move(p)), tally(std::move(t)) {}
    CmdParam(std::shared_ptr<const QByteArray> t) : text(std::move(t)) {}
    CmdParam(std::shared_ptr<UnitTextRecord> r) : unitText(std::move(r)) {}
    CmdParam(std::shared_ptr<BlockRecord> b) : block(std::move(b)) {}
};

struct CmdEntry {
    int nCode = 0;
    ConferencePtr pConference; // null for QC_QUIT
    CmdParam param;
};

class CCmdQueue {
public:
    CCmdQueue();
    // Entries still waiting are discarded without running; a worker still
    // waiting (or one that comes back later) gets 0 from Take.
    ~CCmdQueue();
    CCmdQueue(const CCmdQueue&) = delete;
    CCmdQueue& operator=(const CCmdQueue&) = delete;
    // Appends an entry; callable from any thread; never waits for room.
    void Post(int code, ConferencePtr conference, CmdParam param = {});
    // Waits for an entry and moves the oldest out. Returns non-zero, or 0 once the
    // queue has been destroyed.
    int Take(CmdEntry& out);
    // Number of waiting entries.
    std::size_t Waiting() const;

    // The entries live in storage that a worker can share, so a worker that
    // outlives the queue object (one its pool gave up waiting for) finds the
    // queue closed instead of freed.
    struct Storage;
    std::shared_ptr<Storage> SharedStorage() const { return m_storage; }
    static int Take(Storage& storage, CmdEntry& out);
    // Post into the storage: a thread that may outlive the queue object posts
    // here, and once the queue has gone its entries are dropped.
    static void Post(Storage& storage, int code, ConferencePtr conference, CmdParam param = {});
    // The workers' take: the oldest entry whose conference no other worker
    // is busy with. Commands of one conference cannot send at the same time
    // anyway (its send gate), so a host that stalls them holds one worker,
    // never all ten. Release once the command has run.
    static int TakeNext(Storage& storage, CmdEntry& out);
    static void Release(Storage& storage, const CConference* conference);

    // Tests: runs on the posting thread at every post, before the entry is
    // queued, so a test can see when each command was made. Null: nothing.
    static void SetPostHook(void (*hook)(int code, const CmdParam& param));

private:
    std::shared_ptr<Storage> m_storage;
};

extern CCmdQueue* g_pCmdQueue;
