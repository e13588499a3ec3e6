/*
 * Keeps the bytes one host sends in a circular array and decodes them as 5-byte replies. Append
 * writes at m_nWrite. DispatchReplies matches at m_nRead, in order, three picture
 * acknowledgements, which set the shared download flags and wake their waiters, then a tea
 * request, which is acknowledged to the host and reported in order, then a unit state, which is
 * reported as that unit's latest. A reply that is not yet whole leaves m_nRead in place until the
 * next chunk.
 */
#include "RecvRing.h"

#include "AppMessageId.h"
#include "Conference.h"
#include "DownloadFlags.h"
#include "MsgBridge.h"
#include "SocketManager.h"

#include <atomic>
#include <cstring>

CRecvRing::CRecvRing(CConference* owner)
    : m_pOwner(owner)
{
    std::memset(m_data, 0, sizeof m_data);
}

void CRecvRing::Append(const unsigned char* data, unsigned count)
{
    if (!data) return;
    unsigned done = 0;
    while (done < count) {
        // Copies in pieces that end at the array's end, then wraps to its start.
        const unsigned room = kSize - m_nWrite;
        const unsigned n = std::min(room, count - done);
        std::memcpy(m_data + m_nWrite, data + done, n);
        m_nWrite = (m_nWrite + n) % kSize;
        done += n;
    }
}

void CRecvRing::Reset()
{
    // Discards any unread bytes; ConnectHost calls it only when no reader runs.
    m_nRead = 0;
    m_nWrite = 0;
}

CRecvRing::MatchResult CRecvRing::MatchAt(const unsigned char* pattern, int compare, unsigned char* out)
{
    const std::uint32_t r = m_nRead;
    for (int i = 0; i < 5; ++i) {
        const std::uint32_t p = (r + static_cast<std::uint32_t>(i)) % kSize;
        // Reaching m_nWrite means the byte has not arrived yet. An empty ring or a partial reply
        // is Incomplete, and nothing is consumed.
        if (p == m_nWrite) return Incomplete;
        if (i < compare && m_data[p] != pattern[i]) return NoMatch;
        out[i] = m_data[p];
    }
    // Only four bytes are consumed. Every pattern begins with FE, so the trailing FC never
    // matches, and the one-byte skip in DispatchReplies steps over it.
    m_nRead = (r + 4) % kSize;
    return Match;
}

namespace {
const unsigned char kMessageAck[5] = {0xFE, 0x0D, 0x04, 0x09, 0xFC};
const unsigned char kNameAck[5] = {0xFE, 0x0D, 0x04, 0x07, 0xFC};
const unsigned char kOccupationAck[5] = {0xFE, 0x0D, 0x04, 0x08, 0xFC};
const unsigned char kTeaRequest[2] = {0xFE, 0x0F};
const unsigned char kUnitState[1] = {0xFE};

// The high half of byte 2 and all of byte 3, as UnitHigh and UnitLow pack them: 11 23 gives unit
// 291.
int UnitIdOf(const unsigned char* reply) { return (reply[2] >> 4) * 256 + reply[3]; }

std::atomic<void (*)()> g_reportHold{nullptr};

// The token a report carries (never a lock on the conference), then the
// tests' hold.
std::weak_ptr<const void> ReportToken(const CConference* owner)
{
    std::weak_ptr<const void> token = owner->ReportOwner();
    if (const auto hold = g_reportHold.load()) hold();
    return token;
}

bool HasMainWindow()
{
    const auto target = tavo::MainMsgTarget();
    return target && !target->IsClosed();
}

// Reports wait for the main window in the conference's queue; the window drops
// one whose conference has left its list by then. Only a unit's latest state
// waits, the check done that followed it included.
void ReportState(CConference* owner, unsigned msg, int unitId, bool checkDone)
{
    // Keyed by unit id, so a newer state replaces one the window has not taken yet.
    owner->m_reports.PostLatest(tavo::MainMsgTarget(), static_cast<unsigned>(unitId), msg,
                                reinterpret_cast<std::uintptr_t>(owner), unitId, ReportToken(owner),
                                checkDone ? unsigned(WM_CHECK_DONE) : 0u);
}

// Tea requests keep their order. When too many wait, this reader waits for the
// window (holding back only its own host, through TCP) until the link stops.
void ReportTea(CConference* owner, unsigned msg, int unitId)
{
    const CSocketComm* socket = owner->m_pSocket.get();
    owner->m_reports.PostInOrder(tavo::MainMsgTarget(), msg, reinterpret_cast<std::uintptr_t>(owner), unitId,
                                 ReportToken(owner), [socket] { return !socket || socket->IsShutDown(); });
}
} // namespace

void CRecvRing::SetReportHold(void (*hold)())
{
    g_reportHold = hold;
}

CRecvRing::MatchResult CRecvRing::MatchMessageAck()
{
    unsigned char b[5];
    return MatchAt(kMessageAck, 5, b);
}

CRecvRing::MatchResult CRecvRing::MatchNameAck()
{
    unsigned char b[5];
    return MatchAt(kNameAck, 5, b);
}

CRecvRing::MatchResult CRecvRing::MatchOccupationAck()
{
    unsigned char b[5];
    return MatchAt(kOccupationAck, 5, b);
}

CRecvRing::MatchResult CRecvRing::MatchTeaRequest(int& kind, int& unitId)
{
    unsigned char b[5];
    const MatchResult r = MatchAt(kTeaRequest, 2, b);
    if (r == Match) {
        kind = b[2] & 0x0F;
        unitId = UnitIdOf(b);
    }
    return r;
}

CRecvRing::MatchResult CRecvRing::MatchUnitState(int& flags, int& kind, int& unitId)
{
    unsigned char b[5];
    const MatchResult r = MatchAt(kUnitState, 1, b);
    if (r == Match) {
        flags = b[1];
        kind = b[2] & 0x0F;
        unitId = UnitIdOf(b);
    }
    return r;
}

void CRecvRing::DispatchReplies()
{
    for (;;) {
        MatchResult r = MatchMessageAck();
        if (r == Incomplete) return;
        if (r == Match) {
            g_nHostAnswer = 1;
            g_bMessageAck = 1;
            NotifyDownloadFlags();
        }
        r = MatchNameAck();
        if (r == Incomplete) return;
        if (r == Match) {
            g_bNameAck = 1;
            NotifyDownloadFlags();
        }
        r = MatchOccupationAck();
        if (r == Incomplete) return;
        if (r == Match) {
            g_bOccupationAck = 1;
            NotifyDownloadFlags();
        }

        int kind = 0, unitId = 0, flags = 0;
        r = MatchTeaRequest(kind, unitId);
        if (r == Incomplete) return;
        if (r == Match) {
            // Tea requests are matched before unit states because both begin with FE. A kind other
            // than 0 or 1, or a missing main window, consumes the reply with no acknowledgement
            // and no report.
            if ((kind == 0 || kind == 1) && m_pOwner && HasMainWindow()) {
                if (kind == 0) m_pOwner->SendApplyAck(unitId);
                else m_pOwner->SendWithdrawAck(unitId);
                ReportTea(m_pOwner, kind == 0 ? WM_TEA_APPLY : WM_TEA_WITHDRAWN, unitId);
            }
            continue;
        }
        r = MatchUnitState(flags, kind, unitId);
        if (r == Incomplete) return;
        if (r == Match) {
            if (kind == 6 && m_pOwner && HasMainWindow()) {
                // Only kind 6 is a state. Bit 0x08 of the second byte tells active from inactive,
                // and the unit that LastPersonId names marks the check as done.
                const unsigned msg = (flags & 0x08) ? WM_UNIT_ACTIVE : WM_UNIT_INACTIVE;
                ReportState(m_pOwner, msg, unitId, unitId == m_pOwner->LastPersonId());
            }
            continue;
        }
        // No reply starts here: drop one byte and try again.
        m_nRead = (m_nRead + 1) % kSize;
    }
}
