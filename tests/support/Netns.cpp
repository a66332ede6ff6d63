/*
 * Creates and removes the namespaces by running `ip` through system(), and moves threads between
 * them with setns(). The constructor adds the tool namespace, then for each mixer a namespace and
 * a veth pair, joining the tool ends to a bridge when there is more than one mixer, and addresses
 * the tool device last. Each step runs only while the earlier ones succeeded, and error_ keeps the
 * reason for the failure. enter() saves the thread's current namespace so that leave() can return
 * to it.
 */
#include "support/Netns.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Counts instances in this process, so two Netns objects made in one process get different names.
std::atomic<int> counter{0};
}

Netns::Netns(int mixers) {
    if (::geteuid() != 0) {
        error_ = "network namespaces need root";
        return;
    }
    // Unique per process and instance; interface names stay within 15 characters.
    const QString tag = QString::number(::getpid()) + "x" + QString::number(counter++);
    tool_ = "q50t" + tag;
    if (!run({"netns", "add", tool_}))
        return;
    // Set as soon as the tool namespace exists, so the destructor deletes it even when a later
    // step fails.
    created_ = true;
    ok_ = run({"-n", tool_, "link", "set", "lo", "up"});
    // One mixer: a plain pair. More: the tool's end is a bridge, so one broadcast reaches all.
    const QString bridge = "br" + tag;
    const QString toolDevice = mixers > 1 ? bridge : "vt" + tag;
    toolDevice_ = toolDevice;
    if (mixers > 1)
        ok_ = ok_ && run({"-n", tool_, "link", "add", bridge, "type", "bridge"});
    // Stops at the first failure; mixers_ holds only the namespaces actually added, and those are
    // the ones the destructor deletes.
    for (int i = 0; ok_ && i < mixers; ++i) {
        const QString suffix = mixers > 1 ? "b" + QString::number(i) : QString();
        const QString mixer = "q50m" + tag + suffix, vt = "vt" + tag + suffix, vm = "vm" + tag + suffix;
        ok_ = run({"netns", "add", mixer});
        if (!ok_)
            break;
        mixers_ << mixer;
        mixerDevices_ << vm;
        ok_ = run({"link", "add", vt, "netns", tool_, "type", "veth", "peer", "name", vm, "netns", mixer}) &&
              run({"-n", mixer, "addr", "add", address(Mixer, i) + "/24", "brd", "+", "dev", vm}) &&
              run({"-n", mixer, "link", "set", "lo", "up"}) && run({"-n", mixer, "link", "set", vm, "up"}) &&
              run({"-n", mixer, "route", "add", "default", "dev", vm}) &&
              (mixers == 1 || run({"-n", tool_, "link", "set", vt, "master", bridge})) &&
              run({"-n", tool_, "link", "set", vt, "up"});
    }
    ok_ = ok_ && run({"-n", tool_, "addr", "add", address(Tool) + "/24", "brd", "+", "dev", toolDevice}) &&
          run({"-n", tool_, "link", "set", toolDevice, "up"}) &&
          run({"-n", tool_, "route", "add", "default", "dev", toolDevice});
}

Netns::~Netns() {
    leave();
    if (created_) {
        run({"netns", "del", tool_});
        for (const QString& mixer : mixers_)
            run({"netns", "del", mixer});
    }
}

bool Netns::run(const QStringList& args) {
    return ip(args, &error_);
}

bool Netns::ip(const QStringList& args, QString* error) {
    // Through the C library's system(), not QProcess: ThreadSanitizer follows the former, while a
    // QProcess started here leaves it blind to this thread's later locks (false races in a test
    // that hands data between threads of its own). The arguments are names and addresses only.
    QString command = QStringLiteral("ip");
    for (const QString& arg : args)
        command += QStringLiteral(" '") + arg + QLatin1Char('\'');
    const int status = std::system((command + QStringLiteral(" >/dev/null 2>&1")).toLocal8Bit().constData());
    if (status != 0) {
        if (error)
            *error = "ip " + args.join(' ') + " failed (status " + QString::number(status) + ")";
        return false;
    }
    return true;
}

bool Netns::enter(Side side, int mixer) {
    // Refuses while a namespace is already entered, because savedNs_ holds only one way back.
    if (!ok_ || savedNs_ >= 0)
        return false;
    // Uses the thread's own namespace through its thread id, since setns moves only the calling
    // thread.
    const QString own = QString("/proc/self/task/%1/ns/net").arg(::syscall(SYS_gettid));
    savedNs_ = ::open(own.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const bool moved = savedNs_ >= 0 && moveThreadInto(name(side, mixer));
    if (!moved) {
        error_ = "cannot enter " + name(side, mixer);
        if (savedNs_ >= 0)
            ::close(savedNs_);
        savedNs_ = -1;
    }
    return moved;
}

bool Netns::moveThreadInto(const QString& name) {
    const int target = ::open(("/var/run/netns/" + name).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const bool moved = target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
    return moved;
}

bool Netns::leave() {
    if (savedNs_ < 0)
        return false;
    // savedNs_ is closed and cleared even when setns fails, so a second leave() returns false.
    const bool back = ::setns(savedNs_, CLONE_NEWNET) == 0;
    ::close(savedNs_);
    savedNs_ = -1;
    return back;
}
