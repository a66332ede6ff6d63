#include "shell/EndProcess.h"

#include "shell/BusyLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(Q_OS_WIN)
#include "shell/ProcessTable.h"
#elif defined(Q_OS_LINUX)
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
bool nameMatches(const QString& name, const QString& exePath) {
    if (name.isEmpty() || exePath.isEmpty())
        return false;
    return QFileInfo(exePath).fileName().compare(name, Qt::CaseInsensitive) == 0 ||
           exePath.compare(name, Qt::CaseInsensitive) == 0;
}

#if defined(Q_OS_WIN)
template <typename Fn> void forEachCopy(const QString& name, Fn fn) {
    const int64_t self = processtable::currentPid();
    for (const processtable::Process& p : processtable::sameUserProcesses()) {
        if (p.pid != self && nameMatches(name, QString::fromStdU16String(p.exe)))
            fn(qint64(p.pid));
    }
}
#elif defined(Q_OS_LINUX)
template <typename Fn> void forEachCopy(const QString& name, Fn fn) {
    const qint64 self = QCoreApplication::applicationPid();
    const uid_t me = getuid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        const QByteArray dir = QFile::encodeName(QStringLiteral("/proc/") + entry);
        struct stat st {};
        if (::stat(dir.constData(), &st) != 0 || st.st_uid != me)
            continue;
        QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry));
        // A copy whose file was replaced while it ran is still that copy.
        exe.remove(QStringLiteral(" (deleted)"));
        if (nameMatches(name, exe))
            fn(pid);
    }
}

extern "C" void endOnSignal(int) {
    _exit(0);
}
#endif
} // namespace

QString ownExecutableName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QList<qint64> findOtherCopies(const QString& name) {
    QList<qint64> found;
#if defined(Q_OS_WIN) || defined(Q_OS_LINUX)
    forEachCopy(name, [&](qint64 pid) { found << pid; });
#else
    Q_UNUSED(name);
#endif
    return found;
}

int endOtherCopies(const QString& name) {
    int ended = 0;
#if defined(Q_OS_WIN)
    forEachCopy(name, [&](qint64 pid) {
        if (!holdsBusyLock(pid) && processtable::terminate(pid))
            ++ended;
    });
#elif defined(Q_OS_LINUX)
    forEachCopy(name, [&](qint64 pid) {
        if (!holdsBusyLock(pid) && ::kill(pid_t(pid), SIGTERM) == 0)
            ++ended;
    });
#else
    Q_UNUSED(name);
#endif
    // Files of copies that ended without removing theirs (killed, or crashed in a run).
    removeStaleBusyLocks();
    return ended;
}

void installEndProcessHandler() {
#if defined(Q_OS_LINUX)
    struct sigaction action {};
    action.sa_handler = endOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

void EndProcess(const QString& name) {
    // No destructor runs after this: the lock and its file go now, not with the process.
    releaseBusyLock();
    endOtherCopies(name);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}
