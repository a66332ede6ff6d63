/*
 * Runs the misbehaving peer: create() makes a loopback listener on a kernel-chosen port or a raw
 * pseudo-terminal whose master it keeps, and start() runs run() on a thread that waits for the
 * tool, reads what it sends and writes the script. stop() and hangUp() join that thread before
 * closing any descriptor. received_ is shared under a mutex, and the counters and flags are
 * atomics that the test reads while the thread runs.
 */
#include "support/HostilePeer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {
void nonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}
} // namespace

std::unique_ptr<HostilePeer> HostilePeer::create(Transport transport) {
    std::unique_ptr<HostilePeer> peer(new HostilePeer);
    peer->transport_ = transport;
    if (transport == Transport::Tcp) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        peer->listenFd_ = fd;
        // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname
        // writes back into `a`.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // On failure the peer is dropped, and its destructor closes listenFd_, which is already
        // stored.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return nullptr;
        nonBlocking(fd);
        peer->port_ = ntohs(a.sin_port);
        return peer;
    }
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return nullptr;
    // Raw on both sides, so every byte passes as it is and none is echoed back.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave); // the tool opens its own
    nonBlocking(master);
    peer->fd_ = master;
    peer->devicePath_ = name;
    return peer;
}

HostilePeer::~HostilePeer() {
    stop();
    hangUp();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

void HostilePeer::start(const Script& script) {
    // Any running script is joined first, so only one thread uses the link; stop_ is cleared
    // afterwards, or the new thread would return at once.
    stop();
    stop_ = false;
    thread_ = std::thread([this, script] { run(script); });
}

void HostilePeer::stop() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void HostilePeer::hangUp() {
    stop();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::vector<uint8_t> HostilePeer::received() const {
    std::lock_guard lock(receivedMutex_);
    return received_;
}

std::size_t HostilePeer::receivedCount() const {
    std::lock_guard lock(receivedMutex_);
    return received_.size();
}

bool HostilePeer::acceptTool() {
    if (fd_ >= 0)
        return true;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return false;
    fd_ = fd;
    toolConnected_ = true;
    return true;
}

void HostilePeer::readWhatWaits() {
    uint8_t buffer[65536];
    for (;;) {
        // Reads until the descriptor would block, so one wake-up empties everything that waits.
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            std::lock_guard lock(receivedMutex_);
            received_.insert(received_.end(), buffer, buffer + n);
            continue;
        }
        // A pseudo-terminal whose slave nobody holds open reads as EIO: not a close of the tool.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR && transport_ == Transport::Tcp))
            toolClosed_ = true;
        return;
    }
}

void HostilePeer::run(Script script) {
    using Clock = std::chrono::steady_clock;
    std::size_t offset = 0; // into the burst being sent
    auto nextBurst = Clock::now();
    // `first` goes out as a burst of its own, counted apart.
    bool firstPending = !script.first.empty();
    // script.burst carries `first` until it is fully out, then the saved bursts take its place.
    const std::vector<uint8_t> bursts = script.burst;
    if (firstPending)
        script.burst = script.first;
    while (!stop_) {
        if (transport_ == Transport::Tcp && !acceptTool()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (transport_ == Transport::Pty)
            toolConnected_ = true; // whoever opened the device
        // After hangUp() fd_ is -1, so a script started then ends at once.
        if (fd_ < 0)
            return;
        // Example: repeats 3 sends three bursts after `first`, which is not counted, and each goes
        // out only once the tool has sent afterToolSent bytes and pauseMs has passed.
        const bool sending = !script.burst.empty() &&
                             (firstPending || script.repeats < 0 || long(burstsSent_) < script.repeats) &&
                             receivedCount() >= script.afterToolSent && Clock::now() >= nextBurst;
        // The short timeouts keep stop_ checked often; with reads false, POLLIN is not asked for,
        // so the tool's bytes pile up unread.
        pollfd p{fd_, short((script.reads ? POLLIN : 0) | (sending ? POLLOUT : 0)), 0};
        ::poll(&p, 1, sending ? 5 : 2);
        if (script.reads && (p.revents & (POLLIN | POLLHUP | POLLERR)))
            readWhatWaits();
        if (transport_ == Transport::Tcp && !script.reads && (p.revents & (POLLHUP | POLLERR)))
            toolClosed_ = true;
        if (toolClosed_ && transport_ == Transport::Tcp)
            return;
        if (!sending || !(p.revents & POLLOUT))
            continue;
        // MSG_NOSIGNAL turns a write to a closed TCP peer into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd_, script.burst.data() + offset, script.burst.size() - offset,
                                 transport_ == Transport::Tcp ? MSG_NOSIGNAL : 0);
        // The pseudo-terminal's master is no socket, so send() fails with ENOTSOCK and write()
        // sends the bytes.
        const ssize_t written = n < 0 && errno == ENOTSOCK
                                    ? ::write(fd_, script.burst.data() + offset, script.burst.size() - offset)
                                    : n;
        if (written > 0) {
            bytesSent_ += uint64_t(written);
            offset += std::size_t(written);
            // Partial writes only advance offset; a burst counts once its last byte is out.
            if (offset == script.burst.size()) {
                offset = 0;
                if (firstPending) {
                    firstPending = false;
                    script.burst = bursts;
                    continue;
                }
                ++burstsSent_;
                nextBurst = Clock::now() + std::chrono::milliseconds(script.pauseMs);
            }
        } else if (written < 0 && errno != EAGAIN && errno != EINTR && transport_ == Transport::Tcp) {
            toolClosed_ = true;
            return;
        }
    }
}

// Returns the number after VmRSS:, in kB as the kernel prints it; 0 when the file or the line is
// missing.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream in(line.substr(6));
            long kib = 0;
            in >> kib;
            return kib;
        }
    }
    return 0;
}
