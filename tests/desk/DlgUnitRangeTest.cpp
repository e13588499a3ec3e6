// The two unit-id range dialogs: their looks, the range check at OK and the
// keys that must not end them.
#include "Dlg_UnitRange.h"
#include "DeskFixture.h"
#include "MsgBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <functional>

namespace {
// Tests the two unit-id range dialogs, CDlg_UnitOpen and CDlg_SetParam, through their common base
// CDlg_UnitRange, built from a kind string by Make. Each test shows a dialog active, types into
// the From and To edits, clicks OK, and then compares the recorded message boxes, m_nFrom and
// m_nTo, result() and visibility. Modal runs are driven by zero singleShot timers queued into
// DoModal's loop, so the keys and clicks arrive while it runs.
const QString kRange = QStringLiteral("The input range of ID is incorrect，please input again!");
const QString kPositive = QStringLiteral("Enter a positive integer.");

// Any kind other than "open" builds a CDlg_SetParam, so the "close" rows use it.
std::unique_ptr<CDlg_UnitRange> Make(const QString& kind)
{
    if (kind == QLatin1String("open")) return std::make_unique<CDlg_UnitOpen>();
    return std::make_unique<CDlg_SetParam>();
}

void ShowActive(QWidget& dlg)
{
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    if (!QTest::qWaitForWindowActive(&dlg)) qFatal("window not active");
}

// Deleting the selection before typing means an empty text leaves the edit empty.
void Type(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void ClickOk(QWidget& dlg)
{
    QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
}
} // namespace

class DlgUnitRangeTest : public QObject {
    Q_OBJECT
private slots:
    void looks_data();
    void looks();
    void rangeCheck_data();
    void rangeCheck();
    void refusedExchangeKeepsTheDialogOpen();
    void escAndAltF4AreSwallowed_data();
    void escAndAltF4AreSwallowed();
};

void DlgUnitRangeTest::looks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("templateId");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("label");
    QTest::newRow("open") << "open" << 140 << "Open unit" << "Open unit(ID range)：";
    QTest::newRow("close") << "close" << 136 << "Close unit" << "Forbidden unit(ID range)：";
}

void DlgUnitRangeTest::looks()
{
    QFETCH(QString, kind);
    QFETCH(int, templateId);
    QFETCH(QString, caption);
    QFETCH(QString, label);
    auto dlg = Make(kind);
    ShowActive(*dlg);
    // Each kind carries its template id in the "templateId" property, and its own caption and
    // range label.
    QCOMPARE(dlg->property("templateId").toInt(), templateId);
    QCOMPARE(dlg->windowTitle(), caption);
    QCOMPARE(dlg->findChild<QLabel*>(QStringLiteral("labelRange"))->text(), label);
    QCOMPARE(dlg->findChild<QLabel*>(QStringLiteral("labelTip"))->text(),
             QStringLiteral("Tips：if begin value is equal to end vaule\n          that will forbidden one unit"));
    QCOMPARE(dlg->findChild<QLabel*>(QStringLiteral("labelTo"))->text(), QStringLiteral("to"));
    QCOMPARE(dlg->m_editFrom->property("ctrlId").toInt(), 1004);
    QCOMPARE(dlg->m_editTo->property("ctrlId").toInt(), 1021);
    // Both edits start at "0" and take at most 4 characters, which admits 4000 and also 4001.
    QCOMPARE(dlg->m_editFrom->text(), QStringLiteral("0"));
    QCOMPARE(dlg->m_editTo->text(), QStringLiteral("0"));
    QCOMPARE(dlg->m_editFrom->maxLength(), 4);
    QCOMPARE(dlg->m_editTo->maxLength(), 4);
}

void DlgUnitRangeTest::rangeCheck_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("from"); // "=" keeps the initial text
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<uint>("gotFrom"); // members afterwards
    QTest::addColumn<uint>("gotTo");
    for (const char* kind : {"open", "close"}) {
        // addRow names each row "<kind> <name>", and the lambda puts the kind column first.
        auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s %s", kind, name) << QString::fromLatin1(kind); };
        // Accepted only when both values lie in 1..4000 and from is not above to, so "5 5" passes
        // while "0 5", "7 3" and "1 4001" fail with the range message.
        row("initial 0 0") << "=" << "=" << QStringList{kRange} << 0u << 0u;
        row("1 4000") << "1" << "4000" << QStringList{} << 1u << 4000u;
        row("5 5") << "5" << "5" << QStringList{} << 5u << 5u;
        row("4001 first") << "4001" << "4001" << QStringList{kRange} << 4001u << 4001u;
        row("4001 last") << "1" << "4001" << QStringList{kRange} << 1u << 4001u;
        row("7 3") << "7" << "3" << QStringList{kRange} << 7u << 3u;
        row("0 5") << "0" << "5" << QStringList{kRange} << 0u << 5u;
        // Text that cannot be read gives "Enter a positive integer." before the range message.
        // "ab" in From leaves both members 0, while an empty To keeps From's 5.
        row("empty last") << "5" << "" << QStringList{kPositive, kRange} << 5u << 0u;
        row("letters first") << "ab" << "3" << QStringList{kPositive, kRange} << 0u << 0u;
    }
}

void DlgUnitRangeTest::rangeCheck()
{
    QFETCH(QString, kind);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, messages);
    QFETCH(uint, gotFrom);
    QFETCH(uint, gotTo);
    desktest::MsgBoxRecorder boxes;
    auto dlg = Make(kind);
    ShowActive(*dlg);
    if (from != QLatin1String("=")) Type(dlg->m_editFrom, from);
    if (to != QLatin1String("=")) Type(dlg->m_editTo, to);
    // Focus starts on the To edit, so that moving focus to From after a refusal can be seen below.
    dlg->m_editTo->setFocus();
    ClickOk(*dlg);
    QCOMPARE(boxes.texts(), messages);
    QCOMPARE(dlg->m_nFrom, gotFrom);
    QCOMPARE(dlg->m_nTo, gotTo);
    const bool accepted = messages.isEmpty();
    QCOMPARE(dlg->result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dlg->isVisible(), !accepted);
    // After a range refusal the box is captioned "Tips" and owned by the dialog, and the From edit
    // has the focus.
    if (messages.contains(kRange)) {
        const auto& box = boxes.boxes().back();
        QCOMPARE(box.caption, QStringLiteral("Tips"));
        QCOMPARE(box.owner, static_cast<void*>(dlg.get()));
        QVERIFY(dlg->m_editFrom->hasFocus());
    }
    // A refusal leaves the operator's text in both edits.
    if (!accepted) { // the operator's text stays
        if (from != QLatin1String("=")) QCOMPARE(dlg->m_editFrom->text(), from);
        if (to != QLatin1String("=")) QCOMPARE(dlg->m_editTo->text(), to);
    }
}

void DlgUnitRangeTest::refusedExchangeKeepsTheDialogOpen()
{
    // A valid range from earlier values does not let an unreadable edit through.
    desktest::MsgBoxRecorder boxes;
    CDlg_UnitOpen dlg;
    dlg.m_nFrom = 2;
    dlg.m_nTo = 9;
    ShowActive(dlg);
    // Preset members show in the edits when the dialog opens.
    QCOMPARE(dlg.m_editTo->text(), QStringLiteral("9"));
    Type(dlg.m_editTo, QString());
    ClickOk(dlg);
    // An empty To gives two positive-integer boxes and no range box, although the earlier 2..9 is
    // a valid range, and the dialog stays open.
    QCOMPARE(boxes.texts(), (QStringList{kPositive, kPositive}));
    QVERIFY(dlg.isVisible());
    Type(dlg.m_editTo, QStringLiteral("12"));
    ClickOk(dlg);
    // Typing 12 lets OK accept with no new box, keeping From at 2.
    QCOMPARE(boxes.texts().size(), 2);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.m_nFrom, 2u);
    QCOMPARE(dlg.m_nTo, 12u);
}

void DlgUnitRangeTest::escAndAltF4AreSwallowed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("open") << "open";
    QTest::newRow("close") << "close";
}

void DlgUnitRangeTest::escAndAltF4AreSwallowed()
{
    QFETCH(QString, kind);
    desktest::MsgBoxRecorder boxes;
    // Esc and Alt+F4 do nothing; then Cancel ends the modal run.
    auto dlg = Make(kind);
    QTimer::singleShot(0, dlg.get(), [&] {
        QTest::keyClick(dlg->m_editFrom, Qt::Key_Escape);
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
        // Esc in an edit, Esc on the dialog and Alt+F4 must all leave it open; only the Cancel
        // click ends the run.
        QTest::keyClick(dlg->m_editTo, Qt::Key_F4, Qt::AltModifier);
        QVERIFY(dlg->isVisible());
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    });
    QCOMPARE(dlg->DoModal(), int(tavo::IDCANCEL));
    // The close box still cancels.
    auto again = Make(kind);
    // Closing through the window's close box ends the modal run with IDCANCEL too.
    QTimer::singleShot(0, again.get(), [&] { again->close(); });
    QCOMPARE(again->DoModal(), int(tavo::IDCANCEL));
    QVERIFY(boxes.texts().isEmpty());
}

QTEST_MAIN(DlgUnitRangeTest)
#include "DlgUnitRangeTest.moc"
