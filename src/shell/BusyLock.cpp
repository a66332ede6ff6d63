#include "shell/BusyLock.h"

#include "protocol/BusyRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>

#include <memory>

QString busyLockPath(qint64 pid) {
    return QDir::tempPath() + QStringLiteral("/q50-update-tool-busy-%1.lock").arg(pid);
}

bool holdsBusyLock(qint64 pid) {
    const QString path = busyLockPath(pid);
    if (!QFile::exists(path))
        return false;
    const QLockFile probe(path);
    qint64 owner = 0;
    QString host;
    QString app;
    return probe.getLockInfo(&owner, &host, &app) && owner == pid;
}

void installBusyLockMarker() {
    // Touched only inside BusyRun's own lock.
    static std::unique_ptr<QLockFile> held;
    BusyRun::setMarker(
        [] {
            const QString path = busyLockPath(QCoreApplication::applicationPid());
            // No live process but this one has this id, so a file of that name that this process
            // does not hold was left by one that died.
            QFile::remove(path);
            held = std::make_unique<QLockFile>(path);
            // A firmware update outlasts any age after which the lock could be taken as stale.
            held->setStaleLockTime(0);
            if (!held->tryLock(0))
                held.reset(); // the run goes on, unmarked: the temporary folder is not writable
        },
        [] {
            if (held)
                held->unlock();
            held.reset();
        });
}
