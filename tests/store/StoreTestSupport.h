#pragma once
#include "SqlDb.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline QString SchemaText()
{
    QFile f(QStringLiteral(TAVO_SCHEMA_SQL));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

// A database file in a temp folder of the test's own.
class TempDbTest : public ::testing::Test {
protected:
    QString Path(const QString& name = QStringLiteral("data.db")) const { return m_dir.filePath(name); }

    // Writes a file with the program's schema and returns its path.
    QString MakeSchemaDb(const QString& name = QStringLiteral("data.db"))
    {
        CSqlDb db;
        db.Open(Path(name));
        db.ExecScript(SchemaText());
        db.Close();
        return Path(name);
    }

    QTemporaryDir m_dir;
};
