#pragma once
// Shared pieces of the link tests: a Qt core application for the message
// bridge, a main window stand-in that records every message it gets, helpers
// that wait (running the event loop or not), and a mark that tells when a
// conference's earlier commands have all gone out.
#include "CmdQueue.h"
#include "Conference.h"
#include "HostSim.h"
#include "MsgBridge.h"
#include "SocketComm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <algorithm>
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

// Waits, without running the event loop, until pred holds; false only when
// nothing moves for a time that only a hang reaches.
template <typename P>
bool WaitUntil(P pred, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The frames the host got before a mark queued now for c: the workers run one
// conference's commands in their order, so whatever was queued for it before
// has gone out (or sent nothing) by then. The mark is a person record, which
// goes out on a link marked down too.
inline std::vector<hostsim::Frame> FramesBeforeMark(hostsim::CHostSim& sim, const ConferencePtr& c)
{
    constexpr int kMarkId = 0x777;
    auto mark = std::make_shared<CPerson>();
    mark->m_nPersonId = kMarkId;
    mark->m_strName = QStringLiteral("mark");
    g_pCmdQueue->Post(QC_SEND_PERSON, c, CmdParam(PersonPtr(mark)));
    const auto isMark = [](const hostsim::Frame& f) {
        return f.valid && f.type == hostsim::kPerson && f.unitId == kMarkId;
    };
    EXPECT_TRUE(sim.WaitForFrames([&](const std::vector<hostsim::Frame>& frames) {
        return std::any_of(frames.begin(), frames.end(), isMark);
    }, 20000)) << "the mark never reached the host";
    std::vector<hostsim::Frame> frames = sim.Frames();
    frames.erase(std::find_if(frames.begin(), frames.end(), isMark), frames.end());
    return frames;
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
