/*
 * Shows the program's message boxes as QMessageBox dialogs and installs that function as the box
 * implementation.
 */
#include "DeskMsgBox.h"

#include "DialogFit.h"
#include "DialogFrame.h"

#include "MsgBox.h"
#include "TavoDlg.h"

#include <QApplication>
#include <QMessageBox>

namespace tavo {

int ShowDeskMsgBox(void* owner, const QString& text, const QString& caption, unsigned type)
{
    QWidget* parent = static_cast<QWidget*>(owner);
    // Without an owner the box is parented to the main dialog, which may itself be null.
    if (!parent) parent = CTavoDlg::MainWnd();
    QMessageBox box(parent);
    SetDialogFrame(&box);
    box.setWindowTitle(caption);
    box.setText(text);
    // The low nibble picks the buttons and the next nibble picks the icon; any other buttons value
    // gets OK alone.
    const bool okCancel = (type & 0xF) == MB_OKCANCEL;
    box.setStandardButtons(okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    switch (type & 0xF0) {
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    FitToTexts(&box);
    // Closing the box any other way counts as Cancel.
    return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}

void InstallDeskMsgBox()
{
    SetMsgBoxImpl(&ShowDeskMsgBox);
}

} // namespace tavo
