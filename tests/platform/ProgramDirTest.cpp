#include "ProgramDir.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

TEST(ProgramDir, TempDirIsAnExistingFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    struct Case { QString tmpdir; QString expect; };
    const Case cases[] = {
        {scratch.path(), scratch.path()},
        {scratch.path() + "/missing", QStringLiteral("/tmp")}, // never the root folder
    };
    for (const Case& c : cases) {
        setenv("TMPDIR", c.tmpdir.toLocal8Bit().constData(), 1);
        EXPECT_EQ(QDir(tavo::TempDir()).canonicalPath(), QDir(c.expect).canonicalPath()) << c.tmpdir.toStdString();
    }
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

TEST(ProgramDir, ScratchDirIsPrivateAndMadeFresh)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString first = tavo::ScratchDir();
    ASSERT_FALSE(first.isEmpty());
    const QFileInfo info(first);
    EXPECT_TRUE(info.isDir());
    EXPECT_EQ(QDir(info.absolutePath()).canonicalPath(), QDir(runtime.path()).canonicalPath());
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(info.permissions() & owner, owner);
    EXPECT_EQ(info.permissions() & others, QFileDevice::Permissions());
    EXPECT_EQ(info.ownerId(), ::getuid());
    EXPECT_EQ(tavo::ScratchDir(), first); // one folder for the process

    // Gone (someone cleaned up): a new one is made; without a usable runtime
    // folder it lies in the temp folder.
    ASSERT_TRUE(QDir(first).removeRecursively());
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
    EXPECT_FALSE(tavo::CopyFileOver(dir.filePath("none"), b));
    EXPECT_TRUE(tavo::DeleteFileIfAny(b));
    EXPECT_TRUE(tavo::DeleteFileIfAny(b)); // already gone counts as removed
}
