#pragma once
// The socket of one conference: every received chunk goes to the owner's
// receive path; a dropped link is left to the online poll to notice. A
// shut-down ends the reader's wait for room in the owner's report queue and
// in its send gate.
#include "SocketComm.h"

class CConference;

class CSocketManager : public CSocketComm {
public:
    CSocketManager() = default;
    // Stops here, while the overrides are still in place for the reader.
    ~CSocketManager() override { Stop(); }

    // Set right after construction, before any connect. Not owned.
    void SetOwner(CConference* owner) { m_pOwner = owner; }

    void OnBytesReceived(const unsigned char* data, int count) override;
    void OnLinkEvent(int code, const CNetAddr* peer) override;
    void OnShutDown() override;

    CConference* m_pOwner = nullptr;
};
