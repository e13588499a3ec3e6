#pragma once
// One copy of the program per user session: a lock file held with flock for
// the life of the process (the kernel lets go of it when the process ends).
#include <QString>

namespace tavo {

// The folder of the lock file: $XDG_RUNTIME_DIR when it exists, else the temp folder.
QString SingleInstanceDir();
// Takes the lock file `name` in that folder. False when another process holds
// it. The lock stays taken until the process ends.
bool AcquireSingleInstance(const QString& name);

} // namespace tavo
