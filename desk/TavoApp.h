#pragma once
// The application object: one copy per session, the automation registration,
// the program directory, then the main dialog run modally.
#include <QString>
#include <QStringList>

class CTavoApp {
public:
    // The program's directory (data.db lies there); empty until InitInstance sets it.
    QString m_strAppDir;

    // Start-up; returns false in every case (the program ends after the main dialog).
    bool InitInstance(int& argc, char** argv);
    // The process exit code.
    int ExitInstance();
    // InitInstance, then ExitInstance.
    int Run(int& argc, char** argv);

    // m_strAppDir, or the program directory when start-up has not set it (tests).
    static QString AppDir();

private:
    int m_nExitCode = 0;
};

extern CTavoApp theApp;
