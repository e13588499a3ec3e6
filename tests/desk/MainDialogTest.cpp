// The main window: start-up load, status panes, images, context menus,
// keyboard, closing and the current conference.
#include "DeskFixture.h"

#include "Automation.h"
#include "DeskMsgBox.h"
#include "MsgBox.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace desktest;

class MainDialogTest : public QObject {
    Q_OBJECT

private:
    // Two conferences: "Hall" with two persons, "Room" with one.
    static void seedTwo(DeskFixture& f)
    {
        const int hall = f.addConference(QStringLiteral("Hall"), TestAddressQ(230));
        const int room = f.addConference(QStringLiteral("Room"), TestAddressQ(231));
        f.addPerson(hall, {1, QStringLiteral("Ann"), QStringLiteral("Chair"), QStringLiteral("A1")});
        f.addPerson(hall, {2, QStringLiteral("Bob"), QStringLiteral("Clerk"), QStringLiteral("A2")});
        f.addPerson(room, {7, QStringLiteral("Cy"), QStringLiteral("Guest"), QStringLiteral("B1")});
    }

private slots:
    void windowAndControls()
    {
        DeskFixture f;
        CTavoDlg* dlg = f.open();
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Brismar"));
        // Indicator texts stay while no conference is current.
        QCOMPARE(f.paneText(0), QStringLiteral("Current Conference：192.168.1.10"));
        // Both placeholder texts use a full-width colon, unlike the ": " of the texts the panes
        // show once conferences are loaded.
        QCOMPARE(f.paneText(1), QStringLiteral("State：Connected"));
        QCOMPARE(dlg->m_statusPanes[0]->width(), 200);
        QCOMPARE(dlg->m_statusPanes[1]->width(), 300);
        QCOMPARE(dlg->m_statusPanes[2]->width(), 300);
        // QRect::bottom() is top + height - 1, so this places the status bar against the window's
        // lower edge.
        QCOMPARE(dlg->m_wndStatusBar->geometry().bottom(), dlg->height() - 1);

        const QStringList columns{QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Apply state"),
                                  QStringLiteral("Time of apply tea"), QStringLiteral("Seat number")};
        // The expected pixel widths of the five tea-list columns, in column order.
        const int widths[] = {40, 80, 90, 100, 157};
        QCOMPARE(dlg->m_listTea->columnCount(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(dlg->m_listTea->headerItem()->text(i), columns[i]);
            QCOMPARE(dlg->m_listTea->columnWidth(i), widths[i]);
        }
        // The card panel starts hidden; everything else shows.
        const struct { int id; const char* text; bool visible; } buttons[] = {
            {IDC_BUTTON_IMPORT, "Import", true}, {IDC_BUTTON_EXPORT, "Export", true},
            {IDC_BUTTON_UPDATE_PERSON, "Update person", true}, {IDC_BUTTON_SEND_MESSAGE, "Send message", true},
            {IDC_BUTTON_CLEAR_TEA, "Clear", true}, {IDC_BUTTON_CARD_OP, "Card OP>>", true},
            {IDC_BUTTON_WRITE_CARD, "Write card", false}, {IDC_BUTTON_CLEAR_CARD, "Clear card", false},
            {IDC_BUTTON_READ_CARD, "Read card", false}};
        // Each button is looked up by its id; QVERIFY2 prints the id that found no push button
        // before its text and visibility are checked.
        for (const auto& b : buttons) {
            auto* button = qobject_cast<QPushButton*>(f.control(b.id));
            QVERIFY2(button, qPrintable(QString::number(b.id)));
            QCOMPARE(button->text(), QString::fromUtf8(b.text));
            QCOMPARE(button->isVisible(), b.visible);
        }
        QCOMPARE(dlg->m_btnImport->toolTip(),
                 QStringLiteral("Please according to the install directory example.xls file to import"));
        QVERIFY(f.control(IDC_TREE) == static_cast<QWidget*>(dlg->m_tree));
        QVERIFY(f.control(IDC_EDIT_MESSAGE) == static_cast<QWidget*>(dlg->m_editMessage));
        QVERIFY(f.control(IDC_LIST_TEA) == static_cast<QWidget*>(dlg->m_listTea));
    }

    void startupLoadsConferences()
    {
        DeskFixture f;
        seedTwo(f);
        CTavoDlg* dlg = f.open();
        // QCOMPARE needs both sides of one type, hence size_t for the standard container's size.
        QCOMPARE(dlg->m_conferences.size(), size_t(2));
        QCOMPARE(f.tree()->topLevelItemCount(), 2);
        QCOMPARE(f.conferenceItem(0)->text(0), QStringLiteral("Hall[%1]").arg(TestAddressQ(230)));
        QCOMPARE(f.conferenceItem(1)->text(0), QStringLiteral("Room[%1]").arg(TestAddressQ(231)));
        QCOMPARE(f.personItem(0, 1)->text(0), QStringLiteral("[2][Bob][Clerk]"));
        // After the load the first conference is current and shows image 10, the other shows 12,
        // and a person shows 0.
        QCOMPARE(CTreeCtrlE::GetItemImage(f.conferenceItem(0)), 10);
        QCOMPARE(CTreeCtrlE::GetItemImage(f.conferenceItem(1)), 12);
        QCOMPARE(CTreeCtrlE::GetItemImage(f.personItem(0, 0)), 0);
        QVERIFY(!f.conferenceItem(0)->isExpanded());
        QCOMPARE(f.paneText(0), QStringLiteral("Current Conference: ") + TestAddressQ(230));
        QCOMPARE(f.paneText(1), QStringLiteral("State: Offline"));
        QVERIFY(dlg->m_pCurrent == dlg->m_conferences[0]);
        QVERIFY(dlg->m_bLoaded);
        // The load starts the online-poll timer and creates the heartbeat, and it raises no
        // message box.
        QVERIFY(dlg->IsTimerActive(TIMER_ONLINE_POLL));
        QVERIFY(dlg->m_hHeartbeat);
        QVERIFY(f.boxes.boxes().empty());
    }

    void clickOnPersonMakesItsConferenceCurrent()
    {
        DeskFixture f;
        seedTwo(f);
        CTavoDlg* dlg = f.open();
        // A click on a person makes its parent conference current, swaps the 10 and 12 images of
        // the two conferences and updates the first pane.
        f.clickItem(f.personItem(1, 0));
        QVERIFY(dlg->m_pCurrent == dlg->m_conferences[1]);
        QCOMPARE(CTreeCtrlE::GetItemImage(f.conferenceItem(1)), 10);
        QCOMPARE(CTreeCtrlE::GetItemImage(f.conferenceItem(0)), 12);
        QCOMPARE(f.paneText(0), QStringLiteral("Current Conference: ") + TestAddressQ(231));
        QCOMPARE(f.tree()->currentItem(), f.personItem(1, 0));
    }

    void contextMenusByDepth_data()
    {
        QTest::addColumn<int>("conference"); // -1: free area
        QTest::addColumn<int>("person");     // -1: the conference item itself
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("items");
        // The menu name recorded for the popup tells the three depths apart; "-" stands for a
        // separator.
        QTest::newRow("free area") << -1 << -1 << "menu131"
                                   << QStringList{"Add new Conference", "-", "Backup data", "Import data"};
        QTest::newRow("conference") << 1 << -1 << "menu130"
                                    << QStringList{"Add person", "-", "Delete Conference", "Modify Conference", "-",
                                                   "Save card", "Clear card", "-", "Open unit", "Close unit", "-",
                                                   "Smart write card", "Check unit", "Connect host"};
        QTest::newRow("person") << 0 << 1 << "menu133"
                                << QStringList{"Delete person", "Modify Person", "Write Card"};
    }

    void contextMenusByDepth()
    {
        QFETCH(int, conference);
        QFETCH(int, person);
        QFETCH(QString, menu);
        QFETCH(QStringList, items);
        DeskFixture f;
        seedTwo(f);
        CTavoDlg* dlg = f.open();
        // -1 as the conference means the free area, so no item is right-clicked; -1 as the person
        // means the conference item itself.
        QTreeWidgetItem* item = conference < 0 ? nullptr
                                : person < 0   ? f.conferenceItem(conference)
                                               : f.personItem(conference, person);
        f.rightClickTree(item);
        // Exactly one popup opens per right click.
        QCOMPARE(f.popups.popups().size(), size_t(1));
        QCOMPARE(f.popups.popups()[0].name, menu);
        QCOMPARE(f.popups.popups()[0].items, items);
        // A right click moves the tree's current item onto the clicked item.
        if (item) QCOMPARE(f.tree()->currentItem(), item);
        // A right click never changes the current conference.
        QVERIFY(dlg->m_pCurrent == dlg->m_conferences[0]);
        QCOMPARE(CTreeCtrlE::GetItemImage(f.conferenceItem(0)), 10);
        QCOMPARE(f.paneText(0), QStringLiteral("Current Conference: ") + TestAddressQ(230));
    }

    // The ids are checked apart from the texts in contextMenusByDepth, with 0 where a separator
    // stands, so both lists line up entry for entry.
    void contextMenuIds()
    {
        const struct { int menu; QList<int> ids; } menus[] = {
            {IDR_MENU_TREE, {32781, 0, 32786, 32787}},
            {IDR_MENU_CONFERENCE, {32775, 0, 32782, 32783, 0, 32808, 32810, 0, 32811, 32798, 0, 32806, 32800, 32793}},
            {IDR_MENU_PERSON, {32776, 32777, 32802}},
            {IDR_MENU_TEA, {32791}}};
        for (const auto& m : menus) {
            // The menu is loaded with no parent, so nothing else deletes it and the unique_ptr
            // owns it.
            std::unique_ptr<QMenu> menu(CTavoDlg::LoadContextMenu(m.menu, nullptr));
            QList<int> ids;
            for (QAction* a : menu->actions()) ids << (a->isSeparator() ? 0 : a->data().toInt());
            QCOMPARE(ids, m.ids);
        }
    }

    void teaListMenuOnlyWithRows()
    {
        DeskFixture f;
        CTavoDlg* dlg = f.open();
        // The signal is emitted directly instead of sending a real right click; an empty list
        // opens no popup.
        emit dlg->m_listTea->customContextMenuRequested(QPoint(10, 10));
        QVERIFY(f.popups.popups().empty());
        new QTreeWidgetItem(dlg->m_listTea, QStringList{QStringLiteral("5")});
        // A point below the only row still opens the menu: it depends on the list having rows, not
        // on hitting one.
        emit dlg->m_listTea->customContextMenuRequested(QPoint(10, 200)); // anywhere in the list
        QCOMPARE(f.popups.popups().size(), size_t(1));
        QCOMPARE(f.popups.popups()[0].name, QStringLiteral("menu134"));
        QCOMPARE(f.popups.popups()[0].items, QStringList{QStringLiteral("Handle apply")});
    }

    void escapeIsSwallowedAndEnterNeverCloses()
    {
        DeskFixture f;
        CTavoDlg* dlg = f.open();
        // Escape and Return on the window and Enter on a button must neither close it nor raise
        // the close question that closeAsksFirst shows.
        QTest::keyClick(dlg, Qt::Key_Escape);
        QTest::keyClick(dlg, Qt::Key_Return);
        QTest::keyClick(dlg->m_btnImport, Qt::Key_Enter);
        QVERIFY(dlg->isVisible());
        QVERIFY(f.boxes.boxes().empty());
    }

    // Tab leaves the short-message edit without typing a tab; Return starts a line.
    void tabInTheMessageEditMovesTheFocus()
    {
        DeskFixture f;
        CTavoDlg* dlg = f.open();
        // Keyboard focus moves only within an active window, so the test waits for activation.
        QApplication::setActiveWindow(dlg);
        QVERIFY(QTest::qWaitForWindowActive(dlg));
        dlg->m_editMessage->setFocus();
        QTest::keyClicks(dlg->m_editMessage, QStringLiteral("Hello"));
        // Return goes into the text as a line break, while the Tab after it adds nothing to the
        // text.
        QTest::keyClick(dlg->m_editMessage, Qt::Key_Return);
        QTest::keyClicks(dlg->m_editMessage, QStringLiteral("all"));
        QTest::keyClick(dlg->m_editMessage, Qt::Key_Tab);
        QCOMPARE(dlg->m_editMessage->toPlainText(), QStringLiteral("Hello\nall"));
        QVERIFY(!dlg->m_editMessage->hasFocus());
        QVERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == dlg);
        // Backtab from the widget that took the focus brings it back to the message edit without
        // changing the text.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(dlg->m_editMessage->hasFocus());
        QCOMPARE(dlg->m_editMessage->toPlainText(), QStringLiteral("Hello\nall"));
    }

    void closeAsksFirst()
    {
        DeskFixture f;
        CTavoDlg* dlg = f.open();
        // The answer is queued before close() raises the box, so the recorded box returns Cancel
        // and the window stays shown.
        f.boxes.answerNext(tavo::IDCANCEL);
        dlg->close();
        QCOMPARE(f.boxes.boxes().size(), size_t(1));
        const auto& box = f.boxes.boxes()[0];
        QCOMPARE(box.text, QStringLiteral("Are you sure close soft?"));
        QCOMPARE(box.caption, QStringLiteral("Tips"));
        // Only the low four bits are compared, the button set, so any other flags in the type do
        // not matter.
        QCOMPARE(box.type & 0xF, unsigned(tavo::MB_OKCANCEL));
        QVERIFY(dlg->isVisible());

        f.boxes.answerNext(tavo::IDOK);
        dlg->close();
        QVERIFY(!dlg->isVisible());
        // After OK the window hides and its result is Rejected.
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
        // Reports from other threads no longer reach the closed window.
        QVERIFY(!tavo::SendToMainWindow(WM_CHECK_DONE));
    }

    void closeWhileAnAutomationObjectIsHeldOnlyHides()
    {
        DeskFixture f;
        CTavoDlg* dlg = f.open();
        // Creating the proxy registers it in m_pAutoProxy.
        auto proxy = std::make_unique<CTavoDlgAutoProxy>(dlg);
        QVERIFY(dlg->m_pAutoProxy == proxy.get());
        dlg->close(); // answered OK
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Are you sure close soft?")});
        QVERIFY(!dlg->isVisible());
        QVERIFY(dlg->isHidden());
        // The close question is asked and answered OK, yet while the proxy exists the window only
        // hides and still takes reports.
        QVERIFY(tavo::SendToMainWindow(WM_CHECK_DONE)); // still running

        // The client lets go: the pointer is cleared and the window ends.
        proxy.reset();
        QVERIFY(dlg->m_pAutoProxy == nullptr);
        // With the proxy gone, EndFromAutomation ends the window.
        dlg->EndFromAutomation();
        QVERIFY(!tavo::SendToMainWindow(WM_CHECK_DONE));
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
    }

    void modalRunOutlivesTheHiddenWindowUntilTheObjectGoes()
    {
        DeskFixture f;
        // The window is not opened by the fixture here, so it runs through its own DoModal event
        // loop.
        CTavoDlg dlg;
        std::unique_ptr<CTavoDlgAutoProxy> proxy;
        bool returned = false;
        bool heldWhileHidden = false;
        // Zero-delay timers run inside DoModal's loop. The nested one fires after close() has
        // hidden the window, so heldWhileHidden records that the run was still going (returned
        // still false) while the window was hidden.
        QTimer::singleShot(0, &dlg, [&] {
            proxy = std::make_unique<CTavoDlgAutoProxy>(&dlg);
            dlg.close(); // answered OK: hidden, not ended
            QTimer::singleShot(0, &dlg, [&] {
                heldWhileHidden = !returned && dlg.isHidden() && tavo::SendToMainWindow(WM_CHECK_DONE);
                proxy.reset();
                dlg.EndFromAutomation();
            });
        });
        // Returns only after EndFromAutomation, once the proxy has been released.
        dlg.DoModal();
        returned = true;
        QVERIFY(heldWhileHidden);
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Are you sure close soft?")});
        QVERIFY(!tavo::SendToMainWindow(WM_CHECK_DONE));
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    // The last client leaves the automation server while a box of the program
    // is open, or not, over the hidden or the shown window. Nobody can close a
    // hidden window, so its run ends, but only once the operator has answered
    // the box; a shown window with a box is left to the operator.
    void lastClientLeavesWithABoxOpen_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("box");
        QTest::addColumn<bool>("comesBack"); // a client takes a new object before the box is answered
        QTest::newRow("hidden, box open") << true << true << false;
        QTest::newRow("hidden, no box") << true << false << false;
        QTest::newRow("hidden, box open, a new client") << true << true << true;
        QTest::newRow("shown, box open") << false << true << false;
        QTest::newRow("shown, no box") << false << false << false;
    }

    void lastClientLeavesWithABoxOpen()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, box);
        QFETCH(bool, comesBack);
        DeskFixture f;
        // SetMsgBoxImpl returns the implementation it replaces; setting null only reads the
        // fixture's recorder, which is put straight back.
        const tavo::MsgBoxImpl recorder = tavo::SetMsgBoxImpl(nullptr);
        tavo::SetMsgBoxImpl(recorder);
        CTavoDlg dlg;
        CAutomationServer server(QDBusConnection::sessionBus());
        // Releasing the server's last object ends the window, as a departing client's release
        // would.
        server.onLastRelease = [&dlg] { dlg.EndFromAutomation(); };

        bool returned = false;
        // The run counts as going while DoModal has not returned and the window still takes
        // reports.
        auto running = [&] { return !returned && tavo::SendToMainWindow(WM_CHECK_DONE); };
        QString boxText;
        bool boxOverHiddenWindow = false, runningUnderBox = false, keptAfterBox = false, heldByNewClient = false;
        QDBusObjectPath path;

        // Answers the box as the operator does, after the client has left.
        auto inTheBox = [&](QWidget* w) {
            auto* mb = qobject_cast<QMessageBox*>(w);
            if (!mb) return;
            boxText = mb->text();
            boxOverHiddenWindow = dlg.isHidden();
            // The release happens while the box is open; in the comesBack row a new object is
            // created at once, before the box is answered.
            server.Release(path);
            if (comesBack) path = server.Create();
            // The wait gives an ending caused by the release time to happen, so runningUnderBox
            // shows the run outlived it while the box stayed visible.
            QTest::qWait(100);
            runningUnderBox = running() && mb->isVisible();
            QTest::mouseClick(mb->button(QMessageBox::Ok), Qt::LeftButton);
        };
        // In the comesBack row the window must still be held and hidden; releasing the new object
        // then ends the run. A shown window must still be visible, and closing it, answered OK by
        // the recorder, ends the run because no client holds it any more. A hidden window without
        // a new client needs nothing here.
        auto afterTheBox = [&] {
            if (comesBack) {
                heldByNewClient = running() && dlg.isHidden();
                server.Release(path);
            } else if (!hidden) {
                keptAfterBox = running() && dlg.isVisible();
                dlg.close(); // answered OK; no client holds it now
            }
        };
        // The first timer brings a client in and, for the hidden rows, hides the window; the
        // nested timer runs after that close.
        QTimer::singleShot(0, &dlg, [&] {
            path = server.Create();
            if (hidden) dlg.close(); // answered OK: hidden
            QTimer::singleShot(0, &dlg, [&] {
                if (!box) {
                    server.Release(path);
                    return;
                }
                // A report whose box opens over the window, as a worker's would.
                tavo::SetMsgBoxImpl(&tavo::ShowDeskMsgBox);
                // The box is a real one here (ShowDeskMsgBox), so whenModal can answer it with a
                // mouse click; the recorder is restored right after the report, so the later close
                // question is recorded, not shown.
                DeskFixture::whenModal(inTheBox);
                tavo::SendToMainWindow(WM_PERSONS_SENT, 1);
                tavo::SetMsgBoxImpl(recorder);
                // afterTheBox runs 100 ms after the report, once the box has been answered.
                QTimer::singleShot(100, &dlg, afterTheBox);
            });
        });
        // If the run hangs, the guard closes any other modal widget, ends the window so DoModal
        // returns, and marks the test failed.
        QTimer guard;
        bool timedOut = false;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [&] { // the run did not end: end it, and fail
            timedOut = true;
            if (QWidget* w = QApplication::activeModalWidget(); w && w != &dlg) w->close();
            dlg.EndFromAutomation();
        });
        guard.start(20000);
        dlg.DoModal();
        returned = true;
        QVERIFY(!timedOut);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!tavo::SendToMainWindow(WM_CHECK_DONE));
        // Every object created through the server has been released.
        QCOMPARE(server.ObjectCount(), 0);
        if (box) {
            QCOMPARE(boxText, QStringLiteral("Update personnel information success!"));
            QCOMPARE(boxOverHiddenWindow, hidden);
            QVERIFY(runningUnderBox);
        }
        QCOMPARE(heldByNewClient, comesBack);
        // Only the shown window with a box is kept visible after the box.
        QCOMPARE(keptAfterBox, !hidden && box);
        // The only other box is the close's: the hidden window's, or the shown
        // window's that the operator closes after the box.
        const bool closed = hidden || box;
        QCOMPARE(f.boxes.texts(), closed ? QStringList{QStringLiteral("Are you sure close soft?")} : QStringList{});
    }

    void systemMenuOpensAbout()
    {
        DeskFixture f;
        CTavoDlg* dlg = f.open();
        QString aboutTitle;
        // The about entry is chosen ahead of time for the next popup, and the whenModal hook
        // accepts the dialog it opens.
        f.popups.chooseNext(int(IDM_ABOUTBOX));
        DeskFixture::whenModal([&](QWidget* w) {
            aboutTitle = w->windowTitle();
            static_cast<QDialog*>(w)->accept();
        });
        // The context menu event is sent to the window itself, not to the tree; the popup it opens
        // holds only the about entry.
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(300, 5), dlg->mapToGlobal(QPoint(300, 5)));
        QApplication::sendEvent(dlg, &ev);
        QCOMPARE(f.popups.popups().size(), size_t(1));
        QCOMPARE(f.popups.popups()[0].items, QStringList{QStringLiteral("&About Tavo...")});
        QCOMPARE(aboutTitle, QStringLiteral("About Tavo"));
    }
};

QTEST_MAIN(MainDialogTest)
#include "MainDialogTest.moc"
