// Three hosts flood the program (the real main window) with unit states and
// tea requests for 20 s, as fast as loopback takes them, while a fourth host
// sends a tea request every 0.5 s. Prints:
//   memory    the program's growth over the flood (target at most 100 MB)
//   idle      how long after the flood the program is idle again (target 3 s)
//   tea       the fourth host's acknowledgement delays (target 0.5 s)
//   heartbeat the longest gap between the fourth host's heartbeats (one every 5 s)
//   close     how long closing the window takes while the hosts flood (target 1 s)
// The flooding hosts are simulator processes of their own, so only the
// program's memory is measured. Asserts nothing.
//   bench_flood [seconds]
#include "../support/Schema.h"
#include "../support/Wait.h"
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

void makeDatabase(const QString& path, const std::vector<std::string>& addresses)
{
    CSqlDb db;
    bench::OpenWithSchema(db, path);
    db.ExecDML(QStringLiteral("begin transaction"));
    for (int t = 1; t <= int(addresses.size()); ++t) {
        db.ExecDML(QStringLiteral("insert into T_Table values(?1,?2,?3,0,1,1,0,'')"),
                   {t, QString::fromStdString(addresses[size_t(t - 1)]), QStringLiteral("Conference %1").arg(t)});
        for (int p = 1; p <= hostsim::kFloodUnits; ++p)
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

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tavo::SetMsgBoxImpl([](void*, const QString&, const QString&, unsigned) { return int(tavo::IDOK); });
    const double floodSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;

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
    makeDatabase(QDir(dir.path()).filePath(QStringLiteral("data.db")), addresses);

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
    const double before = residentMb();
    double peak = before;
    auto sampleMemory = [&] { peak = std::max(peak, residentMb()); };

    // The flood, and the fourth host's requests meanwhile.
    for (auto& h : flooders) h->Command("flood 1\n");
    const auto floodStart = Clock::now();
    std::vector<Clock::time_point> asked;
    auto nextAsk = Clock::now();
    pumpFor(floodSeconds, [&] {
        sampleMemory();
        if (Clock::now() < nextAsk) return;
        const auto sent = Clock::now();
        if (quiet.SendTeaApply(7)) asked.push_back(sent);
        nextAsk += std::chrono::milliseconds(500);
    });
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

    // Acknowledgements and heartbeats as the fourth host saw them.
    std::vector<Clock::time_point> acks, beats;
    for (const hostsim::Frame& f : quiet.Frames()) {
        if (f.valid && f.group == 0x0F && f.unitId == 7 && f.code == 1) acks.push_back(f.time);
        if (f.IsHeartbeat() && f.time >= floodStart && f.time <= floodEnd) beats.push_back(f.time);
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
    Clock::time_point previous = floodStart;
    for (const Clock::time_point t : beats) {
        longestGap = std::max(longestGap, std::chrono::duration<double>(t - previous).count());
        previous = t;
    }
    longestGap = std::max(longestGap, std::chrono::duration<double>(floodEnd - previous).count());

    std::printf("flood      3 hosts for %.0f s at loopback speed, 4 conferences of %d units\n", floodSeconds,
                hostsim::kFloodUnits);
    std::printf("memory     %.1f MB before, +%.1f MB at the peak, +%.1f MB at the flood's end, +%.1f MB once idle "
                "(target +100 MB)\n", before, peak - before, during - before, after - before);
    if (idleAfter < 0) std::printf("idle       not idle 60 s after the flood (target 3 s)\n");
    else std::printf("idle       %.2f s after the flood (target 3 s)\n", idleAfter);
    std::printf("tea        fourth host: %zu requests, median %.3f s, max %.3f s, %d not acknowledged (target 0.5 s)\n",
                asked.size(), median(delays), delays.empty() ? -1.0 : *std::max_element(delays.begin(), delays.end()),
                missing);
    std::printf("heartbeat  fourth host: %zu during the flood, longest gap %.2f s (one every 5 s)\n", beats.size(),
                longestGap);

    // Closing the window while the hosts flood again.
    for (auto& h : flooders) h->Command("flood 1\n");
    pumpFor(2.0);
    const auto closing = Clock::now();
    dlg.reset();
    std::printf("close      %.3f s while the hosts flood (target 1 s)\n", SecondsSince(closing));
    tavo::SetProgramDirOverride(QString());
    return 0;
}
