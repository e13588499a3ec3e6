// The program as a process: registration switches, one copy per session, and
// the automation server on a private session bus (activated from the
// registration file, objects introspected with dbus-send, released by call or
// by the client leaving the bus).
#include "Automation.h"

#include <QDBusConnection>
#include <memory>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A program directory of its own (a copy of the program and an empty data.db)
// with its own runtime and data folders.
struct ProgramCopy {
    // The temporary root holds the program copy, data.db and the runtime and data folders, and is
    // removed with the struct.
    QTemporaryDir root;
    QString exe, runtimeDir, dataHome;

    ProgramCopy()
    {
        // The program is copied under prog/, and data.db is created in that same folder.
        exe = root.filePath(QStringLiteral("prog/tavo"));
        runtimeDir = root.filePath(QStringLiteral("run"));
        dataHome = root.filePath(QStringLiteral("data"));
        QDir().mkpath(root.filePath(QStringLiteral("prog")));
        QDir().mkpath(runtimeDir);
        QDir().mkpath(dataHome);
        // The runtime folder is made owner-only (0700), as the XDG base directory rules ask of a
        // runtime directory.
        QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // TAVO_EXE and TAVO_SOURCE_DIR are paths supplied to the build; the schema from the source
        // tree turns the new data.db into an empty database with the program's tables.
        QFile::copy(QStringLiteral(TAVO_EXE), exe);
        QFile schema(QStringLiteral(TAVO_SOURCE_DIR "/store/schema.sql"));
        schema.open(QIODevice::ReadOnly);
        sqlite3* db = nullptr;
        sqlite3_open(root.filePath(QStringLiteral("prog/data.db")).toUtf8().constData(), &db);
        sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    // An activation file in XDG_DATA_HOME/dbus-1/services is where a session bus daemon looks for
    // services it can start on demand.
    QString serviceFile() const { return dataHome + QStringLiteral("/dbus-1/services/org.tavo.Tavo.service"); }

    // The offscreen platform lets the program run without a display. Pointing XDG_RUNTIME_DIR and
    // XDG_DATA_HOME at this copy keeps its lock and registration private. When no bus address is
    // given, the variable is removed so the program cannot reach the test runner's own session
    // bus.
    QProcessEnvironment env(const QString& busAddress = QString()) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        e.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        if (busAddress.isEmpty())
            e.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        return e;
    }

    // Starts the process without waiting; callers wait or poll themselves.
    void start(QProcess& p, const QStringList& args, const QString& busAddress = QString()) const
    {
        p.setProcessEnvironment(env(busAddress));
        p.setProgram(exe);
        p.setArguments(args);
        p.start();
    }

    // True while some process holds the single-instance lock.
    bool lockHeld() const
    {
        // If the lock file cannot be opened, no copy has created it yet, so the lock counts as
        // free.
        const int fd = ::open(QDir(runtimeDir).filePath(QStringLiteral("Tavo")).toLocal8Bit().constData(), O_RDWR);
        if (fd < 0) return false;
        // A non-blocking exclusive flock fails while another process holds the lock. When this
        // probe gets the lock, it releases it at once so it never blocks the program.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!held) ::flock(fd, LOCK_UN);
        ::close(fd);
        return held;
    }
};

// A session bus of our own; its daemon reads the activation files of dataHome
// and starts activated programs with env.
struct PrivateBus {
    QProcess daemon;
    QString address;

    bool start(const QProcessEnvironment& env)
    {
        daemon.setProcessEnvironment(env);
        // --nofork keeps the daemon as this child process so terminate can stop it, and
        // --print-address=1 writes the bus address to its standard output.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(20000)) return false;
        const QDeadlineTimer deadline(20000);
        while (!daemon.canReadLine() && !deadline.hasExpired()) daemon.waitForReadyRead(100);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        // An empty address means the daemon printed nothing in time, and the caller treats that as
        // failure.
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        daemon.terminate();
        daemon.waitForFinished(3000);
    }
};

// A timeout or a crash both count as not finishing.
bool finishesWithin(QProcess& p, int ms)
{
    return p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit;
}

} // namespace

class AppStartTest : public QObject {
    Q_OBJECT

private slots:
    // The rows pin the rules: switches start with / or -, and their case does not matter. A bare
    // word or an unknown switch means an ordinary start. The last registration switch wins, but
    // /Embedding or /Automation wins anywhere on the line.
    void startModeOfTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("mode");
        using M = tavo::StartMode;
        QTest::newRow("none") << QStringList{} << int(M::Ordinary);
        QTest::newRow("plain word") << QStringList{"Regserver"} << int(M::Ordinary);
        QTest::newRow("unknown switch") << QStringList{"-verbose"} << int(M::Ordinary);
        QTest::newRow("embedding") << QStringList{"/EMBEDDING"} << int(M::Automation);
        QTest::newRow("automation") << QStringList{"-automation"} << int(M::Automation);
        QTest::newRow("register per user") << QStringList{"/RegserverPerUser"} << int(M::Register);
        QTest::newRow("unregister") << QStringList{"-Unregserver"} << int(M::Unregister);
        QTest::newRow("last registration switch") << QStringList{"-Unregserver", "-Regserver"} << int(M::Register);
        QTest::newRow("embedding before regserver") << QStringList{"-Embedding", "-Regserver"} << int(M::Automation);
        QTest::newRow("unregserver before automation") << QStringList{"/Unregserver", "/Automation"}
                                                       << int(M::Automation);
    }

    void startModeOfTheCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, mode);
        // The enum is compared as an int because the data rows store the mode as int.
        QCOMPARE(int(tavo::ParseStartMode(arguments)), mode);
    }

    void registrationSwitches_data()
    {
        QTest::addColumn<QString>("writeSwitch");
        QTest::addColumn<QString>("removeSwitch");
        QTest::newRow("dash") << "-Regserver" << "-Unregserver";
        QTest::newRow("slash, upper case") << "/REGSERVER" << "/UNREGSERVER";
        QTest::newRow("register") << "/register" << "-unregister";
        QTest::newRow("per user") << "-RegserverPerUser" << "/UnregisterPerUser";
    }

    void registrationSwitches()
    {
        QFETCH(QString, writeSwitch);
        QFETCH(QString, removeSwitch);
        ProgramCopy prog;
        QProcess p;
        // No bus address is passed, so registering must work without any session bus.
        prog.start(p, {writeSwitch});
        QVERIFY(finishesWithin(p, 20000));
        QCOMPARE(p.exitCode(), 0);
        QFile f(prog.serviceFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY2(text.contains(QStringLiteral("[D-BUS Service]")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Name=org.tavo.Tavo")), qPrintable(text));
        // The Exec line quotes the program's path and adds -Embedding, so a start by the bus comes
        // up in automation mode.
        QVERIFY2(text.contains(QStringLiteral("Exec=\"%1\" -Embedding").arg(prog.exe)), qPrintable(text));
        f.close();

        QProcess q;
        prog.start(q, {removeSwitch});
        QVERIFY(finishesWithin(q, 20000));
        QCOMPARE(q.exitCode(), 0);
        // The removal switch deletes the activation file again.
        QVERIFY(!QFile::exists(prog.serviceFile()));
    }

    void ordinaryStartRegistersAndASecondCopyEnds()
    {
        ProgramCopy prog;
        QProcess first;
        prog.start(first, {QStringLiteral("--some-other-argument")});
        // QTRY polls until the first copy holds the lock; only then can the second copies meet it.
        QTRY_VERIFY_WITH_TIMEOUT(prog.lockHeld(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(prog.serviceFile()), 20000);

        // Any start of a second copy ends at once and silently, registration starts too.
        QFile::remove(prog.serviceFile());
        for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("-Regserver")}}) {
            QProcess second;
            prog.start(second, args);
            QVERIFY(finishesWithin(second, 20000));
            QCOMPARE(second.exitCode(), 0);
            QCOMPARE(second.readAllStandardOutput(), QByteArray());
            QCOMPARE(second.readAllStandardError(), QByteArray());
        }
        QVERIFY(!QFile::exists(prog.serviceFile()));
        // The second copies ended without disturbing the first one, which is then killed.
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished(5000);
    }

    void automationObjectActivatedIntrospectedAndReleased_data()
    {
        QTest::addColumn<bool>("byCall"); // else by leaving the bus
        QTest::newRow("Release call") << true;
        QTest::newRow("client leaves the bus") << false;
    }

    void automationObjectActivatedIntrospectedAndReleased()
    {
        QFETCH(bool, byCall);
        ProgramCopy prog;
        QProcess reg;
        // Registering first writes the activation file that the private bus daemon needs to start
        // the program.
        prog.start(reg, {QStringLiteral("-Regserver")});
        QVERIFY(finishesWithin(reg, 20000));
        QVERIFY(QFile::exists(prog.serviceFile()));

        PrivateBus bus;
        // Giving the daemon prog.env() makes it read this copy's activation file, and the program
        // it starts inherits that environment.
        QVERIFY(bus.start(prog.env()));
        // Connection names are shared across the whole process, so each row uses its own name and
        // does not pick up the previous row's connection.
        const QString connName = QStringLiteral("client-%1").arg(byCall);
        // Held by pointer so the "client leaves" row can drop it part-way through.
        auto client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address, connName));
        QVERIFY(client->isConnected());

        // The bus starts the program from the registration file.
        QDBusMessage create = QDBusMessage::createMethodCall(QStringLiteral("org.tavo.Tavo"), QStringLiteral("/Factory"),
                                                             QStringLiteral("org.tavo.Tavo.Factory"), QStringLiteral("Create"));
        // The long blocking timeout also covers the time the bus needs to start the program.
        QDBusReply<QDBusObjectPath> path = client->call(create, QDBus::Block, 30000);
        QVERIFY2(path.isValid(), qPrintable(path.error().message()));
        QVERIFY(path.value().path().startsWith(QStringLiteral("/Tavo/")));
        // An automation start leaves the registration alone.
        QFile::remove(prog.serviceFile());

        QProcess introspect;
        introspect.start(QStringLiteral("dbus-send"),
                         {QStringLiteral("--bus=") + bus.address, QStringLiteral("--print-reply"),
                          QStringLiteral("--dest=org.tavo.Tavo"), path.value().path(),
                          QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect")});
        QVERIFY(finishesWithin(introspect, 20000));
        const QString xml = QString::fromUtf8(introspect.readAllStandardOutput());
        // The created object must offer the org.tavo.ITavo interface, and the checks below require
        // that interface to list no methods and no properties.
        const int at = xml.indexOf(QStringLiteral("<interface name=\"org.tavo.ITavo\">"));
        QVERIFY2(at >= 0, qPrintable(xml));
        const int end = xml.indexOf(QStringLiteral("</interface>"), at);
        QVERIFY(end > at);
        QVERIFY2(!xml.mid(at, end - at).contains(QStringLiteral("<method")), qPrintable(xml));
        QVERIFY(!xml.mid(at, end - at).contains(QStringLiteral("<property")));

        // The pid is taken from the bus while the service runs, to check later that the process
        // has ended.
        const uint pid = client->interface()->servicePid(QStringLiteral("org.tavo.Tavo")).value();
        QVERIFY(pid > 0);
        if (byCall) {
            QDBusMessage release = QDBusMessage::createMethodCall(
                QStringLiteral("org.tavo.Tavo"), QStringLiteral("/Factory"), QStringLiteral("org.tavo.Tavo.Factory"),
                QStringLiteral("Release"));
            // Release names the object to release by the path that Create returned.
            release << QVariant::fromValue(path.value());
            const QDBusMessage r = client->call(release, QDBus::Block, 10000);
            QCOMPARE(r.type(), QDBusMessage::ReplyMessage);
        } else {
            // Dropping the only QDBusConnection copy and then disconnecting the name closes the
            // connection, so the bus tells the program that its client is gone.
            client.reset(); // the last reference: the connection closes
            QDBusConnection::disconnectFromBus(connName);
        }
        // The program ends once its last object has gone.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, 20000);
        // Ending after automation did not write the registration back.
        QVERIFY(!QFile::exists(prog.serviceFile()));
        // Cleanup for the Release row; in the other row the connection is already closed.
        client.reset();
        QDBusConnection::disconnectFromBus(connName);
    }
};

QTEST_MAIN(AppStartTest)
#include "AppStartTest.moc"
