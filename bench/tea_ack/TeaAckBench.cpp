// Prints how long a tea request waits for its acknowledgement (from the host
// sending it until the acknowledgement reaches the host) while the main window
// is busy or held; the target is at most 0.5 s in each case:
//   a) 50 conferences of 4000 units starting together (each checks its units);
//   b) during "Check unit" of a 4000-person conference expanded in the tree;
//   c) while another process holds data.db locked, so the window's thread
//      waits in the store's busy wait.
// Each host sends two applications back to back; the later acknowledgement
// counts. Asserts nothing.
#include "../support/Schema.h"
#include "CmdQueue.h"
#include "ConferenceStore.h"
#include "HostSim.h"
#include "SqlDb.h"
#include "WorkerPool.h"
#include "../support/TreeWindow.h"

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

using bench::Clock;
using bench::SecondsSince;

namespace {
constexpr int kTimeoutMs = 90000;

// Sends applications from units 1 and 2 and returns the seconds until the
// host had the acknowledgement of the second; -1 when it never came.
double TeaDelay(hostsim::CHostSim& sim)
{
    const auto sent = Clock::now();
    if (!sim.SendTeaApply(1) || !sim.SendTeaApply(2)) return -1;
    std::size_t scanned = 0;
    Clock::time_point acked{};
    const bool ok = sim.WaitForFrames([&](const std::vector<hostsim::Frame>& frames) {
        for (; scanned < frames.size(); ++scanned) {
            const hostsim::Frame& f = frames[scanned];
            if (f.valid && f.group == 0x0F && f.unitId == 2 && f.code == 1 && f.time >= sent) {
                acked = f.time;
                return true;
            }
        }
        return false;
    }, kTimeoutMs);
    return ok ? std::chrono::duration<double>(acked - sent).count() : -1;
}

// Runs the window's event loop until done() holds.
void Pump(QApplication& app, const std::function<bool()>& done)
{
    while (!done()) {
        app.processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The host asks for tea 1 s from now; meanwhile() runs on the window's
// thread, which then serves its events until the acknowledgement is timed.
double TeaDelayOneSecondIn(QApplication& app, hostsim::CHostSim& sim, const std::function<void()>& meanwhile)
{
    double delay = -1;
    std::atomic<bool> finished{false};
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        delay = TeaDelay(sim);
        finished = true;
    });
    meanwhile();
    Pump(app, [&] { return finished.load(); });
    host.join();
    return delay;
}

void PrintDelays(const char* what, std::vector<double> delays)
{
    std::sort(delays.begin(), delays.end());
    const int lost = int(std::count(delays.begin(), delays.end(), -1.0));
    delays.erase(delays.begin(), delays.begin() + lost);
    if (delays.empty()) {
        std::printf("  %-58s no acknowledgement came\n", what);
    } else {
        std::printf("  %-58s median %8.1f ms, max %8.1f ms", what, delays[delays.size() / 2] * 1000,
                    delays.back() * 1000);
        if (lost) std::printf("  [%d of %d never came]", lost, lost + int(delays.size()));
        std::printf("\n");
    }
    std::fflush(stdout);
}

void ManyConferences(QApplication& app)
{
    constexpr int kConferences = 50, kUnits = 4000;
    std::vector<std::unique_ptr<hostsim::CHostSim>> sims;
    std::vector<ConferencePtr> conferences;
    for (int i = 0; i < kConferences; ++i) {
        auto sim = std::make_unique<hostsim::CHostSim>();
        if (!sim->StartAnyOf(2, 99)) {
            std::printf("  a) only %d free loopback addresses; skipped\n", i);
            return;
        }
        sim->SetAllUnitsActive(true);
        conferences.push_back(bench::MakeConference(QString::fromStdString(sim->Address()), kUnits, i + 1));
        sims.push_back(std::move(sim));
    }
    bench::TreeWindow window(conferences, false);
    CCmdQueue queue;
    g_pCmdQueue = &queue;
    {
        CWorkerPool pool(&queue);
        for (const ConferencePtr& c : conferences) queue.Post(QC_CONNECT, c);
        std::vector<double> delays(kConferences, -1);
        std::atomic<int> connected{0};
        std::atomic<int> finished{0};
        std::vector<std::thread> hosts;
        // Each host asks for tea 2 s after the last of them was connected.
        for (int i = 0; i < kConferences; ++i)
            hosts.emplace_back([&, i] {
                if (sims[i]->WaitForConnection(1, kTimeoutMs)) ++connected;
                while (connected.load() < kConferences && sims[i]->IsConnected())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::seconds(2));
                delays[i] = TeaDelay(*sims[i]);
                ++finished;
            });
        Pump(app, [&] { return finished.load() == kConferences; });
        for (std::thread& t : hosts) t.join();
        PrintDelays("a) 50 x 4000 units, 2 s after all were connected", delays);
        std::printf("     (unit states handled by then: %d of %d)\n", window.states.load(), kConferences * kUnits);
        for (const ConferencePtr& c : conferences) c->StopLink();
    }
    g_pCmdQueue = nullptr;
}

void CheckOfExpandedConference(QApplication& app)
{
    hostsim::CHostSim sim;
    if (!sim.StartAnyOf(2, 99)) return;
    sim.SetAllUnitsActive(true);
    auto conference = bench::MakeConference(QString::fromStdString(sim.Address()), 4000);
    bench::TreeWindow window({conference}, true);
    CCmdQueue queue;
    g_pCmdQueue = &queue;
    {
        CWorkerPool pool(&queue);
        conference->ConnectHost();
        if (!conference->m_bLinkUp) {
            std::printf("  b) could not connect; skipped\n");
        } else {
            queue.Post(QC_CHECK_UNITS, conference);
            const double delay = TeaDelayOneSecondIn(app, sim, [] {});
            PrintDelays("b) check of an expanded 4000-person conference, 1 s in", {delay});
            Pump(app, [&] { return window.checksDone.load() > 0; });
        }
        conference->StopLink();
    }
    g_pCmdQueue = nullptr;
}

void LockedDatabase(QApplication& app)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.db"));
    {
        CSqlDb db;
        bench::OpenWithSchema(db, path);
    }
    hostsim::CHostSim sim;
    if (!sim.StartAnyOf(2, 99)) return;
    auto conference = bench::MakeConference(QString::fromStdString(sim.Address()), 10);
    bench::TreeWindow window({conference}, false);
    conference->ConnectHost();
    if (!conference->m_bLinkUp) {
        std::printf("  c) could not connect; skipped\n");
        return;
    }
    // Another process takes the database and keeps it for 4 s.
    FILE* other = ::popen(QStringLiteral("sqlite3 '%1'").arg(path).toLocal8Bit().constData(), "w");
    if (!other) {
        std::printf("  c) no sqlite3 program to lock the database; skipped\n");
        return;
    }
    std::fputs("BEGIN EXCLUSIVE;\n", other);
    std::fflush(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread releaser([other] {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        std::fputs("COMMIT;\n.quit\n", other);
        ::pclose(other);
    });
    double heldFor = 0;
    const double delay = TeaDelayOneSecondIn(app, sim, [&] {
        const auto held = Clock::now();
        // The window's thread writes and waits for the lock.
        CConferenceStore store;
        store.Open(path);
        CConference row;
        row.m_strName = QStringLiteral("Waits");
        row.m_strAddress = QStringLiteral("127.0.0.1");
        try {
            store.InsertConference(&row);
        } catch (...) {
        }
        heldFor = SecondsSince(held);
    });
    releaser.join();
    PrintDelays("c) data.db locked by another process, 1 s in", {delay});
    std::printf("     (the window's thread waited %.1f s for the lock)\n", heldFor);
    conference->StopLink();
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::printf("tea acknowledgement delay (target: at most 0.5 s)\n");
    std::fflush(stdout);
    ManyConferences(app);
    CheckOfExpandedConference(app);
    LockedDatabase(app);
    return 0;
}
