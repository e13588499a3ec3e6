#pragma once
#include <QString>

#include <functional>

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
// Replaces the file at path: `write` fills a new empty file beside it (with
// the permissions of the file it replaces, else the usual ones for a new
// file), which is then renamed into place. False when the new file cannot be
// made, `write` returns false or the rename fails; path is then left as it
// was and the new file is removed.
bool ReplaceFile(const QString& path, const std::function<bool(const QString& fresh)>& write);
// Copies src over dest by ReplaceFile: a failed copy (a full disk) leaves dest whole.
bool CopyFileOver(const QString& src, const QString& dest);
// Removes a file; false when it could not be removed (a missing file counts as removed).
bool DeleteFileIfAny(const QString& path);
}
