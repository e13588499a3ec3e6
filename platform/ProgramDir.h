#pragma once
#include <QString>

namespace tavo {
// Directory of the running executable (data.db lies there), unless overridden.
QString ProgramDir();
// Tests point the program at a folder of their own; an empty path removes the override.
void SetProgramDirOverride(const QString& dir);
// The system temp folder.
QString TempDir();
// A folder of this user's own for scratch files, made fresh for this process
// (mode 0700) under $XDG_RUNTIME_DIR, else under the temp folder, and removed
// at exit; made again when it has gone. Empty when none can be made.
QString ScratchDir();
// Copies src over dest (overwriting); false on failure.
bool CopyFileOver(const QString& src, const QString& dest);
// Removes a file; false when it could not be removed (a missing file counts as removed).
bool DeleteFileIfAny(const QString& path);
}
