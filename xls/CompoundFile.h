#pragma once
// The OLE2 compound file around a workbook stream, through libgsf, and the
// checks a stream passes before FreeXL may parse it.
#include <QByteArray>
#include <QString>

#include <vector>

namespace tavo::xls {

// Largest workbook stream we take in (a full sheet of the format is far less).
constexpr qint64 kMaxStreamSize = 64 * 1024 * 1024;

// Writes stream as the "Workbook" stream of a new compound file at path.
// The file appears only when complete; on failure false and *error.
bool WriteCompoundFile(const QString& path, const QByteArray& stream, QString* error);

// Reads the "Workbook" (or "Book") stream of the compound file at path.
bool ReadWorkbookStream(const QString& path, QByteArray* stream, QString* error);

// Checks that every record FreeXL reads of a BIFF8 stream lies inside the
// stream, in the layout FreeXL expects, so that its parser never reads past
// a record. An empty result means the stream may be handed to FreeXL.
QString CheckBiff8Stream(const QByteArray& stream);

// Checks the stream as above and, when it passes, gives the stream to hand to
// FreeXL and the shared strings read from it. In that stream every shared
// string stands as its index in decimal digits (FreeXL cannot take a string
// that runs over more than two records) and every cell has the General format.
QString PrepareBiff8Stream(const QByteArray& stream, QByteArray* forReader, std::vector<QString>* strings);

} // namespace tavo::xls
