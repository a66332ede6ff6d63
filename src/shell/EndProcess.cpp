#include "shell/EndProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(Q_OS_WIN)
#include <tlhelp32.h>
#include <vector>
#include <windows.h>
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
struct Handle {
    HANDLE h;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

// The owner of a process's access token; empty when it cannot be read.
std::vector<BYTE> tokenUser(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
        return {};
    Handle token{raw};
    DWORD size = 0;
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size))
        return {};
    return buffer;
}

bool sameUser(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    if (a.empty() || b.empty())
        return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(a.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(b.data())->User.Sid) != 0;
}

template <typename Fn> void forEachCopy(const QString& name, Fn fn) {
    Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    if (snapshot.h == INVALID_HANDLE_VALUE)
        return;
    const std::vector<BYTE> me = tokenUser(GetCurrentProcess());
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.h, &entry); more; more = Process32NextW(snapshot.h, &entry)) {
        if (entry.th32ProcessID == self || !nameMatches(name, QString::fromWCharArray(entry.szExeFile)))
            continue;
        Handle process{
            OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)};
        if (!process.h || !sameUser(me, tokenUser(process.h)))
            continue;
        fn(qint64(entry.th32ProcessID), process.h);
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
#if defined(Q_OS_WIN)
    forEachCopy(name, [&](qint64 pid, HANDLE) { found << pid; });
#elif defined(Q_OS_LINUX)
    forEachCopy(name, [&](qint64 pid) { found << pid; });
#else
    Q_UNUSED(name);
#endif
    return found;
}

int endOtherCopies(const QString& name) {
    int ended = 0;
#if defined(Q_OS_WIN)
    forEachCopy(name, [&](qint64, HANDLE process) {
        if (TerminateProcess(process, 0))
            ++ended;
    });
#elif defined(Q_OS_LINUX)
    forEachCopy(name, [&](qint64 pid) {
        if (::kill(pid_t(pid), SIGTERM) == 0)
            ++ended;
    });
#else
    Q_UNUSED(name);
#endif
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
    endOtherCopies(name);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}
