#include "shell/EndProcess.h"

#include "shell/BusyLock.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <unistd.h>

namespace {
extern "C" void endOnSignal(int) {
    _exit(0);
}
} // namespace
#endif

QString ownExecutableName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

void installEndProcessHandler() {
#if defined(Q_OS_LINUX)
    struct sigaction action {};
    action.sa_handler = endOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

void EndProcess() {
    // No destructor runs after this: the lock and its file go now, not with the process.
    releaseBusyLock();
    // Files of copies that ended without removing theirs (killed, or crashed in a run).
    removeStaleBusyLocks();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}
