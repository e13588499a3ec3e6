#include "ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

namespace {

// A new empty file of our own beside path, with the permissions of the file it
// is to replace, else the usual ones for a new file; "" when none can be made.
QString newFileBeside(const QString& path)
{
    struct stat existing {};
    const bool replaces = ::stat(QFile::encodeName(path).constData(), &existing) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            path + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return QString();
        }
        if (replaces) ::fchmod(fd, existing.st_mode & 07777);
        ::close(fd);
        return name;
    }
    return QString();
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies the bytes of src into the existing file dest, leaving its permissions;
// true only once they are on the disk.
bool copyInto(const QString& src, const QString& dest)
{
    const int in = ::open(QFile::encodeName(src).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(QFile::encodeName(dest).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!writeAll(out, buffer, size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ok = ::fsync(out) == 0 && ok;
    return ::close(out) == 0 && ok;
}

} // namespace

bool ReplaceFile(const QString& path, const std::function<bool(const QString& fresh)>& write)
{
    const QString fresh = newFileBeside(path);
    if (fresh.isEmpty()) return false;
    const bool done = write(fresh) &&
                      std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
    if (!done) QFile::remove(fresh);
    return done;
}

bool CopyFileOver(const QString& src, const QString& dest)
{
    return ReplaceFile(dest, [&src](const QString& fresh) { return copyInto(src, fresh); });
}

bool DeleteFileIfAny(const QString& path)
{
    std::error_code ec;
    std::filesystem::remove(path.toStdString(), ec);
    return !ec;
}

} // namespace tavo
