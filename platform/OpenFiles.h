#pragma once
// The process's limit of open files. Every conference holds a socket and an
// eventfd, so the usual soft limit of 1024 runs out at about 500 conferences,
// and with it every other file the window needs (dialogs, menus). Every wait
// of the program is poll, never select, so descriptors above 1023 are fine.
namespace tavo {
// Raises the soft limit of open files to the hard one; returns the soft limit
// in force afterwards (0 when it cannot be read).
unsigned long RaiseOpenFileLimit();
} // namespace tavo
