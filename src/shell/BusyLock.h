#pragma once
// What other copies of the tool see of a BusyRun: while one is alive, this process holds a lock
// file named by its process id in the temporary folder (QLockFile, which records that id). The
// shutdown ends no copy that holds one.
#include <QString>

// The lock file that process pid holds while it is busy.
QString busyLockPath(qint64 pid);

// Whether process pid holds its busy lock now.
bool holdsBusyLock(qint64 pid);

// Makes BusyRun take and release this process's lock file. Call once at start.
void installBusyLockMarker();
