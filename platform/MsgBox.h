#pragma once
// Every message box of the program goes through here, so tests can see and
// answer each one. The desk installs the real (Qt) implementation; from a
// thread other than the UI thread the box is shown through the main window.
#include <QString>
#include <functional>
#include <memory>

namespace tavo {

class CMsgTarget;

enum MsgBoxType : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum MsgBoxResult : int { IDOK = 1, IDCANCEL = 2 };

// owner is an opaque window (a QWidget*) or nullptr for the main window.
using MsgBoxImpl = std::function<int(void* owner, const QString& text, const QString& caption, unsigned type)>;

// Installs the implementation; returns the previous one.
MsgBoxImpl SetMsgBoxImpl(MsgBoxImpl impl);

// Shows a box and returns IDOK or IDCANCEL. Without an implementation, or when
// the main window is gone, returns IDCANCEL for OK/Cancel boxes and IDOK otherwise.
int TavoMessageBox(const QString& text, const QString& caption = QStringLiteral("Tips"),
                   unsigned type = MB_OK, void* owner = nullptr);
// The same shown through the given window's message target, for a thread that
// may outlive its window: once that target is closed (or for none) nothing
// shows and the box answers as without a window; no other window is reached.
int TavoMessageBoxIn(const std::shared_ptr<CMsgTarget>& window, const QString& text,
                     const QString& caption = QStringLiteral("Tips"), unsigned type = MB_OK, void* owner = nullptr);

} // namespace tavo
