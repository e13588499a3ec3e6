// The conference and person tree: the in-place editor with its rules and
// messages, check boxes, clicks and the text helpers.
#include "DeskFixture.h"

#include "CodePage.h"
#include "MsgBox.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

using namespace desktest;

namespace {
// Messages are compared as exact strings, including the full-width comma before "please", so each
// of these four must match the tree's text character for character.
const QString kForm = QStringLiteral("Form is incorrect，please input again!");
const QString kRepeat = QStringLiteral("The person's ID is repetitive，please input again!");
const QString kName = QStringLiteral("The characters of name is too long，please input again!");
const QString kOccupation = QStringLiteral("The characters of occupation is too long，please input again!");
} // namespace

// Each test builds its own DeskFixture and seeds it again. The only state shared between test
// functions is the code page set once in initTestCase.
class TreeCtrlETest : public QObject {
    Q_OBJECT

private:
    // "Hall" holds persons 5 and 6, "Room" person 9.
    static void seed(DeskFixture& f)
    {
        // Conferences show in the order they are added, so the tests reach Hall as
        // conferenceItem(0) and Room as conferenceItem(1). The SQL checks expect Hall's rows under
        // tableid 1 and Room's under tableid 2.
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(236));
        const int room = f.addConference(QStringLiteral("Room"), TestAddressQ(237));
        // Ann, id 5, is personItem(0, 0) and the person most tests edit. Bob, id 6, supplies the
        // duplicate id in the same conference.
        f.addPerson(hall, {5, QStringLiteral("Ann"), QStringLiteral("Chair"), QStringLiteral("S1")});
        f.addPerson(hall, {6, QStringLiteral("Bob"), QStringLiteral("Clerk"), QStringLiteral("S2")});
        f.addPerson(room, {9, QStringLiteral("Cy"), QStringLiteral("Guest"), QStringLiteral("S3")});
    }

private slots:
    void initTestCase()
    {
        // Byte lengths are measured in this code page. Under it each CJK character of the rows
        // below counts two bytes toward the 16-byte limit: 8 of them make 16 bytes and pass, 9
        // make 18 and are refused.
        tavo::SetCodePageName("CP936");
    }

    void editRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // empty: accepted
        // id, name and occupation are checked only on accepted rows. Refused rows carry 0 and
        // empty strings as placeholders.
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("occupation");
        const QString cjk8 = QStringLiteral("一二三四五六七八");
        QTest::newRow("plain") << "[12][Guest][Clerk]" << "" << 12 << "Guest" << "Clerk";
        // 2147483647 is the largest int and is taken. One more, in the "id too big" row, is
        // refused as malformed rather than wrapping.
        QTest::newRow("largest id") << "[2147483647][Guest][Clerk]" << "" << 2147483647 << "Guest" << "Clerk";
        QTest::newRow("empty name and occupation") << "[5][][]" << "" << 5 << "" << "";
        QTest::newRow("empty name") << "[5][][Clerk]" << "" << 5 << "" << "Clerk";
        // An opening bracket inside a name is kept as text. A closing one, in the "closing bracket
        // in name" row, ends the group early and the text is refused.
        QTest::newRow("bracket in name") << "[5][Gu[est][Clerk]" << "" << 5 << "Gu[est" << "Clerk";
        // 16 ASCII letters are 16 bytes, exactly the limit. The "17 bytes" row adds one letter and
        // gets kName.
        QTest::newRow("16 bytes") << "[5][ABCDEFGHIJKLMNOP][x]" << "" << 5 << "ABCDEFGHIJKLMNOP" << "x";
        QTest::newRow("8 CJK") << QStringLiteral("[5][%1][%1]").arg(cjk8) << "" << 5 << cjk8 << cjk8;
        // Id 9 belongs to Room's person, yet it is accepted for Ann in Hall: repeats are refused
        // only within one conference.
        QTest::newRow("id of another conference") << "[9][Guest][Clerk]" << "" << 9 << "Guest" << "Clerk";
        // The id must be plain positive decimal. A leading zero, zero itself, a sign or an empty
        // id are all refused with the form message.
        QTest::newRow("leading zero") << "[012][Guest][Clerk]" << kForm << 0 << "" << "";
        QTest::newRow("zero") << "[0][Guest][Clerk]" << kForm << 0 << "" << "";
        QTest::newRow("sign") << "[+12][Guest][Clerk]" << kForm << 0 << "" << "";
        QTest::newRow("empty id") << "[][Guest][Clerk]" << kForm << 0 << "" << "";
        QTest::newRow("id too big") << "[2147483648][Guest][Clerk]" << kForm << 0 << "" << "";
        // These digits pass IsAllDigits (see textHelpers), but they are still refused as an id.
        // The id rule is stricter than the digit helper.
        QTest::newRow("other script digits") << QStringLiteral("[١٢][Guest][Clerk]") << kForm << 0 << "" << "";
        QTest::newRow("two groups") << "[5][Guest]" << kForm << 0 << "" << "";
        // Nothing may stand outside the three groups. A space before, after or between them makes
        // the text malformed.
        QTest::newRow("trailing space") << "[5][Guest][Clerk] " << kForm << 0 << "" << "";
        QTest::newRow("leading space") << " [5][Guest][Clerk]" << kForm << 0 << "" << "";
        QTest::newRow("space between") << "[5][Guest] [Clerk]" << kForm << 0 << "" << "";
        QTest::newRow("closing bracket in name") << "[5][Gu]est][Clerk]" << kForm << 0 << "" << "";
        // 6 is Bob's id in the same conference, so Ann cannot take it.
        QTest::newRow("duplicate id") << "[6][Guest][Clerk]" << kRepeat << 0 << "" << "";
        QTest::newRow("17 bytes") << "[5][ABCDEFGHIJKLMNOPQ][x]" << kName << 0 << "" << "";
        QTest::newRow("9 CJK") << QStringLiteral("[5][%1九][x]").arg(cjk8) << kName << 0 << "" << "";
        // Occupation has its own 16-byte limit and its own message, checked after the name.
        QTest::newRow("occupation 17 bytes") << "[5][x][ABCDEFGHIJKLMNOPQ]" << kOccupation << 0 << "" << "";
    }

    void editRules()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(int, id);
        QFETCH(QString, name);
        QFETCH(QString, occupation);
        DeskFixture f;
        seed(f);
        f.open();
        // Ann, the first person of Hall, with label "[5][Ann][Chair]".
        QTreeWidgetItem* item = f.personItem(0, 0);
        CPerson* person = CTreeCtrlE::GetItemPerson(item);
        QVERIFY(person);
        f.editPersonText(item, text);
        if (message.isEmpty()) {
            // On failure, the recorded box texts are printed joined by '/', so an unexpected
            // message is visible.
            QVERIFY2(f.boxes.boxes().empty(), qPrintable(f.boxes.texts().join(QLatin1Char('/'))));
            QCOMPARE(item->text(0), text);
            QCOMPARE(person->m_nPersonId, id);
            QCOMPARE(person->m_strName, name);
            QCOMPARE(person->m_strOccupation, occupation);
            // The row found by the old id now carries the new values.
            QStringList expected{QStringLiteral("%1|%2|%3|S1").arg(id).arg(name, occupation), QStringLiteral("6|Bob|Clerk|S2")};
            QStringList stored = f.rows(QStringLiteral("SELECT personid, personname, personpost, seatdesc FROM T_Person "
                                                       "WHERE tableid = 1"));
            // The query has no ORDER BY, so both lists are sorted before comparing.
            expected.sort();
            stored.sort();
            QCOMPARE(stored, expected);
            // Room's row is untouched, even in the row that gives Ann Room's id 9.
            QCOMPARE(f.rows(QStringLiteral("SELECT personid FROM T_Person WHERE tableid = 2")), QStringList{QStringLiteral("9")});
            // An accepted edit leaves no editor open.
            QVERIFY(!f.labelEditor());
        } else {
            // Exactly one message is shown, and it is this row's.
            QCOMPARE(f.boxes.texts(), QStringList{message});
            QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
            // Only the low four bits, which hold the button set, are compared: the box offers OK
            // alone.
            QCOMPARE(f.boxes.boxes()[0].type & 0xF, unsigned(tavo::MB_OK));
            QVERIFY(f.boxes.boxes()[0].owner == f.tree());
            // A refused edit puts back the label, the in-memory person and the stored rows exactly
            // as they were.
            QCOMPARE(item->text(0), QStringLiteral("[5][Ann][Chair]"));
            QCOMPARE(person->m_nPersonId, 5);
            QCOMPARE(person->m_strName, QStringLiteral("Ann"));
            QCOMPARE(f.rows(QStringLiteral("SELECT personid, personname, personpost FROM T_Person WHERE tableid = 1 "
                                           "ORDER BY personid")),
                     (QStringList{QStringLiteral("5|Ann|Chair"), QStringLiteral("6|Bob|Clerk")}));
            // The editor opens again on the restored text.
            QTRY_VERIFY(f.labelEditor());
            // The editor is taken to be a QLineEdit, and it reopens holding the old label, not the
            // refused text.
            QCOMPARE(static_cast<QLineEdit*>(f.labelEditor())->text(), QStringLiteral("[5][Ann][Chair]"));
            // The edited item stays current, so the new edit is on Ann.
            QCOMPARE(f.tree()->currentItem(), item);
        }
    }

    // An empty text and an Escape both give up the edit without a message and without any write.
    void clearedOrCancelledEditRestoresSilently()
    {
        DeskFixture f;
        seed(f);
        f.open();
        QTreeWidgetItem* item = f.personItem(0, 1);
        // An empty result counts as cancelling, not as malformed, so no kForm box appears.
        f.editPersonText(item, QString());
        QCOMPARE(item->text(0), QStringLiteral("[6][Bob][Clerk]"));
        QVERIFY(f.boxes.boxes().empty());
        // Events are processed so that a closing of the editor posted for later has happened
        // before the check.
        QCoreApplication::processEvents();
        QVERIFY(!f.labelEditor());

        f.tree()->editItem(item, 0);
        QVERIFY(f.labelEditor());
        // This text would be valid, but Escape at 279 must discard it.
        static_cast<QLineEdit*>(f.labelEditor())->setText(QStringLiteral("[7][X][Y]"));
        QTest::keyClick(f.labelEditor(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QCOMPARE(item->text(0), QStringLiteral("[6][Bob][Clerk]"));
        QCOMPARE(f.rows(QStringLiteral("SELECT personid FROM T_Person WHERE tableid = 1 ORDER BY personid")),
                 (QStringList{QStringLiteral("5"), QStringLiteral("6")}));
        // Escape in the editor is consumed by the edit and does not close the dialog.
        QVERIFY(f.dlg()->isVisible());
    }

    void editorLimitsTextTo50Characters()
    {
        DeskFixture f;
        seed(f);
        f.open();
        f.tree()->editItem(f.personItem(0, 0), 0);
        auto* edit = static_cast<QLineEdit*>(f.labelEditor());
        QVERIFY(edit);
        // At most 50 characters of text, counted in QString units, not bytes.
        QCOMPARE(edit->maxLength(), 50);
        // m_strOldText holds the label as it was when the edit began; refused edits restore it.
        QCOMPARE(f.tree()->m_strOldText, QStringLiteral("[5][Ann][Chair]"));
    }

    // A label longer than the editor's limit (characters outside the code page
    // take two characters of text but one byte) stays whole: Enter without
    // typing changes nothing, and typing can never make it longer.
    void longLabelIsNeverCut_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("occupation");
        // A character outside the Basic Multilingual Plane takes two QString units.
        const QString smile = QString::fromUcs4(U"\U0001F600");
        const QString extB = QString::fromUcs4(U"\U00020000"); // not in the code page
        // 16 of these make a 32-unit name. "[2147483647]" (12) plus "[" + 32 + "]" (34) plus
        // "[Chair]" (7) gives 53 units, over the editor's 50.
        QTest::newRow("name outside the code page") << 2147483647 << smile.repeated(16) << QStringLiteral("Chair");
        // 3 + 34 + 34 gives a 71-unit label.
        QTest::newRow("both outside") << 5 << smile.repeated(16) << extB.repeated(16);
        // The name is 2 + 24 = 26 units and 4 + 12 = 16 bytes. The occupation is 2 + 28 = 30 units
        // and 16 bytes. The label is 4 + 28 + 32 = 64 units.
        QTest::newRow("mixed with double-byte") << 77 << QStringLiteral("一二") + extB.repeated(12)
                                                << QStringLiteral("AB") + smile.repeated(14);
    }

    void longLabelIsNeverCut()
    {
        QFETCH(int, id);
        QFETCH(QString, name);
        QFETCH(QString, occupation);
        DeskFixture f;
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(236));
        f.addPerson(hall, {id, name, occupation, QStringLiteral("S1")});
        f.addPerson(hall, {6, QStringLiteral("Bob"), QStringLiteral("Clerk"), QStringLiteral("S2")});
        f.open();
        QTreeWidgetItem* item = f.personItem(0, 0);
        const QString label = item->text(0);
        // Guards the premise: each row's label really is longer than 50 units.
        QVERIFY2(label.size() > 50, qPrintable(QString::number(label.size())));
        // Each field is still within the 16-byte rule, so the stored person would pass the edit
        // checks.
        QVERIFY(tavo::AnsiLength(name) <= 16 && tavo::AnsiLength(occupation) <= 16);
        const QStringList stored = f.rows(QStringLiteral("SELECT personid, personname, personpost, seatdesc FROM T_Person ORDER BY seatdesc"));

        // Enter without typing: accepted, nothing changes.
        f.editPersonText(item, label);
        // Ending with the very text the label had brings no message.
        QVERIFY2(f.boxes.texts().isEmpty(), qPrintable(f.boxes.texts().join(QLatin1Char('/'))));
        QVERIFY(!f.labelEditor());
        QCOMPARE(item->text(0), label);
        CPerson* person = CTreeCtrlE::GetItemPerson(item);
        QCOMPARE(person->m_nPersonId, id);
        QCOMPARE(person->m_strName, name);
        QCOMPARE(person->m_strOccupation, occupation);
        // Stored rows are compared in full, seat included, before and after.
        QCOMPARE(f.rows(QStringLiteral("SELECT personid, personname, personpost, seatdesc FROM T_Person ORDER BY seatdesc")), stored);

        // The editor starts with the whole text; typing into it cannot make it longer.
        f.tree()->setCurrentItem(item);
        // Opens the editor for this person directly, as the item's own edit path would.
        f.tree()->EditPersonLabel(person);
        auto* edit = static_cast<QLineEdit*>(f.labelEditor());
        QVERIFY(edit);
        QCOMPARE(edit->text(), label);
        // false moves the cursor to the end without selecting, so the typed characters are
        // inserted rather than replacing text.
        edit->end(false);
        // Neither at the end nor in the middle (351–352) may typing add to a text already at its
        // length limit.
        QTest::keyClicks(edit, QStringLiteral("WW"));
        QCOMPARE(edit->text(), label);
        edit->setCursorPosition(1);
        QTest::keyClick(edit, Qt::Key_7);
        QCOMPARE(edit->text(), label);
        // Shortened, it takes typing again only up to the length it came with.
        edit->end(false);
        // Three Backspaces shorten the text from its end.
        for (int i = 0; i < 3; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
        const QString shortened = edit->text();
        QVERIFY(shortened.size() < label.size());
        QVERIFY(label.startsWith(shortened));
        // Eight ']' are typed, but only as many as the three Backspaces freed are taken. The
        // editor's bound stays the length the label came with, not 50.
        QTest::keyClicks(edit, QString(8, QLatin1Char(']')));
        QCOMPARE(edit->text(), shortened + QString(label.size() - shortened.size(), QLatin1Char(']')));
        // Escape gives up the edit, and the label stays whole.
        QTest::keyClick(edit, Qt::Key_Escape);
        QTRY_VERIFY(!f.labelEditor());
        QCOMPARE(item->text(0), label);
    }

    // Two persons of one conference share an id (as data.db made elsewhere
    // has it): a rename changes the chosen person's row alone. An edit that
    // ends on the unchanged label, by Enter or by the focus moving away,
    // checks nothing and writes nothing, however long the stored text is: a
    // trigger that refuses every update shows no write was tried.
    void renameTakesOnlyItsOwnRow_data()
    {
        // Each data row ends the unchanged edit a different way: by Return or by moving the focus
        // to the tree.
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Enter") << true;
        QTest::newRow("focus out") << false;
    }

    void renameTakesOnlyItsOwnRow()
    {
        QFETCH(bool, byEnter);
        // 20 ASCII bytes, over the 16-byte name limit. An edit that checked the stored text would
        // refuse it.
        const QString longName = QStringLiteral("Bartholomew Longname");
        QVERIFY(tavo::AnsiLength(longName) > 16);
        DeskFixture f;
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(236));
        // Persons at rows 0 and 2 share id 1 in one conference. Seats S1–S3 tell the rows apart.
        f.addPerson(hall, {1, QStringLiteral("Twin One"), QStringLiteral("Twin"), QStringLiteral("S1")});
        f.addPerson(hall, {2, longName, QStringLiteral("Clerk"), QStringLiteral("S2")});
        f.addPerson(hall, {1, QStringLiteral("Twin"), QStringLiteral("Twin"), QStringLiteral("S3")});
        CTavoDlg* dlg = f.open();
        // The dialog must be the active window for focus moves, used to end edits, to behave as
        // for an operator.
        QApplication::setActiveWindow(dlg);
        QVERIFY(QTest::qWaitForWindowActive(dlg));
        // The pattern "." matches any text, so any warning from here on fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        CTreeCtrlE* tree = f.tree();
        f.conferenceItem(0)->setExpanded(true);
        // rowid order is insertion order, matching the order of the person items.
        const QString query = QStringLiteral("SELECT personid, personname, personpost, seatdesc FROM T_Person ORDER BY rowid");
        const auto shown = [&] {
            QStringList texts;
            for (int i = 0; i < f.conferenceItem(0)->childCount(); ++i) texts << f.personItem(0, i)->text(0);
            return texts;
        };
        // Opens the editor on a row and ends it without typing, either by Return or by focus
        // moving to the tree.
        const auto endUnchanged = [&](int row) {
            QTreeWidgetItem* item = f.personItem(0, row);
            tree->setCurrentItem(item);
            tree->editItem(item, 0);
            auto* edit = static_cast<QLineEdit*>(f.labelEditor());
            QVERIFY(edit);
            // The editor may take focus only after pending events run, so this waits for it.
            QTRY_VERIFY(edit->hasFocus());
            QCOMPARE(edit->text(), item->text(0));
            if (byEnter) QTest::keyClick(edit, Qt::Key_Return);
            else tree->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY(!f.labelEditor());
        };

        // Any UPDATE of T_Person now aborts with "no person update". A write attempted by an
        // unchanged edit would surface as that message.
        f.sql(QStringLiteral("CREATE TRIGGER no_update BEFORE UPDATE ON T_Person "
                             "BEGIN SELECT RAISE(ABORT, 'no person update'); END;"));
        const QStringList stored = f.rows(query);
        // All three rows, including the one with the over-long stored name, end unchanged with no
        // box and no change to the data.
        for (int row : {0, 1, 2}) {
            endUnchanged(row);
            QVERIFY2(f.boxes.texts().isEmpty(), qPrintable(f.boxes.texts().join(QLatin1Char('/'))));
            QCOMPARE(f.rows(query), stored);
        }
        QCOMPARE(shown(), (QStringList{QStringLiteral("[1][Twin One][Twin]"), QStringLiteral("[2][%1][Clerk]").arg(longName),
                                       QStringLiteral("[1][Twin][Twin]")}));
        // The in-memory name stays the long stored one and is not cut to the limit.
        QCOMPARE(CTreeCtrlE::GetItemPerson(f.personItem(0, 1))->m_strName, longName);
        f.sql(QStringLiteral("DROP TRIGGER no_update"));

        // The second person 1, then the first, which also takes a new id.
        f.editPersonText(f.personItem(0, 2), QStringLiteral("[1][Twin Two][Twin]"));
        QTRY_VERIFY(!f.labelEditor());
        // Only seat S3's row changes. The update targets the chosen person's row, not every row
        // with id 1.
        QCOMPARE(f.rows(query), (QStringList{QStringLiteral("1|Twin One|Twin|S1"), QStringLiteral("2|%1|Clerk|S2").arg(longName),
                                             QStringLiteral("1|Twin Two|Twin|S3")}));
        // Row 0 leaves the shared id 1 for 5, and its row alone takes the new values.
        f.editPersonText(f.personItem(0, 0), QStringLiteral("[5][Twin One][Chair]"));
        QTRY_VERIFY(!f.labelEditor());
        const QStringList after{QStringLiteral("5|Twin One|Chair|S1"), QStringLiteral("2|%1|Clerk|S2").arg(longName),
                                QStringLiteral("1|Twin Two|Twin|S3")};
        QCOMPARE(f.rows(query), after);
        // A changed long name is still checked.
        f.editPersonText(f.personItem(0, 1), QStringLiteral("[2][%1][Guest]").arg(longName));
        // Once the occupation changes, the whole text is checked again and the 20-byte name is
        // refused.
        QTRY_COMPARE(f.boxes.texts(), QStringList{kName});
        QTRY_VERIFY(f.labelEditor());
        // Gives up the reopened edit, so nothing further is written.
        tree->CancelLabelEdit();
        QTRY_VERIFY(!f.labelEditor());
        QCOMPARE(f.rows(query), after);

        // The next start shows what the window showed.
        const QStringList before = shown();
        QCOMPARE(before, (QStringList{QStringLiteral("[5][Twin One][Chair]"), QStringLiteral("[2][%1][Clerk]").arg(longName),
                                      QStringLiteral("[1][Twin Two][Twin]")}));
        // Destroying the dialog and opening again rebuilds the tree from data.db, so the labels
        // come from what was stored.
        f.destroyDialog();
        f.open();
        QCOMPARE(shown(), before);
    }

    // A refused rename ends its edit the way the view expects, whether Enter
    // or a move of the focus ends it: no warning, the old text shows while the
    // message is up and the edit begins again on it. A rename that data.db
    // does not take ends the same way, without a new edit.
    void refusedRenameEndsCleanly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("storeRefuses");
        QTest::addColumn<int>("how"); // 0 Enter, 1 focus to the tree, 2 click on another person
        const QString cjk9 = QStringLiteral("一二三四五六七八九");
        for (int how : {0, 1, 2}) {
            // Each refusal is crossed with all three ways of ending the edit, giving twelve rows.
            const char* way = how == 0 ? "Enter" : how == 1 ? "focus out" : "click away";
            // The trailing space makes the text malformed.
            QTest::addRow("malformed, %s", way) << "[5][Ann][Chair] " << kForm << false << how;
            // Bob's id.
            QTest::addRow("repeated id, %s", way) << "[6][Ann][Chair]" << kRepeat << false << how;
            // Nine CJK characters are 18 bytes under CP936.
            QTest::addRow("long name, %s", way) << QStringLiteral("[5][%1][Chair]").arg(cjk9) << kName << false << how;
            // A valid text whose UPDATE the trigger aborts. The box shows the database's own error
            // text.
            QTest::addRow("not stored, %s", way) << "[5][Ann][Guest]" << "no person update" << true << how;
        }
    }

    void refusedRenameEndsCleanly()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, storeRefuses);
        QFETCH(int, how);
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        QApplication::setActiveWindow(dlg);
        QVERIFY(QTest::qWaitForWindowActive(dlg));
        // The trigger is created before failOnWarning, so only warnings raised by the edit itself
        // count.
        if (storeRefuses)
            f.sql(QStringLiteral("CREATE TRIGGER no_update BEFORE UPDATE ON T_Person "
                                 "BEGIN SELECT RAISE(ABORT, 'no person update'); END;"));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        CTreeCtrlE* tree = f.tree();
        f.conferenceItem(0)->setExpanded(true);
        QTreeWidgetItem* ann = f.personItem(0, 0);
        QStringList shownAtBox;
        // Records what is on screen while the box is up: Ann's label and the text of every visible
        // line edit.
        f.boxes.onBox = [&](const MsgBoxRecorder::Box&) {
            shownAtBox << ann->text(0);
            for (const QLineEdit* e : tree->findChildren<QLineEdit*>())
                if (e->isVisible()) shownAtBox << e->text();
        };
        tree->setCurrentItem(ann);
        tree->editItem(ann, 0);
        auto* edit = static_cast<QLineEdit*>(f.labelEditor());
        QVERIFY(edit);
        QTRY_VERIFY(edit->hasFocus());
        edit->selectAll();
        // insert puts the whole text in at once, the way an input method commits, instead of key
        // by key.
        edit->insert(text); // as an input method puts it in
        if (how == 0) QTest::keyClick(edit, Qt::Key_Return);
        else if (how == 1) tree->setFocus(Qt::OtherFocusReason);
        else f.clickItem(f.personItem(0, 1));

        QTRY_COMPARE(f.boxes.texts(), QStringList{message});
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
        QVERIFY(f.boxes.boxes()[0].owner == tree);
        // Only the old label shows while the message is up. No editor is visible and the refused
        // text is gone.
        QCOMPARE(shownAtBox, QStringList{QStringLiteral("[5][Ann][Chair]")});
        QCOMPARE(ann->text(0), QStringLiteral("[5][Ann][Chair]"));
        // The in-memory person also keeps the old occupation.
        QCOMPARE(CTreeCtrlE::GetItemPerson(ann)->m_strOccupation, QStringLiteral("Chair"));
        QCOMPARE(f.rows(QStringLiteral("SELECT personid, personname, personpost FROM T_Person WHERE tableid = 1 "
                                       "ORDER BY personid")),
                 (QStringList{QStringLiteral("5|Ann|Chair"), QStringLiteral("6|Bob|Clerk")}));
        if (storeRefuses) {
            // Waits past the double-click interval plus a margin, so any new edit would already
            // have started.
            QTest::qWait(QApplication::doubleClickInterval() + 100); // a new edit would have begun by now
            // Either no editor is open, or the open one is not on Ann's row.
            QVERIFY(!f.labelEditor() || tree->indexAt(f.labelEditor()->geometry().center()) != tree->indexFromItem(ann));
            // In the click-away case, the click on Bob may have opened his editor; it is closed
            // here.
            tree->CancelLabelEdit(); // a click on Bob may have begun his
            f.sql(QStringLiteral("DROP TRIGGER no_update"));
            // With the trigger gone, the same kind of edit now commits.
            f.editPersonText(ann, QStringLiteral("[5][Ann][Host]"));
        } else {
            // The edit begins again on the old text, of the item selected again,
            // and a good text is then taken.
            QTRY_VERIFY(f.labelEditor() && f.labelEditor()->isVisible());
            // The reopened editor may be a new widget, so the pointer is fetched again.
            edit = static_cast<QLineEdit*>(f.labelEditor());
            QCOMPARE(edit->text(), QStringLiteral("[5][Ann][Chair]"));
            // The editor sits over Ann's row, so the edit began again on the right item.
            QCOMPARE(tree->indexAt(edit->geometry().center()), tree->indexFromItem(ann));
            QCOMPARE(tree->currentItem(), ann);
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("[5][Ann][Host]"));
            QTest::keyClick(edit, Qt::Key_Return);
        }
        // The good text commits and closes the editor.
        QTRY_VERIFY(!f.labelEditor());
        QCOMPARE(ann->text(0), QStringLiteral("[5][Ann][Host]"));
        // Still only the first message: the successful edit raised none.
        QCOMPARE(f.boxes.texts(), QStringList{message});
        QCOMPARE(f.rows(QStringLiteral("SELECT personpost FROM T_Person WHERE personid = 5")), QStringList{QStringLiteral("Host")});
    }

    void longLabelScrollsInsteadOfCutting()
    {
        DeskFixture f;
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(238));
        // The widest label the rules accept: the largest id, 16 ASCII bytes of name and 8 CJK
        // characters (16 bytes) of occupation.
        f.addPerson(hall, {2147483647, QStringLiteral("ABCDEFGHIJKLMNOP"), QStringLiteral("一二三四五六七八"),
                           QStringLiteral("S1")});
        f.open();
        CTreeCtrlE* tree = f.tree();
        f.conferenceItem(0)->setExpanded(true);
        QTreeWidgetItem* person = f.personItem(0, 0);
        const QString text = person->text(0);
        const int textWidth = tree->fontMetrics().horizontalAdvance(text);
        // Guards the premise: the text is wider than the visible area, so it would be cut without
        // scrolling.
        QVERIFY(textWidth > tree->viewport()->width()); // wider than the control

        // The text's room in the item as the style lays it out beside the check box and image.
        QTRY_VERIFY(tree->horizontalScrollBar()->isVisible());
        // A positive maximum means there is room to scroll the rest of the text into view.
        QVERIFY(tree->horizontalScrollBar()->maximum() > 0);
        // Builds the option the style uses to lay out an item with a check box, an image and text,
        // so the text's rect can be asked for.
        QStyleOptionViewItem opt;
        opt.initFrom(tree->viewport());
        opt.rect = tree->visualItemRect(person);
        opt.font = tree->font();
        opt.text = text;
        opt.icon = person->icon(0);
        // Falls back to 16×16 when the view sets no icon size.
        opt.decorationSize = tree->iconSize().isValid() ? tree->iconSize() : QSize(16, 16);
        opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration |
                       QStyleOptionViewItem::HasCheckIndicator;
        const QRect room = tree->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, tree);
        // The text's own rect is at least as wide as the text, so nothing of it is cut.
        QVERIFY2(room.width() >= textWidth,
                 qPrintable(QStringLiteral("room %1, text %2").arg(room.width()).arg(textWidth)));
        // No eliding, so no "…" replaces any part of the text.
        QCOMPARE(tree->textElideMode(), Qt::ElideNone);

        // The editor is as wide as the text and shows it from its first character,
        // and widens as the operator types.
        tree->editItem(person, 0);
        auto* edit = static_cast<QLineEdit*>(f.labelEditor());
        QVERIFY(edit);
        QCOMPARE(edit->text(), text);
        // The editor is strictly wider than its text, so the whole text fits in it.
        QVERIFY(edit->width() > edit->fontMetrics().horizontalAdvance(text));
        // The caret sits at the end of the text with its center at or past the text's full width,
        // so the text's start has not scrolled out of the editor.
        QVERIFY(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() >= edit->fontMetrics().horizontalAdvance(text)); // nothing scrolled away
        const int before = edit->width();
        edit->end(false);
        QTest::keyClicks(edit, QStringLiteral("WWWW"));
        // After four W's, the editor has grown by at least their width instead of scrolling inside
        // itself.
        QVERIFY(edit->width() >= before + edit->fontMetrics().horizontalAdvance(QStringLiteral("WWWW")));
        QVERIFY(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() >= edit->fontMetrics().horizontalAdvance(edit->text()));
        // Cancels so that the fixture's teardown finds no open edit.
        tree->CancelLabelEdit();
    }

    // Typing past the tree's visible edge scrolls the tree with the caret;
    // Home and End bring the tree back to the caret.
    void labelEditorKeepsTheCaretInView()
    {
        DeskFixture f;
        seed(f);
        f.open();
        CTreeCtrlE* tree = f.tree();
        f.conferenceItem(0)->setExpanded(true);
        QTreeWidgetItem* ann = f.personItem(0, 0);
        tree->editItem(ann, 0);
        auto* edit = static_cast<QLineEdit*>(f.labelEditor());
        QVERIFY(edit);
        // The caret's x is mapped into the viewport's coordinates by adding the editor's x. It
        // must lie between 0 and the viewport's width.
        auto caretInView = [&] {
            const int x = edit->x() + edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            return x >= 0 && x <= tree->viewport()->width();
        };
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_Backspace); // before the last "]"
        int typed = 0;
        while (typed < 11) { // the occupation's 16 bytes
            QTest::keyClicks(edit, QStringLiteral("W")); // wide
            ++typed;
            QVERIFY2(caretInView(), qPrintable(QStringLiteral("after %1 characters").arg(typed)));
        }
        // Typing forced the tree itself to scroll sideways to keep the caret visible.
        QVERIFY(tree->horizontalScrollBar()->value() > 0); // the tree did scroll
        // Home and End jump the caret across the text, and the tree must follow both ways.
        QTest::keyClick(edit, Qt::Key_Home);
        QVERIFY(caretInView());
        QTest::keyClick(edit, Qt::Key_End);
        QVERIFY(caretInView());
        QTest::keyClick(edit, Qt::Key_BracketRight);
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_VERIFY(!f.labelEditor());
        // "Chair" is 5 bytes; with 11 W's the occupation is exactly 16 bytes, so it is accepted
        // without a message.
        QCOMPARE(ann->text(0), QStringLiteral("[5][Ann][Chair") + QString(typed, QLatin1Char('W')) + QLatin1Char(']'));
        QVERIFY(f.boxes.texts().isEmpty());
    }

    // The column is as wide as the widest item in view, as the view itself
    // would measure it; only a text that changes is measured again.
    void columnTakesTheWidestShownItem()
    {
        DeskFixture f;
        seed(f);
        f.open();
        CTreeCtrlE* tree = f.tree();
        auto width = [&] { return tree->header()->sectionSize(0); };
        // fits compares the column's width with what the view itself measures for column 0.
        auto fits = [&] { return width() == static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0); }; // the view's own measure
        QVERIFY(fits()); // conferences only: their persons are not in view
        // MeasureCount counts the tree's measurings of item text. After opening it is 2, one for
        // each conference item.
        const long long filled = tree->MeasureCount();
        QCOMPARE(filled, 2LL); // the two conference items

        QTreeWidgetItem* hall = f.conferenceItem(0);
        QTreeWidgetItem* ann = f.personItem(0, 0);
        hall->setExpanded(true);
        QVERIFY(fits());
        // The column's width once Hall's persons are in view; later steps must return to it.
        const int expanded = width();

        // A long text widens the column, a shorter one gives the room back.
        const QString annText = ann->text(0);
        // 60 W's make Ann's label wider than anything else in view.
        ann->setText(0, QStringLiteral("[5][Ann][%1]").arg(QString(60, QLatin1Char('W'))));
        QVERIFY(width() > expanded);
        QVERIFY(fits());
        // Putting the text back gives the room back; the column does not stay at its widest.
        ann->setText(0, annText);
        QCOMPARE(width(), expanded);

        // Images and check boxes measure nothing and leave the width alone.
        const long long before = tree->MeasureCount();
        // Each image is set on both persons of Hall, and on the conference below.
        for (int image : {CTreeCtrlE::IMG_PERSON_GREY, CTreeCtrlE::IMG_CLOSED, CTreeCtrlE::IMG_PERSON})
            for (int i = 0; i < 2; ++i) tree->SetItemImage(f.personItem(0, i), image);
        tree->SetItemImage(hall, CTreeCtrlE::IMG_ONLINE);
        f.clickCheckBox(hall);
        QVERIFY(tree->GetCheck(ann));
        tree->SetCheck(ann, false);
        // None of these image or check changes triggered a new measuring.
        QCOMPARE(tree->MeasureCount(), before);
        QCOMPARE(width(), expanded);

        // A long person under a collapsed conference counts once it shows.
        QTreeWidgetItem* room = f.conferenceItem(1);
        // Cy is under a collapsed conference, so his 80 W's leave the width alone until Room is
        // expanded.
        f.personItem(1, 0)->setText(0, QStringLiteral("[9][Cy][%1]").arg(QString(80, QLatin1Char('W'))));
        QCOMPARE(width(), expanded);
        room->setExpanded(true);
        QVERIFY(width() > expanded);
        QVERIFY(fits());
        // Collapsing hides Cy again, and the column shrinks back.
        room->setExpanded(false);
        QCOMPARE(width(), expanded);
        room->setExpanded(true);
        QTreeWidgetItem* cy = f.personItem(1, 0);
        // The person's m_hItem is cleared before its item is deleted, so the person no longer
        // refers to the deleted item.
        CTreeCtrlE::GetItemPerson(cy)->m_hItem = nullptr;
        // Deleting the widest item gives its room back.
        delete cy; // the widest goes
        QCOMPARE(width(), expanded);
        QVERIFY(fits());
        // An empty fill leaves no items and a column of width 0.
        tree->FillTree({});
        QCOMPARE(width(), 0);
    }

    // Once an edit ends, committed or refused, the column fits its texts again
    // and the tree is back where it was scrolled before the edit; a refused
    // text is gone before its message shows.
    void editEndFitsTheColumnAndScrollsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::addColumn<bool>("scrolled");   // the tree scrolled sideways before the edit
        // 16 W's in both name and occupation: the widest text that is accepted.
        const QString wide = QStringLiteral("[5][WWWWWWWWWWWWWWWW][WWWWWWWWWWWWWWWW]");
        // 17 W's in the name: one byte over, refused with kName.
        const QString tooWide = QStringLiteral("[5][WWWWWWWWWWWWWWWWW][WWWWWWWWWWWWWWWW]");
        QTest::newRow("committed") << wide << "" << false;
        QTest::newRow("committed, scrolled") << wide << "" << true;
        QTest::newRow("short, scrolled") << "[5][A][B]" << "" << true;
        QTest::newRow("refused") << tooWide << kName << false;
        QTest::newRow("refused, scrolled") << tooWide << kName << true;
        // A trailing space makes the text malformed.
        QTest::newRow("malformed") << wide + QLatin1Char(' ') << kForm << false;
    }

    void editEndFitsTheColumnAndScrollsBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, scrolled);
        DeskFixture f;
        seed(f);
        f.open();
        CTreeCtrlE* tree = f.tree();
        QScrollBar* bar = tree->horizontalScrollBar();
        // The column fits when its width equals the view's own measure of column 0.
        auto fits = [&] { return tree->header()->sectionSize(0) == static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0); };
        f.conferenceItem(0)->setExpanded(true);
        QTreeWidgetItem* ann = f.personItem(0, 0);
        tree->setCurrentItem(ann);
        if (scrolled) {
            // Bob's 60-W label makes the tree scrollable, so the edit can start from a scroll
            // position in the middle.
            f.personItem(0, 1)->setText(0, QStringLiteral("[6][Bob][%1]").arg(QString(60, QLatin1Char('W'))));
            QTRY_VERIFY(bar->maximum() > 0);
            bar->setValue(bar->maximum() / 2);
        }
        // The scroll position that every way of ending the edit must return to.
        const int before = bar->value();
        const QString old = ann->text(0);

        // What the operator sees while a message is up.
        QStringList shownAtBox;
        // Whether the column fit and where the tree was scrolled at the moment the box appeared.
        bool fitAtBox = false;
        int scrollAtBox = -1;
        f.boxes.onBox = [&](const MsgBoxRecorder::Box&) {
            shownAtBox << ann->text(0);
            for (const QLineEdit* e : tree->findChildren<QLineEdit*>())
                if (e->isVisible()) shownAtBox << e->text();
            fitAtBox = fits();
            scrollAtBox = bar->value();
        };
        tree->editItem(ann, 0);
        auto* edit = static_cast<QLineEdit*>(f.labelEditor());
        QVERIFY(edit);
        edit->setText(text);
        // Only when starting from the left edge: the wide text moves the caret, and the tree
        // scrolls with it.
        if (!scrolled) QVERIFY(bar->value() > before); // the caret took the tree along
        QTest::keyClick(edit, Qt::Key_Return);

        if (message.isEmpty()) {
            QTRY_VERIFY(!f.labelEditor());
            QCOMPARE(ann->text(0), text);
        } else {
            QCOMPARE(f.boxes.texts(), QStringList{message});
            // At the box only the old label shows; the refused text and its editor are gone.
            QCOMPARE(shownAtBox.join(QLatin1Char('/')), old);
            QVERIFY(fitAtBox);
            // The tree is already scrolled back while the message is up.
            QCOMPARE(scrollAtBox, before);
            // The edit begins again; given up, it leaves the tree as it was.
            QTRY_VERIFY(f.labelEditor());
            QCOMPARE(static_cast<QLineEdit*>(f.labelEditor())->text(), old);
            // Escape gives up the reopened edit, leaving the old label.
            QTest::keyClick(f.labelEditor(), Qt::Key_Escape);
            QTRY_VERIFY(!f.labelEditor());
            QCOMPARE(ann->text(0), old);
        }
        // Waits, since the column may be fitted a little later. On failure it prints both widths.
        QTRY_VERIFY2(fits(), qPrintable(QStringLiteral("column %1, texts %2").arg(tree->header()->sectionSize(0))
                                            .arg(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0))));
        QCOMPARE(bar->value(), before);
        // A scroll range exists exactly when the column is wider than the viewport.
        QCOMPARE(bar->maximum() > 0, tree->header()->sectionSize(0) > tree->viewport()->width());
    }

    // A name far wider than any view can draw: the column stops at what the
    // header can hold, the tree scrolls that far, and a click on any
    // conference still makes it the current one.
    void nameOfAnyLengthLeavesTheTreeUsable()
    {
        DeskFixture f;
        f.addConference(QStringLiteral("Hall"), TestAddressQ(236));
        // One character repeated 200000 times: far wider than any header section may be.
        f.addConference(QString(200000, QChar(0x4E2D)), TestAddressQ(237));
        f.addConference(QStringLiteral("Room"), TestAddressQ(238));
        // Forty of the same character, matching the long name's start, so the two rows can be
        // compared as drawn.
        f.addConference(QString(40, QChar(0x4E2D)), TestAddressQ(239)); // the long name's start
        CTavoDlg* dlg = f.open();
        CTreeCtrlE* tree = f.tree();
        QCOMPARE(tree->topLevelItemCount(), 4);
        const int width = tree->header()->sectionSize(0);
        QVERIFY2(width > tree->viewport()->width(), qPrintable(QString::number(width)));
        // The column is held at the header's largest section size instead of the long name's full
        // width.
        QVERIFY(width <= tree->header()->maximumSectionSize());
        // The tree scrolls exactly from the start to the column's end.
        QTRY_COMPARE(tree->horizontalScrollBar()->maximum(), width - tree->viewport()->width());
        // Clicks move on to the long conference and back again. Each must become current both in
        // the tree and as the dialog's m_pCurrent.
        for (int i : {2, 1, 0, 1}) {
            f.clickItem(f.conferenceItem(i));
            QCOMPARE(tree->currentItem(), f.conferenceItem(i));
            QVERIFY(dlg->m_pCurrent.get() == CTreeCtrlE::GetItemConference(f.conferenceItem(i)));
        }
        // Scrolled to the far end, the rows still take clicks.
        tree->horizontalScrollBar()->setValue(tree->horizontalScrollBar()->maximum());
        const QRect hall = tree->visualItemRect(f.conferenceItem(0));
        // Clicks the middle of the viewport on Hall's row while scrolled to the far end.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(tree->viewport()->width() / 2, hall.center().y()));
        QCOMPARE(tree->currentItem(), f.conferenceItem(0));
        QVERIFY(f.boxes.texts().isEmpty());

        // What shows of the long name is drawn as the same text of a short name would be.
        auto rowImage = [&](int i) {
            // Grabs a row from 60 pixels right of its left edge, past the check box and image, to
            // the viewport's right edge.
            const QRect r = tree->visualItemRect(f.conferenceItem(i));
            const int left = std::max(r.left() + 60, 0); // past the check box and image
            return tree->viewport()->grab(QRect(left, r.top(), tree->viewport()->width() - left, r.height())).toImage();
        };
        // Counts pixels darker than mid-gray, taken as drawn text.
        auto inked = [](const QImage& image) {
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
            return dark;
        };
        tree->horizontalScrollBar()->setValue(0);
        // The short row has ink, so the comparison below cannot pass on two blank images.
        QVERIFY(inked(rowImage(3)) > 0);
        // At scroll 0 both rows show the same leading characters and must draw identically.
        QCOMPARE(rowImage(1), rowImage(3));
        // And at the far end too.
        tree->horizontalScrollBar()->setValue(tree->horizontalScrollBar()->maximum());
        // At the far end the long name is still drawn, not left blank.
        QVERIFY(inked(rowImage(1)) > 0);
    }

    void selectedItemsKeepTheirImage()
    {
        DeskFixture f;
        seed(f);
        f.open();
        const QList<QTreeWidgetItem*> items{f.conferenceItem(0), f.conferenceItem(1), f.personItem(0, 0)};
        for (QTreeWidgetItem* item : items) {
            // A conference and a person are each selected in turn.
            f.tree()->SelectItem(item);
            const QIcon icon = item->icon(0);
            QVERIFY(!icon.isNull());
            // The Selected form of the image equals the Normal one, so selection does not tint the
            // image.
            QCOMPARE(icon.pixmap(QSize(16, 16), QIcon::Selected).toImage(),
                     icon.pixmap(QSize(16, 16), QIcon::Normal).toImage());
        }
    }

    void conferenceCheckBoxSetsItsPersons()
    {
        DeskFixture f;
        seed(f);
        f.addConference(QStringLiteral("Empty"), TestAddressQ(238));
        CTavoDlg* dlg = f.open();
        CTreeCtrlE* tree = f.tree();
        CConference* hall = dlg->m_conferences[0].get();
        // Both functions return ints used as flags. Before any check, Hall has no person checked
        // and not all checked.
        QCOMPARE(tree->NoPersonChecked(hall), 1);
        QCOMPARE(tree->AllPersonsChecked(hall), 0);

        // Checking a person sets neither the conference's box nor the all-checked state.
        tree->SetCheck(f.personItem(0, 1), true); // one person only
        QCOMPARE(tree->NoPersonChecked(hall), 0);
        QCOMPARE(tree->AllPersonsChecked(hall), 0);
        QVERIFY(!tree->GetCheck(f.conferenceItem(0)));

        // A click on an unchecked conference checks every one of its persons.
        f.clickCheckBox(f.conferenceItem(0)); // unchecked conference: all persons checked
        QVERIFY(tree->GetCheck(f.conferenceItem(0)));
        QVERIFY(tree->GetCheck(f.personItem(0, 0)));
        QVERIFY(tree->GetCheck(f.personItem(0, 1)));
        QCOMPARE(tree->AllPersonsChecked(hall), 1);
        QVERIFY(!tree->GetCheck(f.personItem(1, 0))); // other conferences untouched

        // A person's box changes only that person, not the conference's box.
        f.clickCheckBox(f.personItem(0, 0)); // a person's box changes only that person
        QVERIFY(!tree->GetCheck(f.personItem(0, 0)));
        QVERIFY(tree->GetCheck(f.conferenceItem(0)));

        // A click on a checked conference clears all its persons.
        f.clickCheckBox(f.conferenceItem(0)); // checked conference: all persons cleared
        QVERIFY(!tree->GetCheck(f.conferenceItem(0)));
        QCOMPARE(tree->NoPersonChecked(hall), 1);

        // Empty is the third conference and has no persons.
        CConference* empty = dlg->m_conferences[2].get();
        f.clickCheckBox(f.conferenceItem(2));
        QVERIFY(tree->GetCheck(f.conferenceItem(2)));
        // With no persons, "all checked" and "none checked" both hold.
        QCOMPARE(tree->AllPersonsChecked(empty), 1);
        QCOMPARE(tree->NoPersonChecked(empty), 1);
        // A null conference gives 0 for both.
        QCOMPARE(tree->AllPersonsChecked(nullptr), 0);
        QCOMPARE(tree->NoPersonChecked(nullptr), 0);
    }

    void clickOnFreeSpaceDoesNothing()
    {
        DeskFixture f;
        seed(f);
        CTavoDlg* dlg = f.open();
        f.tree()->setCurrentItem(f.personItem(0, 1));
        const ConferencePtr current = dlg->m_pCurrent;
        // 3 pixels above the viewport's bottom lies below the few rows of the seeded tree, on free
        // space.
        QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {},
                          QPoint(10, f.tree()->viewport()->height() - 3));
        QCOMPARE(f.tree()->currentItem(), f.personItem(0, 1));
        // The current conference is the same object as before the click.
        QVERIFY(dlg->m_pCurrent == current);
    }

    void labelEditingFollowsTheClickedItem()
    {
        DeskFixture f;
        seed(f);
        f.open();
        f.clickItem(f.conferenceItem(1));
        // After clicking a conference, label editing is off.
        QVERIFY(!f.tree()->EditLabels());
        f.clickItem(f.personItem(0, 0));
        // After clicking a person, label editing is on.
        QVERIFY(f.tree()->EditLabels());
        // A second click on a selected conference opens no editor.
        f.clickItem(f.conferenceItem(1));
        // Waiting past the double-click interval makes the second click a separate click on an
        // already selected item, not a double-click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        f.clickItem(f.conferenceItem(1));
        QTest::qWait(50);
        // Even so, no editor opens on a conference.
        QVERIFY(!f.labelEditor());
    }

    void textHelpers()
    {
        // Valid texts, including empty groups and an opening bracket inside the name.
        const struct { const char* text; int id; const char* name; const char* occupation; } cases[] = {
            {"[12][Guest][Clerk]", 12, "Guest", "Clerk"},
            {"[5][][]", 5, "", ""},
            {"[5][][Clerk]", 5, "", "Clerk"},
            {"[5][Gu[est][Clerk]", 5, "Gu[est", "Clerk"},
            {"[5][Guest][]", 5, "Guest", ""},
        };
        for (const auto& c : cases) {
            const QString t = QString::fromUtf8(c.text);
            QCOMPARE(CTreeCtrlE::IsValidItemText(t), 1);
            QCOMPARE(CTreeCtrlE::ParseItemId(t), c.id);
            QCOMPARE(CTreeCtrlE::ParseItemName(t), QString::fromUtf8(c.name));
            QCOMPARE(CTreeCtrlE::ParseItemOccupation(t), QString::fromUtf8(c.occupation));
        }
        // Without the opening bracket, the id parses as 0.
        QCOMPARE(CTreeCtrlE::ParseItemId(QStringLiteral("12][a][b]")), 0);
        // An empty string counts as all digits, so an empty id is refused elsewhere, not by this
        // helper.
        QCOMPARE(CTreeCtrlE::IsAllDigits(QString()), 1);
        // Digits of other scripts pass here, although editRules refuses them as an id.
        QCOMPARE(CTreeCtrlE::IsAllDigits(QStringLiteral("١٢")), 1);
        QCOMPARE(CTreeCtrlE::IsAllDigits(QStringLiteral("1a")), 0);
        // A null item gives depth -1 and no root.
        QCOMPARE(CTreeCtrlE::GetItemDepth(nullptr), -1);
        QVERIFY(CTreeCtrlE::GetRootOf(nullptr) == nullptr);

        // A tree without a fixture or dialog: null inputs and an empty fill all return 0 and add
        // no items.
        CTreeCtrlE tree;
        QCOMPARE(tree.FillTree({}), 0);
        QCOMPARE(tree.topLevelItemCount(), 0);
        QCOMPARE(tree.AddConferenceItem(nullptr), 0);
        QCOMPARE(tree.AddPersonItem(nullptr, nullptr), 0);
        QCOMPARE(tree.EditPersonLabel(nullptr), 0);
    }
};

// Creates the application the widget tests need and runs every slot above, each once per data row.
QTEST_MAIN(TreeCtrlETest)
#include "TreeCtrlETest.moc"
