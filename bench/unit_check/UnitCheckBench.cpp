// Prints how long "Check unit" of a conference with 4000 persons takes, from
// posting the check command until the main window has the last unit's state,
// beside the 4.0 s floor that the 1 ms between check frames sets: with a bare
// window, and with the real tree holding the conference collapsed and
// expanded. Asserts nothing.
//   bench_unit_check [units]
#include "CmdQueue.h"
#include "HostSim.h"
#include "WorkerPool.h"
#include "../support/TreeWindow.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

using bench::Clock;
using bench::SecondsSince;

namespace {
enum class Window { Bare, Collapsed, Expanded };

struct Result {
    double lastFrame = -1;
    double total = 0;
    int states = 0;
    bool done = false;
};

// One check against the simulator; false when the program could not connect.
bool RunCheck(QApplication& app, hostsim::CHostSim& sim, int units, Window kind, Result& out)
{
    // lastFrame is the seconds from posting the check until the simulator has recorded as many
    // frames as there are units, and stays -1 if that never happens; total stops at done or at the
    // 120 s cap.
    auto conference = bench::MakeConference(QString::fromStdString(sim.Address()), units);
    std::atomic<int> bareStates{0};
    std::atomic<int> bareDone{0};
    std::unique_ptr<bench::TreeWindow> tree;
    std::shared_ptr<tavo::CMsgTarget> bare;
    // The bare target counts every active or inactive unit message and marks done on the
    // check-done message, with no tree work in between.
    if (kind == Window::Bare) {
        bare = std::make_shared<tavo::CMsgTarget>([&](unsigned msg, std::uintptr_t, std::intptr_t) {
            if (msg == WM_UNIT_ACTIVE || msg == WM_UNIT_INACTIVE) ++bareStates;
            if (msg == WM_CHECK_DONE) bareDone = 1;
            return tavo::MsgResult(0);
        });
        tavo::SetMainMsgTarget(bare);
    } else {
        tree = std::make_unique<bench::TreeWindow>(std::vector<ConferencePtr>{conference}, kind == Window::Expanded);
    }
    // Reads whichever window this run built, so the polling loop below need not know the kind.
    auto done = [&] { return tree ? tree->checksDone.load() > 0 : bareDone.load() > 0; };

    CCmdQueue queue;
    // Set before the pool is built and cleared only after the pool's scope ends.
    g_pCmdQueue = &queue;
    bool ok = true;
    {
        CWorkerPool pool(&queue);
        conference->ConnectHost();
        // The frames the connect produces must arrive within 5 s; they are then cleared so that
        // the frame count below holds only check frames.
        if (!conference->m_bLinkUp || !sim.WaitForFrameCount(4, 5000)) {
            ok = false;
        } else {
            sim.ClearFrames();
            const auto start = Clock::now();
            queue.Post(QC_CHECK_UNITS, conference);
            // The window's events are served here, so a slow tree shows up in total; the run gives
            // up after 120 s with done left false.
            while (!done() && SecondsSince(start) < 120) {
                app.processEvents(QEventLoop::AllEvents, 5);
                // Taken once, the first time the count reaches units; for example, 4000 units need
                // 4000 recorded frames.
                if (out.lastFrame < 0 && sim.Frames().size() >= static_cast<std::size_t>(units))
                    out.lastFrame = SecondsSince(start);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            out.total = SecondsSince(start);
            out.done = done();
            out.states = tree ? tree->states.load() : bareStates.load();
        }
        // The link stops inside the block, before the pool is destroyed.
        conference->StopLink();
    }
    // The bare target is closed and unset so that the next run's window gets the messages.
    if (bare) {
        bare->Close();
        tavo::SetMainMsgTarget(nullptr);
    }
    tree.reset();
    g_pCmdQueue = nullptr;
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    // Any count outside 1 to 4000 is clamped: "5000" gives 4000, and a non-number gives 0 from
    // atoi and so 1.
    const int units = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 4000) : 4000;
    QApplication app(argc, argv);

    hostsim::CHostSim sim;
    if (!sim.StartAnyOf(240, 249)) {
        std::fprintf(stderr, "no free loopback address to listen on\n");
        return 1;
    }
    sim.SetAllUnitsActive(true);

    // At 1 ms per unit, 4000 units give a 4.000 s floor.
    const double floor = units / 1000.0;
    std::printf("check of %d units, floor %.3f s (1 ms per unit); target: within 10 %% of it\n", units, floor);
    std::printf("  %-34s %10s %12s %8s %10s\n", "main window", "last frame", "last state", "states", "over floor");
    int ret = 0;
    const std::pair<Window, const char*> rows[] = {
        {Window::Bare, "bare (no tree)"},
        {Window::Collapsed, "tree, conference collapsed"},
        {Window::Expanded, "tree, conference expanded"},
    };
    for (const auto& [kind, name] : rows) {
        Result r;
        if (!RunCheck(app, sim, units, kind, r)) {
            std::fprintf(stderr, "the program could not connect to %s\n", sim.Address().c_str());
            return 1;
        }
        // Over floor is (total / floor − 1) × 100; for example, 4.4 s against 4.0 s prints 10.0%.
        std::printf("  %-34s %9.3fs %11.3fs %8d %9.1f%%%s\n", name, r.lastFrame, r.total, r.states,
                    (r.total / floor - 1) * 100, r.done ? "" : "  [INCOMPLETE: the check did not finish]");
        std::fflush(stdout);
        // An unfinished check still prints its row but makes the exit status 1; a failed connect
        // ends the program at once.
        if (!r.done) ret = 1;
    }
    return ret;
}
