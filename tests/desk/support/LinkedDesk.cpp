#include "LinkedDesk.h"

#include "Dlg_TableSet.h"
#include "IpAddressCtrl.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <sqlite3.h>
#include <stdexcept>

namespace desktest {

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
    CTavoDlg* dlg = f.open();
    for (hostsim::CHostSim* sim : sims) {
        if (!sim->WaitForConnection(1, 5000)) throw std::runtime_error("the program did not connect");
        // The connect's series ends with a check of every unit and a heartbeat.
        const bool series = sim->WaitForFrames([](const auto& frames) {
            for (const hostsim::Frame& fr : frames)
                if (fr.IsHeartbeat()) return true;
            return false;
        }, 5000);
        if (!series) throw std::runtime_error("the connect's frames did not arrive");
    }
    if (!SettleLinks(dlg)) throw std::runtime_error("connects did not finish");
    // Let the check answers reach the tree before the test looks at it.
    for (hostsim::CHostSim* sim : sims) sim->WaitForSendsDone(2000);
    QTest::qWait(150);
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
