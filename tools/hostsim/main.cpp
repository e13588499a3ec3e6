// hostsim ADDRESS [options]: one simulated conference host on ADDRESS:10166
// that prints every frame it gets (hostsim --help lists the options).
// Commands on standard input: apply N, withdraw N, state N 0|1, raw HEX,
// close, refuse 0|1, stall 0|1, flood 0|1, save DIR (completed pictures as PBM), quit.
#include "HostSim.h"
#include "Options.h"

#include <QDir>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_quit = 0;
void OnSignal(int) { g_quit = 1; }

// Without SA_RESTART, so a signal also ends a read of standard input.
void CatchSignal(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Reads one command line. A line longer than any command is read in pieces
// and skipped, so input without line ends (say, endless zero bytes) can hold
// neither the memory nor a signal off.
bool ReadCommandLine(std::string& line)
{
    char piece[1024];
    bool tooLong = false;
    while (!g_quit) {
        std::cin.getline(piece, sizeof piece);
        const bool full = std::cin.fail() && !std::cin.eof() && std::cin.gcount() == sizeof piece - 1;
        if (full) {
            std::cin.clear();
            tooLong = true;
            continue;
        }
        if (std::cin.gcount() == 0 && !std::cin) return false;
        line = tooLong ? std::string() : std::string(piece);
        std::cin.clear(std::cin.rdstate() & std::ios::eofbit);
        return true;
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    hostsim::Options options;
    const std::string error = hostsim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (options.help) {
        std::fputs(hostsim::kUsage, stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "hostsim: %s\n%s", error.c_str(), hostsim::kUsage);
        return 2;
    }
    hostsim::CHostSim sim(options.address);
    hostsim::ApplyOptions(options, sim);
    sim.SetFrameCallback([](const hostsim::Frame& f) {
        std::printf("%s\n", f.Describe().toLocal8Bit().constData());
        std::fflush(stdout);
    });
    if (!sim.Start()) {
        std::fprintf(stderr, "cannot listen on %s:10166\n", options.address.c_str());
        return 1;
    }
    std::printf("listening on %s:10166\n", options.address.c_str());
    std::fflush(stdout);
    CatchSignal(SIGINT);
    CatchSignal(SIGTERM);

    std::string line;
    bool quit = false;
    while (!g_quit && !quit && ReadCommandLine(line)) {
        std::stringstream ss(line);
        std::string cmd;
        ss >> cmd;
        int n = 0, v = 0;
        bool ok = true;
        if (cmd == "apply" && (ss >> n)) ok = sim.SendTeaApply(n);
        else if (cmd == "withdraw" && (ss >> n)) ok = sim.SendTeaWithdraw(n);
        else if (cmd == "state" && (ss >> n >> v)) ok = sim.SendUnitState(n, v != 0);
        else if (cmd == "raw") {
            std::string hex;
            ss >> hex;
            ok = sim.SendRaw(QByteArray::fromHex(QByteArray::fromStdString(hex)));
        } else if (cmd == "close") sim.CloseConnection();
        else if (cmd == "refuse" && (ss >> v)) sim.SetRefuseConnections(v != 0);
        else if (cmd == "stall" && (ss >> v)) sim.SetStallReads(v != 0);
        else if (cmd == "flood" && (ss >> v)) sim.SetFlood(v != 0);
        else if (cmd == "save") {
            std::string dir;
            ss >> dir;
            int i = 0;
            for (const hostsim::Picture& p : sim.Pictures()) {
                const QString path = QDir(QString::fromStdString(dir)).filePath(
                    QStringLiteral("picture-%1-type%2-unit%3.pbm").arg(i++).arg(p.type).arg(p.target));
                std::printf("%s %s\n", hostsim::SavePbm(p, path) ? "saved" : "cannot write", path.toLocal8Bit().constData());
            }
        } else if (cmd == "quit") quit = true;
        else if (!cmd.empty()) std::printf("commands: apply N, withdraw N, state N 0|1, raw HEX, close, refuse 0|1, stall 0|1, flood 0|1, save DIR, quit\n");
        if (!ok) std::printf("no connection\n");
        std::fflush(stdout);
    }
    if (!quit && !g_quit) {
        // Started in the background or with its input closed: go on serving.
        std::printf("standard input ended; still running until Ctrl+C or kill %d\n", static_cast<int>(::getpid()));
        std::fflush(stdout);
        while (!g_quit) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    sim.Stop();
    return 0;
}
