#pragma once
// The program as an automation server on the D-Bus session bus: a factory
// (Create / Release) hands out objects whose interface has no members. While a
// client holds an object the main dialog only hides when closed; when the
// last object goes (released, or its client left the bus) the program ends.
// Registration is a bus activation file that starts the program with -Embedding.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class CTavoDlg;

namespace tavo {

// Names on the bus.
extern const char* const kBusName;        // well-known name of the server
extern const char* const kFactoryPath;    // object path of the factory
extern const char* const kFactoryIface;   // Create() -> object path, Release(object path)
extern const char* const kObjectIface;    // the memberless interface of created objects
extern const char* const kObjectPathBase; // created objects live below this path

enum class StartMode { Ordinary, Automation, Register, Unregister };

// Switches with "/" or "-" in any case; other arguments leave an ordinary start.
StartMode ParseStartMode(const QStringList& arguments);

// The activation file in $XDG_DATA_HOME/dbus-1/services/ (default ~/.local/share).
QString ServiceFilePath();
// Writes the file so that the bus starts exePath with -Embedding; false on failure.
bool WriteServiceFile(const QString& exePath);
// Removes the file; true when it is gone.
bool RemoveServiceFile();

} // namespace tavo

// One object a client holds, attached to the main dialog.
class CTavoDlgAutoProxy {
public:
    // Attaches to the dialog (sets its m_pAutoProxy); dialog may be null.
    explicit CTavoDlgAutoProxy(CTavoDlg* dialog);
    // Detaches from the dialog when it is still there.
    ~CTavoDlgAutoProxy();
    CTavoDlgAutoProxy(const CTavoDlgAutoProxy&) = delete;
    CTavoDlgAutoProxy& operator=(const CTavoDlgAutoProxy&) = delete;

    CTavoDlg* m_pDialog = nullptr;
};

class CAutomationObjects;

class CAutomationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tavo.Tavo.Factory")
public:
    explicit CAutomationServer(QDBusConnection connection, QObject* parent = nullptr);
    ~CAutomationServer() override;

    // Exports the factory and the objects and takes the well-known name.
    bool Register();
    bool HasObject(const QString& path) const;
    int ObjectCount() const { return static_cast<int>(m_objects.size()); }

    // Runs when the last object has gone (not when the server itself goes).
    std::function<void()> onLastRelease;

public Q_SLOTS:
    // A new object attached to the main dialog. One object per process at a time.
    Q_SCRIPTABLE QDBusObjectPath Create();
    // Releases an object that the calling client holds.
    Q_SCRIPTABLE void Release(const QDBusObjectPath& path);

private:
    void releaseObject(const QString& path);
    void onClientGone(const QString& service);

    struct Held {
        QString client; // unique bus name of the holder
        std::unique_ptr<CTavoDlgAutoProxy> proxy;
    };
    QDBusConnection m_conn;
    std::unique_ptr<CAutomationObjects> m_virtual;
    QDBusServiceWatcher m_watcher;
    std::map<QString, Held> m_objects;
    int m_nextId = 1;
};
