#include "TavoApp.h"

#include "Automation.h"
#include "DeskMsgBox.h"
#include "ProgramDir.h"
#include "TavoDlg.h"

#include <QApplication>

CTavoApp theApp;

QString CTavoApp::AppDir()
{
    return theApp.m_strAppDir.isEmpty() ? tavo::ProgramDir() : theApp.m_strAppDir;
}

bool CTavoApp::InitInstance(int& argc, char** argv)
{
    QApplication app(argc, argv);
    tavo::InstallDeskMsgBox();
    m_strAppDir = tavo::ProgramDir();
    CTavoDlg dlg;
    dlg.DoModal();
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
