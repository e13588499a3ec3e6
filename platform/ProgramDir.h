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
// Copies src over dest (overwriting); false on failure.
bool CopyFileOver(const QString& src, const QString& dest);
// Copies src to dest through a temporary file beside dest that replaces dest
// only when the whole copy is written: on failure dest is left as it was.
bool CopyFileWhole(const QString& src, const QString& dest);
// Removes a file; false when it could not be removed (a missing file counts as removed).
bool DeleteFileIfAny(const QString& path);
// Renames src to dest in one step, replacing a file at dest; false on failure.
bool RenameOver(const QString& src, const QString& dest);
// Puts fresh in place of target so that target is never missing, whenever the
// process ends: kept is first made a second name (or, where links are refused,
// a copy) of target, then fresh is renamed over target. False when either step
// failed; target is then as it was and kept is gone. A missing target is
// simply replaced.
bool ReplaceKeepingOld(const QString& fresh, const QString& target, const QString& kept);
// Called with 0, 1, 2 before each step of ReplaceKeepingOld (removing an old
// kept, making kept, the rename) and with 3 after the last. For tests.
void SetReplaceStepHook(std::function<void(int step)> hook);
}
