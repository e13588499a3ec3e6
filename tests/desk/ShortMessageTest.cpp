// The short-message panel against the host simulator: the 78-byte rule, the
// checks of "Send message", text frames in Character way, pictures with the
// host-answer time-out in Matrix way, and transfers that leave each other alone.
#include "CmdQueue.h"
#include "CodePage.h"
#include "Dlg_Send.h"
#include "DownloadFlags.h"
#include "HostedDesk.h"
#include "PictureImage.h"
#include "TextRenderer.h"
#include "TransferThread.h"
#include "../ThreadHold.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

using namespace desktest;

namespace {

const QString kOffline = QStringLiteral("This Conference is not online,can not send short message!");
const QString kNoneChecked = QStringLiteral("Please select the person who you want to send short Message!");
const QString kEmpty = QStringLiteral("The content of short message can not empty!");
const QString kWait = QStringLiteral("Wait for host handle\uFF0CPlease send short message hold on!");
const QString kNoAnswer = QStringLiteral("Host can not answer, send short message fail!");
const QString kUpdateSuccess = QStringLiteral("Update personnel information success!");

QByteArray MessagePicture(const QString& text)
{
    QByteArray p(tavo::kMessagePictureBytes, '\0');
    tavo::RenderTextBitmap(text, reinterpret_cast<unsigned char*>(p.data()), 320, 32, tavo::RENDER_MESSAGE);
    return p;
}

QByteArray PersonPicture(const QString& text)
{
    QByteArray p(tavo::kPersonPictureBytes, '\0');
    tavo::RenderTextBitmap(text, reinterpret_cast<unsigned char*>(p.data()), 256, 64, tavo::RENDER_NAME);
    return p;
}

void SetMessage(HostedDesk& h, const QString& text)
{
    h.dlg()->m_editMessage->setPlainText(text);
}

void ClickSend(HostedDesk& h)
{
    QTest::mouseClick(h.f.control(IDC_BUTTON_SEND_MESSAGE), Qt::LeftButton);
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// Keeps the host heard from while it answers nothing else, so the online poll
// does not take the link down during long waits.
void KeepHostHeard(HostedDesk& h)
{
    auto* timer = new QTimer(h.dlg());
    QObject::connect(timer, &QTimer::timeout, [&h] { h.sim.SendUnitState(1, true); });
    timer->start(1000);
}

testhold::ThreadHold g_transferHold;
void HoldTransfer() { g_transferHold.Arrive(); }

// Only a hang waits this long.
constexpr int kHangMs = 30000;

using Ms = std::chrono::milliseconds;

// A command as the sending thread made it, seen when it was posted: the
// spacing of a send is made there, before any worker or the wire can bunch it.
struct Post {
    int code = 0;
    int unit = 0; // the text's unit, or the block's target
    int blockNo = -1;
    std::chrono::steady_clock::time_point at;
};

std::mutex g_postsMutex;
std::vector<Post> g_posts;

void RecordPost(int code, const CmdParam& param)
{
    Post post{code, 0, -1, std::chrono::steady_clock::now()};
    if (param.unitText) post.unit = param.unitText->nUnitId;
    if (param.block) {
        post.unit = param.block->nTarget;
        post.blockNo = param.block->nBlockNo;
    }
    std::lock_guard<std::mutex> lock(g_postsMutex);
    g_posts.push_back(post);
}

// Records every post while it lives.
class PostLog {
public:
    PostLog()
    {
        {
            std::lock_guard<std::mutex> lock(g_postsMutex);
            g_posts.clear();
        }
        CCmdQueue::SetPostHook(&RecordPost);
    }
    ~PostLog() { CCmdQueue::SetPostHook(nullptr); }
    PostLog(const PostLog&) = delete;
    PostLog& operator=(const PostLog&) = delete;

    std::vector<Post> Of(const std::function<bool(const Post&)>& which) const
    {
        std::lock_guard<std::mutex> lock(g_postsMutex);
        std::vector<Post> out;
        for (const Post& p : g_posts)
            if (which(p)) out.push_back(p);
        return out;
    }
};

Ms Gap(const Post& a, const Post& b)
{
    return std::chrono::duration_cast<Ms>(b.at - a.at);
}

// The text frames the host got, as "unit:text", in order.
QStringList TextsSent(HostedDesk& h)
{
    QStringList sent;
    for (const hostsim::Frame& fr : h.framesOfType(hostsim::kText))
        sent << QStringLiteral("%1:%2").arg(fr.unitId).arg(QString::fromLatin1(fr.data.constData()).trimmed());
    return sent;
}

} // namespace

class ShortMessageTest : public QObject {
    Q_OBJECT

private slots:
    void init() { g_nHostAnswer = 0; }

    void editKeepsWithin78Bytes_data();
    void editKeepsWithin78Bytes();
    void sendIsRefused_data();
    void sendIsRefused();
    void characterWaySendsTextFrames_data();
    void characterWaySendsTextFrames();
    void matrixWaySendsPictures_data();
    void matrixWaySendsPictures();
    void unansweredMessageTimesOut();
    void acknowledgedHostIsNeverTimedOut();
    void answerTimeOutLeavesATextSendAlone();
    void messageAndDownloadLeaveEachOtherAlone();
    void characterSendsGoOutOneAfterAnother();
    void characterSendDuringAWaitingPicture();
    void transferLeftToFinishAloneReachesNoLaterWindow();
};

void ShortMessageTest::editKeepsWithin78Bytes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    const QString cjk40(40, QChar(0x4F1A)); // 会, two bytes each
    QTest::newRow("39 CJK kept, 40th undone") << cjk40 << cjk40.left(39);
    QTest::newRow("78 ASCII kept, 79th undone") << QString(79, u'a') << QString(78, u'a');
    QTest::newRow("mixed, last CJK undone") << cjk40.left(38) + QStringLiteral("ab") + QChar(0x4F1A)
                                            << cjk40.left(38) + QStringLiteral("ab");
    QTest::newRow("line break takes two bytes") << QString(77, u'a') + u'\n' << QString(77, u'a');
    QTest::newRow("line break that fits") << QString(76, u'a') + u'\n' << QString(76, u'a') + u'\n';
}

void ShortMessageTest::editKeepsWithin78Bytes()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    DeskFixture f;
    CTavoDlg* dlg = f.open();
    QPlainTextEdit* edit = dlg->m_editMessage;
    edit->setFocus();
    for (QChar c : typed) {
        if (c == u'\n') {
            QTest::keyClick(edit, Qt::Key_Return);
        } else if (c.unicode() < 0x80) {
            QTest::keyClicks(edit, QString(c));
        } else {
            // Chinese text comes from an input method, one committed character at a time.
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(edit, &commit);
        }
    }
    QCOMPARE(edit->toPlainText(), kept);
    QCOMPARE(dlg->m_strMessage, kept);
    // Typing goes on where it stopped.
    QCOMPARE(edit->textCursor().position(), int(kept.size()));
    QVERIFY(f.boxes.texts().isEmpty());
}

void ShortMessageTest::sendIsRefused_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("persons");
    QTest::addColumn<bool>("hosted");
    QTest::addColumn<std::vector<int>>("checks");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box");
    QTest::newRow("offline") << 0 << 3 << false << std::vector<int>{0} << "hi" << kOffline;
    QTest::newRow("nobody checked") << 1 << 3 << true << std::vector<int>{} << "hi" << kNoneChecked;
    QTest::newRow("no persons, matrix") << 0 << 0 << true << std::vector<int>{} << "hi" << kNoneChecked;
    QTest::newRow("no persons, character") << 1 << 0 << true << std::vector<int>{} << "hi" << kNoneChecked;
    QTest::newRow("empty text") << 0 << 3 << true << std::vector<int>{1} << "" << kEmpty;
}

void ShortMessageTest::sendIsRefused()
{
    QFETCH(int, way);
    QFETCH(int, persons);
    QFETCH(bool, hosted);
    QFETCH(std::vector<int>, checks);
    QFETCH(QString, text);
    QFETCH(QString, box);
    HostedDesk h(way, NumberedPersons(persons), hosted);
    h.open();
    if (QTest::currentTestFailed()) return;
    h.check(checks);
    SetMessage(h, text);
    ClickSend(h);
    QCOMPARE(h.f.boxes.texts(), QStringList{box});
    QCOMPARE(g_nHostAnswer.load(), 0);
    QVERIFY(!h.dlg()->IsTimerActive(TIMER_ANSWER_TIMEOUT));
    QTest::qWait(200);
    QVERIFY(h.framesOfType(hostsim::kText).empty());
    QVERIFY(h.framesOfType(hostsim::kMessageBlock).empty());
}

void ShortMessageTest::characterWaySendsTextFrames_data()
{
    QTest::addColumn<int>("persons");
    QTest::addColumn<std::vector<int>>("checks");
    QTest::addColumn<std::vector<int>>("units"); // 65535 = one frame to all units
    QTest::newRow("all checked") << 3 << Range(0, 2) << std::vector<int>{65535};
    QTest::newRow("eleven persons, one checked") << 11 << std::vector<int>{4} << std::vector<int>{65535};
    QTest::newRow("ten persons, nine checked") << 10 << Range(1, 9) << Range(2, 10);
}

void ShortMessageTest::characterWaySendsTextFrames()
{
    QFETCH(int, persons);
    QFETCH(std::vector<int>, checks);
    QFETCH(std::vector<int>, units);
    HostedDesk h(1, NumberedPersons(persons));
    h.open();
    if (QTest::currentTestFailed()) return;
    h.check(checks);
    const QString text = QStringLiteral("会议开始\n请入座");
    SetMessage(h, text);
    PostLog log;
    ClickSend(h);
    // The send took its copy: a new text now changes nothing of it, and the
    // window is free while the unit frames go out one by one.
    if (units.size() > 1) QVERIFY(h.dlg()->m_hTextThread.Running());
    SetMessage(h, QStringLiteral("changed"));
    QVERIFY(h.f.boxes.texts().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_hTextThread.Running(), kHangMs);

    // Made one by one, 300 ms apart.
    const std::vector<Post> made =
        log.Of([](const Post& p) { return p.code == QC_TEXT_TO_UNIT || p.code == QC_TEXT_TO_ALL; });
    QCOMPARE(made.size(), units.size());
    for (size_t i = 0; i < made.size(); ++i) {
        QCOMPARE(made[i].code, units[i] == 65535 ? QC_TEXT_TO_ALL : QC_TEXT_TO_UNIT);
        if (units[i] != 65535) QCOMPARE(made[i].unit, units[i]);
        if (i > 0) QVERIFY2(Gap(made[i - 1], made[i]) >= Ms(300), qPrintable(QString::number(Gap(made[i - 1], made[i]).count())));
    }
    // Each went out, in that order.
    QTRY_VERIFY_WITH_TIMEOUT(h.framesOfType(hostsim::kText).size() >= units.size(), kHangMs);
    const std::vector<hostsim::Frame> sent = h.framesOfType(hostsim::kText);
    QCOMPARE(sent.size(), units.size());
    const QByteArray ansi = tavo::ToAnsi(QStringLiteral("会议开始\r\n请入座"));
    for (size_t i = 0; i < sent.size(); ++i) {
        QCOMPARE(sent[i].unitId, units[i]);
        QCOMPARE(sent[i].data.left(ansi.size()), ansi);
    }
    QVERIFY(h.f.boxes.texts().isEmpty());
}

void ShortMessageTest::matrixWaySendsPictures_data()
{
    QTest::addColumn<int>("persons");
    QTest::addColumn<std::vector<int>>("checks");
    QTest::addColumn<std::vector<int>>("targets"); // 65535 = all units
    QTest::newRow("all checked") << 3 << Range(0, 2) << std::vector<int>{65535};
    QTest::newRow("eleven persons, one checked") << 11 << std::vector<int>{0} << std::vector<int>{65535};
    QTest::newRow("ten persons, nine checked") << 10 << Range(0, 8) << Range(1, 9);
}

void ShortMessageTest::matrixWaySendsPictures()
{
    QFETCH(int, persons);
    QFETCH(std::vector<int>, checks);
    QFETCH(std::vector<int>, targets);
    HostedDesk h(0, NumberedPersons(persons));
    h.open();
    if (QTest::currentTestFailed()) return;
    h.check(checks);
    const QString text = QStringLiteral("茶歇十分钟，请勿离开会场。Tea break: ten minutes.");
    SetMessage(h, text);
    PostLog log;
    ClickSend(h);
    QVERIFY(h.dlg()->IsTimerActive(TIMER_ANSWER_TIMEOUT)); // the first message of the run is timed
    SetMessage(h, QStringLiteral("changed"));

    QTRY_VERIFY_WITH_TIMEOUT(h.sim.Pictures().size() >= size_t(targets.size()), kHangMs);
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_hMessageThread.Running(), kHangMs);
    const std::vector<hostsim::Picture> pictures = h.sim.Pictures();
    QCOMPARE(pictures.size(), targets.size());
    const QByteArray expected = MessagePicture(text);
    for (size_t i = 0; i < pictures.size(); ++i) {
        QCOMPARE(pictures[i].type, int(hostsim::kMessageBlock));
        QCOMPARE(pictures[i].target, targets[i]);
        QCOMPARE(pictures[i].bytes, expected);
    }
    testpic::SaveIfAsked(pictures[0].bytes, 320, 32, QStringLiteral("message-") + QString::fromLatin1(QTest::currentDataTag()));
    // 300 ms between the pictures for single units, where the sending
    // thread makes them.
    const std::vector<Post> firsts =
        log.Of([](const Post& p) { return p.code == QC_MESSAGE_BLOCK && p.blockNo == 0; });
    QCOMPARE(firsts.size(), targets.size());
    for (size_t i = 0; i < firsts.size(); ++i) {
        QCOMPARE(firsts[i].unit, targets[i] == 65535 ? 0 : targets[i]);
        if (i > 0) QVERIFY2(Gap(firsts[i - 1], firsts[i]) >= Ms(300), qPrintable(QString::number(Gap(firsts[i - 1], firsts[i]).count())));
    }
    QCOMPARE(g_nHostAnswer.load(), 1);
    QVERIFY(h.f.boxes.texts().isEmpty());
}

void ShortMessageTest::unansweredMessageTimesOut()
{
    HostedDesk h(0, NumberedPersons(3));
    h.open();
    if (QTest::currentTestFailed()) return;
    KeepHostHeard(h);
    h.sim.SetBlockAckMode(hostsim::AckMode::Never);
    h.check({0});
    SetMessage(h, QStringLiteral("hello"));
    ClickSend(h);
    QCOMPARE(g_nHostAnswer.load(), 2);
    QVERIFY(h.dlg()->IsTimerActive(TIMER_ANSWER_TIMEOUT));
    // A second send before any answer waits.
    ClickSend(h);
    QCOMPARE(h.f.boxes.texts(), QStringList{kWait});

    QTRY_COMPARE_WITH_TIMEOUT(h.f.boxes.texts(), (QStringList{kWait, kNoAnswer}), kHangMs);
    QCOMPARE(g_nHostAnswer.load(), 0);
    QVERIFY(!h.dlg()->IsTimerActive(TIMER_ANSWER_TIMEOUT));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_hMessageThread.Running(), kHangMs);
    QTRY_COMPARE_WITH_TIMEOUT(h.framesOfType(hostsim::kMessageBlock).size(), size_t(1), kHangMs);
    QVERIFY(h.conference()->m_bLinkUp);

    // The next message is timed anew.
    ClickSend(h);
    QCOMPARE(g_nHostAnswer.load(), 2);
    QVERIFY(h.dlg()->IsTimerActive(TIMER_ANSWER_TIMEOUT));
}

void ShortMessageTest::acknowledgedHostIsNeverTimedOut()
{
    HostedDesk h(0, NumberedPersons(3));
    h.open();
    if (QTest::currentTestFailed()) return;
    KeepHostHeard(h);
    h.check({0, 1, 2});
    SetMessage(h, QStringLiteral("first"));
    ClickSend(h);
    QTRY_VERIFY_WITH_TIMEOUT(h.sim.Pictures().size() >= size_t(1), kHangMs);
    QTRY_COMPARE_WITH_TIMEOUT(g_nHostAnswer.load(), 1, kHangMs);
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_hMessageThread.Running(), kHangMs);

    // The host now keeps the next message waiting: it is neither refused nor
    // timed out, only the one after it waits while it runs.
    h.sim.SetBlockAckMode(hostsim::AckMode::Never);
    SetMessage(h, QStringLiteral("second"));
    ClickSend(h);
    QVERIFY(h.f.boxes.texts().isEmpty());
    // Past the time-out it would have had; the first message's timer ends
    // meanwhile, however late it fires.
    QTest::qWait(6000);
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->IsTimerActive(TIMER_ANSWER_TIMEOUT), kHangMs);
    QVERIFY(h.f.boxes.texts().isEmpty());
    QCOMPARE(g_nHostAnswer.load(), 1);
    QVERIFY(h.dlg()->m_hMessageThread.Running());
    ClickSend(h);
    QCOMPARE(h.f.boxes.texts(), QStringList{kWait});
}

// A Matrix message whose link dropped before any answer leaves the state
// waiting; its time-out must not cut short a Character-way send made since.
void ShortMessageTest::answerTimeOutLeavesATextSendAlone()
{
    HostedDesk h(1, NumberedPersons(10));
    h.open();
    if (QTest::currentTestFailed()) return;
    h.check(Range(1, 9));
    g_nHostAnswer = 2;
    SetMessage(h, QStringLiteral("after the time-out"));
    ClickSend(h);
    QTRY_VERIFY_WITH_TIMEOUT(!h.framesOfType(hostsim::kText).empty(), kHangMs);
    h.dlg()->OnTimer(TIMER_ANSWER_TIMEOUT);
    QCOMPARE(g_nHostAnswer.load(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(h.framesOfType(hostsim::kText).size() >= size_t(9), kHangMs);
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_hTextThread.Running(), kHangMs);
    std::vector<int> units;
    for (const hostsim::Frame& fr : h.framesOfType(hostsim::kText)) units.push_back(fr.unitId);
    QCOMPARE(units, Range(2, 10));
    QVERIFY(h.f.boxes.texts().isEmpty());
}

void ShortMessageTest::messageAndDownloadLeaveEachOtherAlone()
{
    const std::vector<PersonRow> persons = {
        {1, QStringLiteral("张三"), QStringLiteral("总经理"), QStringLiteral("A1")},
        {2, QStringLiteral("李四"), QStringLiteral("主任"), QStringLiteral("A2")},
        {3, QStringLiteral("王五"), QStringLiteral("代表"), QStringLiteral("A3")},
    };
    HostedDesk h(0, persons);
    h.open();
    if (QTest::currentTestFailed()) return;
    h.sim.SetBlockAckMode(hostsim::AckMode::Delayed, 20);
    h.check({0, 1, 2});
    const QString text = QStringLiteral("两路同时发送");

    // A message and a whole person download at the same time: all arrive intact.
    SetMessage(h, text);
    ClickSend(h);
    QTest::mouseClick(h.f.control(IDC_BUTTON_UPDATE_PERSON), Qt::LeftButton); // returns when the dialog closes
    QTRY_VERIFY_WITH_TIMEOUT(h.sim.Pictures().size() >= size_t(7), kHangMs);
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_hMessageThread.Running(), kHangMs);
    QCOMPARE(h.f.boxes.texts(), QStringList{kUpdateSuccess});
    int messages = 0;
    for (const hostsim::Picture& p : h.sim.Pictures()) {
        if (p.type == hostsim::kMessageBlock) {
            ++messages;
            QCOMPARE(p.bytes, MessagePicture(text));
        } else {
            const PersonRow& row = persons[p.target - 1];
            QCOMPARE(p.bytes, PersonPicture(p.type == hostsim::kNameBlock ? row.name : row.occupation));
        }
    }
    QCOMPARE(messages, 1);

    // A download cancelled while a message goes out stops only itself.
    h.sim.ClearFrames();
    h.f.boxes.clear();
    h.sim.SetBlockAckMode(hostsim::AckMode::Delayed, 40);
    ClickSend(h);
    DeskFixture::whenModal([](QWidget* w) {
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnCancelUpdate")), Qt::LeftButton);
    });
    QTest::mouseClick(h.f.control(IDC_BUTTON_UPDATE_PERSON), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_sendDlg->m_hThread.Running(), kHangMs);
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_hMessageThread.Running(), kHangMs);
    QVERIFY(h.f.boxes.texts().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(h.sim.Pictures().size() >= size_t(1), kHangMs);
    QCOMPARE(h.sim.Pictures().front().type, int(hostsim::kMessageBlock));
    QCOMPARE(h.sim.Pictures().front().bytes, MessagePicture(text));
}

// A second Character-way send while the first still spaces its frames: no
// box, and every frame of both goes out, the first send's before the second's.
void ShortMessageTest::characterSendsGoOutOneAfterAnother()
{
    HostedDesk h(1, NumberedPersons(3));
    h.open();
    if (QTest::currentTestFailed()) return;
    h.check({0, 2});
    SetMessage(h, QStringLiteral("first"));
    ClickSend(h);
    SetMessage(h, QStringLiteral("second"));
    ClickSend(h);
    QVERIFY(h.f.boxes.texts().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!h.dlg()->m_hTextThread.Running(), kHangMs);
    QTRY_COMPARE_WITH_TIMEOUT(TextsSent(h), (QStringList{"1:first", "3:first", "1:second", "3:second"}), kHangMs);
    QVERIFY(h.f.boxes.texts().isEmpty());
}

// A message picture waits for the host; a Character-way send made meanwhile
// goes out, and only another picture is refused.
void ShortMessageTest::characterSendDuringAWaitingPicture()
{
    HostedDesk h(0, NumberedPersons(3));
    h.open();
    if (QTest::currentTestFailed()) return;
    h.sim.SetBlockAckMode(hostsim::AckMode::Never);
    h.check({1});
    SetMessage(h, QStringLiteral("picture"));
    ClickSend(h);
    QTRY_VERIFY_WITH_TIMEOUT(!h.framesOfType(hostsim::kMessageBlock).empty(), kHangMs);
    QVERIFY(h.dlg()->m_hMessageThread.Running());

    {
        auto lock = h.conference()->Lock();
        h.conference()->m_nDownloadWay = 1;
    }
    SetMessage(h, QStringLiteral("text"));
    ClickSend(h);
    QVERIFY(h.f.boxes.texts().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!h.framesOfType(hostsim::kText).empty(), kHangMs);
    const hostsim::Frame text = h.framesOfType(hostsim::kText).front();
    QCOMPARE(text.unitId, 2);
    QCOMPARE(QByteArray(text.data.constData()).trimmed(), QByteArray("text"));
    QVERIFY(h.dlg()->m_hMessageThread.Running());

    {
        auto lock = h.conference()->Lock();
        h.conference()->m_nDownloadWay = 0;
    }
    ClickSend(h);
    QCOMPARE(h.f.boxes.texts(), QStringList{kWait});
}

// A message picture transfer held past the window's wait is left to end
// alone. Its window goes, and the next one opens before the transfer goes on:
// the stopped transfer's box goes to its own window (closed by then), nothing
// reaches the new window or its host, and the transfer ends, letting go of
// its conference.
void ShortMessageTest::transferLeftToFinishAloneReachesNoLaterWindow()
{
    std::weak_ptr<CConference> held;
    CTransferThread::SetRunHold(&HoldTransfer);
    {
        HostedDesk a(0, NumberedPersons(3));
        a.open();
        if (QTest::currentTestFailed()) return;
        a.check(Range(0, 2));
        SetMessage(a, QStringLiteral("Tea break"));
        g_transferHold.Arm();
        ClickSend(a);
        QVERIFY(g_transferHold.WaitHeld(20000));
        held = a.conference();
        a.f.destroyDialog(); // gives the held transfer up after its wait
    }
    QVERIFY(!held.expired()); // the transfer still holds its conference

    HostedDesk b(0, NumberedPersons(3));
    b.open();
    g_transferHold.Release();
    QTRY_VERIFY_WITH_TIMEOUT(held.expired(), 20000);
    CTransferThread::SetRunHold(nullptr);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QVERIFY(b.f.boxes.texts().isEmpty());
    QVERIFY(b.framesOfType(hostsim::kMessageBlock).empty());
}

QTEST_MAIN(ShortMessageTest)
#include "ShortMessageTest.moc"
