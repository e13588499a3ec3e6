#include "ProgramDir.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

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
