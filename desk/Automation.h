#pragma once
// The program as an automation server on the D-Bus session bus: one creatable
// object class whose interface has no members, a small factory interface
// (Create / Release) and the bus activation file that registers it.
#include <QString>
#include <QStringList>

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

// Clears the attached automation object's pointer back to the dialog (the dialog is going).
void DetachAutoProxy(CTavoDlg* dialog);
