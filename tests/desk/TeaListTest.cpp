// The tea-apply list: applications and withdrawals from the host, handling
// rows (menu, double click), and clearing.
#include "DeskFixture.h"
#include "Frames.h"
#include "LinkedDesk.h"
#include "MsgBox.h"
#include "SocketManager.h"

#include <QRegularExpression>
#include <QTest>
#include <QTime>
#include <QTreeWidget>
#include <algorithm>

using namespace desktest;

namespace {
// Units whose applications a host was told are handled (code 0 of the tea group).
QList<int> HandledUnits(const hostsim::CHostSim& sim)
{
    QList<int> ids;
    for (const hostsim::Frame& fr : ControlFrames(sim, frames::kGroupTea))
        if (fr.code == 0) ids << fr.unitId;
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Waits for a tea frame (the acknowledgement of an application); a heartbeat does not count.
bool WaitForTeaFrame(const hostsim::CHostSim& sim)
{
    return sim.WaitForFrames([](const std::vector<hostsim::Frame>& fs) {
        return std::any_of(fs.begin(), fs.end(), [](const hostsim::Frame& fr) {
            return fr.valid && fr.type == hostsim::kControl && fr.group == frames::kGroupTea;
        });
    }, 5000);
}

// Whether the clock time shown in a row (whole seconds) lies between two
// readings of the clock, the second of them perhaps past midnight.
bool ShownBetween(const QTime& before, const QString& shown, const QTime& after)
{
    const QTime t = QTime::fromString(shown, QStringLiteral("HH:mm:ss"));
    if (!t.isValid()) return false;
    constexpr int kDay = 24 * 3600;
    const int from = before.msecsSinceStartOfDay() / 1000;
    auto sinceFrom = [&](int secs) { return ((secs - from) % kDay + kDay) % kDay; };
    // One second more for a clock that rounds instead of cutting off.
    return sinceFrom(t.msecsSinceStartOfDay() / 1000) <= sinceFrom(after.msecsSinceStartOfDay() / 1000) + 1;
}

QStringList RowIds(const CTavoDlg* dlg)
{
    QStringList ids;
    for (int i = 0; i < dlg->m_listTea->topLevelItemCount(); ++i) ids << dlg->m_listTea->topLevelItem(i)->text(0);
    return ids;
}

// "Hall" on the first simulator with persons 1..5 and 7 (Ann at A-3), "Room"
// on the second with persons 4 and 7.
struct TeaDesk {
    std::unique_ptr<hostsim::CHostSim> hall = StartSim(81, 90);
    std::unique_ptr<hostsim::CHostSim> room = StartSim(81, 90);
    DeskFixture f;
    CTavoDlg* dlg = nullptr;

    TeaDesk()
    {
        const int h = f.addConference(QStringLiteral("Hall"), SimAddress(*hall));
        for (int id = 1; id <= 5; ++id)
            f.addPerson(h, {id, QStringLiteral("P%1").arg(id), QStringLiteral("O"), QStringLiteral("S%1").arg(id)});
        f.addPerson(h, {7, QStringLiteral("Ann"), QStringLiteral("Chair"), QStringLiteral("A-3")});
        f.addPerson(h, {8, QString(), QStringLiteral("Nameless"), QStringLiteral("A-4")});
        const int r = f.addConference(QStringLiteral("Room"), SimAddress(*room));
        f.addPerson(r, {4, QStringLiteral("Rex"), QStringLiteral("O"), QStringLiteral("R-4")});
        f.addPerson(r, {7, QStringLiteral("Rae"), QStringLiteral("O"), QStringLiteral("R-7")});
        dlg = OpenLinked(f, {hall.get(), room.get()});
    }
    CConference* Hall() const { return dlg->m_conferences[0].get(); }
    CConference* Room() const { return dlg->m_conferences[1].get(); }
    LRESULT Apply(CConference* c, int unit) { return dlg->WindowProc(WM_TEA_APPLY, WPARAM(c), unit); }
    void Select(std::initializer_list<int> rows)
    {
        dlg->m_listTea->clearSelection();
        for (int r : rows) dlg->m_listTea->topLevelItem(r)->setSelected(true);
    }
    void HandleByMenu()
    {
        f.popups.chooseNext(ID_HANDLE_APPLY);
        emit dlg->m_listTea->customContextMenuRequested(QPoint(5, 5));
    }
};
} // namespace

class TeaListTest : public QObject {
    Q_OBJECT
private slots:
    void applicationFromTheHostAddsATopRow();
    void applicationsThatAreNotListed();
    void withdrawalRemovesTheUnitsRow();
    void handleApplyHandlesTheSelectedRowsLastFirst();
    void doubleClickHandlesOneRow();
    void rowRemembersItsConference();
    void clearAsksFirst();
    void rowsSurviveAReload();
    void rowGoesWhenItsHostChanged_data();
    void rowGoesWhenItsHostChanged();
    void failedReloadChangesNothing();
    void deletedConferenceTakesItsRows();
};

void TeaListTest::applicationFromTheHostAddsATopRow()
{
    TeaDesk t;
    const QTime before = QTime::currentTime();
    QVERIFY(t.hall->SendTeaApply(7));
    QTRY_COMPARE(t.dlg->m_listTea->topLevelItemCount(), 1);
    const QTime after = QTime::currentTime();
    const QTreeWidgetItem* row = t.dlg->m_listTea->topLevelItem(0);
    QCOMPARE(row->text(0), QStringLiteral("7"));
    QCOMPARE(row->text(1), QStringLiteral("Ann"));
    QCOMPARE(row->text(2), QStringLiteral("Wait for handle"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(row->text(3)).hasMatch());
    // The time the application came.
    QVERIFY2(ShownBetween(before, row->text(3), after),
             qPrintable(QStringLiteral("%1 not in %2 .. %3")
                            .arg(row->text(3), before.toString(QStringLiteral("HH:mm:ss.zzz")),
                                 after.toString(QStringLiteral("HH:mm:ss.zzz")))));
    QCOMPARE(row->text(4), QStringLiteral("A-3"));

    // The same unit again: no second row. Another unit: above the first.
    QCOMPARE(t.Apply(t.Hall(), 7), LRESULT(0));
    QCOMPARE(t.Apply(t.Hall(), 3), LRESULT(1));
    QCOMPARE(RowIds(t.dlg), (QStringList{QStringLiteral("3"), QStringLiteral("7")}));
    QCOMPARE(t.dlg->m_listTea->topLevelItem(0)->text(4), QStringLiteral("S3"));
    QVERIFY(t.f.boxes.texts().isEmpty());
}

void TeaListTest::applicationsThatAreNotListed()
{
    TeaDesk t;
    QCOMPARE(t.Apply(t.Room(), 7), LRESULT(1)); // not the current conference
    QCOMPARE(t.Apply(t.Hall(), 6), LRESULT(1)); // no such person
    QCOMPARE(t.Apply(t.Hall(), 8), LRESULT(1)); // a person without a name
    QCOMPARE(t.Apply(nullptr, 7), LRESULT(1));
    QCOMPARE(t.dlg->m_listTea->topLevelItemCount(), 0);
    // The same through the host of a conference that is not current. A state
    // of Rex's unit sent after it shows when the window has taken it: a
    // conference's reports are handled in the order read.
    QTreeWidgetItem* rex = t.Room()->FindPerson(4)->m_hItem;
    t.f.tree()->SetItemImage(rex, CTreeCtrlE::IMG_CLOSED);
    QVERIFY(t.room->SendTeaApply(4));
    QVERIFY(WaitForTeaFrame(*t.room)); // its acknowledgement
    QVERIFY(t.room->SendUnitState(4, true));
    QTRY_COMPARE(CTreeCtrlE::GetItemImage(rex), int(CTreeCtrlE::IMG_PERSON));
    QCOMPARE(t.dlg->m_listTea->topLevelItemCount(), 0);
}

void TeaListTest::withdrawalRemovesTheUnitsRow()
{
    TeaDesk t;
    for (int unit : {1, 7, 3}) t.Apply(t.Hall(), unit);
    QVERIFY(t.hall->SendTeaWithdraw(7));
    QTRY_COMPARE(RowIds(t.dlg), (QStringList{QStringLiteral("3"), QStringLiteral("1")}));
    // Withdrawals without a row, or from another conference, change nothing.
    QCOMPARE(t.dlg->WindowProc(WM_TEA_WITHDRAWN, WPARAM(t.Hall()), 5), LRESULT(1));
    QCOMPARE(t.dlg->WindowProc(WM_TEA_WITHDRAWN, WPARAM(t.Room()), 3), LRESULT(1));
    QCOMPARE(t.dlg->WindowProc(WM_TEA_WITHDRAWN, 0, 3), LRESULT(1));
    QCOMPARE(RowIds(t.dlg), (QStringList{QStringLiteral("3"), QStringLiteral("1")}));
    QVERIFY(HandledUnits(*t.hall).isEmpty());
}

void TeaListTest::handleApplyHandlesTheSelectedRowsLastFirst()
{
    TeaDesk t;
    for (int unit : {5, 4, 3, 2, 1}) t.Apply(t.Hall(), unit); // rows top down: 1 2 3 4 5
    QCOMPARE(RowIds(t.dlg), (QStringList{"1", "2", "3", "4", "5"}));
    t.Select({1, 3}); // the second and the fourth row
    t.HandleByMenu();
    QCOMPARE(t.f.popups.popups().back().name, QStringLiteral("menu134"));
    QCOMPARE(RowIds(t.dlg), (QStringList{"1", "3", "5"}));
    QTRY_COMPARE(HandledUnits(*t.hall), (QList<int>{2, 4}));
    QVERIFY(HandledUnits(*t.room).isEmpty());
    // A row whose person has gone is deleted all the same, with nothing posted.
    CConference* hall = t.Hall();
    hall->RemovePerson(hall->FindPerson(3).get());
    t.Select({1});
    t.HandleByMenu();
    QCOMPARE(RowIds(t.dlg), (QStringList{"1", "5"}));
    QTest::qWait(200);
    QCOMPARE(HandledUnits(*t.hall), (QList<int>{2, 4}));
}

void TeaListTest::doubleClickHandlesOneRow()
{
    TeaDesk t;
    for (int unit : {2, 1}) t.Apply(t.Hall(), unit);
    QTreeWidget* list = t.dlg->m_listTea;
    const QRect second = list->visualItemRect(list->topLevelItem(1));
    // A double click is a press and release followed by the double-click event.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(RowIds(t.dlg), QStringList{QStringLiteral("1")});
    QTRY_COMPARE(HandledUnits(*t.hall), QList<int>{2});
    // Beside the rows: nothing.
    t.dlg->OnDblclkTeaList(-1);
    t.dlg->OnDblclkTeaList(1);
    const QPoint beside(5, list->viewport()->height() - 3);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, beside);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, beside);
    QCOMPARE(RowIds(t.dlg), QStringList{QStringLiteral("1")});
}

void TeaListTest::rowRemembersItsConference()
{
    TeaDesk t;
    t.Apply(t.Hall(), 7);
    t.Apply(t.Hall(), 4);
    // Room becomes current; its own unit 7 can apply beside Hall's.
    t.f.clickItem(t.f.conferenceItem(1));
    QCOMPARE(t.dlg->m_pCurrent.get(), t.Room());
    QCOMPARE(t.Apply(t.Room(), 7), LRESULT(1));
    QCOMPARE(RowIds(t.dlg), (QStringList{"7", "4", "7"}));
    QCOMPARE(t.dlg->m_listTea->topLevelItem(0)->text(1), QStringLiteral("Rae"));
    // Hall's withdrawal of unit 7 takes Hall's row, not Room's.
    t.dlg->WindowProc(WM_TEA_WITHDRAWN, WPARAM(t.Hall()), 7);
    QCOMPARE(RowIds(t.dlg), (QStringList{"7", "4"}));
    QCOMPARE(t.dlg->m_listTea->topLevelItem(0)->text(1), QStringLiteral("Rae"));
    // Hall's row of unit 4 is handled at Hall's host although Room is current.
    t.Select({1});
    t.HandleByMenu();
    QTRY_COMPARE(HandledUnits(*t.hall), QList<int>{4});
    t.Select({0});
    t.HandleByMenu();
    QTRY_COMPARE(HandledUnits(*t.room), QList<int>{7});
    QTest::qWait(200);
    QCOMPARE(HandledUnits(*t.hall), QList<int>{4});
    QCOMPARE(t.dlg->m_listTea->topLevelItemCount(), 0);
}

void TeaListTest::clearAsksFirst()
{
    TeaDesk t;
    QWidget* clear = t.f.control(IDC_BUTTON_CLEAR_TEA);
    QVERIFY(clear);
    QTest::mouseClick(clear, Qt::LeftButton); // empty list: no question
    QVERIFY(t.f.boxes.texts().isEmpty());
    for (int unit : {1, 2, 3}) t.Apply(t.Hall(), unit);
    t.f.boxes.answerNext(tavo::IDCANCEL);
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(t.f.boxes.texts(), QStringList{QStringLiteral("Are you sure clear all tea apply?")});
    const auto& box = t.f.boxes.boxes()[0];
    QCOMPARE(box.caption, QStringLiteral("Clear information"));
    QCOMPARE(box.type, unsigned(tavo::MB_OKCANCEL | tavo::MB_ICONQUESTION));
    QCOMPARE(box.owner, static_cast<void*>(t.dlg));
    QCOMPARE(t.dlg->m_listTea->topLevelItemCount(), 3);
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(t.dlg->m_listTea->topLevelItemCount(), 0);
    QTest::qWait(200);
    QVERIFY(HandledUnits(*t.hall).isEmpty());
}

// After a start-up load ("Import data") each row belongs to the reloaded
// conference of the same table id, and the old links are down when it returns.
void TeaListTest::rowsSurviveAReload()
{
    TeaDesk t;
    t.f.clickItem(t.f.conferenceItem(1));
    QCOMPARE(t.Apply(t.Room(), 4), LRESULT(1));
    t.f.clickItem(t.f.conferenceItem(0));
    QVERIFY(t.hall->SendTeaApply(3));
    QVERIFY(t.hall->SendTeaApply(7));
    QTRY_COMPARE(RowIds(t.dlg), (QStringList{"7", "3", "4"}));
    const ConferencePtr oldHall = t.dlg->m_conferences[0];
    const ConferencePtr oldRoom = t.dlg->m_conferences[1];
    t.f.sql(QStringLiteral("DELETE FROM T_Table WHERE name = 'Room'"));

    QCOMPARE(t.dlg->LoadAndConnectAll(), 1);
    QVERIFY(!oldHall->m_pSocket->HasSocket());
    QVERIFY(!oldRoom->m_pSocket->HasSocket());
    QCOMPARE(RowIds(t.dlg), (QStringList{"7", "3"})); // Room has left the list, and its row with it
    QVERIFY(t.hall->WaitForConnection(2, 5000));
    QVERIFY(SettleLinks(t.dlg));
    QCOMPARE(t.dlg->m_conferences.size(), size_t(1));
    QVERIFY(t.dlg->m_conferences[0] != oldHall);
    QTRY_VERIFY(!t.room->IsConnected());
    t.hall->ClearFrames();

    // Unit 7 again: acknowledged on the new link, still one row.
    QVERIFY(t.hall->SendTeaApply(7));
    QVERIFY(WaitForTeaFrame(*t.hall));
    QTest::qWait(200);
    QCOMPARE(RowIds(t.dlg), (QStringList{"7", "3"}));
    // Unit 3 withdraws: its row goes.
    QVERIFY(t.hall->SendTeaWithdraw(3));
    QTRY_COMPARE(RowIds(t.dlg), QStringList{"7"});
    // Handling unit 7 tells the host.
    t.Select({0});
    t.HandleByMenu();
    QTRY_COMPARE(HandledUnits(*t.hall), QList<int>{7});
    QCOMPARE(t.dlg->m_listTea->topLevelItemCount(), 0);
    QCOMPARE(t.hall->ConnectionCount(), 2);
    QCOMPARE(t.room->ConnectionCount(), 1);
}

// A row follows a reloaded conference only when both its table id and its
// address match: the same id at another address is another host.
void TeaListTest::rowGoesWhenItsHostChanged_data()
{
    QTest::addColumn<QString>("change"); // applied to Hall's row of T_Table
    QTest::newRow("same table id, other address") << QStringLiteral("address = '%1'").arg(TestAddressQ(97));
    QTest::newRow("other table id, same address") << QStringLiteral("tableid = 9");
}

void TeaListTest::rowGoesWhenItsHostChanged()
{
    QFETCH(QString, change);
    TeaDesk t;
    t.f.clickItem(t.f.conferenceItem(1));
    QCOMPARE(t.Apply(t.Room(), 4), LRESULT(1));
    t.f.clickItem(t.f.conferenceItem(0));
    QCOMPARE(t.Apply(t.Hall(), 3), LRESULT(1));
    QCOMPARE(RowIds(t.dlg), (QStringList{"3", "4"}));
    t.f.sql(QStringLiteral("UPDATE T_Table SET %1 WHERE name = 'Hall'").arg(change));

    QCOMPARE(t.dlg->LoadAndConnectAll(), 1);
    QCOMPARE(RowIds(t.dlg), QStringList{"4"}); // Room's row stays, Hall's goes
    QVERIFY(t.room->WaitForConnection(2, 5000));
    QVERIFY(SettleLinks(t.dlg));
    t.Select({0});
    t.HandleByMenu();
    QTRY_COMPARE(HandledUnits(*t.room), QList<int>{4});
    QTest::qWait(200);
    QVERIFY(HandledUnits(*t.hall).isEmpty());
}

// A reload whose load fails part-way (a T_Person that fails on one of Room's
// rows) leaves conferences, tree, current conference, tea rows and links as
// they were, and the heartbeats go on.
void TeaListTest::failedReloadChangesNothing()
{
    TeaDesk t;
    QCOMPARE(t.Apply(t.Hall(), 3), LRESULT(1));
    t.f.clickItem(t.f.conferenceItem(1));
    QCOMPARE(t.Apply(t.Room(), 4), LRESULT(1));
    const auto conferences = t.dlg->m_conferences;
    const ConferencePtr current = t.dlg->m_pCurrent;
    QCOMPARE(current.get(), t.Room());
    std::vector<QTreeWidgetItem*> items;
    for (int i = 0; i < t.f.tree()->topLevelItemCount(); ++i) {
        items.push_back(t.f.conferenceItem(i));
        for (int j = 0; j < t.f.conferenceItem(i)->childCount(); ++j) items.push_back(t.f.personItem(i, j));
    }
    const QStringList panes{t.f.paneText(0), t.f.paneText(1)};
    const QStringList rows = RowIds(t.dlg);
    const bool pollActive = t.dlg->IsTimerActive(TIMER_ONLINE_POLL);
    t.f.sql(QStringLiteral(
        "ALTER TABLE T_Person RENAME TO P0;"
        "ALTER TABLE P0 ADD COLUMN x DEFAULT 1;"
        "UPDATE P0 SET x = -9223372036854775808 WHERE personid = 7 AND tableid = %1;"
        "CREATE VIEW T_Person AS SELECT personid,personname,personpost,seatdesc,tableid FROM P0 WHERE abs(x) > 0;")
                .arg(t.Room()->m_nTableId));
    t.hall->ClearFrames();
    t.room->ClearFrames();

    QCOMPARE(t.dlg->LoadAndConnectAll(), 0);
    QCOMPARE(t.f.boxes.texts().size(), 1);
    QVERIFY2(t.f.boxes.texts()[0].contains(QStringLiteral("overflow")), qPrintable(t.f.boxes.texts()[0]));
    QVERIFY(t.dlg->m_conferences == conferences);
    QVERIFY(t.dlg->m_pCurrent == current);
    std::vector<QTreeWidgetItem*> after;
    for (int i = 0; i < t.f.tree()->topLevelItemCount(); ++i) {
        after.push_back(t.f.conferenceItem(i));
        for (int j = 0; j < t.f.conferenceItem(i)->childCount(); ++j) after.push_back(t.f.personItem(i, j));
    }
    QVERIFY(after == items);
    QCOMPARE(t.Hall()->m_hItem, t.f.conferenceItem(0));
    QCOMPARE(CTreeCtrlE::GetItemImage(t.f.conferenceItem(1)), CTreeCtrlE::IMG_CURRENT);
    QCOMPARE((QStringList{t.f.paneText(0), t.f.paneText(1)}), panes);
    QCOMPARE(RowIds(t.dlg), rows);
    QCOMPARE(t.dlg->IsTimerActive(TIMER_ONLINE_POLL), pollActive);
    for (const ConferencePtr& c : conferences) QVERIFY(c->m_pSocket->HasSocket());

    // The links go on: heartbeats reach both hosts, on their first connection.
    auto heartbeat = [](const std::vector<hostsim::Frame>& frames) {
        return std::any_of(frames.begin(), frames.end(), [](const hostsim::Frame& fr) { return fr.IsHeartbeat(); });
    };
    QVERIFY(t.hall->WaitForFrames(heartbeat, 20000));
    QVERIFY(t.room->WaitForFrames(heartbeat, 20000));
    QCOMPARE(t.hall->ConnectionCount(), 1);
    QCOMPARE(t.room->ConnectionCount(), 1);
    // Both rows are still handled at their own hosts.
    t.Select({0, 1});
    t.HandleByMenu();
    QTRY_COMPARE(HandledUnits(*t.room), QList<int>{4});
    QTRY_COMPARE(HandledUnits(*t.hall), QList<int>{3});
}

// Deleting a conference takes its rows, also one its host sent while the
// question was open; another conference's rows stay.
void TeaListTest::deletedConferenceTakesItsRows()
{
    TeaDesk t;
    t.f.clickItem(t.f.conferenceItem(1));
    QCOMPARE(t.Apply(t.Room(), 4), LRESULT(1));
    t.f.clickItem(t.f.conferenceItem(0));
    QCOMPARE(t.dlg->m_pCurrent.get(), t.Hall());
    QCOMPARE(t.Apply(t.Hall(), 3), LRESULT(1));
    bool readDuringBox = false;
    t.f.boxes.onBox = [&](const MsgBoxRecorder::Box& box) {
        if (box.text != QStringLiteral("Are you sure delete this Conference?")) return;
        // The box's own event loop reads the host meanwhile.
        QVERIFY(t.hall->SendTeaApply(7));
        QTRY_VERIFY(RowIds(t.dlg).contains(QStringLiteral("7")));
        readDuringBox = true;
    };
    QVERIFY(t.dlg->OnCommand(ID_DELETE_CONFERENCE));
    QVERIFY(readDuringBox);
    QCOMPARE(t.dlg->m_conferences.size(), size_t(1));
    QCOMPARE(RowIds(t.dlg), QStringList{QStringLiteral("4")});
    QCOMPARE(t.dlg->m_listTea->topLevelItem(0)->text(1), QStringLiteral("Rex"));
    QCOMPARE(t.f.boxes.texts(), QStringList{QStringLiteral("Are you sure delete this Conference?")});
}

QTEST_MAIN(TeaListTest)
#include "TeaListTest.moc"
