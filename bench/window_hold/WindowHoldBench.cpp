// Prints how long the window is held by the reload that "Import data" runs and
// by closing the window (the main dialog's destructor), in four cases:
//   live      50 idle live conferences
//   checking  20 conferences of 4000 units, each in a check series
//   update    "Update person" x3 on a 4000-person Character-way conference
//   deaf      10 connects to hosts that never answer
// Target: at most 1 s each. Then, with the real window:
//   startup   a tea request 2 s after 50 x 4000 units (started together) are connected, and
//             how long its acknowledgement takes (target 0.5 s)
// Asserts nothing.
//   bench_window_hold [case ...]
#include "../support/Schema.h"
#include "../support/Wait.h"
#include "CmdQueue.h"
#include "ConferenceStore.h"
#include "HostSim.h"
#include "MsgBox.h"
#include "ProgramDir.h"
#include "TavoDlg.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::SecondsSince;
using bench::WaitUntil;

struct Case {
    const char* name;
    int conferences;
    int persons;
    bool deaf;     // hosts that never answer a connect
    int downloadWay;
    // Started on the opened dialog; the reload or close follows 0.5 s later.
    std::function<void(CTavoDlg&)> load;
};

void makeDatabase(const QString& path, const Case& c, const std::vector<std::string>& addresses)
{
    CSqlDb db;
    bench::OpenWithSchema(db, path);
    db.ExecDML(QStringLiteral("begin transaction"));
    for (int t = 1; t <= c.conferences; ++t) {
        db.ExecDML(QStringLiteral("insert into T_Table values(?1,?2,?3,0,1,1,?4,'')"),
                   {t, QString::fromStdString(addresses[size_t(t - 1)]), QStringLiteral("Conference %1").arg(t),
                    c.downloadWay});
        for (int p = 1; p <= c.persons; ++p)
            db.ExecDML(QStringLiteral("insert into T_Person values(?1,?2,?3,?4,?5)"),
                       {p, QStringLiteral("P%1").arg(p), QStringLiteral("O%1").arg(p), QString(), t});
    }
    db.ExecDML(QStringLiteral("commit transaction"));
}

bool allLinked(CTavoDlg& dlg)
{
    for (const ConferencePtr& c : dlg.ConferencesSnapshot())
        if (!c->m_bLinkUp) return false;
    return true;
}

// The hosts of a case and the data.db that names them, in a folder that the
// program takes for its own.
struct Stage {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<hostsim::CHostSim>> sims;
    std::vector<std::unique_ptr<hostsim::CDeafHost>> deaf;

    bool Set(const Case& c)
    {
        tavo::SetProgramDirOverride(dir.path());
        std::vector<std::string> addresses;
        for (int i = 0; i < c.conferences; ++i) {
            if (c.deaf) {
                auto h = std::make_unique<hostsim::CDeafHost>();
                if (!h->StartAnyOf(2, 250)) break;
                addresses.push_back(h->Address());
                deaf.push_back(std::move(h));
            } else {
                auto s = std::make_unique<hostsim::CHostSim>();
                if (!s->StartAnyOf(2, 250)) break;
                s->SetAllUnitsActive(true);
                s->SetEchoHeartbeats(true);
                addresses.push_back(s->Address());
                sims.push_back(std::move(s));
            }
        }
        if (static_cast<int>(addresses.size()) < c.conferences) {
            std::printf("%-9s  not enough free loopback addresses\n", c.name);
            return false;
        }
        makeDatabase(QDir(dir.path()).filePath(QStringLiteral("data.db")), c, addresses);
        return true;
    }
    ~Stage() { tavo::SetProgramDirOverride(QString()); }
};

void runCase(const Case& c)
{
    Stage stage;
    if (!stage.Set(c)) return;

    double reload = -1, close = -1;
    {
        auto dlg = std::make_unique<CTavoDlg>();
        dlg->Create();
        for (int round = 0; round < 2; ++round) {
            if (!c.deaf && !WaitUntil([&] { return allLinked(*dlg); }, 20)) {
                std::printf("%-9s  the hosts did not come up\n", c.name);
                return;
            }
            if (c.load) c.load(*dlg);
            WaitUntil([] { return false; }, 0.5);
            const auto start = Clock::now();
            if (round == 0) {
                dlg->LoadAndConnectAll();
                reload = SecondsSince(start);
            } else {
                dlg.reset();
                close = SecondsSince(start);
            }
        }
    }
    std::printf("%-9s  reload %6.3f s   close %6.3f s   (target 1 s)\n", c.name, reload, close);
}

// A tea request 2 s after 50 conferences of 4000 units started together are connected
// (each connect checks every unit, so 200,000 unit states reach the window):
// from the host sending it until its acknowledgement is back at the host.
void runStartupTea()
{
    const Case c{"startup", 50, 4000, false, 0, nullptr};
    Stage stage;
    if (!stage.Set(c)) return;
    auto& sims = stage.sims;
    auto dlg = std::make_unique<CTavoDlg>();
    dlg->Create();
    // Ten connects run at once, each followed by its check of 4000 units.
    const auto opened = Clock::now();
    WaitUntil([&] {
        for (const auto& s : sims)
            if (!s->IsConnected()) return false;
        return true;
    }, 120);
    std::printf("%-9s  all 50 hosts connected after %.1f s\n", c.name, SecondsSince(opened));
    WaitUntil([] { return false; }, 2.0);
    // Every tenth host sends one request; each acknowledgement is timed.
    std::vector<std::pair<hostsim::CHostSim*, Clock::time_point>> asked;
    for (std::size_t i = 0; i < sims.size(); i += 10) {
        const auto sent = Clock::now();
        if (sims[i]->SendTeaApply(7)) asked.push_back({sims[i].get(), sent});
    }
    std::vector<double> delays;
    for (auto& [sim, sent] : asked) {
        Clock::time_point acked{};
        WaitUntil([&, sim = sim, sent = sent] {
            for (const hostsim::Frame& f : sim->Frames())
                if (f.valid && f.group == 0x0F && f.unitId == 7 && f.code == 1 && f.time >= sent) {
                    acked = f.time;
                    return true;
                }
            return false;
        }, 60);
        delays.push_back(acked == Clock::time_point{} ? -1 : std::chrono::duration<double>(acked - sent).count());
    }
    if (delays.empty()) {
        std::printf("%-9s  no host could send its request\n", c.name);
        return;
    }
    std::sort(delays.begin(), delays.end());
    std::printf("%-9s  tea acknowledgement 2 s after 50 x 4000 units connected: median %.3f s, max %.3f s "
                "(target 0.5 s)\n", c.name, delays[delays.size() / 2], delays.back());
    const auto start = Clock::now();
    dlg.reset();
    std::printf("%-9s  close right after   %6.3f s   (target 1 s)\n", c.name, SecondsSince(start));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Every message box is answered at once.
    tavo::SetMsgBoxImpl([](void*, const QString&, const QString&, unsigned) { return int(tavo::IDOK); });

    auto checkAll = [](CTavoDlg& dlg) {
        for (const ConferencePtr& c : dlg.ConferencesSnapshot()) g_pCmdQueue->Post(QC_CHECK_UNITS, c);
    };
    auto updateThrice = [](CTavoDlg& dlg) {
        for (int i = 0; i < 3; ++i) dlg.OnBnClickedUpdatePerson();
    };
    const Case cases[] = {
        {"live", 50, 10, false, 0, nullptr},
        {"checking", 20, 4000, false, 0, checkAll},
        {"update", 1, 4000, false, 1, updateThrice},
        {"deaf", 10, 10, true, 0, nullptr},
    };
    auto wanted = [&](const char* name) {
        bool yes = argc < 2;
        for (int i = 1; i < argc; ++i) yes = yes || std::strcmp(argv[i], name) == 0;
        return yes;
    };
    for (const Case& c : cases)
        if (wanted(c.name)) runCase(c);
    if (wanted("startup")) runStartupTea();
    return 0;
}
