// Unit commands of the conference popup and the host card commands, with the
// host simulator standing in for the conference hosts.
#include "DeskFixture.h"
#include "Dlg_UnitRange.h"
#include "Frames.h"
#include "LinkedDesk.h"
#include "MsgBox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>

using namespace desktest;

namespace {
const QString kDead = TestAddressQ(94);

// Unit ids of the open (code 1) or close (code 0) frames a host received, in arrival order.
QList<int> UnitFrames(const hostsim::CHostSim& sim, int code)
{
    QList<int> ids;
    for (const hostsim::Frame& fr : ControlFrames(sim, frames::kGroupUnit))
        if (fr.code == code) ids << fr.unitId;
    return ids;
}

QList<int> CheckedUnits(const hostsim::CHostSim& sim)
{
    QList<int> ids;
    for (const hostsim::Frame& fr : sim.Frames())
        if (fr.IsCheck()) ids << fr.unitId;
    return ids;
}

// Waits until the host has received `count` frames besides heartbeats, which
// come every few seconds and must not stand in for the ones a test waits for.
bool WaitForCommands(const hostsim::CHostSim& sim, std::size_t count, int timeoutMs)
{
    return sim.WaitForFrames([count](const std::vector<hostsim::Frame>& fs) {
        return std::size_t(std::count_if(fs.begin(), fs.end(), [](const hostsim::Frame& fr) { return !fr.IsHeartbeat(); })) >= count;
    }, timeoutMs);
}

int CardFrames(const hostsim::CHostSim& sim, int argument)
{
    int n = 0;
    for (const hostsim::Frame& fr : ControlFrames(sim, frames::kGroupCard))
        if (fr.command == 0x61 && fr.argument == argument) ++n;
    return n;
}

QList<int> Images(const CConference& c)
{
    QList<int> out;
    for (const PersonPtr& p : c.m_persons) out << CTreeCtrlE::GetItemImage(p->m_hItem);
    return out;
}

// Puts the persons' list in the order of the given ids (the store loads them by id)
// and shows every person with the same image.
void Arrange(DeskFixture& f, CConference& c, const QList<int>& ids, int image)
{
    std::vector<PersonPtr> ordered;
    for (int id : ids) ordered.push_back(c.FindPerson(id));
    c.SetPersons(ordered);
    for (const PersonPtr& p : ordered) f.tree()->SetItemImage(p->m_hItem, image);
}

// Answers the range dialog that the command opens.
void AnswerRange(const QString& from, const QString& to, bool* seen = nullptr, QString* caption = nullptr)
{
    DeskFixture::whenModal([=](QWidget* w) {
        auto* range = qobject_cast<CDlg_UnitRange*>(w);
        if (!range) return;
        if (seen) *seen = true;
        if (caption) *caption = range->windowTitle();
        range->m_editFrom->setText(from);
        range->m_editTo->setText(to);
        QTest::mouseClick(range->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    });
}

// One conference on a simulator with persons of the given ids, in list order.
int SeedHall(DeskFixture& f, const hostsim::CHostSim& sim, const QList<int>& ids)
{
    const int hall = f.addConference(QStringLiteral("Hall"), SimAddress(sim));
    for (int id : ids) f.addPerson(hall, {id, QStringLiteral("P%1").arg(id), QStringLiteral("O"), QString()});
    return hall;
}
} // namespace

class UnitCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void checkSetsImagesFromTheReplies();
    void openOutsideThePersonsOnlyChecks();
    void closeMarksThePersonWithThatUnitId();
    void openMarksTheRangeThenTheCheckCorrects();
    void openAThousandAndMoreUnitsLosesNone();
    void cancelledRangeSendsNothing();
    void offlineConferenceIsRefused_data();
    void offlineConferenceIsRefused();
    void saveAndClearActOnTheCurrentConference();
    void clearCardWithoutPersonsDoesNothing();
    void unitStateOfAnUnknownUnitChangesNothing();
};

void UnitCommandsTest::checkSetsImagesFromTheReplies()
{
    auto sim = StartSim(71, 80);
    // The connect's check gets other answers than the command's, so answers
    // of the connect read late can never pass for the command's.
    sim->SetActiveUnits({2});
    DeskFixture f;
    SeedHall(f, *sim, {1, 2, 3});
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});
    ConferencePtr hall = dlg->m_conferences.front();
    Arrange(f, *hall, {1, 2, 3}, CTreeCtrlE::IMG_CLOSED);
    sim->SetActiveUnits({1, 3});
    RunMenu(f, f.conferenceItem(0), ID_CHECK_UNIT);
    QVERIFY(f.boxes.texts().isEmpty());
    QTRY_COMPARE(Images(*hall), (QList<int>{0, 1, 0}));
    QCOMPARE(CheckedUnits(*sim), (QList<int>{1, 2, 3}));
    // A second check after unit 2 came on and unit 3 went off.
    sim->SetActiveUnits({1, 2});
    RunMenu(f, f.conferenceItem(0), ID_CHECK_UNIT);
    QTRY_COMPARE(Images(*hall), (QList<int>{0, 0, 1}));
}

void UnitCommandsTest::openOutsideThePersonsOnlyChecks()
{
    auto sim = StartSim(71, 80);
    sim->SetSilent(true); // no answers: the images show only what the command did
    DeskFixture f;
    SeedHall(f, *sim, {1, 2, 3});
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});
    ConferencePtr hall = dlg->m_conferences.front();
    Arrange(f, *hall, {1, 2, 3}, CTreeCtrlE::IMG_PERSON_GREY);
    QString caption;
    AnswerRange(QStringLiteral("5"), QStringLiteral("5"), nullptr, &caption);
    RunMenu(f, f.conferenceItem(0), ID_OPEN_UNIT);
    QCOMPARE(caption, QStringLiteral("Open unit"));
    QCOMPARE(Images(*hall), (QList<int>{1, 1, 1}));
    QVERIFY(WaitForCommands(*sim, 4, 5000));
    QTest::qWait(200);
    QCOMPARE(UnitFrames(*sim, 1), QList<int>{5});
    QCOMPARE(CheckedUnits(*sim), (QList<int>{1, 2, 3}));
}

void UnitCommandsTest::closeMarksThePersonWithThatUnitId()
{
    auto sim = StartSim(71, 80);
    sim->SetSilent(true); // no late answers to the connect's check
    DeskFixture f;
    SeedHall(f, *sim, {1, 3, 2});
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});
    ConferencePtr hall = dlg->m_conferences.front();
    Arrange(f, *hall, {1, 3, 2}, CTreeCtrlE::IMG_PERSON);
    QString caption;
    AnswerRange(QStringLiteral("2"), QStringLiteral("2"), nullptr, &caption);
    RunMenu(f, f.conferenceItem(0), ID_CLOSE_UNIT);
    QCOMPARE(caption, QStringLiteral("Close unit"));
    // The person with unit id 2 is the third in the list.
    QCOMPARE(Images(*hall), (QList<int>{0, 0, int(CTreeCtrlE::IMG_CLOSED)}));
    QVERIFY(WaitForCommands(*sim, 1, 5000));
    QTest::qWait(200);
    QCOMPARE(UnitFrames(*sim, 0), QList<int>{2});
    QVERIFY(CheckedUnits(*sim).isEmpty());
}

void UnitCommandsTest::openMarksTheRangeThenTheCheckCorrects()
{
    auto sim = StartSim(71, 80);
    sim->SetSilent(true); // the test sends the answers itself
    DeskFixture f;
    SeedHall(f, *sim, {1, 3, 2});
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});
    ConferencePtr hall = dlg->m_conferences.front();
    Arrange(f, *hall, {1, 3, 2}, CTreeCtrlE::IMG_CLOSED);
    AnswerRange(QStringLiteral("1"), QStringLiteral("3"));
    RunMenu(f, f.conferenceItem(0), ID_OPEN_UNIT);
    QCOMPARE(Images(*hall), (QList<int>{0, 0, 0})); // at once, before any frame
    QTRY_COMPARE(CheckedUnits(*sim).size(), 3);
    QList<int> opened = UnitFrames(*sim, 1);
    std::sort(opened.begin(), opened.end());
    QCOMPARE(opened, (QList<int>{1, 2, 3}));
    QCOMPARE(CheckedUnits(*sim), (QList<int>{1, 3, 2}));
    // The check's replies set each person's image by its unit id.
    sim->SendUnitState(2, false);
    sim->SendUnitState(3, true);
    sim->SendUnitState(1, false);
    QTRY_COMPARE(Images(*hall), (QList<int>{1, 0, 1}));
}

void UnitCommandsTest::openAThousandAndMoreUnitsLosesNone()
{
    auto sim = StartSim(71, 80);
    sim->SetSilent(true);
    DeskFixture f;
    SeedHall(f, *sim, {1});
    OpenLinked(f, {sim.get()});
    AnswerRange(QStringLiteral("1"), QStringLiteral("1100"));
    RunMenu(f, f.conferenceItem(0), ID_OPEN_UNIT);
    QVERIFY(WaitForCommands(*sim, 1101, 30000));
    QList<int> opened = UnitFrames(*sim, 1);
    std::sort(opened.begin(), opened.end());
    QCOMPARE(opened.size(), 1100);
    for (int i = 0; i < 1100; ++i) QCOMPARE(opened[i], i + 1);
    QCOMPARE(CheckedUnits(*sim), QList<int>{1});
}

void UnitCommandsTest::cancelledRangeSendsNothing()
{
    auto sim = StartSim(71, 80);
    sim->SetSilent(true);
    DeskFixture f;
    SeedHall(f, *sim, {1, 2});
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});
    Arrange(f, *dlg->m_conferences.front(), {1, 2}, CTreeCtrlE::IMG_PERSON_GREY);
    for (int cmd : {ID_OPEN_UNIT, ID_CLOSE_UNIT}) {
        DeskFixture::whenModal([](QWidget* w) {
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
        });
        RunMenu(f, f.conferenceItem(0), cmd);
    }
    QTest::qWait(300);
    QVERIFY(UnitFrames(*sim, 0).isEmpty());
    QVERIFY(UnitFrames(*sim, 1).isEmpty());
    QVERIFY(CheckedUnits(*sim).isEmpty());
    QCOMPARE(Images(*dlg->m_conferences.front()), (QList<int>{1, 1}));
}

void UnitCommandsTest::offlineConferenceIsRefused_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("message");
    QTest::newRow("check") << int(ID_CHECK_UNIT) << "This Conference is not online，can not check unit!";
    QTest::newRow("open") << int(ID_OPEN_UNIT) << "This Conference is not online，can’t open this unit!";
    QTest::newRow("close") << int(ID_CLOSE_UNIT) << "This Conference is not online，can not close unit!";
    QTest::newRow("save") << int(ID_SAVE_CARD) << "This Conference is not online，can not save!";
    QTest::newRow("clear") << int(ID_CLEAR_CARD) << "This Conference is not online，can not clear card!";
}

void UnitCommandsTest::offlineConferenceIsRefused()
{
    QFETCH(int, command);
    QFETCH(QString, message);
    auto sim = StartSim(71, 80);
    DeskFixture f;
    // The current conference is offline; the right-clicked one for the card
    // commands is online, and they still refuse.
    const int dead = f.addConference(QStringLiteral("Dead"), kDead);
    f.addPerson(dead, {1, QStringLiteral("Ann"), QStringLiteral("O"), QString()});
    SeedHall(f, *sim, {1});
    CTavoDlg* dlg = OpenLinked(f, {sim.get()});
    QVERIFY(!dlg->m_conferences[0]->m_bLinkUp);
    QVERIFY(dlg->m_conferences[1]->m_bLinkUp);
    // A range dialog, should one open, is noted and cancelled.
    auto rangeShown = std::make_shared<bool>(false);
    DeskFixture::whenModal([rangeShown](QWidget* w) {
        *rangeShown = true;
        w->close();
    }, 500);
    const bool cardCommand = command == ID_SAVE_CARD || command == ID_CLEAR_CARD;
    RunMenu(f, f.conferenceItem(cardCommand ? 1 : 0), command);
    QCOMPARE(f.boxes.texts(), QStringList{message});
    QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
    // Nothing reaches the online host either.
    QTest::qWait(600);
    QVERIFY(!*rangeShown);
    QVERIFY(ControlFrames(*sim, frames::kGroupCard).empty());
    QVERIFY(ControlFrames(*sim, frames::kGroupUnit).empty());
    QVERIFY(CheckedUnits(*sim).isEmpty());
}

void UnitCommandsTest::saveAndClearActOnTheCurrentConference()
{
    auto current = StartSim(71, 80);
    auto other = StartSim(71, 80);
    DeskFixture f;
    SeedHall(f, *current, {1, 2});
    const int room = f.addConference(QStringLiteral("Room"), SimAddress(*other));
    f.addPerson(room, {1, QStringLiteral("Bob"), QStringLiteral("O"), QString()});
    CTavoDlg* dlg = OpenLinked(f, {current.get(), other.get()});
    QCOMPARE(dlg->m_pCurrent, dlg->m_conferences[0]);

    RunMenu(f, f.conferenceItem(1), ID_SAVE_CARD);
    QTRY_COMPARE(f.boxes.texts(), QStringList{QStringLiteral("Save card success!")});
    QCOMPARE(f.boxes.boxes()[0].owner, static_cast<void*>(dlg));
    RunMenu(f, f.conferenceItem(1), ID_CLEAR_CARD);
    QTRY_COMPARE(f.boxes.texts(),
                 (QStringList{QStringLiteral("Save card success!"), QStringLiteral("clear card success!")}));
    // The box may come before the host has read the frames.
    QTRY_COMPARE(CardFrames(*current, 0x08), 1);
    QTRY_COMPARE(CardFrames(*current, 0x07), 1);
    QCOMPARE(CardFrames(*other, 0x08) + CardFrames(*other, 0x07), 0);
}

void UnitCommandsTest::clearCardWithoutPersonsDoesNothing()
{
    auto sim = StartSim(71, 80);
    DeskFixture f;
    SeedHall(f, *sim, {});
    OpenLinked(f, {sim.get()});
    RunMenu(f, f.conferenceItem(0), ID_CLEAR_CARD);
    RunMenu(f, f.conferenceItem(0), ID_SAVE_CARD);
    QTest::qWait(300);
    QVERIFY(f.boxes.texts().isEmpty());
    QVERIFY(ControlFrames(*sim, frames::kGroupCard).empty());
}

void UnitCommandsTest::unitStateOfAnUnknownUnitChangesNothing()
{
    DeskFixture f;
    const int hall = f.addConference(QStringLiteral("Hall"), kDead);
    f.addPerson(hall, {1, QStringLiteral("Ann"), QStringLiteral("O"), QString()});
    const int room = f.addConference(QStringLiteral("Room"), TestAddressQ(95));
    f.addPerson(room, {4, QStringLiteral("Bob"), QStringLiteral("O"), QString()});
    CTavoDlg* dlg = f.open();
    SettleLinks(dlg);
    CConference* hallC = dlg->m_conferences[0].get();
    CConference* roomC = dlg->m_conferences[1].get();
    Arrange(f, *hallC, {1}, CTreeCtrlE::IMG_PERSON);
    Arrange(f, *roomC, {4}, CTreeCtrlE::IMG_PERSON);
    QCOMPARE(dlg->WindowProc(WM_UNIT_INACTIVE, WPARAM(hallC), 4), LRESULT(1));
    QCOMPARE(dlg->WindowProc(WM_UNIT_INACTIVE, 0, 1), LRESULT(1));
    QCOMPARE(Images(*hallC), QList<int>{0});
    QCOMPARE(Images(*roomC), QList<int>{0});
    // A conference that is not current is marked all the same.
    QCOMPARE(dlg->WindowProc(WM_UNIT_INACTIVE, WPARAM(roomC), 4), LRESULT(1));
    QCOMPARE(Images(*roomC), QList<int>{1});
    QCOMPARE(dlg->WindowProc(WM_UNIT_ACTIVE, WPARAM(roomC), 4), LRESULT(1));
    QCOMPARE(Images(*roomC), QList<int>{0});
}

QTEST_MAIN(UnitCommandsTest)
#include "UnitCommandsTest.moc"
