#pragma once
// The receive ring of one conference: received bytes wait here until they
// make up whole 5-byte host replies (FE F K L FC), which the dispatcher acts on.
// Only the conference's reader thread touches it.
//
// Window messages carry the conference pointer in wParam. They wait for the
// window in the conference's report queue, bounded: a unit's states coalesce,
// and only when too many tea requests of this conference wait does its reader
// wait, until the window takes some, the window closes or the link stops. Each
// holds a weak reference to its conference, and the window drops one whose
// conference has gone or left its list meanwhile.
#include <cstdint>

class CConference;

class CRecvRing {
public:
    static constexpr unsigned kSize = 20480;

    enum MatchResult { Incomplete, NoMatch, Match };

    explicit CRecvRing(CConference* owner);
    CRecvRing(const CRecvRing&) = delete;
    CRecvRing& operator=(const CRecvRing&) = delete;

    void Append(const unsigned char* data, unsigned count);
    // Forgets the pending bytes, so a new link never finishes a reply that the
    // last one left half-way. Only while no reader thread runs.
    void Reset();
    // Handles every complete reply pending; fewer than 5 bytes stay.
    void DispatchReplies();

    MatchResult MatchMessageAck();
    MatchResult MatchNameAck();
    MatchResult MatchOccupationAck();
    MatchResult MatchTeaRequest(int& kind, int& unitId);
    MatchResult MatchUnitState(int& flags, int& kind, int& unitId);

    // Tests: runs on the reader inside every report, after its token is taken
    // and before it is queued, so a test can let the conference go right
    // then. Null: nothing.
    static void SetReportHold(void (*hold)());

    unsigned Pending() const { return (m_nWrite + kSize - m_nRead) % kSize; }

    std::uint32_t m_nRead = 0;
    std::uint32_t m_nWrite = 0;
    unsigned char m_data[kSize];
    CConference* m_pOwner = nullptr;

private:
    // Compares the first `compare` bytes at the read position with pattern;
    // needs five bytes present. On a match fills out[5] and moves the read
    // position onto the reply's fifth byte.
    MatchResult MatchAt(const unsigned char* pattern, int compare, unsigned char* out);
};
