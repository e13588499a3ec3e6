// Build step: writes an empty database from the schema file when the target
// file is not there yet. An existing file (with the operator's data) is never touched.
#include "SqlDb.h"

#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCHEMA.sql DATA.db\n", argv[0]);
        return 2;
    }
    const QString schemaPath = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    if (QFile::exists(target)) return 0;

    QFile schema(schemaPath);
    if (!schema.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString sql = QString::fromUtf8(schema.readAll());
    // Made under another name and moved in whole, so a failed run leaves no half-made file.
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    try {
        CSqlDb db;
        db.Open(partial);
        db.ExecScript(sql);
        db.Close();
    } catch (const CSqlException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        QFile::remove(partial);
        return 1;
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return QFile::exists(target) ? 0 : 1;
    }
    return 0;
}
