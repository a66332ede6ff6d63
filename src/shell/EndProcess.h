#pragma once
// How the tool ends: this process's busy lock is released, every running copy of its
// executable that belongs to the same user is ended, then the tool's own process, at once and
// with exit code 0. Worker threads are not waited for and no destructor runs. A copy in the
// middle of a run that changes a mixer (it holds its busy lock, see BusyLock.h) is left running.
#include <QList>
#include <QString>

// name: the executable's file name ("q50-update-tool"), or a whole path as the system reports
// it; compared without regard to case. Never returns.
[[noreturn]] void EndProcess(const QString& name);

// Process ids of the running processes of this user, this one excepted, whose executable's file
// name (or whole path) equals name.
QList<qint64> findOtherCopies(const QString& name);
// Ends those processes, except the ones that hold their busy lock; returns how many were told
// to end.
int endOtherCopies(const QString& name);

// The file name, without folder, of this process's executable.
QString ownExecutableName();

// Where ending another process means sending it a signal, makes that signal end this process
// with exit code 0, as ending a copy does everywhere else. Call once at start.
void installEndProcessHandler();
