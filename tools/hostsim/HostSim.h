#pragma once
// Conference-host simulator for tests and for trying the program by hand.
//
// One CHostSim listens on one loopback address at port 10166 (give every test
// its own TestAddress(n)), accepts one connection at a time (a new connect replaces
// the old one), records every frame it receives and answers the way a host
// does. It runs on its own threads; every accessor is thread-safe.
//
//   CHostSim sim;
//   ASSERT_TRUE(sim.StartAnyOf(5, 14));        // or CHostSim sim(TestAddress(5)); sim.Start()
//   sim.SetActiveUnits({1, 2});                 // check frames get unit states
//   ... connect the program to sim.Address() ...
//   ASSERT_TRUE(sim.WaitForFrames([](const auto& f) { return f.size() >= 5; }, 5000));
//   sim.SendTeaApply(7);                         // FE 0F 00 07 FC
//
// Received frames (Frames()):
//   every frame parsed from the byte stream with its time of arrival, the
//   connection it came on, its type, group and fields. A frame whose length
//   field is impossible or whose FC FC trailer is missing is recorded with
//   valid == false and an error text (Errors() lists those).
// Automatic answers (unless SetSilent(true)):
//   check frame 00 06 00 20 H L FC FC  ->  FE 08 H|6 L FC for an active unit,
//                                          FE 00 H|6 L FC for any other;
//   name / occupation / message block  ->  FE 0D 04 07|08|09 FC, at once,
//                                          after a delay, or never (SetBlockAckMode);
//   heartbeat                          ->  the same 8 bytes back, only with
//                                          SetEchoHeartbeats(true) (the CLI's default),
//                                          so a quiet host stays online.
// Keep-alive (SetKeepAlive(ms), off by default; the CLI's default is on):
//   while connected and not silent, FE 00 00 00 FC every ms milliseconds, a
//   unit-state reply of kind 0 that the program reads and ignores; it keeps
//   the conference online between heartbeats.
// Reply shaping (applies to answers and to the Send* calls except SendRaw):
//   SetNoise(bytes) writes those bytes before every reply; SetSplit(n, gapMs)
//   writes each reply in pieces of n bytes; SetTrickle(gapMs) one byte per write.
// Misbehaving: SetSilent, CloseConnection, SetRefuseConnections (the listener
//   closes, so connects are refused; the address stays reserved), SetStallReads (stops reading the socket),
//   SetFlood (FloodPattern over and over, as fast as the socket takes it; answers and
//   keep-alives go out between whole replies).
// Pictures: block frames are put together per (type, target); a picture is
//   complete when its last block (the one reaching 2048 or 1280 bytes) has
//   arrived. 1 bit per pixel, rows of width/8 bytes, leftmost pixel in the
//   most significant bit; SavePbm writes one as a binary PBM.
#include "Frames.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hostsim {

using Clock = std::chrono::steady_clock;

// The frame types are the program's own (link/Frames.h).
using frames::kControl;
using frames::kText;
using frames::kPerson;
using frames::kNameBlock;
using frames::kOccupationBlock;
using frames::kMessageBlock;

struct Frame {
    Clock::time_point time;
    int connection = 0;  // 1 for the first accepted connection, then 2, ...
    QByteArray raw;      // the frame as received
    bool valid = false;
    QString error;       // why it is not valid
    int type = -1;       // byte 2
    int group = -1;      // byte 3
    // Control frames: bytes 4 and 5; the unit id and code of the 12-bit packing.
    int command = -1;
    int argument = -1;
    int code = -1;       // command & 0x0F
    // Control frames: ((command >> 4) << 8) | argument. Text, person and block
    // frames: the 16-bit id at offset 4 (FF FF = 65535 for all units).
    int unitId = -1;
    int blockNo = -1;    // block frames
    QByteArray data;     // text bytes, block bytes, or the 32 bytes name+occupation
    QByteArray Name() const;       // person frames: name bytes without the zero fill
    QByteArray Occupation() const; // person frames: occupation bytes, the same way

    bool IsControl(int grp, int cmd, int arg) const
    {
        return valid && type == kControl && group == grp && command == cmd && argument == arg;
    }
    bool IsCheck() const { return valid && type == kControl && group == 0x20; }
    bool IsHeartbeat() const { return IsControl(0x00, 0x0E, 0x00); }
    QString Describe() const; // one line for people
};

struct Picture {
    int type = 0;    // 06, 07 or 08
    int target = 0;  // as sent (FF FF = 65535 for a message to all)
    int width = 0;
    int height = 0;
    QByteArray bytes;
    int connection = 0;
    bool Pixel(int x, int y) const; // true = black
};

enum class AckMode { Immediate, Delayed, Never };

// Replies as a host sends them.
QByteArray TeaReply(int unitId, int kind);          // FE 0F H|kind L FC
QByteArray UnitStateReply(int unitId, bool active); // FE 08|00 H|6 L FC
QByteArray BlockAckReply(int frameType);            // FE 0D 04 type+1 FC
QByteArray KeepAliveReply();                        // FE 00 00 00 FC
// What a flooding host sends over and over, as a host stuck in a loop: for
// units 1..kFloodUnits an active state, an application, an inactive state and
// a withdrawal.
constexpr int kFloodUnits = 64;
const QByteArray& FloodPattern();

bool SavePbm(const Picture& picture, const QString& path);

// Test addresses: "<net>.n" on port 10166. The net is TAVO_TEST_NET ("127.a.b",
// inside the loopback range) or 127.0.0, so two build trees can run their
// suites on one machine at once by giving each its own net.
std::string TestNet();
std::string TestAddress(int n);
inline QString TestAddressQ(int n) { return QString::fromStdString(TestAddress(n)); }

class CHostSim {
public:
    explicit CHostSim(std::string address = TestAddress(2), int port = 10166);
    ~CHostSim();
    CHostSim(const CHostSim&) = delete;
    CHostSim& operator=(const CHostSim&) = delete;

    // Listens and starts the threads; false when the address cannot be bound.
    bool Start();
    // Starts on the first of TestAddress(first .. last) that nobody else
    // listens on (the same test may run in several build trees at once);
    // Address() then names it.
    bool StartAnyOf(int first, int last);
    void Stop();
    const std::string& Address() const { return m_address; }

    // --- connections ---------------------------------------------------------
    bool IsConnected() const;
    int ConnectionCount() const; // accepted so far
    bool WaitForConnection(int count, int timeoutMs);
    // The host drops the current connection.
    void CloseConnection();
    // While set, nothing listens: connects are refused. Clearing listens again.
    void SetRefuseConnections(bool refuse);
    // While set, the host reads nothing from the socket (its buffers fill up).
    void SetStallReads(bool stall);
    // While set, the host sends unit states and tea requests without end.
    void SetFlood(bool flood);

    // --- what was received ------------------------------------------------------
    std::vector<Frame> Frames() const;
    QByteArray ReceivedBytes() const;
    std::vector<QString> Errors() const;
    void ClearFrames(); // frames, bytes, errors and pictures
    // Waits until pred(frames) holds; returns whether it did.
    bool WaitForFrames(const std::function<bool(const std::vector<Frame>&)>& pred, int timeoutMs) const;
    bool WaitForFrameCount(std::size_t count, int timeoutMs) const;
    // Called on the simulator's thread for every frame (CLI printing).
    void SetFrameCallback(std::function<void(const Frame&)> callback);

    // --- automatic answers ------------------------------------------------------
    void SetActiveUnits(std::set<int> units);
    void SetAllUnitsActive(bool all);
    void SetSilent(bool silent);
    void SetEchoHeartbeats(bool echo);
    void SetKeepAlive(int periodMs); // 0 = off
    void SetBlockAckMode(AckMode mode, int delayMs = 0);

    // --- reply shaping ------------------------------------------------------------
    void SetSplit(int pieceBytes, int gapMs = 20); // 0 = whole replies
    void SetNoise(QByteArray noise);
    void SetTrickle(int gapMs); // 0 = off

    // --- sending ------------------------------------------------------------------
    // Writes happen on the writer thread, in order. When no connection is up
    // they wait up to 1 s for one (a connect just made may not be accepted
    // yet), then return false.
    bool SendTeaApply(int unitId);
    bool SendTeaWithdraw(int unitId);
    bool SendUnitState(int unitId, bool active);
    bool SendReply(const QByteArray& bytes); // shaped like the answers
    bool SendRaw(const QByteArray& bytes);   // one write, unshaped
    // Waits until every queued write has gone out (or was dropped).
    bool WaitForSendsDone(int timeoutMs) const;
    std::size_t RepliesSent() const; // shaped replies written so far

    // --- pictures -----------------------------------------------------------------
    std::vector<Picture> Pictures() const; // completed, in arrival order
    bool WaitForPictures(std::size_t count, int timeoutMs) const;

private:
    struct WriteItem {
        int connection = 0;
        Clock::time_point notBefore;
        std::vector<QByteArray> pieces;
        int gapMs = 0;
        bool reply = false;
    };

    void ServerLoop();
    void WriterLoop();
    bool KeepAliveDueLocked() const;
    bool FloodDueLocked() const;
    void FloodLocked(std::unique_lock<std::mutex>& lock);
    bool OpenListener();
    void CloseListenerLocked();
    // While connects are refused the address stays taken by a socket that is
    // bound but not listening, so no other simulator starts on it meanwhile.
    void HoldAddressLocked();
    void ReleaseAddressLocked();
    void Wake();
    void HandleBytes(int connection, const QByteArray& bytes);
    void ParseBuffer(int connection);
    struct AnswerSettings {
        bool silent = false, active = false, echo = false;
        AckMode mode = AckMode::Immediate;
        int delay = 0;
    };
    AnswerSettings Record(Frame frame);
    void Answer(const Frame& frame, const AnswerSettings& settings);
    void AddBlock(const Frame& frame);
    bool QueueReply(const QByteArray& bytes, int delayMs);
    bool QueueWrite(WriteItem item);

    std::string m_address; // fixed once started
    const int m_port;

    mutable std::mutex m_mutex; // everything below
    mutable std::condition_variable m_cv;
    bool m_running = false;
    bool m_stop = false;
    int m_listenFd = -1;
    int m_holdFd = -1;
    int m_clientFd = -1;
    int m_connection = 0; // id of the current one; ConnectionCount
    bool m_connected = false;
    bool m_refuse = false;
    bool m_stall = false;
    bool m_flood = false;
    int m_floodAt = 0;         // next byte of the flood pattern
    int m_floodConnection = 0; // the connection m_floodAt belongs to
    bool m_closeRequested = false;
    QByteArray m_inBuffer;
    bool m_inGarbage = false;
    std::vector<Frame> m_frames;
    QByteArray m_bytes;
    std::vector<QString> m_errors;
    std::function<void(const Frame&)> m_callback;

    std::set<int> m_active;
    bool m_allActive = false;
    bool m_silent = false;
    bool m_echoHeartbeats = false;
    int m_keepAliveMs = 0;
    AckMode m_ackMode = AckMode::Immediate;
    int m_ackDelayMs = 0;
    int m_splitBytes = 0;
    int m_splitGapMs = 20;
    QByteArray m_noise;
    int m_trickleMs = 0;

    std::deque<WriteItem> m_writes;
    bool m_writing = false;
    std::size_t m_repliesSent = 0;

    struct Assembly {
        QByteArray bytes;
        int received = 0;
    };
    std::map<std::pair<int, int>, Assembly> m_assembly;
    std::vector<Picture> m_pictures;

    int m_wakeFd = -1;
    std::thread m_server;
    std::thread m_writer;
};

// A host that never answers a connect: it listens with a full backlog, so
// the SYN of every further connect is dropped and the connect waits until its
// own time-out, as with a host that is switched off.
class CDeafHost {
public:
    CDeafHost() = default;
    ~CDeafHost();
    CDeafHost(const CDeafHost&) = delete;
    CDeafHost& operator=(const CDeafHost&) = delete;
    // On the first of TestAddress(first .. last) that nobody else uses.
    bool StartAnyOf(int first, int last);
    const std::string& Address() const { return m_address; }

private:
    std::string m_address;
    int m_listenFd = -1;
    int m_fillerFd = -1;
};

} // namespace hostsim
