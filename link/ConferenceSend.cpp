// The conference's frame senders, the connect step and the receive entry.
// Every frame is written whole while the send gate is held; every sender but
// the person records sends nothing while the link is down. A sender tells
// whether all its frames went out, so a completion never claims what did not
// reach the host.
#include "Conference.h"

#include "Frames.h"
#include "RecvRing.h"
#include "SocketManager.h"

#include <chrono>
#include <sys/socket.h>

bool CConference::WriteFrame(const QByteArray& frame)
{
    if (frame.isEmpty()) return true;
    const int sent = m_pSocket->Send(frame.constData(), static_cast<unsigned>(frame.size()), kWriteDeadlineMs);
    if (sent == frame.size()) return true;
    // A host that stops reading, or a failed socket: the link ends here as if
    // the host had closed it, so the commands waiting behind this frame (and
    // the heartbeats) find it down instead of queueing on the gate. A frame
    // cut short would garble the stream anyway.
    if (m_pSocket->HasSocket()) InterruptLink();
    return false;
}

bool CConference::SendFrame(const QByteArray& frame, bool needsLink, int pauseMs)
{
    return SendSeries({frame}, needsLink, pauseMs);
}

bool CConference::SendSeries(const std::vector<QByteArray>& series, bool needsLink, int pauseMs)
{
    const CSendGate::Writer write = [this](const QByteArray& f) { return WriteFrame(f); };
    m_sendGate.Enter();
    bool all = false;
    if (!needsLink || m_bLinkUp)
        all = m_sendGate.WriteSeries(series, std::chrono::milliseconds(pauseMs), write) == series.size();
    // An empty series went out only as far as the link is up.
    if (series.empty()) all = m_bLinkUp != 0;
    m_sendGate.Leave(write);
    return all;
}

void CConference::SendAck(const QByteArray& frame)
{
    // The reader has just heard the host, so the link is up; an acknowledgement
    // handed to a running series is not tested again when it goes out. When
    // too many wait for the series, the reader waits until the link stops.
    if (!m_bLinkUp) return;
    const CSocketComm* socket = m_pSocket.get();
    m_sendGate.Offer(frame, [this](const QByteArray& f) { return WriteFrame(f); },
                     [socket] { return socket->IsShutDown(); });
}

void CConference::FillTextFrame(int unitId, unsigned char* buffer, const char* text, int lengthField)
{
    // The buffer holds lengthField + 2 bytes: a text longer than that leaves
    // its excess out, and a length field too short for the frame's own eight
    // bytes fills nothing.
    const int room = lengthField - 6;
    if (room < 0) return;
    const int s = static_cast<int>(qstrnlen(text, static_cast<size_t>(room)));
    frames::FillText(unitId, buffer, text, s, lengthField);
}

void CConference::FillPersonFrame(const CPerson& person, unsigned char* buffer)
{
    frames::FillPerson(person, buffer);
}

bool CConference::SendConfigEnd() { return SendFrame(frames::Control(frames::kGroupConfig, 0x03, 0x00)); }
bool CConference::SendClearCard() { return SendFrame(frames::Control(frames::kGroupCard, 0x61, 0x07)); }
bool CConference::SendSaveCard() { return SendFrame(frames::Control(frames::kGroupCard, 0x61, 0x08)); }
bool CConference::SendHeartbeat() { return SendFrame(frames::Control(frames::kGroupConfig, 0x0E, 0x00)); }

bool CConference::SendTeaOption(int value)
{
    return SendFrame(frames::Control(frames::kGroupConfig, 0x09, static_cast<unsigned char>(value)));
}

bool CConference::SendDisplayOption(int value)
{
    return SendFrame(frames::Control(frames::kGroupConfig, 0x08, static_cast<unsigned char>(value)));
}

bool CConference::SendMoveEffect(int storedEffect)
{
    return SendFrame(frames::Control(frames::kGroupConfig, 0x08, frames::MoveEffectByte(storedEffect)));
}

bool CConference::SendCheckUnits()
{
    std::vector<QByteArray> checks;
    {
        auto lock = Lock();
        for (const PersonPtr& p : m_persons) checks.push_back(frames::UnitControl(frames::kGroupCheck, p->m_nPersonId, 0));
    }
    return SendSeries(checks, true, 1);
}

bool CConference::SendHandleApply(const CPerson& person)
{
    int id;
    {
        auto lock = Lock();
        id = person.m_nPersonId;
    }
    return SendFrame(frames::UnitControl(frames::kGroupTea, id, 0));
}

bool CConference::SendOpenCloseUnit(int unitId, int open)
{
    return SendFrame(frames::UnitControl(frames::kGroupUnit, unitId, open ? 1 : 0), true, 3);
}

bool CConference::SendTextToUnit(int unitId, const QByteArray& ansiText)
{
    return SendFrame(frames::Text(unitId, ansiText));
}

bool CConference::SendTextToAll(const QByteArray& ansiText) { return SendFrame(frames::Text(0, ansiText)); }

bool CConference::SendPerson(const CPerson& person)
{
    QByteArray frame;
    {
        auto lock = Lock();
        frame = frames::Person(person);
    }
    return SendFrame(frame, false);
}

bool CConference::SendAllPersons()
{
    // The frames are built under the data lock, so no text is shared with the UI thread.
    std::vector<QByteArray> records;
    {
        auto lock = Lock();
        for (const PersonPtr& p : m_persons) records.push_back(frames::Person(*p));
    }
    return SendSeries(records, false, 3);
}

bool CConference::SendNameBlock(int target, const unsigned char* data, int blockNo, int length)
{
    return SendFrame(frames::Block(frames::kNameBlock, target, blockNo, data, length));
}

bool CConference::SendOccupationBlock(int target, const unsigned char* data, int blockNo, int length)
{
    return SendFrame(frames::Block(frames::kOccupationBlock, target, blockNo, data, length));
}

bool CConference::SendMessageBlock(int target, const unsigned char* data, int blockNo, int length)
{
    return SendFrame(frames::Block(frames::kMessageBlock, target, blockNo, data, length));
}

void CConference::ConnectHost()
{
    std::lock_guard<std::mutex> connectLock(m_connectMutex);
    m_bConnectDone = 0;
    if (m_pSocket->HasSocket()) {
        InterruptLink();
        CloseLink();
    }
    if (m_bRetired) {
        m_bConnectDone = 1;
        return;
    }
    QString address, port;
    int display, tea, move;
    {
        auto lock = Lock();
        address = m_strAddress;
        port = m_strPort;
        display = m_nDisplayOption;
        tea = m_nTeaOption;
        move = m_nMoveEffect;
    }
    bool up = m_pSocket->Connect(address, port, AF_INET, SOCK_STREAM);
    // The last link's reader has ended (CloseLink), so nothing writes the ring
    // until the new one starts.
    if (up && !m_pSocket->HasReader()) m_pRing->Reset();
    up = up && m_pSocket->StartReader();
    if (up) {
        // A stop that came meanwhile has shut the new link down: it stays down.
        MarkLinkAlive();
        SendDisplayOption(display);
        SendTeaOption(tea);
        SendMoveEffect(move);
        SendConfigEnd();
    } else {
        m_bHeard = 0;
        // A socket left open by a failed reader start closes under the send
        // lock, so a person record going out at that moment never hits a
        // closed handle.
        CloseLink();
        m_pSocket->Stop();
    }
    m_bConnectDone = 1;
}

void CConference::OnHostData(const char* data, int length)
{
    // Bytes drained after a stop or an interrupt do not bring the link back.
    MarkLinkAlive();
    if (length <= 0) return;
    m_pRing->Append(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned>(length));
    m_pRing->DispatchReplies();
}

void CConference::SendApplyAck(int unitId) { SendAck(frames::UnitControl(frames::kGroupTea, unitId, 1)); }
void CConference::SendWithdrawAck(int unitId) { SendAck(frames::UnitControl(frames::kGroupTea, unitId, 2)); }
