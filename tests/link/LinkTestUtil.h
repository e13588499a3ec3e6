#pragma once
// Shared pieces of the link tests: a Qt core application for the message
// bridge, a main window stand-in that records every message it gets, and a
// helper that runs the event loop while waiting.
#include "Conference.h"
#include "HostSim.h"
#include "MsgBridge.h"
#include "SocketComm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace linktest {

inline QCoreApplication* App()
{
    static int argc = 1;
    static char name[] = "linktest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}

struct Message {
    unsigned msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool operator==(const Message& o) const { return msg == o.msg && wParam == o.wParam && lParam == o.lParam; }
};

// Installs itself as the main window for its lifetime; runs on the test's thread.
class MainWindow {
public:
    MainWindow()
    {
        App();
        m_target = std::make_shared<tavo::CMsgTarget>([this](unsigned msg, std::uintptr_t w, std::intptr_t l) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back({msg, w, l});
            return tavo::MsgResult(0);
        });
        tavo::SetMainMsgTarget(m_target);
    }
    ~MainWindow()
    {
        m_target->Close();
        tavo::SetMainMsgTarget(nullptr);
    }
    std::vector<Message> Messages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }
    std::shared_ptr<tavo::CMsgTarget> m_target;

private:
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
};

// Runs the event loop until pred() holds or timeoutMs pass; returns pred().
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    App();
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline QString Addr(const hostsim::CHostSim& sim) { return QString::fromStdString(sim.Address()); }

inline ConferencePtr MakeConference(const std::string& address, std::vector<int> unitIds = {})
{
    auto c = std::make_shared<CConference>();
    c->m_strAddress = QString::fromStdString(address);
    c->m_nDisplayOption = 1;
    c->m_nTeaOption = 1;
    c->m_nMoveEffect = 0;
    for (int id : unitIds) {
        auto p = std::make_shared<CPerson>();
        p->m_nPersonId = id;
        p->m_strName = QStringLiteral("P%1").arg(id);
        c->AppendPerson(p);
    }
    return c;
}

// A client socket that records what it receives and the link events.
class RecordingSocket : public CSocketComm {
public:
    ~RecordingSocket() override { Stop(); }
    void OnBytesReceived(const unsigned char* data, int count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.append(reinterpret_cast<const char*>(data), count);
        ++m_chunks;
    }
    void OnLinkEvent(int code, const CNetAddr* peer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(code);
        if (peer) m_peer = *peer;
    }
    QByteArray Bytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return QByteArray(m_bytes.constData(), m_bytes.size()); // no buffer shared across threads
    }
    std::size_t Chunks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_chunks;
    }
    std::vector<int> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    CNetAddr Peer()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peer;
    }
    void Put(const QByteArray& b) { Send(b.constData(), static_cast<unsigned>(b.size())); }

private:
    std::mutex m_mutex;
    QByteArray m_bytes;
    std::size_t m_chunks = 0;
    std::vector<int> m_events;
    CNetAddr m_peer;
};

} // namespace linktest
