#include "Automation.h"

#include "TavoDlg.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavo {

const char* const kBusName = "org.tavo.Tavo";
const char* const kFactoryPath = "/Factory";
const char* const kFactoryIface = "org.tavo.Tavo.Factory";
const char* const kObjectIface = "org.tavo.ITavo";
const char* const kObjectPathBase = "/Tavo";

StartMode ParseStartMode(const QStringList& arguments)
{
    StartMode mode = StartMode::Ordinary;
    for (const QString& arg : arguments) {
        if (arg.size() < 2 || (arg[0] != QLatin1Char('/') && arg[0] != QLatin1Char('-'))) continue;
        const QString sw = arg.mid(1).toLower();
        if (sw == QLatin1String("embedding") || sw == QLatin1String("automation"))
            mode = StartMode::Automation;
        else if (sw == QLatin1String("register") || sw == QLatin1String("regserver") ||
                 sw == QLatin1String("registerperuser") || sw == QLatin1String("regserverperuser"))
            mode = StartMode::Register;
        else if (sw == QLatin1String("unregister") || sw == QLatin1String("unregserver") ||
                 sw == QLatin1String("unregisterperuser") || sw == QLatin1String("unregserverperuser"))
            mode = StartMode::Unregister;
    }
    return mode;
}

QString ServiceFilePath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/dbus-1/services/") + QString::fromLatin1(kBusName) + QStringLiteral(".service");
}

bool WriteServiceFile(const QString& exePath)
{
    const QString path = ServiceFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    const QString text = QStringLiteral("[D-BUS Service]\nName=%1\nExec=\"%2\" -Embedding\n")
                             .arg(QString::fromLatin1(kBusName), exePath);
    f.write(text.toUtf8());
    return f.commit();
}

bool RemoveServiceFile()
{
    const QString path = ServiceFilePath();
    return !QFile::exists(path) || QFile::remove(path);
}

} // namespace tavo

void DetachAutoProxy(CTavoDlg* dialog)
{
    (void)dialog;
}
