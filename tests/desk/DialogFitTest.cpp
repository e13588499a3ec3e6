// Every dialog and message box shows each of its texts whole: labels, buttons,
// check boxes, radio buttons, combo boxes, group box titles and the window
// caption are measured with the font each control really uses.
#include "DeskFixture.h"

#include "AboutDlg.h"
#include "DeskMsgBox.h"
#include "DialogFit.h"
#include "ImageStrip.h"
#include "Dlg_Send.h"
#include "Dlg_TableSet.h"
#include "Dlg_UnitRange.h"
#include "MsgBox.h"
#include "WaitDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>

using namespace desktest;

namespace {

// The title bar beside the centred caption: twice the room of the minimise,
// maximise and close buttons.
constexpr int kTitleBarRoom = 130;

// Identifies a widget in failure messages by its class name followed by its object name, so two
// controls of one class can be told apart.
QString Name(const QWidget* w)
{
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
}

// Formats one failure as the widget, the quoted text, the room the control gives it and the size
// the text needs, all in pixels.
QString Cut(const QWidget* w, const QString& text, const QSize& room, const QSize& need)
{
    return QStringLiteral("%1 \"%2\": room %3x%4, text %5x%6")
        .arg(Name(w), text)
        .arg(room.width()).arg(room.height()).arg(need.width()).arg(need.height());
}

// Texts of the window that its controls cut; empty when everything shows whole.
QStringList CutTexts(QWidget* window)
{
    // Collects one entry per text that does not fit, so a single run reports every cut text
    // instead of stopping at the first.
    QStringList cut;
    // findChildren searches the whole tree, so it also reaches controls inside group boxes and any
    // child window.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // A child that is itself a window, or sits inside one, belongs to that other window and is
        // judged when that window is checked.
        if (w->window() != window) continue;
        // Each control is measured with its own font rather than the window's, because a control
        // can carry a different font.
        const QFontMetrics fm(w->font());
        QStyle* style = w->style();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            const int m = label->margin();
            // The label's margin is taken off every side. For example, a 40x16 contents rect with
            // margin 2 leaves 36x12 of room.
            const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
            // With word wrap on, boundingRect breaks lines at the room's width, so a wrapped label
            // that is too small shows up as too tall rather than too wide.
            const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
            const QRect text = fm.boundingRect(room, flags, label->text());
            if (text.width() > room.width() || text.height() > room.height())
                cut << Cut(w, label->text(), room.size(), text.size());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = button->text();
            // Push buttons are the default case. Check boxes and radio buttons use their own
            // contents rect, which leaves out the indicator, and any other QAbstractButton is
            // skipped.
            QStyle::SubElement part = QStyle::SE_PushButtonContents;
            if (qobject_cast<QCheckBox*>(w)) part = QStyle::SE_CheckBoxContents;
            else if (qobject_cast<QRadioButton*>(w)) part = QStyle::SE_RadioButtonContents;
            else if (!qobject_cast<QPushButton*>(w)) continue; // the views' own small buttons
            // The style's contents rect is the space the text really gets inside the bevel or
            // beside the indicator, not the whole widget geometry.
            const QRect room = style->subElementRect(part, &opt, button);
            // TextShowMnemonic makes an ampersand mark the shortcut instead of counting as a drawn
            // character.
            const QSize text = fm.size(Qt::TextShowMnemonic, button->text());
            if (text.width() > room.width() || text.height() > room.height())
                cut << Cut(w, button->text(), room.size(), text);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.frame = combo->hasFrame();
            // The edit field is the combo box minus its frame and arrow. Every item is measured
            // because any of them can become the shown one.
            const QRect room = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            for (int i = 0; i < combo->count(); ++i) {
                // Flags 0 measures the item text literally, since combo items do not treat an
                // ampersand as a mnemonic.
                const QSize text = fm.size(0, combo->itemText(i));
                if (text.width() > room.width() || text.height() > room.height())
                    cut << Cut(w, combo->itemText(i), room.size(), text);
            }
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            QStyleOptionGroupBox opt;
            opt.initFrom(box);
            opt.text = box->title();
            opt.textAlignment = box->alignment();
            // Both the frame and the label sub-controls are requested so the style places the
            // title as it would draw it on the framed box.
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            const QRect label = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
            const QSize text = fm.size(Qt::TextShowMnemonic, box->title());
            // A title fails in either of two ways: the style puts its label rect partly outside
            // the box, or gives it less width than the title needs.
            if (!box->rect().contains(label) || label.width() < text.width())
                cut << Cut(w, box->title(), label.size(), text);
        }
    }
    // The caption, in the bold face of the window's font as the title bar draws it.
    QFont titleFont = window->font();
    titleFont.setBold(true);
    // The bold caption plus the title-bar room gives the width the window needs. For example, a
    // caption 150 px wide needs 280, so a 250 px window is reported.
    const int caption = QFontMetrics(titleFont).horizontalAdvance(window->windowTitle()) + kTitleBarRoom;
    if (window->width() < caption)
        cut << Cut(window, window->windowTitle(), window->size(), QSize(caption, 0));
    return cut;
}

// Controls the form placed apart must not be pushed over each other, and stay inside the window.
QStringList Overlaps(QWidget* window)
{
    QStringList out;
    // Only direct children are compared, so a control is checked against its siblings on the form
    // and never against its own contents.
    const QList<QWidget*> controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* a : controls) {
        // Only controls carrying the tavoFormRect property take part; the property holds the
        // rectangle the form gave the control.
        const QVariant formA = a->property("tavoFormRect");
        if (!formA.isValid() || a->isWindow()) continue;
        if (!window->rect().contains(a->geometry()))
            out << QStringLiteral("%1 outside the window").arg(Name(a));
        for (QWidget* b : controls) {
            const QVariant formB = b->property("tavoFormRect");
            // Comparing pointers visits each unordered pair once and never pairs a control with
            // itself.
            if (a >= b || !formB.isValid() || b->isWindow()) continue;
            // Controls whose form rectangles already overlapped, such as a group box and what
            // stands in it, may still overlap. Only controls that the form placed apart and that
            // now touch are reported.
            if (!formA.toRect().intersects(formB.toRect()) && a->geometry().intersects(b->geometry()))
                out << QStringLiteral("%1 over %2").arg(Name(a), Name(b));
        }
    }
    return out;
}

// Everything that keeps a text of the window from showing whole.
QStringList Problems(QWidget* window)
{
    QStringList out;
    // One font for every dialog: the main dialog's, the desktop face at 8 points.
    if (window->font().pointSizeF() != 8.0 ||
        QFontInfo(window->font()).family() != QFontInfo(QApplication::font()).family())
        out << QStringLiteral("%1 has the font %2").arg(Name(window), window->font().toString());
    // An empty list means the font, every text and every placement are right.
    return out + CutTexts(window) + Overlaps(window);
}

// The do-while(false) wrapper makes the macro act as one statement. QVERIFY2 returns from the
// calling test slot on failure, with each problem on its own line.
#define VERIFY_WHOLE(window)                                                                  \
    do {                                                                                      \
        const QStringList problems = Problems(window);                                        \
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));          \
    } while (false)

} // namespace

// Each private slot is one test case. A slot ending in _data supplies the rows that the slot of
// the same name runs once per row.
class DialogFitTest : public QObject {
    Q_OBJECT

private slots:
    // The offscreen platform measures with the face the desktop draws: the one
    // fontconfig gives for the dialogs' family.
    void dialogFontIsTheDesktopFace()
    {
        const QFont font = tavo::DialogFont();
        QCOMPARE(font.pointSizeF(), 8.0);
        QProcess match;
        // fc-match with the format %{family[0]} prints only the first family name fontconfig
        // chooses for the requested family.
        match.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), font.family()});
        // If fc-match cannot be started, does not finish within 30 seconds or fails, there is
        // nothing to compare against, so the test is skipped rather than failed.
        if (!match.waitForFinished(30000) || match.exitCode() != 0) QSKIP("fc-match is not there");
        QCOMPARE(QFontInfo(font).family(), QString::fromUtf8(match.readAllStandardOutput()).trimmed());
    }

    // A text wider than its template rectangle: the control grows, what stands to
    // its right moves along, the group box and the window grow with it; a shorter
    // text later gives the template back.
    void growsControlNeighboursAndWindow()
    {
        QDialog form;
        form.setWindowTitle(QStringLiteral("Form"));
        form.resize(200, 100);
        auto* box = new QGroupBox(QStringLiteral("Box"), &form);
        box->setGeometry(5, 5, 190, 60);
        auto* label = new QLabel(QStringLiteral("Name:"), &form);
        label->setGeometry(10, 25, 40, 16);
        auto* radio = new QRadioButton(QStringLiteral("Right"), &form);
        radio->setGeometry(60, 25, 60, 16);
        auto* ok = new QPushButton(QStringLiteral("OK"), &form);
        ok->setGeometry(70, 72, 60, 22);
        // The fixed size makes the minimum equal the maximum, which must still hold after the form
        // has grown.
        form.setFixedSize(form.size());
        tavo::FitToTexts(&form);
        // When every text already fits, the fitting pass must leave the template geometry exactly
        // as it was.
        QCOMPARE(form.size(), QSize(200, 100)); // everything fits: the template as it was
        QCOMPARE(radio->geometry(), QRect(60, 25, 60, 16));

        // The mixed CJK and Latin text is far wider than the label's 40 px, so the label must grow
        // and push the radio button to its right.
        label->setText(QStringLiteral("会议名称 and a much longer caption than the form had:"));
        tavo::FitToTexts(&form);
        const int need = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY(label->width() >= need);
        QVERIFY(radio->x() > label->geometry().right());                  // pushed aside
        QVERIFY(box->geometry().right() > radio->geometry().right());     // still inside its box
        QVERIFY(form.width() > box->geometry().right());                  // and the window with it
        QCOMPARE(form.minimumSize(), form.maximumSize());                 // still a fixed size
        // The OK button's row starts at y 72, below the label row (y 25 to 40), so growth along
        // that row does not move it.
        QCOMPARE(ok->geometry(), QRect(70, 72, 60, 22));                  // another row: untouched
        VERIFY_WHOLE(&form);

        // Going back to the short text must restore every rectangle, so the fitting pass keeps the
        // template and grows from it, not from the last grown state.
        label->setText(QStringLiteral("Name:"));
        tavo::FitToTexts(&form);
        QCOMPARE(form.size(), QSize(200, 100));
        QCOMPARE(label->geometry(), QRect(10, 25, 40, 16));
        QCOMPARE(radio->geometry(), QRect(60, 25, 60, 16));
        QCOMPARE(box->geometry(), QRect(5, 5, 190, 60));
    }

    void mainDialog()
    {
        DeskFixture f;
        // No host listens on .215, and no other test uses it.
        const int hall = f.addConference(QStringLiteral("大会堂"), TestAddressQ(33));
        f.addPerson(hall, {1, QStringLiteral("张伟"), QStringLiteral("秘书长"), QStringLiteral("A1")});
        CTavoDlg* dlg = f.open();
        VERIFY_WHOLE(dlg);
        // Even with the buttons grown to fit their texts, the dialog keeps its template size of
        // 652x488.
        QCOMPARE(dlg->size(), QSize(652, 488)); // the template's: the grown buttons still fit
        // The card panel, shown, with its other caption.
        QTest::mouseClick(qobject_cast<QPushButton*>(f.control(IDC_BUTTON_CARD_OP)), Qt::LeftButton);
        // The click changes the button's caption, so the second check measures the new, longer
        // text.
        QCOMPARE(qobject_cast<QPushButton*>(f.control(IDC_BUTTON_CARD_OP))->text(), QStringLiteral("Card OP<<"));
        VERIFY_WHOLE(dlg);
    }

    void setupDialog()
    {
        CDlg_TableSet dlg;
        dlg.m_strName = QStringLiteral("第一会议室");
        dlg.show();
        VERIFY_WHOLE(&dlg);
        QCOMPARE(dlg.size(), QSize(328, 318));
        // QIcon has no equality test, so the icons are compared as 32 px images.
        QCOMPARE(dlg.windowIcon().pixmap(32).toImage(), tavo::AppIcon().pixmap(32).toImage());
    }

    void rangeDialogs()
    {
        CDlg_UnitOpen open;
        open.show();
        VERIFY_WHOLE(&open);
        CDlg_SetParam close;
        close.show();
        VERIFY_WHOLE(&close);
        // Everything fits the templates' sizes (dialog units at 1.5 px across, 1.625 down).
        QCOMPARE(open.size(), QSize(219 * 3 / 2, 121 * 13 / 8));
        QCOMPARE(close.size(), QSize(222 * 3 / 2, 116 * 13 / 8));
        // Icon 128, as the main dialog carries it.
        QVERIFY(!open.windowIcon().isNull());
        QCOMPARE(open.windowIcon().pixmap(32).toImage(), tavo::AppIcon().pixmap(32).toImage());
        QCOMPARE(close.windowIcon().pixmap(32).toImage(), tavo::AppIcon().pixmap(32).toImage());
    }

    void downloadAndAbout()
    {
        CDlg_Send send;
        send.show();
        VERIFY_WHOLE(&send);
        QCOMPARE(send.size(), QSize(438, 68));
        CAboutDlg about;
        about.show();
        VERIFY_WHOLE(&about);
    }

    void waitDialogStates_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("finished");
        QTest::newRow("start") << QStringLiteral("Writing card，please hold on...") << QString() << false;
        QTest::newRow("next card") << QStringLiteral("Writing card，please hold on...")
                                   << QStringLiteral("Please insert another card! ") << false;
        // INT_MAX as the number and 16 wide W and M glyphs per field make the widest prompt row
        // this data uses.
        QTest::newRow("longest person") << QStringLiteral("Writing card，please hold on...")
                                        << QStringLiteral("[2147483647][WWWWWWWWWWWWWWWW][MMMMMMMMMMMMMMMM] 写入成功")
                                        << false;
        QTest::newRow("CJK person") << QStringLiteral("Writing card，please hold on...")
                                    << QStringLiteral("[12][张伟张伟张伟张伟][秘书长秘书长秘书长] 写入成功") << false;
        QTest::newRow("finished") << QStringLiteral("Tips") << QStringLiteral("Write card has finished,please enter ok!")
                                  << true;
        QTest::newRow("nobody") << QStringLiteral("Tips")
                                << QStringLiteral("Please select person who you want to write card!") << true;
    }

    void waitDialogStates()
    {
        QFETCH(QString, caption);
        QFETCH(QString, prompt);
        QFETCH(bool, finished);
        CWaitDlg wait;
        wait.show();
        // The title is set after show, and CutTexts reads windowTitle when it runs, so the caption
        // check uses each row's caption.
        wait.setWindowTitle(caption);
        // A row that is neither finished nor has a prompt leaves the dialog as it opens.
        if (finished) wait.SetFinished(prompt);
        else if (!prompt.isEmpty()) wait.SetPrompt(prompt);
        VERIFY_WHOLE(&wait);
    }

    void messageBoxes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        // The type is an unsigned so that button and icon flags can be combined in one value.
        QTest::addColumn<unsigned>("type");
        QTest::newRow("tip") << QStringLiteral("Save card success!") << QStringLiteral("Tips") << unsigned(tavo::MB_OK);
        QTest::newRow("question") << QStringLiteral("Are you sure close soft?") << QStringLiteral("Tips")
                                  << unsigned(tavo::MB_OKCANCEL);
        QTest::newRow("import")
            << QStringLiteral("Are you sure import data /home/operator/Documents/conference persons/第一会议室.xls?")
            << QStringLiteral("Date import") << unsigned(tavo::MB_OKCANCEL | tavo::MB_ICONQUESTION);
        QTest::newRow("warning") << QStringLiteral("Enter a positive integer.") << QStringLiteral("Tavo")
                                 << unsigned(tavo::MB_OK | tavo::MB_ICONWARNING);
        QTest::newRow("person information") << QStringLiteral("[1][Ann][Chair]") << QStringLiteral("Person information")
                                            << unsigned(tavo::MB_OK);
        QTest::newRow("person information CJK") << QStringLiteral("[12][张伟][秘书长]")
                                                << QStringLiteral("Person information") << unsigned(tavo::MB_OK);
        QTest::newRow("long") << QStringLiteral("The person ID in 65536 row,A column of the import Excel table is "
                                                "repeat,please input again after modify it")
                              << QStringLiteral("Tips") << unsigned(tavo::MB_OK);
        QTest::newRow("full-width comma") << QStringLiteral("This Conference is not online，can’t open this unit!")
                                          << QStringLiteral("Tips") << unsigned(tavo::MB_OK);
        QTest::newRow("CJK caption") << QStringLiteral("会议主机没有应答，请检查网络连接。")
                                     << QStringLiteral("提示信息：会议主机没有应答") << unsigned(tavo::MB_OK);
    }

    void messageBoxes()
    {
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(unsigned, type);
        bool checked = false;
        QStringList problems;
        // ShowDeskMsgBox blocks until the box closes, so the box must be measured inside this
        // callback. Only a box with the row's caption and text is measured, but every modal widget
        // is closed so that the call returns.
        DeskFixture::whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->windowTitle() == caption && box->text() == text) {
                problems = Problems(box);
                checked = true;
            }
            w->close();
        });
        tavo::ShowDeskMsgBox(nullptr, text, caption, type);
        // Without this check a box that never appeared, or one that showed other text, would pass
        // with an empty problem list.
        QVERIFY(checked);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

// QTEST_MAIN creates the application and runs the slots. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(DialogFitTest)
#include "DialogFitTest.moc"
