#pragma once
// Placeholder until the socket client lands.
class CConference;
class CSocketManager {
public:
    void SetOwner(CConference* owner) { m_pOwner = owner; }
    CConference* m_pOwner = nullptr;
};
