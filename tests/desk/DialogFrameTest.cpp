// What every dialog shares with desktop dialogs: Enter on a focused push
// button presses that button, frames without minimise and maximise boxes, and
// a dialog that the window manager minimises anyway comes back.
#include "DeskFixture.h"
#include "DeskMsgBox.h"
#include "Dlg_Send.h"
#include "Dlg_TableSet.h"
#include "Dlg_UnitRange.h"
#include "MsgBox.h"
#include "WaitDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// One dialog of the program, ready to run with input that OK accepts.
struct Subject {
    std::unique_ptr<QDialog> dialog;
    std::function<int()> run; // DoModal
    QWidget* firstEdit = nullptr;
};

Subject Make(const QString& kind)
{
    Subject s;
    if (kind == QLatin1String("setup")) {
        auto* d = new CDlg_TableSet;
        d->m_strName = QStringLiteral("Hall");
        d->m_strAddress = QStringLiteral("10.1.1.1");
        s.dialog.reset(d);
        s.run = [d] { return d->DoModal(); };
        s.firstEdit = d->m_editName;
        return s;
    }
    CDlg_UnitRange* d = kind == QLatin1String("open unit") ? static_cast<CDlg_UnitRange*>(new CDlg_UnitOpen)
                                                           : static_cast<CDlg_UnitRange*>(new CDlg_SetParam);
    d->m_nFrom = 3;
    d->m_nTo = 9;
    s.dialog.reset(d);
    s.run = [d] { return d->DoModal(); };
    s.firstEdit = d->m_editFrom;
    return s;
}

QPushButton* Button(QWidget* dialog, const QString& name)
{
    auto* b = dialog->findChild<QPushButton*>(name);
    if (!b) qFatal("no button %s", qPrintable(name));
    return b;
}

// Runs fn on the next modal widget once it is shown, then makes sure it ends.
void OnModal(std::function<void(QWidget*)> fn)
{
    desktest::DeskFixture::whenModal([fn](QWidget* w) {
        fn(w);
        QTimer::singleShot(2000, w, [w] {
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(QDialog::Rejected);
        });
    });
}

bool HasMinMax(const QWidget* w)
{
    return w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
}

} // namespace

class DialogFrameTest : public QObject {
    Q_OBJECT

private slots:
    void enterPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("focus"); // a button's name, or "edit"
        QTest::addColumn<int>("result");
        for (const char* kind : {"setup", "open unit", "close unit"}) {
            QTest::addRow("%s: Cancel", kind) << QString::fromLatin1(kind) << QStringLiteral("cancelButton")
                                               << int(tavo::IDCANCEL);
            QTest::addRow("%s: OK", kind) << QString::fromLatin1(kind) << QStringLiteral("okButton") << int(tavo::IDOK);
            // Elsewhere Enter keeps the dialog's own OK.
            QTest::addRow("%s: edit", kind) << QString::fromLatin1(kind) << QStringLiteral("edit") << int(tavo::IDOK);
        }
    }

    void enterPressesTheFocusedButton()
    {
        QFETCH(QString, kind);
        QFETCH(QString, focus);
        QFETCH(int, result);
        desktest::MsgBoxRecorder boxes;
        Subject s = Make(kind);
        OnModal([&](QWidget* w) {
            QApplication::setActiveWindow(w);
            QWidget* target = focus == QLatin1String("edit") ? s.firstEdit : Button(w, focus);
            target->setFocus();
            QCOMPARE(w->focusWidget(), target);
            QTest::keyClick(target, Qt::Key_Return);
        });
        QCOMPARE(s.run(), result);
        QVERIFY(boxes.texts().isEmpty());
    }

    // Keypad Enter too; and a hidden or disabled button is not pressed.
    void onlyAVisibleEnabledButtonIsPressed()
    {
        desktest::MsgBoxRecorder boxes;
        Subject s = Make(QStringLiteral("close unit"));
        OnModal([&](QWidget* w) {
            QApplication::setActiveWindow(w);
            QPushButton* cancel = Button(w, QStringLiteral("cancelButton"));
            cancel->setFocus();
            cancel->setEnabled(false);
            QTest::keyClick(w, Qt::Key_Enter); // falls to the default button: OK
        });
        QCOMPARE(s.run(), int(tavo::IDOK));
        Subject t = Make(QStringLiteral("open unit"));
        OnModal([&](QWidget* w) {
            QApplication::setActiveWindow(w);
            QPushButton* cancel = Button(w, QStringLiteral("cancelButton"));
            cancel->setFocus();
            QTest::keyClick(cancel, Qt::Key_Enter);
        });
        QCOMPARE(t.run(), int(tavo::IDCANCEL));
        QVERIFY(boxes.texts().isEmpty());
    }

    void framesHaveNoMinimiseOrMaximiseBox_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("systemMenu");
        QTest::newRow("setup") << QStringLiteral("setup") << true;
        QTest::newRow("open unit") << QStringLiteral("open unit") << true;
        QTest::newRow("close unit") << QStringLiteral("close unit") << true;
        QTest::newRow("data download") << QStringLiteral("data download") << true;
        QTest::newRow("message box") << QStringLiteral("message box") << true;
        QTest::newRow("card wait") << QStringLiteral("card wait") << false;
    }

    void framesHaveNoMinimiseOrMaximiseBox()
    {
        QFETCH(QString, kind);
        QFETCH(bool, systemMenu);
        // Each is looked at while it runs, as the operator sees it.
        Qt::WindowFlags seen;
        auto look = [&](QWidget* w) {
            seen = w->windowFlags();
            QTimer::singleShot(0, w, [w] { static_cast<QDialog*>(w)->done(QDialog::Rejected); });
        };
        QWidget owner;
        owner.show();
        if (kind == QLatin1String("message box")) {
            const tavo::MsgBoxImpl old = tavo::SetMsgBoxImpl(&tavo::ShowDeskMsgBox);
            desktest::DeskFixture::whenModal(look);
            tavo::TavoMessageBox(QStringLiteral("Save card success!"), QStringLiteral("Tips"), tavo::MB_OKCANCEL, &owner);
            tavo::SetMsgBoxImpl(old);
        } else if (kind == QLatin1String("card wait")) {
            CWaitDlg wait;
            desktest::DeskFixture::whenModal(look);
            wait.DoModal(&owner);
            QVERIFY(!HasMinMax(&wait)); // as it is left between two runs
        } else if (kind == QLatin1String("data download")) {
            CDlg_Send send(&owner);
            desktest::DeskFixture::whenModal(look);
            send.exec();
        } else {
            Subject s = Make(kind);
            desktest::DeskFixture::whenModal(look);
            s.run();
        }
        QVERIFY(seen & Qt::Dialog);
        QVERIFY(seen & Qt::WindowTitleHint);
        QVERIFY(!(seen & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(bool(seen & Qt::WindowSystemMenuHint), systemMenu);
        QCOMPARE(bool(seen & Qt::WindowCloseButtonHint), systemMenu);
    }

    // A window manager that minimises it anyway (with the whole program) does
    // not keep it: it comes back at once, still running.
    void aMinimisedDialogComesBack()
    {
        desktest::MsgBoxRecorder boxes;
        Subject s = Make(QStringLiteral("setup"));
        bool back = false;
        OnModal([&](QWidget* w) {
            w->setWindowState(Qt::WindowMinimized);
            QTRY_VERIFY(!(w->windowState() & Qt::WindowMinimized));
            back = w->isVisible();
            QTest::mouseClick(Button(w, QStringLiteral("cancelButton")), Qt::LeftButton);
        });
        QCOMPARE(s.run(), int(tavo::IDCANCEL));
        QVERIFY(back);
    }
};

QTEST_MAIN(DialogFrameTest)
#include "DialogFrameTest.moc"
