/*
 * Checks the file helpers in the tavo namespace against real folders and files. TempDir follows
 * TMPDIR only when that folder exists. ScratchDir makes one owner-only folder for the process
 * under XDG_RUNTIME_DIR, and makes it again if it disappears. CopyFileOver and ReplaceFile change
 * a target whole or not at all, and no stray file is left beside it. Tests that set environment
 * variables restore them at the end, so later tests see the original values.
 */
#include "ProgramDir.h"

#include "FileSizeLimit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// contents rather than failing.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A short write counts as failure: true only when the open succeeds and every byte is written.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits; a regular file with st_mode 0100640 gives 0640. Returns -1 when stat fails.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

TEST(ProgramDir, TempDirIsAnExistingFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const char* old = std::getenv("TMPDIR");
    // The text is copied into a std::string because the pointer from getenv may not stay valid
    // after setenv changes the variable.
    const std::string saved = old ? old : "";
    struct Case { QString tmpdir; QString expect; };
    const Case cases[] = {
        {scratch.path(), scratch.path()},
        {scratch.path() + "/missing", QStringLiteral("/tmp")}, // never the root folder
    };
    for (const Case& c : cases) {
        setenv("TMPDIR", c.tmpdir.toLocal8Bit().constData(), 1);
        // Canonical paths are compared so that symlinked parts or a trailing slash in either path
        // do not cause a mismatch.
        EXPECT_EQ(QDir(tavo::TempDir()).canonicalPath(), QDir(c.expect).canonicalPath()) << c.tmpdir.toStdString();
    }
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

TEST(ProgramDir, ScratchDirIsPrivateAndMadeFresh)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // qgetenv gives a null array when the variable is unset; the restore at the end relies on this
    // to choose between unsetting and putting back.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString first = tavo::ScratchDir();
    ASSERT_FALSE(first.isEmpty());
    const QFileInfo info(first);
    EXPECT_TRUE(info.isDir());
    // The scratch folder's parent must be the runtime folder itself.
    EXPECT_EQ(QDir(info.absolutePath()).canonicalPath(), QDir(runtime.path()).canonicalPath());
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(info.permissions() & owner, owner);
    // No group or other bit may be set.
    EXPECT_EQ(info.permissions() & others, QFileDevice::Permissions());
    EXPECT_EQ(info.ownerId(), ::getuid());
    EXPECT_EQ(tavo::ScratchDir(), first); // one folder for the process

    // Gone (someone cleaned up): a new one is made; without a usable runtime
    // folder it lies in the temp folder.
    ASSERT_TRUE(QDir(first).removeRecursively());
    // Points the runtime variable at a folder that does not exist, to force the fallback to the
    // temp folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path() + "/missing"));
    const QString second = tavo::ScratchDir();
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
    EXPECT_TRUE(QFileInfo(second).isDir());
    EXPECT_EQ(QDir(QFileInfo(second).absolutePath()).canonicalPath(), QDir(tavo::TempDir()).canonicalPath());
    if (saved.isNull()) qunsetenv("XDG_RUNTIME_DIR"); else qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(ProgramDir, CopyOverAndDelete)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a"), b = dir.filePath("b");
    QFile fa(a);
    ASSERT_TRUE(fa.open(QIODevice::WriteOnly));
    fa.write("new");
    fa.close();
    QFile fb(b);
    ASSERT_TRUE(fb.open(QIODevice::WriteOnly));
    fb.write("old contents");
    fb.close();
    EXPECT_TRUE(tavo::CopyFileOver(a, b));
    QFile rb(b);
    ASSERT_TRUE(rb.open(QIODevice::ReadOnly));
    EXPECT_EQ(rb.readAll(), QByteArray("new"));
    // A missing source fails and leaves the target as it was.
    EXPECT_FALSE(tavo::CopyFileOver(dir.filePath("none"), b));
    EXPECT_TRUE(tavo::DeleteFileIfAny(b));
    EXPECT_TRUE(tavo::DeleteFileIfAny(b)); // already gone counts as removed
}

// A copy over a file replaces it whole and keeps its permissions; a failed one
// (the disk fills part-way, the source cannot be read) leaves it byte for byte,
// and no file is left beside it.
TEST(ProgramDir, CopyOverReplacesWholeOrNotAtAll)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.filePath("src"), target = dir.filePath("target");
    // A 1 MiB source over a 5632-byte target, so a 64 KiB cap stops the copy after it has grown
    // past the old file's size.
    const QByteArray fresh(1 << 20, 'n'), old(5632, 'o');
    ASSERT_TRUE(writeBytes(src, fresh));
    ASSERT_TRUE(writeBytes(target, old));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    const QStringList both{QStringLiteral("src"), QStringLiteral("target")};
    {
        desktest::FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(tavo::CopyFileOver(src, target));
        ASSERT_TRUE(limit.lift());
    }
    EXPECT_EQ(bytesOf(target), old);
    EXPECT_FALSE(tavo::CopyFileOver(dir.filePath("none"), target));
    EXPECT_EQ(bytesOf(target), old);
    // entryList is sorted by name; exactly src and target means no temporary file was left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), both);

    EXPECT_TRUE(tavo::CopyFileOver(src, target));
    EXPECT_EQ(bytesOf(target), fresh);
    EXPECT_EQ(modeOf(target), 0640);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), both);
    // A new file gets the usual permissions.
    const mode_t mask = ::umask(022);
    EXPECT_TRUE(tavo::CopyFileOver(src, dir.filePath("new")));
    ::umask(mask);
    EXPECT_EQ(modeOf(dir.filePath("new")), 0644);
}

// Whatever the writer does to the new file reaches the target only when it
// reports success.
TEST(ProgramDir, ReplaceFileTakesTheNewFileOnlyOnSuccess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("target");
    ASSERT_TRUE(writeBytes(target, "old"));
    QString seen;
    // The writer leaves partial content in the new file and then reports failure.
    EXPECT_FALSE(tavo::ReplaceFile(target, [&](const QString& fresh) {
        seen = fresh;
        writeBytes(fresh, "half");
        return false;
    }));
    // The new file lies in the target's own folder.
    EXPECT_EQ(QFileInfo(seen).absolutePath(), QFileInfo(target).absolutePath());
    EXPECT_EQ(bytesOf(target), QByteArray("old"));
    // The partly written file is gone as well.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("target")});
    EXPECT_TRUE(tavo::ReplaceFile(target, [](const QString& fresh) { return writeBytes(fresh, "new"); }));
    EXPECT_EQ(bytesOf(target), QByteArray("new"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("target")});
    // Nowhere to put the new file, or a folder standing at the path.
    EXPECT_FALSE(tavo::ReplaceFile(dir.filePath("missing/target"), [](const QString&) { return true; }));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // A folder at the target path is refused and is still a folder afterwards.
    EXPECT_FALSE(tavo::ReplaceFile(dir.filePath("folder"), [](const QString&) { return true; }));
    EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("target")});
}
