// Prints how long "Check unit" of a conference with 4000 persons takes, from
// posting the check command until the main window has the last unit's state,
// beside the 4.0 s floor that the 1 ms between check frames sets. Asserts nothing.
//   bench_unit_check [units]
#include "AppMessageId.h"
#include "CmdQueue.h"
#include "Conference.h"
#include "HostSim.h"
#include "MsgBridge.h"
#include "WorkerPool.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}
} // namespace

int main(int argc, char** argv)
{
    const int units = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 4000) : 4000;
    QCoreApplication app(argc, argv);

    std::atomic<int> states{0};
    std::atomic<int> done{0};
    auto window = std::make_shared<tavo::CMsgTarget>([&](unsigned msg, std::uintptr_t, std::intptr_t) {
        if (msg == WM_UNIT_ACTIVE || msg == WM_UNIT_INACTIVE) ++states;
        if (msg == WM_CHECK_DONE) done = 1;
        return tavo::MsgResult(0);
    });
    tavo::SetMainMsgTarget(window);

    hostsim::CHostSim sim;
    if (!sim.StartAnyOf(240, 249)) {
        std::fprintf(stderr, "no free loopback address to listen on\n");
        return 1;
    }
    const char* address = sim.Address().c_str();
    sim.SetAllUnitsActive(true);

    CCmdQueue queue;
    g_pCmdQueue = &queue;
    int ret = 0;
    {
        CWorkerPool pool(&queue);
        auto conference = std::make_shared<CConference>();
        conference->m_strAddress = QString::fromLatin1(address);
        for (int id = 1; id <= units; ++id) {
            auto p = std::make_shared<CPerson>();
            p->m_nPersonId = id;
            conference->AppendPerson(p);
        }
        conference->ConnectHost();
        if (!conference->m_bLinkUp || !sim.WaitForFrameCount(4, 5000)) {
            std::fprintf(stderr, "the program could not connect to %s\n", address);
            return 1;
        }
        sim.ClearFrames();

        const auto start = Clock::now();
        queue.Post(QC_CHECK_UNITS, conference);
        double lastFrame = -1;
        while (!done && SecondsSince(start) < 60) {
            app.processEvents(QEventLoop::AllEvents, 5);
            if (lastFrame < 0 && sim.Frames().size() >= static_cast<std::size_t>(units)) lastFrame = SecondsSince(start);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double total = SecondsSince(start);
        const double floor = units / 1000.0;
        std::printf("check of %d units\n", units);
        std::printf("  last check frame at the host after %.3f s\n", lastFrame);
        std::printf("  last unit state at the main window after %.3f s (%d states)\n", total, states.load());
        std::printf("  floor %.3f s (1 ms per unit), %.1f %% over it (target within 10 %%)%s\n", floor,
                    (total / floor - 1) * 100, done ? "" : "  [INCOMPLETE: the check did not finish]");
        if (!done) ret = 1;
        window->Close();
    }
    tavo::SetMainMsgTarget(nullptr);
    g_pCmdQueue = nullptr;
    return ret;
}
