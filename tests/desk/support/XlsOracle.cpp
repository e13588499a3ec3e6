/*
 * Writes and reads .xls files through outside tools run as separate processes. Run starts each
 * tool with a scratch HOME and UTF-8 Python output. The write and read functions pass their data
 * through JSON or CSV files in temporary directories that are removed when those functions return.
 */
#include "XlsOracle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

namespace tavo::testxls {
namespace {

// The system's Python, where apt put xlrd and xlwt (not whatever is first on PATH).
const char kPython[] = "/usr/bin/python3";
const char kSsconvert[] = "/usr/bin/ssconvert";

QString ScriptPath(const char* name)
{
    // From the source tree's root, not __FILE__: a compiler cache may make
    // that relative to the build folder.
    return QStringLiteral(TAVO_SOURCE_DIR "/tests/xls/oracles/") + QLatin1String(name);
}

// Succeeds only when the process ends within 60 seconds with exit code 0. Standard output is
// copied only then; on failure, error gets the program path and its standard error.
bool Run(const QString& program, const QStringList& args, QByteArray* out, QString* error)
{
    QProcess p;
    // ssconvert keeps settings under HOME; give it a scratch one.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // Makes the Python scripts print UTF-8 whatever the locale, so ReadWithXlrd can decode their
    // JSON as UTF-8.
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// True when the interpreter exists and a bare import of the module exits with 0; a missing module
// makes Python exit nonzero.
bool PythonHas(const char* module)
{
    return QFile::exists(QLatin1String(kPython)) &&
           Run(QLatin1String(kPython), {QStringLiteral("-c"), QStringLiteral("import ") + QLatin1String(module)},
               nullptr, nullptr);
}

} // namespace

bool HaveXlrd()
{
    // Worked out once per process on the first call, so only one Python process is started for
    // each module check.
    static const bool have = PythonHas("xlrd");
    return have;
}

bool HaveXlwt()
{
    static const bool have = PythonHas("xlwt");
    return have;
}

bool HaveSsconvert()
{
    return QFile::exists(QLatin1String(kSsconvert));
}

bool WriteWithXlwt(const QJsonObject& spec, const QString& xlsPath, QString* error)
{
    QTemporaryDir dir;
    const QString specPath = dir.filePath(QStringLiteral("spec.json"));
    QFile f(specPath);
    // A failed open or write returns false without setting error; only a failed Run fills it.
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(spec).toJson()) < 0)
        return false;
    f.close();
    return Run(QLatin1String(kPython), {ScriptPath("xlwt_make.py"), specPath, xlsPath}, nullptr, error);
}

bool WriteWithSsconvert(const QByteArray& csv, const QString& sheetName, const QString& xlsPath,
                        QString* error)
{
    // The CSV importer names the sheet after the file.
    QTemporaryDir dir;
    const QString csvPath = dir.filePath(sheetName);
    QFile f(csvPath);
    // A short write counts as a failure here, while WriteWithXlwt checks only for a negative
    // return.
    if (!f.open(QIODevice::WriteOnly) || f.write(csv) != csv.size())
        return false;
    f.close();
    return Run(QLatin1String(kSsconvert),
               {QStringLiteral("--import-type=Gnumeric_stf:stf_csvtab"),
                QStringLiteral("--export-type=Gnumeric_Excel:excel_biff8"), csvPath, xlsPath},
               nullptr, error);
}

QJsonArray ReadWithXlrd(const QString& xlsPath, QString* error)
{
    QByteArray out;
    if (!Run(QLatin1String(kPython), {ScriptPath("xlrd_dump.py"), xlsPath}, &out, error))
        return {};
    // Output that is not a JSON array also gives an empty array, as a failed run does; only the
    // failed run sets error.
    return QJsonDocument::fromJson(out).array();
}

QByteArray ReadWithSsconvert(const QString& xlsPath, QString* error)
{
    // The CSV lies in a directory that is removed on return, so its bytes are read back before
    // then.
    QTemporaryDir dir;
    const QString csvPath = dir.filePath(QStringLiteral("out.csv"));
    if (!Run(QLatin1String(kSsconvert),
             {QStringLiteral("--export-type=Gnumeric_stf:stf_csv"), xlsPath, csvPath}, nullptr, error))
        return {};
    QFile f(csvPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace tavo::testxls
