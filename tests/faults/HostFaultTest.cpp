// Picture transfers and commands against hosts that misbehave: replies that
// trickle in one byte at a time or come with noise between them, a host that
// goes silent or closes mid-picture, a host that never accepts. In each the
// transfer ends (whole, or with the message for the fault), and a second,
// healthy conference gets every command queued for it meanwhile.
//
// The real command queue, ten workers, block sender, sockets and reply
// dispatcher run here; the main window is a stand-in that runs the online
// poll and the short-message answer time-out on the test's (UI) thread. While
// the faulty host still answers they run at the program's own periods; once
// the test has silenced it, scaled down so the test stays quick.
#include "BlockSender.h"
#include "DownloadFlags.h"
#include "HostSim.h"
#include "LinkTestUtil.h"
#include "MsgBox.h"
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using hostsim::CHostSim;
using hostsim::Frame;

const QString kPersonDown = QStringLiteral("Network disconnect\uFF0Cupdate personel information fail!");
const QString kMessageDown = QStringLiteral("Network disconnect, send short message fail!");
const QString kMessageStop = QStringLiteral("Host can not answer, send short message fail!");

// The program's own periods, while the faulty host may still answer: a busy
// machine can hold an answer back far longer than a scaled-down period.
constexpr int kPollMs = 3500;
constexpr int kAnswerTimeoutMs = 5000;
// Once the host is silent nothing more can come from it, so nothing is
// misjudged by a short period. Scaled by ten: the time-out still falls
// between the first and the second poll after a start.
constexpr int kQuietPollMs = 350;
constexpr int kQuietAnswerTimeoutMs = 500;
// How long a step may take before the test calls it hung.
constexpr int kHangMs = 20000;

enum class Fault { Trickle, Noise, NoiseWithStrayReply, SilentMidPicture, SilentFromStart, CloseMidPicture, NeverAccepts };

struct Case {
    const char* name;
    Fault fault;
    bool message;     // a short message to each person instead of name and occupation pictures
    QString expected; // the one message box, or empty: every picture arrives whole
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

QByteArray PictureOf(int kind, int unit)
{
    const int size = kind == CBlockSender::kMessage ? CBlockSender::kMessagePictureBytes : CBlockSender::kPersonPictureBytes;
    QByteArray p(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) p[i] = char((i * 29 + unit * 11 + kind * 5) & 0xFF);
    return p;
}

class HostFaultTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        linktest::App();
        m_window = std::make_unique<linktest::MainWindow>();
        m_oldBox = tavo::SetMsgBoxImpl([this](void*, const QString& text, const QString& caption, unsigned type) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.push_back(caption + QLatin1Char('|') + text);
            EXPECT_EQ(type, unsigned(tavo::MB_OK));
            return int(tavo::IDOK);
        });
        g_nHostAnswer = 0;
        m_stop = 0;
        m_queue = std::make_unique<CCmdQueue>();
        g_pCmdQueue = m_queue.get();
        m_pool = std::make_unique<CWorkerPool>(m_queue.get());
    }

    void TearDown() override
    {
        m_stop = 1;
        NotifyDownloadFlags();
        if (m_transfer.joinable()) {
            // Boxes still to show go through the pumped main window.
            linktest::PumpUntil([this] { return m_transferDone.load(); }, kHangMs);
            m_transfer.join();
        }
        m_pool.reset();
        g_pCmdQueue = nullptr;
        m_queue.reset();
        m_faulty.reset();
        m_healthy.reset();
        m_window.reset();
        tavo::SetMsgBoxImpl(m_oldBox);
    }

    static ConferencePtr Conference(const std::string& address, int persons)
    {
        std::vector<int> ids;
        for (int i = 1; i <= persons; ++i) ids.push_back(i);
        return linktest::MakeConference(address.c_str(), ids);
    }

    // The main window's timers: the online poll for the conference under
    // test and, once armed, the answer time-out of a short message.
    void Tick()
    {
        const qint64 now = m_clock.elapsed();
        if (m_answerArmed && now >= m_answerDue) {
            m_answerArmed = false;
            if (g_nHostAnswer != 1) {
                g_nHostAnswer = 0;
                m_stop = 1; // the transfer the time-out guards
                NotifyDownloadFlags();
                m_timedOutAt = now;
            }
        }
        // A poll that took the link down under the stopped transfer before it
        // looked would decide its message: the poll waits until it has ended
        // (or has plainly ignored its stop).
        if (m_timedOutAt >= 0 && !m_transferDone && now < m_timedOutAt + kHangMs / 2) return;
        if (now >= m_nextPoll) {
            // As a timer, a late poll is not made up for by another at once.
            m_nextPoll = now + (m_quiet ? kQuietPollMs : kPollMs);
            m_faulty->m_bLinkUp = m_faulty->m_bHeard.load();
            m_faulty->m_bHeard = 0;
        }
    }

    // The test has silenced the faulty host: from here on the timers run
    // scaled down.
    void Quieten()
    {
        if (m_quiet) return;
        m_quiet = true;
        if (!m_clock.isValid()) return;
        const qint64 now = m_clock.elapsed();
        m_nextPoll = std::min(m_nextPoll, now + kQuietPollMs);
        if (m_answerArmed) m_answerDue = std::min(m_answerDue, now + kQuietAnswerTimeoutMs);
    }

    // Pumps the UI thread (message boxes, reports, timers) until pred holds.
    bool Pump(const std::function<bool()>& pred, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > timeoutMs) return false;
            Tick();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The person-picture or message-picture thread: each person's pictures in
    // turn; ends after the last one, on a down link or on the stop flag.
    void StartTransfer(bool message, int persons)
    {
        m_stop = 0;
        if (message) {
            g_bMessageAck = 1;
            g_nHostAnswer = 2;
            m_answerArmed = true;
            m_answerDue = m_clock.elapsed() + (m_quiet ? kQuietAnswerTimeoutMs : kAnswerTimeoutMs);
        } else {
            g_bNameAck = 1;
            g_bOccupationAck = 1;
        }
        ConferencePtr conference = m_faulty;
        m_transfer = std::thread([this, message, persons, conference] {
            for (int unit = 1; unit <= persons; ++unit) {
                const std::vector<int> kinds = message ? std::vector<int>{CBlockSender::kMessage}
                                                       : std::vector<int>{CBlockSender::kName, CBlockSender::kOccupation};
                bool ended = false;
                for (int kind : kinds) {
                    const QByteArray picture = PictureOf(kind, unit);
                    CBlockSender sender;
                    sender.SetStopFlag(&m_stop);
                    sender.SendPicture(reinterpret_cast<const unsigned char*>(picture.constData()), unit, kind, conference);
                    if (!conference->m_bLinkUp || m_stop) {
                        ended = true;
                        break;
                    }
                }
                if (ended) break;
            }
            m_transferDone = true;
        });
    }

    // Commands for the healthy conference, queued while the other one is in
    // trouble; the queue and workers must carry every one of them.
    void PostHealthyWork()
    {
        for (int u = 1; u <= kHealthyUnits; ++u) {
            m_queue->Post(QC_OPEN_UNIT, m_healthy, CmdParam(u));
            auto text = std::make_shared<UnitTextRecord>();
            text->nUnitId = u;
            text->text = std::make_shared<const QByteArray>(QByteArray("T") + QByteArray::number(u));
            m_queue->Post(QC_TEXT_TO_UNIT, m_healthy, CmdParam(text));
            m_queue->Post(QC_CLOSE_UNIT, m_healthy, CmdParam(u));
            // Commands for the faulty conference in between may be dropped,
            // but must hold nothing up.
            m_queue->Post(QC_OPEN_UNIT, m_faulty, CmdParam(u));
        }
        m_queue->Post(QC_HEARTBEAT, m_healthy);
        m_queue->Post(QC_CHECK_UNITS, m_healthy);
        m_healthyPosted = true;
    }

    void ExpectHealthyWorkDone(CHostSim& healthy)
    {
        auto done = [](const std::vector<Frame>& frames) {
            int checks = 0, heartbeats = 0;
            std::set<int> opened, closed, texts;
            for (const Frame& f : frames) {
                if (f.IsCheck()) ++checks;
                if (f.IsHeartbeat()) ++heartbeats;
                if (f.valid && f.type == hostsim::kControl && f.group == 0x0C) (f.code == 1 ? opened : closed).insert(f.unitId);
                // Odd texts travel with a space after them.
                if (f.valid && f.type == hostsim::kText && f.data.trimmed() == QByteArray("T") + QByteArray::number(f.unitId))
                    texts.insert(f.unitId);
            }
            return checks >= kHealthyUnits && heartbeats >= 1 && int(opened.size()) == kHealthyUnits
                && int(closed.size()) == kHealthyUnits && int(texts.size()) == kHealthyUnits;
        };
        EXPECT_TRUE(Pump([&] { return done(healthy.Frames()); }, kHangMs)) << "a command for the healthy conference was lost";
        EXPECT_TRUE(healthy.Errors().empty());
        // Its unit states came back to the main window as well.
        EXPECT_TRUE(Pump([&] { return StatesOf(m_healthy.get()).size() == std::size_t(kHealthyUnits); }, kHangMs));
    }

    std::map<int, unsigned> StatesOf(const CConference* conference) const
    {
        std::map<int, unsigned> states;
        for (const linktest::Message& m : m_window->Messages())
            if ((m.msg == WM_UNIT_ACTIVE || m.msg == WM_UNIT_INACTIVE) && m.wParam == reinterpret_cast<std::uintptr_t>(conference))
                states[int(m.lParam)] = m.msg;
        return states;
    }

    std::vector<QString> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boxes;
    }

    static constexpr int kHealthyUnits = 30;
    static constexpr int kPersons = 3;

    std::unique_ptr<linktest::MainWindow> m_window;
    tavo::MsgBoxImpl m_oldBox;
    std::mutex m_mutex;
    std::vector<QString> m_boxes;
    std::unique_ptr<CCmdQueue> m_queue;
    std::unique_ptr<CWorkerPool> m_pool;
    ConferencePtr m_faulty;
    ConferencePtr m_healthy;
    std::thread m_transfer;
    std::atomic<bool> m_transferDone{false};
    std::atomic<int> m_stop{0}; // the transfer's own stop flag
    bool m_healthyPosted = false;
    QElapsedTimer m_clock;
    qint64 m_nextPoll = 0;
    bool m_answerArmed = false;
    qint64 m_answerDue = 0;
    bool m_quiet = false;    // the faulty host has been silenced
    qint64 m_timedOutAt = -1; // when the answer time-out stopped the transfer
};

TEST_P(HostFaultTest, TransferEndsAsItShouldAndOtherConferencesLoseNothing)
{
    const Case& c = GetParam();
    // Set on the simulator's thread, so they must outlive the simulators.
    std::atomic<bool> triggered{false};
    std::atomic<bool> closeNow{false};
    CHostSim faultySim, healthySim;
    ASSERT_TRUE(faultySim.StartAnyOf(170, 184));
    ASSERT_TRUE(healthySim.StartAnyOf(185, 199));
    healthySim.SetAllUnitsActive(true);
    faultySim.SetActiveUnits({1, 3});

    // Shaping of the faulty host's replies, and the point where it fails.
    const bool midPicture = c.fault == Fault::SilentMidPicture || c.fault == Fault::CloseMidPicture;
    switch (c.fault) {
    case Fault::Trickle: faultySim.SetTrickle(1); break;
    // Bytes that begin no reply.
    case Fault::Noise: faultySim.SetNoise(QByteArray("\x00\x55\xFC\x13\xAA", 5)); break;
    // A whole reply the program does not know (a unit-state form of another kind), then junk.
    case Fault::NoiseWithStrayReply: faultySim.SetNoise(QByteArray("\x13\xFE\x0D\x04\x0A\xFC\xFC\x00", 8)); break;
    case Fault::NeverAccepts: faultySim.SetRefuseConnections(true); break;
    default: break;
    }
    if (midPicture) {
        // Fails right after the fifth block arrives: that block gets no answer.
        auto blocks = std::make_shared<std::atomic<int>>(0);
        faultySim.SetFrameCallback([&, blocks](const Frame& f) {
            if (f.valid && f.type >= hostsim::kNameBlock && ++*blocks == 5) {
                faultySim.SetSilent(true);
                if (c.fault == Fault::CloseMidPicture) closeNow = true;
                triggered = true;
            }
        });
    }

    m_faulty = Conference(faultySim.Address(), kPersons);
    m_healthy = Conference(healthySim.Address(), kHealthyUnits);
    m_queue->Post(QC_CONNECT, m_faulty);
    m_queue->Post(QC_CONNECT, m_healthy);
    ASSERT_TRUE(Pump([&] { return m_faulty->m_bConnectDone && m_healthy->m_bConnectDone; }, kHangMs)) << "connect hung";
    ASSERT_TRUE(m_healthy->m_bLinkUp);
    ASSERT_EQ(bool(m_faulty->m_bLinkUp), c.fault != Fault::NeverAccepts);
    ASSERT_TRUE(healthySim.WaitForFrames([](const std::vector<Frame>& f) {
        for (const Frame& x : f) if (x.IsHeartbeat()) return true;
        return false;
    }, kHangMs));
    // The connect step checks the units: the healthy host's states come
    // back, and the faulty host's through its shaped replies.
    const std::size_t faultyStates = c.fault == Fault::NeverAccepts ? 0 : kPersons;
    ASSERT_TRUE(Pump([&] {
        return StatesOf(m_healthy.get()).size() == std::size_t(kHealthyUnits)
            && StatesOf(m_faulty.get()).size() == faultyStates;
    }, kHangMs));
    if (faultyStates) {
        const std::map<int, unsigned> wanted{{1, WM_UNIT_ACTIVE}, {2, WM_UNIT_INACTIVE}, {3, WM_UNIT_ACTIVE}};
        EXPECT_EQ(StatesOf(m_faulty.get()), wanted);
    }
    healthySim.ClearFrames();
    m_window->Clear();
    if (c.fault == Fault::SilentFromStart) {
        faultySim.SetSilent(true);
        Quieten();
    }

    m_clock.start();
    m_nextPoll = m_quiet ? kQuietPollMs : kPollMs;
    StartTransfer(c.message, kPersons);
    if (!midPicture) PostHealthyWork();

    ASSERT_TRUE(Pump([&] {
        if (closeNow.exchange(false)) faultySim.CloseConnection();
        if (triggered) Quieten();
        if (triggered && !m_healthyPosted) PostHealthyWork();
        return m_transferDone.load();
    }, kHangMs)) << "the transfer hung";
    m_transfer.join();
    if (!m_healthyPosted) PostHealthyWork();

    const std::vector<QString> boxes = Boxes();
    if (c.expected.isEmpty()) {
        EXPECT_TRUE(boxes.empty()) << qPrintable(boxes.front());
        // Every picture arrived whole and unchanged.
        const std::size_t pictures = std::size_t(kPersons) * (c.message ? 1 : 2);
        ASSERT_TRUE(faultySim.WaitForPictures(pictures, kHangMs));
        for (const hostsim::Picture& p : faultySim.Pictures()) {
            const int kind = p.type == hostsim::kMessageBlock ? CBlockSender::kMessage
                           : p.type == hostsim::kNameBlock    ? CBlockSender::kName
                                                              : CBlockSender::kOccupation;
            EXPECT_EQ(p.bytes, PictureOf(kind, p.target)) << "picture " << p.type << " for " << p.target;
        }
        EXPECT_TRUE(faultySim.Errors().empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], QStringLiteral("Tips|") + c.expected);
        if (midPicture) {
            EXPECT_TRUE(triggered);
        }
    }
    ExpectHealthyWorkDone(healthySim);
}

const Case kCases[] = {
    {"RepliesTrickleOneByteAtATime_Persons", Fault::Trickle, false, {}},
    {"RepliesTrickleOneByteAtATime_Message", Fault::Trickle, true, {}},
    {"NoiseBetweenReplies_Persons", Fault::Noise, false, {}},
    {"StrayReplyBetweenReplies_Message", Fault::NoiseWithStrayReply, true, {}},
    {"HostGoesSilentMidPicture_Persons", Fault::SilentMidPicture, false, kPersonDown},
    {"HostGoesSilentMidPicture_Message", Fault::SilentMidPicture, true, kMessageDown},
    {"HostNeverAnswers_Message", Fault::SilentFromStart, true, kMessageStop},
    {"HostClosesMidPicture_Persons", Fault::CloseMidPicture, false, kPersonDown},
    {"HostClosesMidPicture_Message", Fault::CloseMidPicture, true, kMessageDown},
    {"HostNeverAccepts_Persons", Fault::NeverAccepts, false, kPersonDown},
    {"HostNeverAccepts_Message", Fault::NeverAccepts, true, kMessageDown},
};

INSTANTIATE_TEST_SUITE_P(Faults, HostFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

