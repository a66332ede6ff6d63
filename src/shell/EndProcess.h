#pragma once
// How the tool ends: this process's busy lock is released, lock files that copies killed in a
// run left behind are removed, then this process ends at once with exit code 0. Worker threads
// are not waited for and no destructor runs. Every other copy of the tool, of this user or
// another, idle or in a run, is left as it is: each copy holds a mixer of its own.
#include <QString>

// Never returns.
[[noreturn]] void EndProcess();

// The file name, without folder, of this process's executable.
QString ownExecutableName();

// SIGTERM (a session that ends, a `kill`) ends the process with exit code 0, as closing its
// window does. Call once at start.
void installEndProcessHandler();
