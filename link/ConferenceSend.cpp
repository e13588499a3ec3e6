// Placeholder senders until the host protocol lands: nothing goes on the wire.
#include "Conference.h"

void CConference::ConnectHost() { m_bConnectDone = 1; }
void CConference::SendConfigEnd() {}
void CConference::SendClearCard() {}
void CConference::SendSaveCard() {}
void CConference::SendHeartbeat() {}
void CConference::SendTeaOption(int) {}
void CConference::SendDisplayOption(int) {}
void CConference::SendMoveEffect(int) {}
void CConference::SendCheckUnits() {}
void CConference::SendHandleApply(const CPerson&) {}
void CConference::SendOpenCloseUnit(int, int) {}
void CConference::SendTextToUnit(int, const QByteArray&) {}
void CConference::SendTextToAll(const QByteArray&) {}
void CConference::SendPerson(const CPerson&) {}
void CConference::SendAllPersons() {}
void CConference::SendNameBlock(int, const unsigned char*, int, int) {}
void CConference::SendOccupationBlock(int, const unsigned char*, int, int) {}
void CConference::SendMessageBlock(int, const unsigned char*, int, int) {}
void CConference::OnHostData(const char*, int) {}
void CConference::SendApplyAck(int) {}
void CConference::SendWithdrawAck(int) {}
