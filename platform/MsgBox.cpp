#include "MsgBox.h"

#include "MsgBridge.h"

#include <QCoreApplication>
#include <QThread>
#include <mutex>

namespace tavo {
namespace {
// Never destroyed: a thread left to finish alone may show a box (and find
// its window closed) while the program's statics are being destroyed.
std::mutex& ImplMutex()
{
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

MsgBoxImpl& Impl()
{
    static MsgBoxImpl* const impl = new MsgBoxImpl;
    return *impl;
}

MsgBoxImpl CurrentImpl()
{
    std::lock_guard<std::mutex> lock(ImplMutex());
    return Impl();
}

int fallback(unsigned type)
{
    return (type & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK;
}

// Runs the box on the window's thread and waits for it.
int ShowThrough(CMsgTarget& window, const MsgBoxImpl& impl, const QString& text, const QString& caption,
                unsigned type, void* owner)
{
    int r = fallback(type);
    if (!window.Call([&] { r = impl(owner, text, caption, type); })) return fallback(type);
    return r;
}
} // namespace

MsgBoxImpl SetMsgBoxImpl(MsgBoxImpl impl)
{
    std::lock_guard<std::mutex> lock(ImplMutex());
    MsgBoxImpl old = std::move(Impl());
    Impl() = std::move(impl);
    return old;
}

int TavoMessageBox(const QString& text, const QString& caption, unsigned type, void* owner)
{
    const MsgBoxImpl impl = CurrentImpl();
    if (!impl) return fallback(type);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return impl(owner, text, caption, type);
    std::shared_ptr<CMsgTarget> main = MainMsgTarget();
    if (!main) return fallback(type);
    return ShowThrough(*main, impl, text, caption, type, owner);
}

int TavoMessageBoxIn(const std::shared_ptr<CMsgTarget>& window, const QString& text, const QString& caption,
                     unsigned type, void* owner)
{
    const MsgBoxImpl impl = CurrentImpl();
    if (!impl || !window) return fallback(type);
    // Only the target is asked: it runs the box at once on its own thread and
    // refuses it once closed, with or without an application.
    return ShowThrough(*window, impl, text, caption, type, owner);
}

} // namespace tavo
