// IC card operations of the main window, driven through its buttons and
// menus with the card file inserted, swapped and removed.
#include "../card/CardFile.h"
#include "DeskFixture.h"

#include "CardSim.h"
#include "CodePage.h"
#include "Event.h"
#include "WaitDlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

using namespace desktest;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const QString kInsertAnother = QStringLiteral("Please insert another card! ");
const QString kFinished = QStringLiteral("Write card has finished,please enter ok!");
const QString kNoPerson = QStringLiteral("Please select person who you want to write card!");

// What the card thread shows or does: it looks for a card about once a second
// and may lose the processor for a while, so only a hang runs out this wait.
constexpr int kThreadWaitMs = 20000;

// The record bytes that matter: marker, id, 0, n, name..., as numbers.
std::vector<int> Head(const CardFile& card, int n) { return card.At(0, n); }

} // namespace

class CardTest : public QObject {
    Q_OBJECT

private:
    // "Hall" (download way 0, current after the load) and "Room" (way 1).
    static void seed(DeskFixture& f)
    {
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(31), 0);
        const int room = f.addConference(QStringLiteral("Room"), TestAddressQ(32), 1);
        f.addPerson(hall, {4095, U("张三"), U("经理"), QStringLiteral("A1")});
        f.addPerson(hall, {7, QString(), QStringLiteral("Guest"), QStringLiteral("A2")});
        f.addPerson(hall, {5, QStringLiteral("a]b"), QStringLiteral("c"), QStringLiteral("A3")});
        f.addPerson(room, {21, QStringLiteral("Ann"), QStringLiteral("Chair"), QStringLiteral("B1")});
        f.addPerson(room, {22, QStringLiteral("Bob"), QStringLiteral("Clerk"), QStringLiteral("B2")});
        f.addPerson(room, {23, QStringLiteral("Cy"), QStringLiteral("Guest"), QStringLiteral("B3")});
        f.addPerson(room, {24, QStringLiteral("Di"), QStringLiteral("Aide"), QStringLiteral("B4")});
    }

    // The seeded main window with a blank 24C64 card in the reader.
    struct CardDesk {
        DeskFixture f;
        CardFile card;
        CTavoDlg* dlg = nullptr;
        CardDesk()
        {
            seed(f);
            card.Insert();
            dlg = f.open();
        }
    };

    static void click(DeskFixture& f, int id)
    {
        auto* b = qobject_cast<QPushButton*>(f.control(id));
        QVERIFY(b);
        if (!b->isVisible()) QTest::mouseClick(qobject_cast<QPushButton*>(f.control(IDC_BUTTON_CARD_OP)), Qt::LeftButton);
        QVERIFY(b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
    }

    static void menu(DeskFixture& f, QTreeWidgetItem* item, int command)
    {
        f.popups.chooseNext(command);
        f.rightClickTree(item);
    }

    // Starts a batch and runs scenario inside the wait dialog's modal loop; a
    // dialog that the scenario leaves open is cancelled. False when no wait
    // dialog came up.
    static bool runBatch(const std::function<void()>& start, const std::function<void(CWaitDlg*)>& scenario)
    {
        bool shown = false;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* wait = qobject_cast<CWaitDlg*>(QApplication::activeModalWidget());
            if (!wait) return;
            timer.stop();
            shown = true;
            scenario(wait);
            if (wait->isVisible()) wait->m_button->click();
        });
        timer.start();
        start();
        return shown;
    }

    // The person item of a conference by person id.
    static QTreeWidgetItem* person(DeskFixture& f, int conference, int id)
    {
        QTreeWidgetItem* c = f.conferenceItem(conference);
        for (int i = 0; c && i < c->childCount(); ++i)
            if (c->child(i)->text(0).startsWith(QStringLiteral("[%1]").arg(id))) return c->child(i);
        return nullptr;
    }

    // Takes the card out, waits for the prompt for the next one and puts in a new card.
    static void nextCard(CardFile& card, CWaitDlg* w, char fill = static_cast<char>(0xFF), int size = 8192)
    {
        card.Remove();
        QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), kInsertAnother, kThreadWaitMs);
        card.Insert(fill, size);
    }

    static void check(DeskFixture& f, int conference, std::initializer_list<int> ids)
    {
        for (int id : ids) f.tree()->SetCheck(person(f, conference, id), true);
    }

private slots:
    void readerCheckMessages()
    {
        CardDesk d;
        DeskFixture& f = d.f;
        CardFile& card = d.card;
        f.tree()->SetCheck(f.personItem(0, 0), true);
        const std::vector<std::pair<const char*, std::function<void()>>> operations = {
            {"Clear card", [&] { click(f, IDC_BUTTON_CLEAR_CARD); }},
            {"Read card", [&] { click(f, IDC_BUTTON_READ_CARD); }},
            {"Write Card", [&] { menu(f, f.personItem(0, 0), ID_WRITE_CARD); }},
            {"Write card", [&] { click(f, IDC_BUTTON_WRITE_CARD); }},
            {"Smart write card", [&] { menu(f, f.conferenceItem(0), ID_SMART_WRITE_CARD); }},
        };
        const struct { const char* state; bool reader; int size; const char* message; } states[] = {
            {"no reader", false, 8192, "Can not find reader!"},
            {"no card", true, -1, "Please insert card!"},
            {"wrong card", true, 1024, "The card is error Or The insert card is incorrect!"},
        };
        for (const auto& s : states) {
            if (s.reader) card.AttachReader(); else CardFile::DetachReader();
            if (s.size < 0) card.Remove(); else card.Insert('\0', s.size);
            const QByteArray before = card.Bytes();
            for (const auto& [name, run] : operations) {
                const uint32_t beeps = IC_SimBeepCount();
                f.boxes.clear();
                run();
                const QByteArray what = QByteArray(name) + " / " + s.state;
                QVERIFY2(f.boxes.boxes().size() == 1, what);
                QCOMPARE(f.boxes.boxes()[0].text, QString::fromLatin1(s.message));
                QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
                QVERIFY2(card.Bytes() == before, what);
                QVERIFY2(IC_SimBeepCount() == beeps, what);
                QVERIFY2(!f.dlg()->m_waitDlg || !f.dlg()->m_waitDlg->isVisible(), what);
            }
        }
    }

    void singleCardOperations()
    {
        CardDesk d;
        DeskFixture& f = d.f;
        CardFile& card = d.card;
        struct Case { int person; const char* shows; std::vector<int> head; };
        const Case cases[] = {
            {4095, "4095 张三 经理", {0x00, 0x0F, 0xFF, 0x00, 4}},
            {7, "7  Guest", {0x00, 0x00, 0x07, 0x00, 0}},
            {5, "5 a ", {0x00, 0x00, 0x05, 0x00, 1}},
        };
        for (const Case& c : cases) {
            const uint32_t beeps = IC_SimBeepCount();
            f.boxes.clear();
            menu(f, person(f, 0, c.person), ID_WRITE_CARD);
            QCOMPARE(f.boxes.boxes().size(), size_t(0)); // the beep is the only sign
            QCOMPARE(IC_SimBeepCount(), beeps + 1);
            QCOMPARE(Head(card, 5), c.head);
            click(f, IDC_BUTTON_READ_CARD);
            QCOMPARE(f.boxes.texts(), QStringList{U(c.shows)});
            QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Person information"));
        }
        QCOMPARE(card.At(21, 1), std::vector<int>{0}); // "[5][a]b][c]": empty occupation

        // Clear: no message, a beep, then the card reads as empty.
        f.boxes.clear();
        const uint32_t beeps = IC_SimBeepCount();
        click(f, IDC_BUTTON_CLEAR_CARD);
        QCOMPARE(f.boxes.boxes().size(), size_t(0));
        QCOMPARE(IC_SimBeepCount(), beeps + 1);
        QCOMPARE(card.At(0, 38), std::vector<int>(38, 0xFF));
        click(f, IDC_BUTTON_READ_CARD);
        QCOMPARE(f.boxes.texts(), QStringList{U("This is a empty card，can not read!")});
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));

        // Write Card without a selected item does nothing, not even the check.
        CardFile::DetachReader();
        f.tree()->clearSelection();
        f.tree()->setCurrentItem(nullptr);
        f.boxes.clear();
        f.dlg()->OnCommand(ID_WRITE_CARD);
        QCOMPARE(f.boxes.boxes().size(), size_t(0));
    }

    // A card that takes no read or write once the check has passed: the
    // operation stops with the check's text for the card's state, no beep and
    // no person shown.
    void refusedSingleOperationsSayWhy_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("nth");
        QTest::addColumn<bool>("pull");
        const QString wrongCard = QStringLiteral("The card is error Or The insert card is incorrect!");
        const QString insert = QStringLiteral("Please insert card!");
        QTest::addColumn<QString>("text");
        QTest::newRow("Write Card, refused") << int(ID_WRITE_CARD) << 1 << false << wrongCard;
        QTest::newRow("Write Card, pulled mid-write") << int(ID_WRITE_CARD) << 3 << true << insert;
        QTest::newRow("Clear card, refused") << int(IDC_BUTTON_CLEAR_CARD) << 1 << false << wrongCard;
        QTest::newRow("Clear card, pulled") << int(IDC_BUTTON_CLEAR_CARD) << 1 << true << insert;
        QTest::newRow("Read card, refused") << int(IDC_BUTTON_READ_CARD) << 1 << false << wrongCard;
        QTest::newRow("Read card, pulled after the id") << int(IDC_BUTTON_READ_CARD) << 2 << true << insert;
    }
    void refusedSingleOperationsSayWhy()
    {
        QFETCH(int, command);
        QFETCH(int, nth);
        QFETCH(bool, pull);
        QFETCH(QString, text);
        CardDesk d;
        DeskFixture& f = d.f;
        CardFile& card = d.card;
        menu(f, person(f, 1, 21), ID_WRITE_CARD);
        const QByteArray before = card.Bytes();
        QCOMPARE(Head(card, 3), (std::vector<int>{0x00, 0, 21}));
        const uint32_t beeps = IC_SimBeepCount();
        f.boxes.clear();
        {
            ReaderFault fault(ReaderFault::From(nth, pull, card));
            if (command == ID_WRITE_CARD) menu(f, person(f, 1, 22), ID_WRITE_CARD);
            else click(f, command);
        }
        QCOMPARE(f.boxes.texts(), QStringList{text});
        QCOMPARE(f.boxes.boxes()[0].caption, QStringLiteral("Tips"));
        QCOMPARE(IC_SimBeepCount(), beeps);
        if (pull) QVERIFY(!card.Present());
        else QCOMPARE(card.Bytes(), before);

        // The reader takes the card again: the operation goes through.
        if (pull) card.Replace(before);
        f.boxes.clear();
        click(f, IDC_BUTTON_READ_CARD);
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("21 Ann Chair")});
    }

    void cardPanelToggle()
    {
        DeskFixture f;
        f.open();
        auto* op = qobject_cast<QPushButton*>(f.control(IDC_BUTTON_CARD_OP));
        const int ids[] = {IDC_BUTTON_WRITE_CARD, IDC_BUTTON_CLEAR_CARD, IDC_BUTTON_READ_CARD};
        for (bool shown : {true, false, true, false}) {
            QTest::mouseClick(op, Qt::LeftButton);
            QCOMPARE(op->text(), shown ? QStringLiteral("Card OP<<") : QStringLiteral("Card OP>>"));
            for (int id : ids) QCOMPARE(f.control(id)->isVisible(), shown);
        }
    }

    // Smart write card on "Room" while "Hall" is current: Room's checked
    // persons, with Hall's marker (download way 0: 0x31).
    void batchWaitsForEachCardToBeTakenOut()
    {
        CardDesk d;
        DeskFixture& f = d.f;
        CardFile& card = d.card;
        CTavoDlg* dlg = d.dlg;
        QCOMPARE(dlg->m_pCurrent->m_strName, QStringLiteral("Hall"));
        check(f, 1, {21, 22, 24}); // not 23
        f.tree()->SetCheck(f.conferenceItem(0), true);
        const uint32_t beeps = IC_SimBeepCount();
        const QString results[] = {QStringLiteral("[21][Ann][Chair] Write Success"),
                                   QStringLiteral("[22][Bob][Clerk] Write Success"),
                                   QStringLiteral("[24][Di][Aide] Write Success")};
        const int ids[] = {21, 22, 24};
        const bool shown = runBatch([&] { menu(f, f.conferenceItem(1), ID_SMART_WRITE_CARD); }, [&](CWaitDlg* w) {
            QCOMPARE(w->windowTitle(), U("Writing card，please hold on..."));
            QCOMPARE(w->m_button->text(), QStringLiteral("Cancel"));
            QCOMPARE(w->size(), QSize(327, 158));
            QVERIFY(!(w->windowFlags() & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)));
            QCOMPARE(w->parentWidget(), dlg);
            for (int i = 0; i < 3; ++i) {
                if (i > 0) {
                    // The previous card is still in: no prompt yet.
                    QTest::qWait(300);
                    QCOMPARE(w->m_prompt->text(), results[i - 1]);
                    card.Remove();
                    QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), kInsertAnother, kThreadWaitMs);
                    QTest::qWait(200);
                    QVERIFY(!card.Present());
                    card.Insert();
                }
                // The last result gives way to the end text at once.
                if (i < 2) QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), results[i], kThreadWaitMs);
                QTRY_COMPARE_WITH_TIMEOUT(Head(card, 3), (std::vector<int>{0x31, 0, ids[i]}), kThreadWaitMs);
                QTRY_COMPARE_WITH_TIMEOUT(IC_SimBeepCount(), beeps + i + 1, kThreadWaitMs);
                QCOMPARE(f.tree()->GetSelectedItem(), person(f, 1, ids[i]));
            }
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), kFinished, kThreadWaitMs);
            QCOMPARE(w->windowTitle(), QStringLiteral("Tips"));
            QCOMPARE(w->m_button->text(), QStringLiteral("OK"));
            QTest::mouseClick(w->m_button, Qt::LeftButton);
            QVERIFY(!w->isVisible());
        });
        QVERIFY(shown);
        QVERIFY(!dlg->m_hQuitEvent->Wait(0)); // OK sends no stop
        QVERIFY(dlg->CardThreadDone());
        QCOMPARE(IC_SimBeepCount(), beeps + 3);
        QCOMPARE(dlg->m_pCurrent->m_strName, QStringLiteral("Hall"));
    }

    // Write card over both conferences: the marker follows each conference's
    // download way and the results carry the code page's suffix.
    void allConferencesMarkersAndSuffix()
    {
        CardDesk d;
        DeskFixture& f = d.f;
        CardFile& card = d.card;
        CTavoDlg* dlg = d.dlg;
        check(f, 0, {4095});
        check(f, 1, {23, 24});
        const bool shown = runBatch([&] { click(f, IDC_BUTTON_WRITE_CARD); }, [&](CWaitDlg* w) {
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), U("[4095][张三][经理] 写入成功"), kThreadWaitMs);
            QCOMPARE(Head(card, 3), (std::vector<int>{0x31, 0x0F, 0xFF}));
            // The first card of the next conference waits for this one to go.
            QTest::qWait(300);
            QCOMPARE(w->m_prompt->text(), U("[4095][张三][经理] 写入成功"));
            nextCard(card, w);
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), U("[23][Cy][Guest] 写入成功"), kThreadWaitMs);
            QCOMPARE(Head(card, 3), (std::vector<int>{0x00, 0, 23}));
            nextCard(card, w);
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), kFinished, kThreadWaitMs);
            QCOMPARE(Head(card, 3), (std::vector<int>{0x00, 0, 24}));
        });
        QVERIFY(shown);
        QVERIFY(dlg->CardThreadDone());

        // In a code page without these characters the suffix shows as '?'.
        tavo::SetCodePageName("CP1252");
        card.Insert();
        const bool again = runBatch([&] { click(f, IDC_BUTTON_WRITE_CARD); }, [&](CWaitDlg* w) {
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), U("[4095][张三][经理] ????"), kThreadWaitMs);
        });
        tavo::SetCodePageName("");
        QVERIFY(again);
    }

    // The card is swapped for one of another type after the prompt: the
    // write fails, no success is shown and the same person goes onto the next card.
    void refusedCardIsNotReportedAsWritten()
    {
        CardDesk d;
        DeskFixture& f = d.f;
        CardFile& card = d.card;
        check(f, 1, {23, 24});
        const uint32_t beeps = IC_SimBeepCount();
        const QString wrongCard = QStringLiteral("The card is error Or The insert card is incorrect!");
        const bool shown = runBatch([&] { click(f, IDC_BUTTON_WRITE_CARD); }, [&](CWaitDlg* w) {
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), U("[23][Cy][Guest] 写入成功"), kThreadWaitMs);
            nextCard(card, w, '\0', 1024);
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), wrongCard, kThreadWaitMs);
            QTest::qWait(300);
            QCOMPARE(w->m_prompt->text(), wrongCard); // until that card is out
            QCOMPARE(card.Bytes(), QByteArray(1024, '\0'));
            QCOMPARE(IC_SimBeepCount(), beeps + 1);
            nextCard(card, w);
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), kFinished, kThreadWaitMs);
            QCOMPARE(Head(card, 3), (std::vector<int>{0x00, 0, 24}));
        });
        QVERIFY(shown);
        QCOMPARE(IC_SimBeepCount(), beeps + 2);
        QVERIFY(d.dlg->CardThreadDone());
    }

    void noCheckedPerson()
    {
        CardDesk d;
        DeskFixture& f = d.f;
        CardFile& card = d.card;
        CTavoDlg* dlg = d.dlg;
        f.tree()->SetCheck(f.conferenceItem(0), true); // a checked conference is no person
        const std::vector<std::pair<const char*, std::function<void()>>> starts = {
            {"Write card", [&] { click(f, IDC_BUTTON_WRITE_CARD); }},
            {"Smart write card", [&] { menu(f, f.conferenceItem(0), ID_SMART_WRITE_CARD); }},
        };
        for (size_t i = 0; i < starts.size(); ++i) {
            const uint32_t beeps = IC_SimBeepCount();
            const bool shown = runBatch(starts[i].second, [&](CWaitDlg* w) {
                QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), kNoPerson, kThreadWaitMs);
                QCOMPARE(w->windowTitle(), QStringLiteral("Tips"));
                QCOMPARE(w->m_button->text(), QStringLiteral("OK"));
                w->m_button->click();
            });
            QVERIFY2(shown, starts[i].first);
            QCOMPARE(card.Bytes(), QByteArray(8192, static_cast<char>(0xFF)));
            QCOMPARE(IC_SimBeepCount(), beeps);
            QVERIFY(!dlg->m_hQuitEvent->Wait(0));
        }
    }

    // Cancel (button or Esc) while the batch waits for the previous card to
    // go, or for a card to come in: the dialog closes at once, the thread ends
    // and nothing more is written or shown.
    void stopWhileWaiting_data()
    {
        QTest::addColumn<bool>("waitingForCard");
        QTest::addColumn<bool>("escape");
        QTest::newRow("removal, button") << false << false;
        QTest::newRow("removal, Esc") << false << true;
        QTest::newRow("card, button") << true << false;
        QTest::newRow("card, Esc") << true << true;
    }
    void stopWhileWaiting()
    {
        QFETCH(bool, waitingForCard);
        QFETCH(bool, escape);
        CardDesk d;
        DeskFixture& f = d.f;
        CardFile& card = d.card;
        CTavoDlg* dlg = d.dlg;
        check(f, 1, {21, 22});
        const uint32_t beeps = IC_SimBeepCount();
        const bool shown = runBatch([&] { menu(f, f.conferenceItem(1), ID_SMART_WRITE_CARD); }, [&](CWaitDlg* w) {
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), QStringLiteral("[21][Ann][Chair] Write Success"), kThreadWaitMs);
            if (waitingForCard) {
                card.Remove();
                QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), kInsertAnother, kThreadWaitMs);
            }
            if (escape) QTest::keyClick(w, Qt::Key_Escape);
            else QTest::mouseClick(w->m_button, Qt::LeftButton);
            QVERIFY(!w->isVisible());
        });
        QVERIFY(shown);
        // A fresh card now is not written, and the closed dialog shows no more.
        card.Remove();
        QTest::qWait(100); // a thread still looking would see the card go
        card.Insert();
        // The closed batch lets its thread be joined; once it has ended
        // nothing more can come, so what it left is all it did.
        QVERIFY(dlg->CardThreadDone());
        QVERIFY(!dlg->m_hCardThread.joinable());
        QCOMPARE(card.Bytes(), QByteArray(8192, static_cast<char>(0xFF)));
        QCOMPARE(IC_SimBeepCount(), beeps + 1);
        QCOMPARE(dlg->m_waitDlg->m_prompt->text(),
                 waitingForCard ? kInsertAnother : QStringLiteral("[21][Ann][Chair] Write Success"));

        // The reader is free for the next operation at once.
        f.boxes.clear();
        click(f, IDC_BUTTON_READ_CARD);
        QCOMPARE(f.boxes.texts(), QStringList{U("This is a empty card，can not read!")});
    }

    // A stop request that no thread consumed does not end the next batch.
    void staleStopRequestIsCleared()
    {
        CardDesk d;
        DeskFixture& f = d.f;
        CardFile& card = d.card;
        CTavoDlg* dlg = d.dlg;
        check(f, 1, {24});
        QVERIFY(runBatch([&] { menu(f, f.conferenceItem(1), ID_SMART_WRITE_CARD); },
                         [&](CWaitDlg* w) {
                             QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), kFinished, kThreadWaitMs);
                             w->m_button->click();
                         }));
        dlg->WindowProc(WM_STOP_CARD_WRITE, 0, 0); // after the thread's last poll
        card.Insert();
        QVERIFY(runBatch([&] { menu(f, f.conferenceItem(1), ID_SMART_WRITE_CARD); }, [&](CWaitDlg* w) {
            QTRY_COMPARE_WITH_TIMEOUT(w->m_prompt->text(), kFinished, kThreadWaitMs);
            w->m_button->click();
        }));
        QCOMPARE(Head(card, 3), (std::vector<int>{0x31, 0, 24}));
    }
};

QTEST_MAIN(CardTest)
#include "CardTest.moc"
