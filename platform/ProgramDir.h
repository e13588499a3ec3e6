#pragma once
#include <QString>

namespace tavo {
// Directory of the running executable (data.db lies there), unless overridden.
QString ProgramDir();
// Tests point the program at a folder of their own; an empty path removes the override.
void SetProgramDirOverride(const QString& dir);
// The system temp folder.
QString TempDir();
// Copies src over dest (overwriting); false on failure.
bool CopyFileOver(const QString& src, const QString& dest);
// Copies src to dest through a temporary file beside dest that replaces dest
// only when the whole copy is written: on failure dest is left as it was.
bool CopyFileWhole(const QString& src, const QString& dest);
// Removes a file; false when it could not be removed (a missing file counts as removed).
bool DeleteFileIfAny(const QString& path);
}
