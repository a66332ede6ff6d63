#include "shell/BusyLock.h"

#include "protocol/BusyRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <mutex>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kPrefix = QStringLiteral("q50-update-tool-busy-");
const QString kSuffix = QStringLiteral(".lock");

#if defined(Q_OS_WIN)
using Handle = HANDLE;
const Handle kNoHandle = INVALID_HANDLE_VALUE;

std::wstring nativePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

bool lockWhole(Handle h) {
    OVERLAPPED at{};
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// Deleted by the system when the last handle closes, which the end of the process does too.
Handle createHeld(const QString& path) {
    Handle h = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == kNoHandle)
        return kNoHandle;
    if (!lockWhole(h)) {
        CloseHandle(h);
        return kNoHandle;
    }
    return h;
}

void closeHeld(Handle h, const QString&) {
    CloseHandle(h);
}

// True when someone holds the lock of the file at path.
bool lockedByOther(const QString& path, bool removeWhenFree) {
    Handle h = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == kNoHandle)
        return false; // none, or one being deleted
    const bool held = !lockWhole(h);
    CloseHandle(h);
    if (!held && removeWhenFree)
        DeleteFileW(nativePath(path).c_str());
    return held;
}
#else
using Handle = int;
const Handle kNoHandle = -1;

bool sameFile(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// flock belongs to the open file, not to the process's other descriptors, so a check from this
// same process sees it too; the system drops it with the last descriptor, at the latest when the
// process ends.
Handle createHeld(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // A checker may remove a file that it found unlocked between our create and our lock: then
    // the lock is on a file nobody can find, and it is taken again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return kNoHandle;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return kNoHandle;
        }
        if (sameFile(fd, name))
            return fd;
        ::close(fd);
    }
    return kNoHandle;
}

void closeHeld(Handle fd, const QString& path) {
    // Removed while still locked, so that no checker can take it for a stale one in between.
    ::unlink(QFile::encodeName(path).constData());
    ::close(fd);
}

bool lockedByOther(const QString& path, bool removeWhenFree) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Removed while this check holds the lock: the holder that created it, if it is still
    // taking it, sees the file gone and makes a new one.
    if (!held && removeWhenFree && sameFile(fd, name))
        ::unlink(name.constData());
    ::close(fd);
    return held;
}
#endif

struct Held {
    std::mutex mutex;
    Handle handle = kNoHandle;
    QString path;
};

Held& held() {
    static Held h;
    return h;
}

bool takeOwnLock() {
    Held& h = held();
    std::lock_guard lock(h.mutex);
    if (h.handle != kNoHandle)
        return true;
    h.path = busyLockPath(QCoreApplication::applicationPid());
    h.handle = h.path.isEmpty() ? kNoHandle : createHeld(h.path);
    return h.handle != kNoHandle;
}

} // namespace

QString busyLockPath(qint64 pid) {
    // A temporary folder that does not exist comes back empty: no path, no lock.
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return {};
    return temp + QLatin1Char('/') + kPrefix + QString::number(pid) + kSuffix;
}

bool holdsBusyLock(qint64 pid) {
    const QString path = busyLockPath(pid);
    return !path.isEmpty() && lockedByOther(path, true);
}

void removeStaleBusyLocks() {
    if (QDir::tempPath().isEmpty())
        return;
    const QDir temp(QDir::tempPath());
    const QStringList names =
        temp.entryList({kPrefix + QLatin1Char('*') + kSuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        lockedByOther(temp.filePath(name), true);
}

void releaseBusyLock() {
    Held& h = held();
    std::lock_guard lock(h.mutex);
    if (h.handle == kNoHandle)
        return;
    closeHeld(h.handle, h.path);
    h.handle = kNoHandle;
}

void installBusyLockMarker() {
    // No temporary folder to write in: the run goes on unmarked, and BusyRun says so.
    BusyRun::setMarker(&takeOwnLock, &releaseBusyLock);
}
