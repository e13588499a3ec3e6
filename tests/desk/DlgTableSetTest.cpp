// The conference setup dialog: controls, defaults, loading, the name and
// address checks at OK and the address corrections while typing.
#include "Dlg_TableSet.h"
#include "IpAddressCtrl.h"
#include "DeskFixture.h"
#include "MsgBox.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

namespace {
// Drives the conference setup dialog with real focus, key and mouse events, then checks what it
// shows and what it leaves in its public members. Each test builds a fresh CDlg_TableSet, may
// point m_pConferences at a local vector and preset m_strAddress or call LoadFromConference, and
// then shows it active so typed keys reach the focused field. A MsgBoxRecorder in scope collects
// each message box, so tests compare its texts, caption and owner. The expected texts below are
// compared with QCOMPARE, so they must match the dialog's strings character for character.
const QString kInvalid0 = QStringLiteral("%1 is a invalid project,please select a value between 1 to 223");
const QString k127 = QStringLiteral("The head address 127 is invalid,please select the other valid value between 1 to 223");
const QString k169 = QStringLiteral("The head address 169.254 maybe effect use of soft, please input the other IP address.");
const QString kEmpty = QStringLiteral("The name of Conference can not empty!");
const QString kRepeat = QStringLiteral("The name of Conference repeat!");
const QString kNoIp = QStringLiteral("Please input IP address!");
const QString kBadIp = QStringLiteral("Please input the correct IP address!");

// Sets only the name and address, so every other option keeps CConference's defaults. Tests
// declare the vector holding these before the dialog, so the list outlives the dialog that points
// at it.
ConferencePtr MakeConference(const QString& name, const QString& address)
{
    auto c = std::make_shared<CConference>();
    c->m_strName = name;
    c->m_strAddress = address;
    return c;
}

// Looks a child up by objectName and stops the whole run with qFatal instead of returning null, so
// callers can dereference the result without a check.
template <class T> T* Find(QWidget* dlg, const char* name)
{
    T* w = dlg->findChild<T*>(QLatin1String(name));
    if (!w) qFatal("no control %s", name);
    return w;
}

QString Shown(CDlg_TableSet& dlg)
{
    QStringList f;
    for (int i = 0; i < 4; ++i) f << dlg.m_ipAddress->Field(i)->text();
    return f.join(QLatin1Char('.'));
}

// Types into one field of the address control and leaves the field as the operator would.
void TypeField(CDlg_TableSet& dlg, int field, const QString& text)
{
    // Selecting everything first makes the typed text replace the field's contents instead of
    // appending to them.
    QLineEdit* edit = dlg.m_ipAddress->Field(field);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    // Tab is sent only if the field still has the focus, because typing may already have moved it,
    // and a Tab then would leave some other control instead.
    if (edit->hasFocus()) QTest::keyClick(edit, Qt::Key_Tab);
}

// QStringList::value returns an empty string past the end, so "10.2.." or "10.2" types "10" and
// "2" and leaves fields 2 and 3 blank.
void TypeAddress(CDlg_TableSet& dlg, const QString& dotted)
{
    const QStringList parts = dotted.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) TypeField(dlg, i, parts.value(i));
}

// Works from the last field to the first so the head field is emptied last. It ends by moving
// focus to the name edit so the head field is left through a focus change, as an operator would
// leave it.
void ClearAddressByHand(CDlg_TableSet& dlg)
{
    for (int i = 3; i >= 0; --i) {
        QLineEdit* edit = dlg.m_ipAddress->Field(i);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
    }
    dlg.m_editName->setFocus();
}

// With an empty name only the Delete runs, which leaves the edit empty. keyClicks goes through the
// edit's 50-character limit.
void SetName(CDlg_TableSet& dlg, const QString& name)
{
    dlg.m_editName->setFocus();
    dlg.m_editName->selectAll();
    QTest::keyClick(dlg.m_editName, Qt::Key_Delete);
    QTest::keyClicks(dlg.m_editName, name);
}

// QTest key events reach the focused widget only once the window is active. qFatal stops the run
// here rather than letting later comparisons fail for an unrelated reason.
void ShowActive(QWidget& dlg)
{
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    if (!QTest::qWaitForWindowActive(&dlg)) qFatal("window not active");
}

// A real mouse click runs the dialog's OK handling as it would for the operator; result() and the
// m_ members are read afterwards.
void ClickOk(CDlg_TableSet& dlg)
{
    QTest::mouseClick(Find<QPushButton>(&dlg, "okButton"), Qt::LeftButton);
}
} // namespace

// Qt runs each private slot as one test, feeding slot X with the rows of X_data when that slot
// exists.
class DlgTableSetTest : public QObject {
    Q_OBJECT
private slots:
    void controlsCarryTheirIdsAndTexts_data();
    void controlsCarryTheirIdsAndTexts();
    void newConferenceDefaults();
    void loadsAndReturnsAConference();
    void valuesOutsideTheirRangesShowNothingAndComeBackUnchanged();
    void radioSetsStayExclusive();
    void nameChecks_data();
    void nameChecks();
    void ownNameAcceptedAfterARefusedAddress();
    void longStoredNameStaysWhole_data();
    void longStoredNameStaysWhole();
    void addressChecks_data();
    void addressChecks();
    void addressCorrections_data();
    void addressCorrections();
    void correctionKeepsTypedNameAndDisplayChoice();
    void emptiedOrZeroHeadFieldIsCorrected_data();
    void emptiedOrZeroHeadFieldIsCorrected();
    void cancelAndEscReturnCancel();
};

void DlgTableSetTest::controlsCarryTheirIdsAndTexts_data()
{
    // Each row names a control by objectName, the value expected in its "ctrlId" property (0 skips
    // that check), and its visible text. Controls that are not buttons, labels or group boxes
    // expect "".
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("edit") << "editName" << 1004 << "";
    QTest::newRow("ip") << "ipAddress" << 1014 << "";
    QTest::newRow("ok") << "okButton" << 1 << "OK";
    QTest::newRow("cancel") << "cancelButton" << 2 << "Cancel";
    QTest::newRow("combo") << "comboDisplay" << 1018 << "";
    QTest::newRow("open") << "radioOpen" << 1019 << "Open";
    QTest::newRow("close") << "radioClose" << 1020 << "Close";
    QTest::newRow("matrix") << "radioMatrix" << 1021 << "Matrix";
    QTest::newRow("character") << "radioCharacter" << 1022 << "Character";
    QTest::newRow("left") << "radioLeft" << 1026 << "Left";
    QTest::newRow("flicker") << "radioFlicker" << 1027 << "Flicker";
    QTest::newRow("right") << "radioRight" << 1028 << "Right";
    QTest::newRow("group") << "groupSetup" << 0 << "Setup parameters";
    QTest::newRow("l-name") << "labelName" << 0 << "Conference Name:";
    QTest::newRow("l-ip") << "labelAddress" << 0 << "IP Address:";
    QTest::newRow("l-display") << "labelDisplay" << 0 << "Card Display:";
    QTest::newRow("l-tea") << "labelTea" << 0 << "Tea Apply:";
    QTest::newRow("l-move") << "labelMove" << 0 << "Move Effects:";
    QTest::newRow("l-download") << "labelDownload" << 0 << "Download:";
}

void DlgTableSetTest::controlsCarryTheirIdsAndTexts()
{
    QFETCH(QString, name);
    QFETCH(int, id);
    QFETCH(QString, text);
    CDlg_TableSet dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Setup"));
    QWidget* w = dlg.findChild<QWidget*>(name);
    QVERIFY(w);
    QVERIFY(w->isEnabled());
    if (id) QCOMPARE(w->property("ctrlId").toInt(), id);
    QString shown;
    // The text is read from whichever of the three types matches; any other widget leaves shown
    // empty, which is what the rows with "" expect.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w)) shown = g->title();
    QCOMPARE(shown, text);
}

void DlgTableSetTest::newConferenceDefaults()
{
    // A dialog that never loads a conference: three combo entries with the first selected, Close,
    // Flicker and Matrix checked in their groups, a blank address and a 50-character name limit.
    CDlg_TableSet dlg;
    ShowActive(dlg);
    auto* combo = Find<QComboBox>(&dlg, "comboDisplay");
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral("Scroll display"));
    QCOMPARE(combo->itemText(1), QStringLiteral("Display name only"));
    QCOMPARE(combo->itemText(2), QStringLiteral("Display occupation only"));
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(Find<QRadioButton>(&dlg, "radioClose")->isChecked());
    QVERIFY(!Find<QRadioButton>(&dlg, "radioOpen")->isChecked());
    QVERIFY(Find<QRadioButton>(&dlg, "radioFlicker")->isChecked());
    QVERIFY(!Find<QRadioButton>(&dlg, "radioLeft")->isChecked());
    QVERIFY(!Find<QRadioButton>(&dlg, "radioRight")->isChecked());
    QVERIFY(Find<QRadioButton>(&dlg, "radioMatrix")->isChecked());
    QVERIFY(!Find<QRadioButton>(&dlg, "radioCharacter")->isChecked());
    QVERIFY(dlg.m_ipAddress->IsBlank());
    QCOMPARE(dlg.m_editName->maxLength(), 50);
}

void DlgTableSetTest::loadsAndReturnsAConference()
{
    desktest::MsgBoxRecorder boxes;
    CDlg_TableSet dlg;
    // A null conference returns 0, and m_nMoveEffect is 1 afterwards.
    QCOMPARE(dlg.LoadFromConference(nullptr), 0);
    QCOMPARE(dlg.m_nMoveEffect, 1);

    auto c = MakeConference(QStringLiteral("Board"), QStringLiteral("192.168.1.25"));
    c->m_nDisplayOption = 2;
    c->m_nTeaOption = 1;
    c->m_nMoveEffect = 2;
    c->m_nDownloadWay = 1;
    std::vector<ConferencePtr> all{c};
    dlg.m_pConferences = &all;
    // The list holds the loaded conference itself, so the name check has that entry in it; a real
    // conference returns 1. The loaded values map to controls: tea 1 checks Open, move 2 checks
    // Right, download 1 checks Character.
    QCOMPARE(dlg.LoadFromConference(c.get()), 1);
    ShowActive(dlg);
    QCOMPARE(dlg.m_editName->text(), QStringLiteral("Board"));
    QCOMPARE(Shown(dlg), QStringLiteral("192.168.1.25"));
    QCOMPARE(Find<QComboBox>(&dlg, "comboDisplay")->currentIndex(), 2);
    QVERIFY(Find<QRadioButton>(&dlg, "radioOpen")->isChecked());
    QVERIFY(Find<QRadioButton>(&dlg, "radioRight")->isChecked());
    QVERIFY(Find<QRadioButton>(&dlg, "radioCharacter")->isChecked());

    // Change every option by hand and read them back.
    QTest::mouseClick(Find<QRadioButton>(&dlg, "radioClose"), Qt::LeftButton);
    QTest::mouseClick(Find<QRadioButton>(&dlg, "radioLeft"), Qt::LeftButton);
    QTest::mouseClick(Find<QRadioButton>(&dlg, "radioMatrix"), Qt::LeftButton);
    Find<QComboBox>(&dlg, "comboDisplay")->setCurrentIndex(1);
    TypeField(dlg, 3, QStringLiteral("26"));
    ClickOk(dlg);
    QVERIFY(boxes.texts().isEmpty());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strName, QStringLiteral("Board"));
    QCOMPARE(dlg.m_strAddress, QStringLiteral("192.168.1.26"));
    QCOMPARE(dlg.m_nDisplayOption, 1);
    // Close, Left and Matrix read back as 0 in their members, the combo index 1 as the display
    // option.
    QCOMPARE(dlg.m_nTeaOption, 0);
    QCOMPARE(dlg.m_nMoveEffect, 0);
    QCOMPARE(dlg.m_nDownloadWay, 0);
}

void DlgTableSetTest::valuesOutsideTheirRangesShowNothingAndComeBackUnchanged()
{
    desktest::MsgBoxRecorder boxes;
    auto c = MakeConference(QStringLiteral("Odd"), QStringLiteral("10.0.0.9"));
    // Every option is out of range: display 3 with three combo entries, tea 5, move 7, download 9.
    c->m_nDisplayOption = 3;
    c->m_nTeaOption = 5;
    c->m_nMoveEffect = 7;
    c->m_nDownloadWay = 9;
    std::vector<ConferencePtr> all{c};
    CDlg_TableSet dlg;
    dlg.m_pConferences = &all;
    dlg.LoadFromConference(c.get());
    ShowActive(dlg);
    // No entry is selected (index -1) and no radio in any group is checked.
    QCOMPARE(Find<QComboBox>(&dlg, "comboDisplay")->currentIndex(), -1);
    for (const char* r : {"radioOpen", "radioClose", "radioLeft", "radioFlicker", "radioRight", "radioMatrix", "radioCharacter"})
        QVERIFY2(!Find<QRadioButton>(&dlg, r)->isChecked(), r);
    ClickOk(dlg);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // On OK the combo's -1 is written to m_nDisplayOption and tea comes back as 1 with neither of
    // its radios checked, while move and download keep the loaded 7 and 9.
    QCOMPARE(dlg.m_nDisplayOption, -1);
    QCOMPARE(dlg.m_nTeaOption, 1);
    QCOMPARE(dlg.m_nMoveEffect, 7);
    QCOMPARE(dlg.m_nDownloadWay, 9);
}

void DlgTableSetTest::radioSetsStayExclusive()
{
    CDlg_TableSet dlg;
    ShowActive(dlg);
    // The three groups as the dialog must keep them exclusive: tea, move effect and download.
    const QList<QList<const char*>> sets{{"radioOpen", "radioClose"},
                                         {"radioLeft", "radioFlicker", "radioRight"},
                                         {"radioMatrix", "radioCharacter"}};
    for (const auto& set : sets) {
        for (const char* pick : set) {
            // Twice: clicking a checked radio keeps it checked.
            QTest::mouseClick(Find<QRadioButton>(&dlg, pick), Qt::LeftButton);
            QTest::mouseClick(Find<QRadioButton>(&dlg, pick), Qt::LeftButton);
            // Within the group only the picked radio may be checked.
            for (const char* other : set)
                QCOMPARE(Find<QRadioButton>(&dlg, other)->isChecked(), qstrcmp(other, pick) == 0);
        }
    }
}

void DlgTableSetTest::nameChecks_data()
{
    // Only whether loaded is empty matters: non-empty loads "Alpha" (all[0]) for modifying, empty
    // starts a new conference.
    QTest::addColumn<QString>("loaded"); // "" for a new conference
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message"); // "" = accepted
    QTest::newRow("empty") << "" << "" << kEmpty;
    QTest::newRow("emptied on modify") << "Alpha" << "" << kEmpty;
    QTest::newRow("another's name") << "Alpha" << "Beta" << kRepeat;
    QTest::newRow("taken name on add") << "" << "Beta" << kRepeat;
    QTest::newRow("own name unchanged") << "Alpha" << "Alpha" << "";
    // "beta" next to "Beta" and "Bet" are accepted, so the repeat check compares the whole name
    // and is case-sensitive; keeping Alpha's own name is no repeat.
    QTest::newRow("case differs") << "" << "beta" << "";
    QTest::newRow("new name") << "Alpha" << "Gamma" << "";
    QTest::newRow("prefix only") << "" << "Bet" << "";
}

void DlgTableSetTest::nameChecks()
{
    QFETCH(QString, loaded);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    desktest::MsgBoxRecorder boxes;
    std::vector<ConferencePtr> all{MakeConference("Alpha", "10.0.0.1"), MakeConference("Beta", "10.0.0.2")};
    CDlg_TableSet dlg;
    dlg.m_pConferences = &all;
    if (!loaded.isEmpty()) dlg.LoadFromConference(all[0].get());
    else dlg.m_strAddress = QStringLiteral("10.0.0.0");
    ShowActive(dlg);
    TypeField(dlg, 3, QStringLiteral("7"));
    SetName(dlg, typed);
    ClickOk(dlg);
    if (message.isEmpty()) {
        QVERIFY(boxes.texts().isEmpty());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_strName, typed);
        return;
    }
    // A refused name gives exactly one box, captioned "Tips" and owned by the dialog, and the
    // dialog stays open.
    QCOMPARE(boxes.texts(), QStringList{message});
    QCOMPARE(boxes.boxes()[0].caption, QStringLiteral("Tips"));
    QCOMPARE(boxes.boxes()[0].owner, static_cast<void*>(&dlg));
    QVERIFY(dlg.isVisible());
    // The refusal puts m_strName back to the loaded name ("" for a new one) while the edit keeps
    // the typed text, so the second OK checks the same text again.
    QCOMPARE(dlg.m_strName, loaded); // restored
    QCOMPARE(dlg.m_editName->text(), typed); // the edit keeps what was typed
    // The same OK again gives the same answer.
    ClickOk(dlg);
    QCOMPARE(boxes.texts(), (QStringList{message, message}));
    QVERIFY(dlg.isVisible());
}

void DlgTableSetTest::ownNameAcceptedAfterARefusedAddress()
{
    // Renamed, refused for the address, renamed back: the conference keeps its own name.
    desktest::MsgBoxRecorder boxes;
    std::vector<ConferencePtr> all{MakeConference("Alpha", "10.0.0.1"), MakeConference("Beta", "10.0.0.2")};
    CDlg_TableSet dlg;
    dlg.m_pConferences = &all;
    dlg.LoadFromConference(all[0].get());
    ShowActive(dlg);
    SetName(dlg, QStringLiteral("Gamma"));
    // ClearAddress is called directly, because emptying the head field by hand is corrected to 1
    // (see emptiedOrZeroHeadFieldIsCorrected).
    dlg.m_ipAddress->ClearAddress(); // a blank control (emptying the first field by hand is corrected)
    ClickOk(dlg);
    QCOMPARE(boxes.texts(), QStringList{kNoIp});
    // A refusal for the address leaves the typed name in m_strName, unlike a refused name, which
    // restores it.
    QCOMPARE(dlg.m_strName, QStringLiteral("Gamma"));
    SetName(dlg, QStringLiteral("Alpha"));
    TypeAddress(dlg, QStringLiteral("10.0.0.3"));
    // "Alpha" must still count as this conference's own name although m_strName held "Gamma" when
    // OK was clicked.
    ClickOk(dlg);
    // The recorder still holds only the earlier box, so the second OK raised none.
    QCOMPARE(boxes.texts(), QStringList{kNoIp});
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strName, QStringLiteral("Alpha"));
    QCOMPARE(dlg.m_strAddress, QStringLiteral("10.0.0.3"));
}

void DlgTableSetTest::longStoredNameStaysWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enter"); // Enter (the default button) instead of a click on OK
    // One emoji outside the Basic Multilingual Plane takes two UTF-16 units, so "Hall " plus 30 of
    // them is 65 units long.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    // Every name is longer than the 50-character limit: 51, 60, 65 and 40003 units.
    QTest::newRow("51 letters, OK") << QString(51, QLatin1Char('N')) << false;
    QTest::newRow("60 double-byte, Enter") << QString(60, QChar(0x4E2D)) << true;
    QTest::newRow("outside the code page, OK") << QStringLiteral("Hall ") + smile.repeated(30) << false;
    QTest::newRow("40003 characters, Enter") << QString(40000, QLatin1Char('W')) + QStringLiteral("end") << true;
}

// A name longer than the field's limit, as the store may hold one: the field
// shows it whole, typing cannot make it longer, and OK without typing hands
// back exactly the name that was there.
void DlgTableSetTest::longStoredNameStaysWhole()
{
    QFETCH(QString, name);
    QFETCH(bool, enter);
    desktest::MsgBoxRecorder boxes;
    std::vector<ConferencePtr> all{MakeConference(name, "10.0.0.1"), MakeConference("Beta", "10.0.0.2")};
    CDlg_TableSet dlg;
    dlg.m_pConferences = &all;
    dlg.LoadFromConference(all[0].get());
    ShowActive(dlg);
    QLineEdit* edit = dlg.m_editName;
    // QTRY_VERIFY polls until the name edit has the focus, as it must for the typed keys below to
    // reach it.
    QTRY_VERIFY(edit->hasFocus());
    QCOMPARE(edit->text(), name);
    // Typing both at the end and at the start must leave the text unchanged.
    edit->end(false);
    QTest::keyClicks(edit, QStringLiteral("XY"));
    edit->home(false);
    QTest::keyClick(edit, Qt::Key_Z);
    QCOMPARE(edit->text(), name);
    if (enter) QTest::keyClick(edit, Qt::Key_Return);
    else ClickOk(dlg);
    // On failure the message lists any box texts joined by '/'.
    QVERIFY2(boxes.texts().isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('/'))));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strName, name);
}

void DlgTableSetTest::addressChecks_data()
{
    // m_strAddress is preset before showing, which decides what the address control displays.
    QTest::addColumn<QString>("preset"); // m_strAddress before the dialog runs
    QTest::addColumn<QString>("typed");  // "" leaves the control as shown,
                                         // "+n" types n into the last field and presses Enter there
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("result");
    QTest::newRow("never filled") << "" << "" << kNoIp << "";
    // An unparsable preset shows as blank and is refused with the no-address message, and
    // m_strAddress keeps ".0".
    QTest::newRow("unparsable preset") << ".0" << "" << kNoIp << ".0";
    QTest::newRow("shown 0.0.0.0") << "0.0.0.0" << "" << kBadIp << "0.0.0.0";
    QTest::newRow("typed") << "" << "192.168.1.7" << "" << "192.168.1.7";
    QTest::newRow("partly typed") << "" << "10.2.." << "" << "10.2.0.0";
    QTest::newRow("proposal kept") << "192.168.1.0" << "" << "" << "192.168.1.0";
    // Enter in the last field with 300 stores 255, so the last field is clamped to 255 even when
    // the dialog ends through Enter.
    QTest::newRow("Enter in the last field over 255") << "10.1.2.3" << "+300" << "" << "10.1.2.255";
    QTest::newRow("Enter in the last field") << "10.1.2.3" << "+7" << "" << "10.1.2.7";
}

void DlgTableSetTest::addressChecks()
{
    QFETCH(QString, preset);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, result);
    desktest::MsgBoxRecorder boxes;
    std::vector<ConferencePtr> all;
    CDlg_TableSet dlg;
    dlg.m_pConferences = &all;
    dlg.m_strAddress = preset;
    ShowActive(dlg);
    SetName(dlg, QStringLiteral("Hall"));
    // A "+" value types the rest into field 3 and presses Enter there, so the dialog ends without
    // that field ever losing the focus.
    if (typed.startsWith(QLatin1Char('+'))) {
        // Enter ends the dialog while the field still has the focus.
        QLineEdit* last = dlg.m_ipAddress->Field(3);
        last->setFocus();
        last->selectAll();
        QTest::keyClicks(last, typed.mid(1));
        QTest::keyClick(last, Qt::Key_Return);
    } else {
        if (!typed.isEmpty()) TypeAddress(dlg, typed);
        ClickOk(dlg);
    }
    // Refused: one box, Rejected, still visible and m_strAddress unchanged from the preset.
    // Accepted: no box, Accepted, hidden and the result column stored.
    QCOMPARE(boxes.texts(), message.isEmpty() ? QStringList{} : QStringList{message});
    QCOMPARE(dlg.result(), message.isEmpty() ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dlg.isVisible(), !message.isEmpty());
    QCOMPARE(dlg.m_strAddress, result);
}

void DlgTableSetTest::addressCorrections_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("message");
    // The head field must lie in 1..223: 0 becomes 1, 224 and 999 become 223 and 127 becomes 1.
    // Each is reported, kInvalid0 carrying the typed number.
    QTest::newRow("head 0") << "10.20.30.40" << 0 << "0" << "1.20.30.40" << kInvalid0.arg(0);
    QTest::newRow("head 224") << "10.20.30.40" << 0 << "224" << "223.20.30.40" << kInvalid0.arg(224);
    QTest::newRow("head 999") << "10.20.30.40" << 0 << "999" << "223.20.30.40" << kInvalid0.arg(999);
    QTest::newRow("head 127") << "10.20.30.40" << 0 << "127" << "1.20.30.40" << k127;
    QTest::newRow("head 223") << "10.20.30.40" << 0 << "223" << "223.20.30.40" << "";
    QTest::newRow("head 1") << "10.20.30.40" << 0 << "1" << "1.20.30.40" << "";
    // A second field of 254 under a head of 169 is reset to 0 with a message; 254 under head 10,
    // or 253 under 169, is left alone.
    QTest::newRow("169.254") << "169.20.30.40" << 1 << "254" << "169.0.30.40" << k169;
    QTest::newRow("10.254") << "10.20.30.40" << 1 << "254" << "10.254.30.40" << "";
    QTest::newRow("169.253") << "169.20.30.40" << 1 << "253" << "169.253.30.40" << "";
    // The third and fourth fields clamp at 255 with no message, and 254 in the fourth field is not
    // caught by the 169.254 rule.
    QTest::newRow("third over 255") << "10.20.30.40" << 2 << "300" << "10.20.255.40" << "";
    QTest::newRow("fourth 254") << "169.254.30.40" << 3 << "254" << "169.254.30.254" << "";
}

void DlgTableSetTest::addressCorrections()
{
    QFETCH(QString, start);
    QFETCH(int, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, message);
    desktest::MsgBoxRecorder boxes;
    CDlg_TableSet dlg;
    // No conference list is set: these corrections happen while typing, before any OK.
    dlg.m_strAddress = start;
    ShowActive(dlg);
    TypeField(dlg, field, typed);
    QCOMPARE(Shown(dlg), shown);
    QCOMPARE(boxes.texts(), message.isEmpty() ? QStringList{} : QStringList{message});
    if (!message.isEmpty()) QCOMPARE(boxes.boxes()[0].caption, QStringLiteral("Tips"));
}

void DlgTableSetTest::correctionKeepsTypedNameAndDisplayChoice()
{
    desktest::MsgBoxRecorder boxes;
    CDlg_TableSet dlg;
    dlg.m_strAddress = QStringLiteral("10.20.30.40");
    ShowActive(dlg);
    SetName(dlg, QStringLiteral("Typed"));
    Find<QComboBox>(&dlg, "comboDisplay")->setCurrentIndex(2);
    // The 127 correction and its box must not reload the dialog's controls: the typed name and
    // display index 2 survive it.
    TypeField(dlg, 0, QStringLiteral("127"));
    QCOMPARE(boxes.texts(), QStringList{k127});
    QCOMPARE(dlg.m_editName->text(), QStringLiteral("Typed"));
    QCOMPARE(Find<QComboBox>(&dlg, "comboDisplay")->currentIndex(), 2);
}

void DlgTableSetTest::emptiedOrZeroHeadFieldIsCorrected_data()
{
    // reported is the number kInvalid0 shows: -1 for an emptied field, 0 for a typed 0.
    QTest::addColumn<QString>("typed"); // what replaces the first field ("" empties it; "*" blanks all four)
    QTest::addColumn<bool>("enter");    // Enter while the field still has the focus, else Tab out of it
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("reported");
    QTest::newRow("emptied, Tab") << "" << false << "1.20.30.40" << -1;
    QTest::newRow("emptied, Enter") << "" << true << "1.20.30.40" << -1;
    QTest::newRow("0, Enter") << "0" << true << "1.20.30.40" << 0;
    // With all four fields blanked by hand, only the head is corrected to 1 and the others show 0.
    QTest::newRow("all four blanked") << "*" << false << "1.0.0.0" << -1;
}

// The corrected address is shown first (the dialog stays open), and OK then
// never stores a first field of 0 or an empty one.
void DlgTableSetTest::emptiedOrZeroHeadFieldIsCorrected()
{
    QFETCH(QString, typed);
    QFETCH(bool, enter);
    QFETCH(QString, shown);
    QFETCH(int, reported);
    desktest::MsgBoxRecorder boxes;
    std::vector<ConferencePtr> all;
    CDlg_TableSet dlg;
    dlg.m_pConferences = &all;
    dlg.m_strAddress = QStringLiteral("10.20.30.40");
    ShowActive(dlg);
    SetName(dlg, QStringLiteral("Hall"));
    if (typed == QLatin1String("*")) {
        ClearAddressByHand(dlg);
    } else {
        QLineEdit* head = dlg.m_ipAddress->Field(0);
        head->setFocus();
        head->selectAll();
        QTest::keyClick(head, Qt::Key_Delete);
        QTest::keyClicks(head, typed);
        // Enter here reaches the address field while it has the focus; the test then expects the
        // dialog still open with one box.
        QTest::keyClick(head, enter ? Qt::Key_Return : Qt::Key_Tab);
    }
    QCOMPARE(Shown(dlg), shown);
    // Exactly one box, raised by the correction itself.
    QCOMPARE(boxes.texts(), QStringList{kInvalid0.arg(reported)});
    QVERIFY(dlg.isVisible());
    ClickOk(dlg);
    // OK adds no second box and stores the corrected address.
    QCOMPARE(boxes.texts().size(), 1);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strAddress, shown);
}

void DlgTableSetTest::cancelAndEscReturnCancel()
{
    desktest::MsgBoxRecorder boxes;
    {
        CDlg_TableSet dlg;
        // DoModal runs its own event loop, and a zero singleShot queues the action so that it runs
        // inside that loop.
        QTimer::singleShot(0, &dlg, [&] { QTest::mouseClick(Find<QPushButton>(&dlg, "cancelButton"), Qt::LeftButton); });
        QCOMPARE(dlg.DoModal(), int(tavo::IDCANCEL));
    }
    {
        CDlg_TableSet dlg;
        QTimer::singleShot(0, &dlg, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
        QCOMPARE(dlg.DoModal(), int(tavo::IDCANCEL));
    }
    {
        CDlg_TableSet dlg;
        // A preset address plus a typed name makes Enter's default button accept the dialog and
        // return IDOK.
        dlg.m_strAddress = QStringLiteral("10.1.1.1");
        QTimer::singleShot(0, &dlg, [&] {
            SetName(dlg, QStringLiteral("Hall"));
            QTest::keyClick(dlg.m_editName, Qt::Key_Return); // the default button
        });
        QCOMPARE(dlg.DoModal(), int(tavo::IDOK));
    }
    // None of the three endings raised a box.
    QVERIFY(boxes.texts().isEmpty());
}

QTEST_MAIN(DlgTableSetTest)
#include "DlgTableSetTest.moc"
