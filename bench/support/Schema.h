#pragma once
// Opens (or makes) a data.db with the program's own tables for a benchmark.
#include "SqlDb.h"

#include <QFile>
#include <QString>

namespace bench {

inline void OpenWithSchema(CSqlDb& db, const QString& path)
{
    QFile schema(QStringLiteral(TAVO_SCHEMA_SQL));
    schema.open(QIODevice::ReadOnly);
    db.Open(path);
    db.ExecScript(QString::fromUtf8(schema.readAll()));
}

} // namespace bench
