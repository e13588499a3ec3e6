// First one host stops reading its socket and floods the program (the real
// main window) with tea requests during a check of its 4000 units, for 10 s.
// Then three hosts flood it with unit states and tea requests for 20 s, as fast
// as loopback takes them. Meanwhile a fourth host sends a tea request every
// 0.5 s. Prints, for the host that stops reading:
//   stall     the program's growth (target at most 64 MB), the most
//             acknowledgements that waited for the check, and the fourth
//             host's tea acknowledgement delays (target 0.5 s) and longest gap
//             between its heartbeats (one every 5 s) meanwhile
// and for the three flooding hosts:
//   memory    the program's growth over the flood (target at most 100 MB)
//   idle      how long after the flood the program is idle again (target 3 s)
//   flood     the fourth host's acknowledgement delays (target 0.5 s) and
//             longest gap between its heartbeats (one every 5 s)
//   close     how long closing the window takes while the hosts flood (target 1 s)
// The flooding hosts are simulator processes of their own, so only the
// program's memory is measured. Asserts nothing.
//   bench_flood [seconds] [stall seconds]
#include "../support/Schema.h"
#include "../support/Wait.h"
#include "CmdQueue.h"
#include "HostSim.h"
#include "MsgBox.h"
#include "ProgramDir.h"
#include "TavoDlg.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::SecondsSince;

double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the window's event loop (sleeping while there is nothing to do) for the
// given time, calling tick every 50 ms.
void pumpFor(double seconds, const std::function<void()>& tick = nullptr)
{
    QEventLoop loop;
    QTimer ticker;
    const auto start = Clock::now();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (tick) tick();
        if (SecondsSince(start) >= seconds) loop.quit();
    });
    ticker.start(50);
    loop.exec();
}

// A simulator process on a free loopback address.
struct FloodHost {
    QProcess process;
    std::string address;

    // On the first free address from TestAddress(first) on; first then names the next one.
    bool Start(int& first)
    {
        hostsim::CHostSim probe;
        if (!probe.StartAnyOf(first, 250)) return false;
        address = probe.Address();
        first = std::stoi(address.substr(address.rfind('.') + 1)) + 1;
        probe.Stop();
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(TAVO_HOSTSIM), {QString::fromStdString(address), QStringLiteral("--all-active")});
        return process.waitForStarted(10000);
    }
    void Command(const char* line)
    {
        process.write(line);
        process.waitForBytesWritten(1000);
    }
    ~FloodHost()
    {
        Command("quit\n");
        if (!process.waitForFinished(5000)) process.kill();
    }
};

// units[i]: the number of persons of conference i + 1.
void makeDatabase(const QString& path, const std::vector<std::string>& addresses, const std::vector<int>& units)
{
    CSqlDb db;
    bench::OpenWithSchema(db, path);
    db.ExecDML(QStringLiteral("begin transaction"));
    for (int t = 1; t <= int(addresses.size()); ++t) {
        db.ExecDML(QStringLiteral("insert into T_Table values(?1,?2,?3,0,1,1,0,'')"),
                   {t, QString::fromStdString(addresses[size_t(t - 1)]), QStringLiteral("Conference %1").arg(t)});
        for (int p = 1; p <= units[size_t(t - 1)]; ++p)
            db.ExecDML(QStringLiteral("insert into T_Person values(?1,?2,?3,?4,?5)"),
                       {p, QStringLiteral("P%1").arg(p), QStringLiteral("O%1").arg(p), QString(), t});
    }
    db.ExecDML(QStringLiteral("commit transaction"));
}

double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the window for the given time while the fourth host asks for tea for
// `unit` every 0.5 s; the times it asked go to `asked`.
void pumpAsking(hostsim::CHostSim& quiet, int unit, double seconds, std::vector<Clock::time_point>& asked,
                const std::function<void()>& tick)
{
    auto nextAsk = Clock::now();
    pumpFor(seconds, [&] {
        tick();
        if (Clock::now() < nextAsk) return;
        const auto sent = Clock::now();
        if (quiet.SendTeaApply(unit)) asked.push_back(sent);
        nextAsk += std::chrono::milliseconds(500);
    });
}

// Prints the fourth host's acknowledgements of `unit` and its heartbeats
// between from and to, as it saw them.
void printQuiet(const char* label, const hostsim::CHostSim& quiet, int unit, const std::vector<Clock::time_point>& asked,
                Clock::time_point from, Clock::time_point to)
{
    std::vector<Clock::time_point> acks, beats;
    for (const hostsim::Frame& f : quiet.Frames()) {
        if (f.valid && f.group == 0x0F && f.unitId == unit && f.code == 1) acks.push_back(f.time);
        if (f.IsHeartbeat() && f.time >= from && f.time <= to) beats.push_back(f.time);
    }
    std::vector<double> delays;
    std::size_t next = 0;
    int missing = 0;
    for (const Clock::time_point sent : asked) {
        while (next < acks.size() && acks[next] < sent) ++next;
        if (next == acks.size()) {
            ++missing;
            continue;
        }
        delays.push_back(std::chrono::duration<double>(acks[next++] - sent).count());
    }
    double longestGap = 0;
    Clock::time_point previous = from;
    for (const Clock::time_point t : beats) {
        longestGap = std::max(longestGap, std::chrono::duration<double>(t - previous).count());
        previous = t;
    }
    longestGap = std::max(longestGap, std::chrono::duration<double>(to - previous).count());
    std::printf("%-10s fourth host: %zu tea requests, median %.3f s, max %.3f s, %d not acknowledged (target 0.5 s)\n",
                label, asked.size(), median(delays),
                delays.empty() ? -1.0 : *std::max_element(delays.begin(), delays.end()), missing);
    std::printf("%-10s fourth host: %zu heartbeats, longest gap %.2f s (one every 5 s)\n", label, beats.size(),
                longestGap);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tavo::SetMsgBoxImpl([](void*, const QString&, const QString&, unsigned) { return int(tavo::IDOK); });
    const double floodSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const double stallSeconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    constexpr int kCheckUnits = 4000;

    QTemporaryDir dir;
    tavo::SetProgramDirOverride(dir.path());
    std::vector<std::unique_ptr<FloodHost>> flooders;
    std::vector<std::string> addresses;
    int first = 2;
    for (int i = 0; i < 3; ++i) {
        auto h = std::make_unique<FloodHost>();
        if (!h->Start(first)) {
            std::printf("cannot start a simulator process\n");
            return 1;
        }
        addresses.push_back(h->address);
        flooders.push_back(std::move(h));
    }
    hostsim::CHostSim quiet;
    if (!quiet.StartAnyOf(first, 250)) return 1;
    quiet.SetAllUnitsActive(true);
    quiet.SetEchoHeartbeats(true);
    addresses.push_back(quiet.Address());
    first = std::stoi(quiet.Address().substr(quiet.Address().rfind('.') + 1)) + 1;
    FloodHost stalled;
    if (!stalled.Start(first)) {
        std::printf("cannot start a simulator process\n");
        return 1;
    }
    addresses.push_back(stalled.address);
    makeDatabase(QDir(dir.path()).filePath(QStringLiteral("data.db")), addresses,
                 {hostsim::kFloodUnits, hostsim::kFloodUnits, hostsim::kFloodUnits, hostsim::kFloodUnits, kCheckUnits});

    auto dlg = std::make_unique<CTavoDlg>();
    dlg->Create();
    if (!bench::WaitUntil([&] {
            for (const ConferencePtr& c : dlg->ConferencesSnapshot())
                if (!c->m_bLinkUp) return false;
            return true;
        }, 20)) {
        std::printf("the hosts did not come up\n");
        return 1;
    }
    pumpFor(2.0);

    // A host that reads nothing floods tea requests while its check runs.
    ConferencePtr checked;
    for (const ConferencePtr& c : dlg->ConferencesSnapshot())
        if (c->m_strAddress == QString::fromStdString(stalled.address)) checked = c;
    if (!checked) {
        std::printf("the checked conference is missing\n");
        return 1;
    }
    const double stallBefore = residentMb();
    double stallPeak = stallBefore;
    std::size_t mostPending = 0;
    auto sampleStall = [&] {
        stallPeak = std::max(stallPeak, residentMb());
        mostPending = std::max(mostPending, checked->m_sendGate.Pending());
    };
    stalled.Command("stall 1\n");
    const auto stallStart = Clock::now();
    g_pCmdQueue->Post(QC_CHECK_UNITS, checked);
    std::vector<Clock::time_point> stallAsked;
    pumpAsking(quiet, 8, 0.5, stallAsked, sampleStall);
    stalled.Command("flood 1\n");
    pumpAsking(quiet, 8, stallSeconds - 0.5, stallAsked, sampleStall);
    stalled.Command("flood 0\n");
    stalled.Command("stall 0\n");
    const auto stallEnd = Clock::now();
    const double stallDuring = residentMb();
    pumpFor(2.0, sampleStall);
    const double stallAfter = residentMb();
    std::printf("stall      one host of %d units reads nothing and floods tea requests during its check, %.0f s\n",
                kCheckUnits, stallSeconds);
    std::printf("stall      memory %.1f MB before, +%.1f MB at the peak, +%.1f MB at the end, +%.1f MB 2 s later "
                "(target +64 MB); its link %s\n", stallBefore, stallPeak - stallBefore, stallDuring - stallBefore,
                stallAfter - stallBefore, checked->m_bLinkUp ? "up" : "down");
    std::printf("stall      at most %zu acknowledgements waited for its check (bound %zu)\n", mostPending,
                checked->m_sendGate.Bound());
    printQuiet("stall", quiet, 8, stallAsked, stallStart, stallEnd);
    std::fflush(stdout);

    const double before = residentMb();
    double peak = before;
    auto sampleMemory = [&] { peak = std::max(peak, residentMb()); };

    // The flood, and the fourth host's requests meanwhile.
    for (auto& h : flooders) h->Command("flood 1\n");
    const auto floodStart = Clock::now();
    std::vector<Clock::time_point> asked;
    pumpAsking(quiet, 7, floodSeconds, asked, sampleMemory);
    for (auto& h : flooders) h->Command("flood 0\n");
    const auto floodEnd = Clock::now();
    const double during = residentMb();

    // Idle: less than 5 % of one core used over 250 ms and no report waiting.
    double idleAfter = -1;
    double lastCpu = cpuSeconds();
    auto windowStart = Clock::now();
    while (SecondsSince(floodEnd) < 60) {
        pumpFor(0.25, sampleMemory);
        const double cpu = cpuSeconds();
        bool waiting = false;
        for (const ConferencePtr& c : dlg->ConferencesSnapshot()) waiting = waiting || c->m_reports.Waiting() > 0;
        if (!waiting && cpu - lastCpu < 0.05 * SecondsSince(windowStart)) {
            idleAfter = std::chrono::duration<double>(windowStart - floodEnd).count();
            break;
        }
        lastCpu = cpu;
        windowStart = Clock::now();
    }
    pumpFor(1.0);
    const double after = residentMb();

    std::printf("flood      3 hosts for %.0f s at loopback speed, 4 conferences of %d units and one of %d\n",
                floodSeconds, hostsim::kFloodUnits, kCheckUnits);
    std::printf("memory     %.1f MB before, +%.1f MB at the peak, +%.1f MB at the flood's end, +%.1f MB once idle "
                "(target +100 MB)\n", before, peak - before, during - before, after - before);
    if (idleAfter < 0) std::printf("idle       not idle 60 s after the flood (target 3 s)\n");
    else std::printf("idle       %.2f s after the flood (target 3 s)\n", idleAfter);
    printQuiet("flood", quiet, 7, asked, floodStart, floodEnd);

    // Closing the window while the hosts flood again.
    for (auto& h : flooders) h->Command("flood 1\n");
    pumpFor(2.0);
    const auto closing = Clock::now();
    dlg.reset();
    std::printf("close      %.3f s while the hosts flood (target 1 s)\n", SecondsSince(closing));
    tavo::SetProgramDirOverride(QString());
    return 0;
}
