#include "ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace tavo {

namespace {
QString g_override;
} // namespace

void SetProgramDirOverride(const QString& dir)
{
    g_override = dir;
}

QString ProgramDir()
{
    if (!g_override.isEmpty()) return g_override;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return QDir::currentPath();
    return QString::fromStdString(exe.parent_path().string());
}

QString TempDir()
{
    // A TMPDIR that names no folder would put the scratch file at the root.
    const QString dir = QDir::tempPath();
    if (!dir.isEmpty() && QDir(dir).exists()) return dir;
    return QStringLiteral("/tmp");
}

QString ScratchDir()
{
    static std::mutex mutex;
    static std::unique_ptr<QTemporaryDir> dir;
    std::lock_guard<std::mutex> lock(mutex);
    if (dir && dir->isValid() && QFileInfo(dir->path()).isDir()) return dir->path();
    // Another user's leftovers can never be in a folder made fresh for us.
    QStringList bases;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) bases << runtime;
    bases << TempDir();
    for (const QString& base : bases) {
        auto made = std::make_unique<QTemporaryDir>(base + QStringLiteral("/tavo-XXXXXX"));
        if (!made->isValid()) continue;
        QFile::setPermissions(made->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        dir = std::move(made);
        return dir->path();
    }
    return QString();
}

bool CopyFileOver(const QString& src, const QString& dest)
{
    std::error_code ec;
    std::filesystem::copy_file(src.toStdString(), dest.toStdString(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

bool DeleteFileIfAny(const QString& path)
{
    std::error_code ec;
    std::filesystem::remove(path.toStdString(), ec);
    return !ec;
}

} // namespace tavo
