/*
 * Decides how the program was started from its switches, writes or removes the bus activation
 * file, and serves the factory on the session bus. Register exports the factory's scriptable slots
 * at the factory path and a virtual tree below the object base, then takes the well-known name.
 * Create attaches a proxy to the main dialog and records it under a new path with the caller's
 * unique name. A service watcher on those names releases a client's objects when the client leaves
 * the bus, and emptying the map runs onLastRelease.
 */
#include "Automation.h"

#include "TavoDlg.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavo {

const char* const kBusName = "org.tavo.Tavo";
const char* const kFactoryPath = "/Factory";
const char* const kFactoryIface = "org.tavo.Tavo.Factory";
const char* const kObjectIface = "org.tavo.ITavo";
const char* const kObjectPathBase = "/Tavo";

StartMode ParseStartMode(const QStringList& arguments)
{
    // An embedding or automation switch anywhere wins over the registration
    // switches; among those the last one counts.
    StartMode mode = StartMode::Ordinary;
    bool automation = false;
    for (const QString& arg : arguments) {
        // Arguments shorter than two characters, or not starting with a slash or dash, are not
        // switches; "/Embedding" becomes "embedding".
        if (arg.size() < 2 || (arg[0] != QLatin1Char('/') && arg[0] != QLatin1Char('-'))) continue;
        const QString sw = arg.mid(1).toLower();
        if (sw == QLatin1String("embedding") || sw == QLatin1String("automation"))
            automation = true;
        else if (sw == QLatin1String("register") || sw == QLatin1String("regserver") ||
                 sw == QLatin1String("registerperuser") || sw == QLatin1String("regserverperuser"))
            mode = StartMode::Register;
        else if (sw == QLatin1String("unregister") || sw == QLatin1String("unregserver") ||
                 sw == QLatin1String("unregisterperuser") || sw == QLatin1String("unregserverperuser"))
            mode = StartMode::Unregister;
    }
    return automation ? StartMode::Automation : mode;
}

QString ServiceFilePath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or empty XDG_DATA_HOME falls back to the XDG default.
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/dbus-1/services/") + QString::fromLatin1(kBusName) + QStringLiteral(".service");
}

bool WriteServiceFile(const QString& exePath)
{
    const QString path = ServiceFilePath();
    // mkpath also succeeds when the directory already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    // The bus splits Exec at blanks; quotes keep a path with blanks whole.
    const QString text = QStringLiteral("[D-BUS Service]\nName=%1\nExec=\"%2\" -Embedding\n")
                             .arg(QString::fromLatin1(kBusName), exePath);
    f.write(text.toUtf8());
    // commit fails if any write failed, so the unchecked write result is still caught here.
    return f.commit();
}

bool RemoveServiceFile()
{
    const QString path = ServiceFilePath();
    // An absent file counts as removed, so unregistering twice still succeeds.
    return !QFile::exists(path) || QFile::remove(path);
}

} // namespace tavo

// --- objects -------------------------------------------------------------------

CTavoDlgAutoProxy::CTavoDlgAutoProxy(CTavoDlg* dialog)
    : m_pDialog(dialog)
{
    // A later proxy for the same dialog replaces this pointer.
    if (m_pDialog) m_pDialog->m_pAutoProxy = this;
}

CTavoDlgAutoProxy::~CTavoDlgAutoProxy()
{
    // Clears the pointer only if it still names this proxy, so a newer proxy stays attached.
    if (m_pDialog && m_pDialog->m_pAutoProxy == this) m_pDialog->m_pAutoProxy = nullptr;
}

// The created objects as the bus sees them: the interface without members.
class CAutomationObjects : public QDBusVirtualObject {
public:
    explicit CAutomationObjects(const CAutomationServer* server) : m_server(server) {}

    QString introspect(const QString& path) const override
    {
        // Paths below the base that hold no object introspect as empty.
        if (!m_server->HasObject(path)) return QString();
        return QStringLiteral("  <interface name=\"%1\">\n  </interface>\n").arg(QString::fromLatin1(tavo::kObjectIface));
    }

    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        return false; // no members: every call is unknown
    }

private:
    const CAutomationServer* m_server;
};

CAutomationServer::CAutomationServer(QDBusConnection connection, QObject* parent)
    : QObject(parent),
      m_conn(connection),
      m_virtual(std::make_unique<CAutomationObjects>(this)),
      m_watcher(QString(), connection, QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &CAutomationServer::onClientGone);
}

CAutomationServer::~CAutomationServer()
{
    // The callback is dropped before the proxies go, so taking the server down detaches them from
    // the dialog without signalling a last release.
    onLastRelease = nullptr;
    m_objects.clear();
    if (m_conn.isConnected()) {
        // Name, factory and the whole object subtree are taken back only while the connection is
        // up.
        m_conn.unregisterService(QString::fromLatin1(tavo::kBusName));
        m_conn.unregisterObject(QString::fromLatin1(tavo::kFactoryPath));
        m_conn.unregisterObject(QString::fromLatin1(tavo::kObjectPathBase), QDBusConnection::UnregisterTree);
    }
}

bool CAutomationServer::Register()
{
    if (!m_conn.isConnected()) return false;
    // Each call sits left of && ok so it runs even after an earlier failure; ok ends true only if
    // all three succeeded.
    bool ok = m_conn.registerObject(QString::fromLatin1(tavo::kFactoryPath), this,
                                    QDBusConnection::ExportScriptableSlots);
    ok = m_conn.registerVirtualObject(QString::fromLatin1(tavo::kObjectPathBase), m_virtual.get(),
                                      QDBusConnection::SubPath) && ok;
    // The name is taken last, after the objects it leads to are exported.
    ok = m_conn.registerService(QString::fromLatin1(tavo::kBusName)) && ok;
    return ok;
}

bool CAutomationServer::HasObject(const QString& path) const
{
    return m_objects.count(path) != 0;
}

QDBusObjectPath CAutomationServer::Create()
{
    CTavoDlg* dlg = CTavoDlg::MainWnd();
    if (!dlg) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("The main window is not running."));
        return {};
    }
    if (!m_objects.empty()) { // one object per server process
        sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("An object is already held."));
        return {};
    }
    // Ids only grow: the first object is /Tavo/1, and after its release the next is /Tavo/2, so a
    // stale path never names a new object.
    const QString path = QStringLiteral("%1/%2").arg(QString::fromLatin1(tavo::kObjectPathBase)).arg(m_nextId++);
    // A direct C++ call has no bus message, so its object gets an empty client. That object is not
    // watched, and a Release from the bus is denied because the caller's name never matches.
    const QString client = calledFromDBus() ? message().service() : QString();
    Held held{client, std::make_unique<CTavoDlgAutoProxy>(dlg)};
    m_objects.emplace(path, std::move(held));
    if (!client.isEmpty()) m_watcher.addWatchedService(client);
    return QDBusObjectPath(path);
}

void CAutomationServer::Release(const QDBusObjectPath& path)
{
    auto it = m_objects.find(path.path());
    if (it == m_objects.end()) {
        if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such object."));
        return;
    }
    // Only bus callers are checked; an in-process call may release any object.
    if (calledFromDBus() && it->second.client != message().service()) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("The object belongs to another client."));
        return;
    }
    releaseObject(path.path());
}

void CAutomationServer::releaseObject(const QString& path)
{
    auto it = m_objects.find(path);
    if (it == m_objects.end()) return;
    // Copied before erase, because erasing destroys the Held that holds the name.
    const QString client = it->second.client;
    m_objects.erase(it);
    bool clientHoldsMore = false;
    for (const auto& [p, h] : m_objects)
        if (h.client == client) clientHoldsMore = true;
    // The watcher drops the client only once it holds nothing more.
    if (!clientHoldsMore && !client.isEmpty()) m_watcher.removeWatchedService(client);
    // Runs after the proxy is destroyed, so the dialog has already lost m_pAutoProxy.
    if (m_objects.empty() && onLastRelease) onLastRelease();
}

void CAutomationServer::onClientGone(const QString& service)
{
    // Paths are collected first because releaseObject erases from the map being walked.
    std::vector<QString> paths;
    for (const auto& [p, h] : m_objects)
        if (h.client == service) paths.push_back(p);
    for (const QString& p : paths) releaseObject(p);
}
