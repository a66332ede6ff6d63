#pragma once
// What other copies of the tool see of a BusyRun: while one is alive, this process holds an
// operating-system lock on a file in the temporary folder, named by its process id. The system
// drops the lock when the process ends, however it ends, so a file left behind, or a later
// process that happens to get the same id, never counts as busy: only a lock held does. The
// shutdown ends no copy that holds one.
#include <QString>

// The lock file that process pid holds while it is busy.
QString busyLockPath(qint64 pid);

// Whether process pid holds its busy lock now. A file of that name that nobody holds is left
// over from a process that has ended; it is removed.
bool holdsBusyLock(qint64 pid);

// Removes every busy lock file in the temporary folder that no process holds.
void removeStaleBusyLocks();

// Makes BusyRun take and release this process's lock. Call once at start.
void installBusyLockMarker();

// Releases this process's lock and removes its file, whether or not a run is under way: the
// process is about to end.
void releaseBusyLock();
