#pragma once
// One font and one fitting rule for every dialog and message box: the forms
// keep their template sizes, and a control whose text would be cut grows
// (pushing its neighbours aside, and the window with it) until it is whole.
#include <QFont>
#include <QString>

class QWidget;

namespace tavo {

// The font of every dialog: the desktop's face at 8 points.
QFont DialogFont();

// The width a window needs for its caption to show whole in the title bar.
int CaptionWidth(const QString& caption);

// Gives the window the dialog font and grows every label, button, check box,
// radio button, combo box and group box whose text does not fit, starting each
// time from the form's own geometry; the window grows to hold them and to show
// its caption. Call again after a text has changed.
void FitToTexts(QWidget* window);

} // namespace tavo
