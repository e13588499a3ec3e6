// hostsim ADDRESS [--all-active | --active=1,2,3] [--silent] [--no-acks]
// Runs one simulated conference host on ADDRESS:10166 and prints every frame.
// Commands on standard input: apply N, withdraw N, state N 0|1, raw HEX,
// close, refuse 0|1, save DIR (completed pictures as PBM), quit.
#include "HostSim.h"

#include <QDir>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_quit = 0;
void OnSignal(int) { g_quit = 1; }
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostsim ADDRESS [--all-active|--active=1,2] [--silent] [--no-acks]\n");
        return 2;
    }
    hostsim::CHostSim sim(argv[1]);
    // A host on a real conference day keeps talking; without this the
    // program shows a quiet simulator offline after one poll.
    sim.SetEchoHeartbeats(true);
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--all-active") sim.SetAllUnitsActive(true);
        else if (a == "--silent") sim.SetSilent(true);
        else if (a == "--no-acks") sim.SetBlockAckMode(hostsim::AckMode::Never);
        else if (a.rfind("--active=", 0) == 0) {
            std::set<int> units;
            std::stringstream ss(a.substr(9));
            std::string item;
            while (std::getline(ss, item, ',')) units.insert(std::stoi(item));
            sim.SetActiveUnits(units);
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    sim.SetFrameCallback([](const hostsim::Frame& f) {
        std::printf("%s\n", f.Describe().toLocal8Bit().constData());
        std::fflush(stdout);
    });
    if (!sim.Start()) {
        std::fprintf(stderr, "cannot listen on %s:10166\n", argv[1]);
        return 1;
    }
    std::printf("listening on %s:10166\n", argv[1]);
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    std::string line;
    while (!g_quit && std::getline(std::cin, line)) {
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
        else if (cmd == "save") {
            std::string dir;
            ss >> dir;
            int i = 0;
            for (const hostsim::Picture& p : sim.Pictures()) {
                const QString path = QDir(QString::fromStdString(dir)).filePath(
                    QStringLiteral("picture-%1-type%2-unit%3.pbm").arg(i++).arg(p.type).arg(p.target));
                std::printf("%s %s\n", hostsim::SavePbm(p, path) ? "saved" : "cannot write", path.toLocal8Bit().constData());
            }
        } else if (cmd == "quit") break;
        else if (!cmd.empty()) std::printf("commands: apply N, withdraw N, state N 0|1, raw HEX, close, refuse 0|1, save DIR, quit\n");
        if (!ok) std::printf("no connection\n");
        std::fflush(stdout);
    }
    while (!g_quit && !std::cin) {
        if (line == "quit") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    sim.Stop();
    return 0;
}
