#include "TavoApp.h"

#include "Automation.h"
#include "DeskMsgBox.h"
#include "OpenFiles.h"
#include "ProgramDir.h"
#include "SingleInstance.h"
#include "TavoDlg.h"

#include <QApplication>
#include <filesystem>
#include <system_error>

CTavoApp theApp;

namespace {
QString executablePath()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? QString() : QString::fromStdString(exe.string());
}
} // namespace

QString CTavoApp::AppDir()
{
    return theApp.m_strAppDir.isEmpty() ? tavo::ProgramDir() : theApp.m_strAppDir;
}

bool CTavoApp::InitInstance(int& argc, char** argv)
{
    // Hundreds of conferences each hold two descriptors.
    tavo::RaiseOpenFileLimit();
    // A second copy ends at once, without a word.
    if (!tavo::AcquireSingleInstance(QStringLiteral("Tavo"))) return false;

    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const tavo::StartMode mode = tavo::ParseStartMode(arguments);

    // Registration: an automation start leaves it alone; every other start
    // rewrites it, and a registration start ends there.
    if (mode == tavo::StartMode::Unregister) {
        tavo::RemoveServiceFile();
        return false;
    }
    if (mode != tavo::StartMode::Automation) {
        tavo::WriteServiceFile(executablePath());
        if (mode == tavo::StartMode::Register) return false;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavo"));
    tavo::InstallDeskMsgBox();

    std::unique_ptr<CAutomationServer> server;
    if (mode == tavo::StartMode::Automation) {
        server = std::make_unique<CAutomationServer>(QDBusConnection::sessionBus());
        server->Register(); // a start without a bus still shows the dialog
    }

    m_strAppDir = tavo::ProgramDir();
    CTavoDlg dlg;
    if (server) server->onLastRelease = [&dlg] { dlg.EndFromAutomation(); };
    dlg.DoModal();
    if (server) server->onLastRelease = nullptr;
    return false;
}

int CTavoApp::ExitInstance()
{
    return m_nExitCode;
}

int CTavoApp::Run(int& argc, char** argv)
{
    InitInstance(argc, argv);
    return ExitInstance();
}
