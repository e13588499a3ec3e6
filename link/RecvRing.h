#pragma once
// Placeholder until the receive path lands.
class CConference;
class CRecvRing {
public:
    explicit CRecvRing(CConference* owner) : m_pOwner(owner) {}
    CConference* m_pOwner = nullptr;
};
