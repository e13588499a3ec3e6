/*
 * Gives every dialog a shared frame and Enter rule: DialogFrameFlags builds the window flags,
 * SetDialogFrame applies them and attaches, once per dialog, an event filter that brings a
 * minimised dialog back, and PressFocusedButton lets a dialog's keyPressEvent turn Enter into a
 * click on the focused push button.
 */
#include "DialogFrame.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QVariant>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace tavo {
namespace {

// Undoes a minimise that the window manager did in spite of the frame.
class CNoMinimise : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && event->type() == QEvent::WindowStateChange && (w->windowState() & Qt::WindowMinimized)) {
            // After the state change has been handled: restoring inside it is lost.
            QTimer::singleShot(0, w, [w = QPointer<QWidget>(w)] {
                // Skips a dialog that was destroyed, hidden or already restored by the time the
                // deferred call runs.
                if (!w || !w->isVisible() || !(w->windowState() & Qt::WindowMinimized)) return;
                w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
                w->raise();
                w->activateWindow();
            });
        }
        // The event still goes on to the window unchanged; the restore happens only in the
        // deferred call.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

bool PressFocusedButton(QWidget* dialog, QKeyEvent* event)
{
    if (!dialog || !event || (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)) return false;
    auto* button = qobject_cast<QPushButton*>(dialog->focusWidget());
    if (!button || button->window() != dialog->window() || !button->isVisible() || !button->isEnabled())
        return false;
    event->accept();
    button->click();
    return true;
}

Qt::WindowFlags DialogFrameFlags(bool systemMenu)
{
    // CustomizeWindowHint makes the frame show only the hints listed, so no minimise or maximise
    // box appears.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return flags;
}

void SetDialogFrame(QWidget* dialog, bool systemMenu)
{
    if (!dialog) return;
    dialog->setWindowFlags(DialogFrameFlags(systemMenu));
    static const char* const kGuarded = "tavoNoMinimise";
    // The property marks a dialog that already has its filter, so a second call sets the flags
    // again but adds no second filter; the filter is a child of the dialog and is deleted with it.
    if (dialog->property(kGuarded).toBool()) return;
    dialog->setProperty(kGuarded, true);
    dialog->installEventFilter(new CNoMinimise(dialog));
}

} // namespace tavo
