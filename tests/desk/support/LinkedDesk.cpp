#include "LinkedDesk.h"

#include "Dlg_TableSet.h"
#include "IpAddressCtrl.h"
#include "RecvRing.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <sqlite3.h>
#include <stdexcept>

namespace desktest {

namespace {
// Reports the readers have made (counted before each is queued for the window).
std::atomic<int> g_readerReports{0};
void CountReport() { g_readerReports.fetch_add(1); }

struct ReportCount {
    ReportCount() { g_readerReports = 0; CRecvRing::SetReportHold(&CountReport); }
    ~ReportCount() { CRecvRing::SetReportHold(nullptr); }
};

// Waits until every answer the simulators gave to the connect's check has
// shown in the tree: each reader has reported each answer, has gone on to
// later bytes (so its last report is queued), and the window has run them all.
bool WaitForCheckAnswers(CTavoDlg* dlg, std::initializer_list<hostsim::CHostSim*> sims)
{
    constexpr int kWaitMs = 20000;
    int answers = 0;
    for (hostsim::CHostSim* sim : sims) {
        if (!sim->WaitForSendsDone(kWaitMs)) return false;
        int checks = 0;
        for (const hostsim::Frame& fr : sim->Frames())
            if (fr.IsCheck()) ++checks;
        // A silent simulator answers none of them.
        answers += std::min(checks, static_cast<int>(sim->RepliesSent()));
    }
    if (!QTest::qWaitFor([&] { return g_readerReports.load() >= answers; }, kWaitMs)) return false;
    std::vector<ConferencePtr> linked;
    for (const ConferencePtr& c : dlg->ConferencesSnapshot())
        for (hostsim::CHostSim* sim : sims)
            if (c->m_strAddress == SimAddress(*sim)) {
                // A reader marks its conference heard as it takes bytes in, so
                // a mark after this clear comes from a later read than the
                // one that made its last report. The keep-alive is ignored.
                c->m_bHeard = 0;
                if (!sim->SendRaw(hostsim::KeepAliveReply())) return false;
                linked.push_back(c);
            }
    return QTest::qWaitFor([&] {
        for (const ConferencePtr& c : linked)
            if (c->m_bHeard.load() == 0 || c->m_reports.Waiting() != 0) return false;
        return true;
    }, kWaitMs);
}
} // namespace

std::unique_ptr<hostsim::CHostSim> StartSim(int first, int last)
{
    auto sim = std::make_unique<hostsim::CHostSim>();
    if (!sim->StartAnyOf(first, last)) throw std::runtime_error("no free loopback address for the simulator");
    return sim;
}

QString SimAddress(const hostsim::CHostSim& sim)
{
    return QString::fromStdString(sim.Address());
}

bool SettleLinks(CTavoDlg* dlg, int timeoutMs)
{
    const bool done = QTest::qWaitFor([&] {
        for (const ConferencePtr& c : dlg->ConferencesSnapshot())
            if (!c->m_bConnectDone) return false;
        return true;
    }, timeoutMs);
    dlg->KillTimer(TIMER_ONLINE_POLL);
    return done;
}

CTavoDlg* OpenLinked(DeskFixture& f, std::initializer_list<hostsim::CHostSim*> sims)
{
    const ReportCount counting;
    CTavoDlg* dlg = f.open();
    for (hostsim::CHostSim* sim : sims) {
        if (!sim->WaitForConnection(1, 20000)) throw std::runtime_error("the program did not connect");
        // The connect's series ends with a check of every unit and a heartbeat.
        const bool series = sim->WaitForFrames([](const auto& frames) {
            for (const hostsim::Frame& fr : frames)
                if (fr.IsHeartbeat()) return true;
            return false;
        }, 20000);
        if (!series) throw std::runtime_error("the connect's frames did not arrive");
    }
    if (!SettleLinks(dlg, 20000)) throw std::runtime_error("connects did not finish");
    // The check answers reach the tree before the test looks at it.
    if (!WaitForCheckAnswers(dlg, sims)) throw std::runtime_error("the check answers did not reach the tree");
    for (hostsim::CHostSim* sim : sims) sim->ClearFrames();
    return dlg;
}

std::vector<hostsim::Frame> ControlFrames(const hostsim::CHostSim& sim, int group)
{
    std::vector<hostsim::Frame> out;
    for (const hostsim::Frame& f : sim.Frames())
        if (f.valid && f.type == hostsim::kControl && f.group == group && !f.IsHeartbeat()) out.push_back(f);
    return out;
}

int QueryInt(const DeskFixture& f, const QString& sql)
{
    sqlite3* db = nullptr;
    int value = -1;
    if (sqlite3_open(f.dbPath().toUtf8().constData(), &db) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

void FillSetupAndOk(QWidget* setupDialog, const QString& name, const QString& address)
{
    auto* dlg = qobject_cast<CDlg_TableSet*>(setupDialog);
    if (!dlg) throw std::runtime_error("the setup dialog is not open");
    if (!name.isNull()) dlg->m_editName->setText(name);
    const QStringList f = address.split(QLatin1Char('.'));
    if (f.size() == 4) dlg->m_ipAddress->SetAddress(f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt());
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
}

void RunMenu(DeskFixture& f, QTreeWidgetItem* item, int commandId)
{
    f.popups.chooseNext(commandId);
    f.rightClickTree(item);
}

} // namespace desktest
