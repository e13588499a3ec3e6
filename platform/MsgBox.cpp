#include "MsgBox.h"

#include "MsgBridge.h"

#include <QCoreApplication>
#include <QThread>
#include <mutex>

namespace tavo {
namespace {
std::mutex g_mutex;
MsgBoxImpl g_impl;

int fallback(unsigned type)
{
    return (type & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK;
}
} // namespace

MsgBoxImpl SetMsgBoxImpl(MsgBoxImpl impl)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    MsgBoxImpl old = std::move(g_impl);
    g_impl = std::move(impl);
    return old;
}

int TavoMessageBox(const QString& text, const QString& caption, unsigned type, void* owner)
{
    MsgBoxImpl impl;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        impl = g_impl;
    }
    if (!impl) return fallback(type);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return impl(owner, text, caption, type);
    std::shared_ptr<CMsgTarget> main = MainMsgTarget();
    if (!main) return fallback(type);
    int r = fallback(type);
    if (!main->Call([&] { r = impl(owner, text, caption, type); })) return fallback(type);
    return r;
}

} // namespace tavo
