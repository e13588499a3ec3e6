#pragma once
// What every dialog of the program shares with desktop dialogs: the keys and
// the frame.
#include <Qt>

class QKeyEvent;
class QWidget;

namespace tavo {

// Enter on a focused, visible and enabled push button presses that button;
// true when it did (the event is then taken). Anything else is left to the
// dialog's own Enter handling.
bool PressFocusedButton(QWidget* dialog, QKeyEvent* event);

// A dialog's frame: a caption and a close box, no minimise or maximise box;
// without a system menu, a caption only.
Qt::WindowFlags DialogFrameFlags(bool systemMenu = true);

// Gives the dialog that frame. Some window managers offer to minimise every
// window whatever it asks for, and minimise the program's whole window group
// with it: a dialog so minimised comes straight back, with its owner.
void SetDialogFrame(QWidget* dialog, bool systemMenu = true);

} // namespace tavo
