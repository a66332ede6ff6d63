/*
 * Builds two network namespaces, each with a TAP device that this process opens inside it, an
 * address and a default route, then starts a thread that reads frames from either device and
 * writes them to the other once their delay is up. The constructor stops at the first failure with
 * ok_ false and error_ set, and namespaces_ counts how many were made so the destructor deletes
 * only those. stop_ and carried_ are atomics shared with the thread.
 */
#include "support/DelayWire.h"

#include "support/Netns.h"

#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {
// Numbers the wires of one process; the pid in the tag keeps processes apart.
std::atomic<int> counter{0};
using Clock = std::chrono::steady_clock;
} // namespace

DelayWire::DelayWire(int delayMs, int jitterMs) : delayMs_(delayMs), jitterMs_(jitterMs) {
    if (::geteuid() != 0) {
        error_ = "network namespaces need root";
        return;
    }
    // For pid 4242 and the first wire the tag is "4242w0", giving namespaces "q50wt4242w0" and
    // "q50wm4242w0" and devices "dwt4242w0" and "dwm4242w0".
    const QString tag = QString::number(::getpid()) + "w" + QString::number(counter++);
    tool_ = "q50wt" + tag;
    mixer_ = "q50wm" + tag;
    if (!run({"netns", "add", tool_}))
        return;
    ++namespaces_;
    if (!run({"netns", "add", mixer_}))
        return;
    ++namespaces_;
    const QString devices[2] = {"dwt" + tag, "dwm" + tag};
    for (int side : {Tool, Mixer}) {
        const QString ns = name(Side(side));
        taps_[side] = openTap(ns, devices[side]);
        if (taps_[side] < 0)
            return;
        if (!run({"-n", ns, "link", "set", "lo", "up"}) ||
            !run({"-n", ns, "addr", "add", address(Side(side)) + "/24", "brd", "+", "dev", devices[side]}) ||
            !run({"-n", ns, "link", "set", devices[side], "up"}) ||
            !run({"-n", ns, "route", "add", "default", "dev", devices[side]}))
            return;
    }
    ok_ = true;
    // Started only after both devices are open, so carry() never sees a -1 descriptor.
    thread_ = std::thread([this] { carry(); });
}

DelayWire::~DelayWire() {
    // carry() checks the flag at least every 20 ms or so, since its poll never waits longer, so
    // join returns promptly.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // A TAP device that is not persistent goes with its descriptor.
    for (int& fd : taps_)
        if (fd >= 0)
            ::close(fd);
    if (namespaces_ > 0)
        run({"netns", "del", tool_});
    if (namespaces_ > 1)
        run({"netns", "del", mixer_});
}

bool DelayWire::run(const QStringList& args) {
    return Netns::ip(args, &error_);
}

// A TAP device is made in the namespace of the thread that opens it: this thread goes there for
// the moment it takes, and back.
int DelayWire::openTap(const QString& ns, const QString& device) {
    // The per-thread path is needed because setns moves only the calling thread; this descriptor
    // is the way back.
    const QString own = QString("/proc/self/task/%1/ns/net").arg(::syscall(SYS_gettid));
    const int saved = ::open(own.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (saved < 0 || !Netns::moveThreadInto(ns)) {
        error_ = "cannot enter " + ns;
        if (saved >= 0)
            ::close(saved);
        return -1;
    }
    // Non-blocking, so carry()'s read loop ends with a negative return once a device's queue is
    // empty.
    int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ifreq ifr{};
        // IFF_NO_PI drops the packet-information header, so each read is exactly one Ethernet
        // frame to write on.
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, device.toLocal8Bit().constData(), IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
            error_ =
                "cannot make the TAP device " + device + ": " + QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            fd = -1;
        }
    } else {
        error_ = "cannot open /dev/net/tun: " + QString::fromLocal8Bit(std::strerror(errno));
    }
    // The thread returns to its own namespace even when the device failed; a device kept after a
    // failed return is closed and dropped.
    if (::setns(saved, CLONE_NEWNET) != 0 && fd >= 0) {
        error_ = "cannot leave " + ns;
        ::close(fd);
        fd = -1;
    }
    ::close(saved);
    return fd;
}

void DelayWire::carry() {
    struct Held {
        Clock::time_point due;
        std::vector<char> frame;
    };
    std::deque<Held> held[2]; // held[i]: frames read from side i, to be written to the other
    // A fixed seed gives the same jitter sequence on every run.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> jitter(-jitterMs_, jitterMs_);
    std::vector<char> buffer(65536);
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        for (int from : {0, 1}) {
            while (!held[from].empty() && held[from].front().due <= now) {
                const std::vector<char>& f = held[from].front().frame;
                // A frame the other side cannot take now is lost, as on a wire.
                if (::write(taps_[1 - from], f.data(), f.size()) == ssize_t(f.size()))
                    ++carried_;
                held[from].pop_front();
            }
        }
        // Poll waits at most 20 ms, less when a held frame falls due sooner; an overdue frame
        // gives a negative wait, clamped to 0.
        int waitMs = 20;
        for (const auto& h : held)
            if (!h.empty())
                waitMs = std::min<int>(
                    waitMs,
                    int(std::chrono::duration_cast<std::chrono::milliseconds>(h.front().due - now).count()));
        pollfd fds[2] = {{taps_[0], POLLIN, 0}, {taps_[1], POLLIN, 0}};
        ::poll(fds, 2, std::max(waitMs, 0));
        for (int from : {0, 1}) {
            if (!(fds[from].revents & POLLIN))
                continue;
            for (;;) {
                const ssize_t n = ::read(taps_[from], buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                // With delay 500 and jitter 100 the delay is 400 to 600 ms, and never below 0 when
                // jitter exceeds delay. A frame drawn at 400 ms behind one due at 590 ms waits
                // until 590.
                Clock::time_point due =
                    Clock::now() + std::chrono::milliseconds(std::max(0, delayMs_ + jitter(random)));
                // A wire keeps the order of what it carries.
                if (!held[from].empty())
                    due = std::max(due, held[from].back().due);
                held[from].push_back({due, std::vector<char>(buffer.begin(), buffer.begin() + n)});
            }
        }
    }
}
