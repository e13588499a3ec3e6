#pragma once
// The program's message boxes on screen: a QMessageBox with the owner, caption,
// text, buttons and icon that tavo::TavoMessageBox was given.
#include <QString>

namespace tavo {
// Installs the on-screen boxes with tavo::SetMsgBoxImpl.
void InstallDeskMsgBox();
// One box, as installed: returns IDOK or IDCANCEL.
int ShowDeskMsgBox(void* owner, const QString& text, const QString& caption, unsigned type);
}
