#pragma once
#include <QString>

namespace tavo {
// Directory of the running executable (data.db lies there).
QString ProgramDir();
// The system temp folder.
QString TempDir();
// Copies src over dest (overwriting); false on failure.
bool CopyFileOver(const QString& src, const QString& dest);
// Removes a file; false when it could not be removed (a missing file counts as removed).
bool DeleteFileIfAny(const QString& path);
}
