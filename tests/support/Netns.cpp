#include "support/Netns.h"

#include <QProcess>

#include <atomic>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<int> counter{0};
}

Netns::Netns() {
    if (::geteuid() != 0) {
        error_ = "network namespaces need root";
        return;
    }
    // Unique per process and instance; interface names stay within 15 characters.
    const QString tag = QString::number(::getpid()) + "x" + QString::number(counter++);
    tool_ = "q50t" + tag;
    mixer_ = "q50m" + tag;
    const QString vt = "vt" + tag, vm = "vm" + tag;
    if (!run({"netns", "add", tool_}))
        return;
    created_ = true;
    ok_ = run({"netns", "add", mixer_}) &&
          run({"link", "add", vt, "netns", tool_, "type", "veth", "peer", "name", vm, "netns", mixer_}) &&
          run({"-n", tool_, "addr", "add", address(Tool) + "/24", "brd", "+", "dev", vt}) &&
          run({"-n", mixer_, "addr", "add", address(Mixer) + "/24", "brd", "+", "dev", vm}) &&
          run({"-n", tool_, "link", "set", "lo", "up"}) && run({"-n", mixer_, "link", "set", "lo", "up"}) &&
          run({"-n", tool_, "link", "set", vt, "up"}) && run({"-n", mixer_, "link", "set", vm, "up"}) &&
          run({"-n", tool_, "route", "add", "default", "dev", vt}) &&
          run({"-n", mixer_, "route", "add", "default", "dev", vm});
}

Netns::~Netns() {
    leave();
    if (created_) {
        QProcess::execute("ip", {"netns", "del", tool_});
        QProcess::execute("ip", {"netns", "del", mixer_});
    }
}

bool Netns::run(const QStringList& args) {
    QProcess p;
    p.start("ip", args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = "ip " + args.join(' ') + " failed: " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed() +
                 p.errorString();
        return false;
    }
    return true;
}

bool Netns::enter(Side side) {
    if (!ok_ || savedNs_ >= 0)
        return false;
    const QString own = QString("/proc/self/task/%1/ns/net").arg(::syscall(SYS_gettid));
    savedNs_ = ::open(own.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/var/run/netns/" + name(side)).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const bool moved = savedNs_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
    if (!moved) {
        error_ = "cannot enter " + name(side);
        if (savedNs_ >= 0)
            ::close(savedNs_);
        savedNs_ = -1;
    }
    return moved;
}

bool Netns::leave() {
    if (savedNs_ < 0)
        return false;
    const bool back = ::setns(savedNs_, CLONE_NEWNET) == 0;
    ::close(savedNs_);
    savedNs_ = -1;
    return back;
}
