// "Update person" against the host simulator: person records in Character
// way, pictures with the Data Download dialog in Matrix way.
#include "CodePage.h"
#include "Dlg_Send.h"
#include "HostedDesk.h"
#include "PictureImage.h"
#include "TextRenderer.h"

#include <QApplication>
#include <algorithm>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace desktest;

namespace {

// Exact texts of the desk's message boxes, compared whole against what the recorder caught, so
// every character must match, including the full-width comma U+FF0C.
const QString kSuccess = QStringLiteral("Update personnel information success!");
const QString kOffline = QStringLiteral("This Conference is not online\uFF0Ccan not update personnel information!");
const QString kLinkLost = QStringLiteral("Network disconnect\uFF0Cupdate personel information fail!");

// Persons with ids 1 to 3 in list order; tests pick them by position (0 to 2) and map a unit id
// back by subtracting one, so ids and order must stay in step.
const std::vector<PersonRow> kThree = {
    {1, QStringLiteral("张三"), QStringLiteral("总经理"), QStringLiteral("A1")},
    {2, QStringLiteral("李四"), QStringLiteral("Chief Engineer"), QStringLiteral("A2")},
    {3, QStringLiteral("Ann Lee"), QStringLiteral("代表"), QStringLiteral("A3")},
};

// Builds the expected picture the same way the host should get it: a zero-filled buffer of
// kPersonPictureBytes with the text drawn at 256 by 64 in the name style; used for names and
// occupations alike.
QByteArray PersonPicture(const QString& text)
{
    QByteArray p(tavo::kPersonPictureBytes, '\0');
    tavo::RenderTextBitmap(text, reinterpret_cast<unsigned char*>(p.data()), 256, 64, tavo::RENDER_NAME);
    return p;
}

// The Data Download dialog made ahead, so every percentage it shows is seen.
QList<int>* RecordPercentages(CTavoDlg* dlg)
{
    // Made before the click so the signal is connected before the first report; the lambda has the
    // dialog as context, so it stops when the dialog goes.
    dlg->m_sendDlg = std::make_shared<CDlg_Send>(dlg);
    // Freed when the dialog is destroyed (see the destroyed connection), so a caller may read it
    // only while the dialog still exists.
    auto* seen = new QList<int>;
    QObject::connect(dlg->m_sendDlg.get(), &CDlg_Send::progressReported, dlg->m_sendDlg.get(), [seen](int v) {
        seen->append(v);
        // The bar stands at the percentage reported.
        QCOMPARE(CTavoDlg::MainWnd()->m_sendDlg->m_progress->value(), v);
    });
    QObject::connect(dlg->m_sendDlg.get(), &QObject::destroyed, [seen] { delete seen; });
    return seen;
}

// Runs action on the UI thread once cond holds (polled without blocking the
// UI thread, which the link's reader threads report to).
void WhenTrue(std::function<bool()> cond, std::function<void()> action, int timeoutMs = 10000)
{
    // Has no parent and frees itself after the action. Elapsed counts 5 ms per tick, not wall
    // time, so late ticks stretch the real wait; past timeoutMs the action runs anyway and its own
    // checks report the failure.
    auto* timer = new QTimer;
    auto elapsed = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        *elapsed += 5;
        if (cond() || *elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            action();
        }
    });
    timer->start(5);
}

// A dialog left open by a fault ends the test instead of hanging it.
void GuardModal(QObject* context, int ms = 30000)
{
    // Bound to context, so if the context is destroyed first nothing fires; rejecting ends the
    // modal loop and lets the blocked click return.
    QTimer::singleShot(ms, context, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
}

void ClickUpdatePerson(HostedDesk& h)
{
    // In Matrix way the handler runs the Data Download dialog modally, so this returns only after
    // that dialog closes.
    QTest::mouseClick(h.f.control(IDC_BUTTON_UPDATE_PERSON), Qt::LeftButton);
}

} // namespace

class PersonDownloadTest : public QObject {
    Q_OBJECT

private slots:
    void matrixSendsTheChosenPersonsPictures_data();
    void matrixSendsTheChosenPersonsPictures();
    void percentagesAreTruncated();
    void cancelStopsTheDownload_data();
    void cancelStopsTheDownload();
    void lostLinkShowsTheDisconnectMessage();
    void characterWaySendsRecords_data();
    void characterWaySendsRecords();
    void nothingIsSent_data();
    void nothingIsSent();
};

void PersonDownloadTest::matrixSendsTheChosenPersonsPictures_data()
{
    QTest::addColumn<std::vector<int>>("checks");
    QTest::addColumn<std::vector<int>>("sent");
    QTest::addColumn<QList<int>>("percentages");
    // With no box checked every person is sent; three persons report 1/3 of 100 = 33.3 truncated
    // to 33, then 66, then 100.
    QTest::newRow("none checked") << std::vector<int>{} << std::vector<int>{0, 1, 2} << QList<int>{33, 66, 100};
    QTest::newRow("all checked") << std::vector<int>{0, 1, 2} << std::vector<int>{0, 1, 2} << QList<int>{33, 66, 100};
    // Two persons sent, so each step is half: 50, then 100.
    QTest::newRow("some checked") << std::vector<int>{0, 2} << std::vector<int>{0, 2} << QList<int>{50, 100};
}

void PersonDownloadTest::matrixSendsTheChosenPersonsPictures()
{
    QFETCH(std::vector<int>, checks);
    QFETCH(std::vector<int>, sent);
    QFETCH(QList<int>, percentages);
    HostedDesk h(0, kThree);
    h.open();
    // open() may fail a check; the test then stops before using a half-made desk.
    if (QTest::currentTestFailed()) return;
    h.check(checks);
    QList<int>* seen = RecordPercentages(h.dlg());
    GuardModal(h.dlg()->m_sendDlg.get());
    bool modalSeen = false;
    // Only records the title; checked after the click returns, since a failed check inside the
    // callback would not stop the test.
    DeskFixture::whenModal([&](QWidget* w) { modalSeen = w->windowTitle() == QStringLiteral("Data Download"); });

    ClickUpdatePerson(h); // returns once the dialog has closed

    QVERIFY(modalSeen);
    QCOMPARE(*seen, percentages);
    QCOMPARE(h.f.boxes.texts(), QStringList{kSuccess});
    QVERIFY(!h.dlg()->m_sendDlg->isVisible());

    // The host put together a name and an occupation picture for every person
    // sent, in order, each exactly as rendered.
    QTRY_VERIFY_WITH_TIMEOUT(h.sim.Pictures().size() >= size_t(2 * sent.size()), 5000);
    const std::vector<hostsim::Picture> pictures = h.sim.Pictures();
    QCOMPARE(pictures.size(), 2 * sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const PersonRow& p = kThree[sent[i]];
        // Pictures come in pairs per person: for "some checked" (0, 2), entries 0 and 1 belong to
        // person 1 and entries 2 and 3 to person 3.
        const hostsim::Picture& name = pictures[2 * i];
        const hostsim::Picture& occupation = pictures[2 * i + 1];
        QCOMPARE(name.type, int(hostsim::kNameBlock));
        QCOMPARE(occupation.type, int(hostsim::kOccupationBlock));
        QCOMPARE(name.target, p.personId);
        QCOMPARE(occupation.target, p.personId);
        QCOMPARE(name.bytes, PersonPicture(p.name));
        QCOMPARE(occupation.bytes, PersonPicture(p.occupation));
        testpic::SaveIfAsked(name.bytes, 256, 64, QStringLiteral("download-name-%1").arg(p.personId));
        testpic::SaveIfAsked(occupation.bytes, 256, 64, QStringLiteral("download-occupation-%1").arg(p.personId));
    }
    QVERIFY(h.sim.Errors().empty());
}

void PersonDownloadTest::percentagesAreTruncated()
{
    // One hundred persons make each step one percent, so truncation shows at a single step; 100
    // reports are expected.
    HostedDesk h(0, NumberedPersons(100));
    h.open();
    if (QTest::currentTestFailed()) return;
    QList<int>* seen = RecordPercentages(h.dlg());
    // Longer guard because a hundred persons take longer to send.
    GuardModal(h.dlg()->m_sendDlg.get(), 50000);
    ClickUpdatePerson(h);
    QCOMPARE(seen->size(), 100);
    QCOMPARE(seen->at(28), 28); // 29 / 100 * 100 is a little below 29 in doubles
    QCOMPARE(seen->at(0), 1);
    QCOMPARE(seen->last(), 100);
    QCOMPARE(h.f.boxes.texts(), QStringList{kSuccess});
    // Two pictures per person: 200.
    QTRY_VERIFY_WITH_TIMEOUT(h.sim.Pictures().size() >= size_t(200), 5000);
}

void PersonDownloadTest::cancelStopsTheDownload_data()
{
    QTest::addColumn<bool>("byEnter");
    QTest::newRow("click") << false;
    QTest::newRow("Enter on the focused button") << true;
}

void PersonDownloadTest::cancelStopsTheDownload()
{
    QFETCH(bool, byEnter);
    HostedDesk h(0, kThree);
    h.open();
    if (QTest::currentTestFailed()) return;
    // The host never answers a block, so the thread stays waiting after the first name block,
    // where the cancel lands.
    h.sim.SetBlockAckMode(hostsim::AckMode::Never);
    RecordPercentages(h.dlg());
    GuardModal(h.dlg()->m_sendDlg.get());
    DeskFixture::whenModal([&](QWidget* w) {
        // Cancel once the first block is out and the thread waits for its answer.
        WhenTrue([&] { return !h.framesOfType(hostsim::kNameBlock).empty(); }, [w, byEnter] {
            auto* cancel = w->findChild<QPushButton*>(QStringLiteral("btnCancelUpdate"));
            if (byEnter) {
                // Return reaches the button only when its window is active and the button has
                // focus.
                QApplication::setActiveWindow(w);
                cancel->setFocus();
                QTest::keyClick(cancel, Qt::Key_Return);
            } else {
                QTest::mouseClick(cancel, Qt::LeftButton);
            }
            QVERIFY(!w->isVisible()); // ended there and then
        });
    });
    ClickUpdatePerson(h);

    // A cancelled download shows no box at all.
    QVERIFY(h.f.boxes.texts().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_sendDlg->m_hThread.Running(), 20000);
    QCOMPARE(h.framesOfType(hostsim::kNameBlock).size(), size_t(1));
    // A second count after a pause shows no block was sent after the cancel.
    QTest::qWait(200);
    QCOMPARE(h.framesOfType(hostsim::kNameBlock).size(), size_t(1));

    // The next download starts afresh and runs to its end.
    h.sim.SetBlockAckMode(hostsim::AckMode::Immediate);
    // Clears the first run's frames so the second run counts from zero; three persons give six
    // pictures.
    h.sim.ClearFrames();
    ClickUpdatePerson(h);
    QCOMPARE(h.f.boxes.texts(), QStringList{kSuccess});
    QTRY_VERIFY_WITH_TIMEOUT(h.sim.Pictures().size() >= size_t(6), 5000);
}

void PersonDownloadTest::lostLinkShowsTheDisconnectMessage()
{
    HostedDesk h(0, NumberedPersons(20));
    h.open();
    if (QTest::currentTestFailed()) return;
    // Answers come late, so the link can be closed in the middle of the download.
    h.sim.SetBlockAckMode(hostsim::AckMode::Delayed, 5);
    QList<int>* seen = RecordPercentages(h.dlg());
    GuardModal(h.dlg()->m_sendDlg.get());
    DeskFixture::whenModal([&](QWidget*) {
        WhenTrue([&] { return !h.sim.Pictures().empty(); }, [&] { h.sim.CloseConnection(); });
    });
    // Once the thread has given up, the dialog waits at its last percentage
    // for the operator, who cancels it.
    h.f.boxes.onBox = [](const MsgBoxRecorder::Box&) {
        QTimer::singleShot(0, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
        });
    };
    ClickUpdatePerson(h);
    QCOMPARE(h.f.boxes.texts(), QStringList{kLinkLost});
    // Empty is allowed because the link may drop before any progress was reported.
    QVERIFY(seen->isEmpty() || seen->last() < 100);
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_sendDlg->m_hThread.Running(), 20000);
}

void PersonDownloadTest::characterWaySendsRecords_data()
{
    QTest::addColumn<std::vector<int>>("checks");
    QTest::addColumn<std::vector<int>>("units");
    QTest::newRow("none checked") << std::vector<int>{} << std::vector<int>{1, 2, 3};
    QTest::newRow("all checked") << std::vector<int>{0, 1, 2} << std::vector<int>{1, 2, 3};
    // Checks given out of order still yield units 1 and 3, since records are sorted before
    // comparing.
    QTest::newRow("some checked") << std::vector<int>{2, 0} << std::vector<int>{1, 3};
}

void PersonDownloadTest::characterWaySendsRecords()
{
    QFETCH(std::vector<int>, checks);
    QFETCH(std::vector<int>, units);
    // Way 1 sends text records, with no download dialog.
    HostedDesk h(1, kThree);
    h.open();
    if (QTest::currentTestFailed()) return;
    h.check(checks);
    ClickUpdatePerson(h);
    QVERIFY(!h.dlg()->m_sendDlg); // no Data Download dialog in this way
    QTRY_COMPARE_WITH_TIMEOUT(h.f.boxes.texts(), QStringList{kSuccess}, 5000); // when the workers have sent them all
    QTRY_VERIFY_WITH_TIMEOUT(h.framesOfType(hostsim::kPerson).size() >= units.size(), 5000);
    // A short wait after the count is reached, so a late extra record fails the exact size check.
    QTest::qWait(100);
    // Several workers send at once, so the records may arrive in any order.
    std::vector<hostsim::Frame> records = h.framesOfType(hostsim::kPerson);
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.unitId < b.unitId; });
    QCOMPARE(records.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        // Unit ids 1 to 3 map to positions 0 to 2 of kThree.
        const PersonRow& p = kThree[units[i] - 1];
        QCOMPARE(records[i].unitId, p.personId);
        // Records carry the text converted by ToAnsi, so the comparison uses the same conversion.
        QCOMPARE(records[i].Name(), tavo::ToAnsi(p.name));
        QCOMPARE(records[i].Occupation(), tavo::ToAnsi(p.occupation));
    }
}

void PersonDownloadTest::nothingIsSent_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("persons");
    QTest::addColumn<bool>("hosted");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("matrix without persons") << 0 << 0 << true << QStringList{};
    QTest::newRow("character without persons") << 1 << 0 << true << QStringList{};
    // Way 2 with three persons must send nothing and show no box.
    QTest::newRow("unknown way") << 2 << 3 << true << QStringList{};
    // Not hosted: only the offline box, and nothing on the wire.
    QTest::newRow("offline") << 0 << 3 << false << QStringList{kOffline};
}

void PersonDownloadTest::nothingIsSent()
{
    QFETCH(int, way);
    QFETCH(int, persons);
    QFETCH(bool, hosted);
    QFETCH(QStringList, boxes);
    HostedDesk h(way, NumberedPersons(persons), hosted);
    h.open();
    if (QTest::currentTestFailed()) return;
    ClickUpdatePerson(h);
    QCOMPARE(h.f.boxes.texts(), boxes);
    QVERIFY(!h.dlg()->m_sendDlg);
    // A pause lets any late frame arrive before checking that none of the three kinds were sent.
    QTest::qWait(200);
    for (int type : {hostsim::kPerson, hostsim::kNameBlock, hostsim::kOccupationBlock})
        QVERIFY(h.framesOfType(type).empty());
}

QTEST_MAIN(PersonDownloadTest)
#include "PersonDownloadTest.moc"
