#include "Conference.h"

#include "RecvRing.h"
#include "SocketManager.h"

CConference::CConference()
    : m_strPort(QStringLiteral("10166")),
      m_reportToken(std::make_shared<char>(), this)
{
    m_pSocket = std::make_unique<CSocketManager>();
    m_pSocket->SetOwner(this);
    m_pRing = std::make_unique<CRecvRing>(this);
    m_bConnectDone = 0;
}

CConference::~CConference()
{
    // The socket (and its reader thread) goes first: until then the reader
    // writes into the ring, reads the persons and may send an acknowledgement
    // through m_pSocket, so it is stopped before the pointer is cleared. This
    // runs on whichever thread let the last reference go, never on the
    // reader, which owns no reference (see ReportOwner).
    if (m_pSocket) m_pSocket->Stop();
    m_pSocket.reset();
    m_pRing.reset();
    DeleteAllPersons();
}

void CConference::InterruptLink()
{
    // Shut down first, then cleared: a chunk the reader marks before the
    // shut-down is cleared here, one after it marks nothing (MarkLinkAlive).
    m_pSocket->Interrupt();
    m_bHeard = 0;
    m_bLinkUp = 0;
}

bool CConference::MarkLinkAlive()
{
    return m_pSocket->UnlessShutDown([this] {
        m_bHeard = 1;
        m_bLinkUp = 1;
    });
}

bool CConference::TakeHeard()
{
    const bool heard = m_bHeard.exchange(0) != 0;
    // A stop between the read and the mark must not bring the link back up.
    if (heard && m_pSocket->UnlessShutDown([this] { m_bLinkUp = 1; })) return true;
    m_bLinkUp = 0;
    return false;
}

void CConference::StopLink()
{
    m_pSocket->CancelConnect();
    InterruptLink();
    std::lock_guard<std::mutex> connectLock(m_connectMutex);
    // Again: a connect may have opened a link since.
    InterruptLink();
    CloseLink();
    // Later connects go ahead again (a retired conference refuses them itself).
    m_pSocket->ClearCancel();
}

void CConference::BeginRetire()
{
    // Set before the connect lock is taken: a connect that runs now gives up
    // and is closed by StopLink; one that comes later sees the flag.
    m_bRetired = 1;
    m_pSocket->CancelConnect();
    InterruptLink();
}

void CConference::Retire()
{
    BeginRetire();
    StopLink();
}

void CConference::CloseLink()
{
    if (!m_pSocket || !m_pSocket->HasSocket()) return;
    // Wake a sender stuck on the socket, then close it while no frame is
    // being written, so no frame lands on a socket that replaces it.
    m_pSocket->Interrupt();
    m_sendGate.Enter();
    // Acknowledgements for this connection never reach the next one.
    m_sendGate.DropPending();
    m_pSocket->CloseSocket();
    m_sendGate.Leave([](const QByteArray&) { return false; });
    m_pSocket->Stop();
}

void CConference::DeleteAllPersons()
{
    auto lock = Lock();
    while (!m_persons.empty()) m_persons.pop_back();
}

PersonPtr CConference::FindPerson(int personId) const
{
    auto lock = Lock();
    for (const PersonPtr& p : m_persons)
        if (p->m_nPersonId == personId) return p;
    return nullptr;
}

int CConference::LastPersonId() const
{
    auto lock = Lock();
    return m_persons.empty() ? 0 : m_persons.back()->m_nPersonId;
}

QString CConference::GetPersonName(int personId) const
{
    auto lock = Lock();
    for (const PersonPtr& p : m_persons)
        if (p->m_nPersonId == personId) return p->m_strName;
    return QString();
}

QString CConference::GetPersonSeat(int personId) const
{
    auto lock = Lock();
    for (const PersonPtr& p : m_persons)
        if (p->m_nPersonId == personId) return p->m_strSeat;
    return QString();
}

std::vector<PersonPtr> CConference::PersonsSnapshot() const
{
    auto lock = Lock();
    return m_persons;
}

std::vector<CPerson> CConference::PersonValues() const
{
    auto lock = Lock();
    std::vector<CPerson> out;
    out.reserve(m_persons.size());
    for (const PersonPtr& p : m_persons) out.push_back(*p);
    return out;
}

void CConference::AppendPerson(PersonPtr person)
{
    auto lock = Lock();
    m_persons.push_back(std::move(person));
}

int CConference::RepeatsBefore(const CPerson& person) const
{
    auto lock = Lock();
    int before = 0;
    for (const PersonPtr& p : m_persons) {
        if (p.get() == &person) return before;
        if (p->m_nPersonId == person.m_nPersonId) ++before;
    }
    return 0;
}

bool CConference::RemovePerson(const CPerson* person)
{
    auto lock = Lock();
    for (auto it = m_persons.begin(); it != m_persons.end(); ++it) {
        if (it->get() == person) {
            m_persons.erase(it);
            return true;
        }
    }
    return false;
}

void CConference::SetPersons(std::vector<PersonPtr> persons)
{
    auto lock = Lock();
    m_persons = std::move(persons);
}
