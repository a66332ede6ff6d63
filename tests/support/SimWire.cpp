/*
 * Talks to the simulator at the byte level. The factories open a non-blocking TCP socket or
 * pseudo-terminal, send() and fill() move bytes with poll() bounding every wait, and readFrame()
 * cuts replies out of buf_ by the mixer's reply lengths. buf_ carries bytes across calls, so a
 * partial frame left by a timed-out read is completed by the next one. The wire namespace builds
 * request frames byte by byte.
 */
#include "support/SimWire.h"
#include "support/Fakes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, so it can go straight to poll(); 0 means the time is up.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

std::unique_ptr<SimWire> SimWire::connectTcp(const QString& host, quint16 port, int timeoutMs) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Only a numeric IPv4 address parses; a host name returns nullptr.
    if (inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr) != 1)
        return nullptr;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // A non-blocking connect reports EINPROGRESS; writability after poll() and a zero SO_ERROR
    // mean it succeeded.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return nullptr;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, timeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
        err != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SimWire>(new SimWire(Kind::Tcp, fd));
}

std::unique_ptr<SimWire> SimWire::openPty(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B19200);
        ::cfsetospeed(&t, B19200);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return std::unique_ptr<SimWire>(new SimWire(Kind::Pty, fd));
}

SimWire::~SimWire() {
    ::close(fd_);
}

bool SimWire::send(const WireBytes& bytes) {
    size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. One 30 s
        // deadline covers the whole send.
        const ssize_t n = kind_ == Kind::Tcp
                              ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                              : ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        // EAGAIN, EINTR and a zero-byte write wait for room. Other errors, or no room by the
        // deadline, fail the send, possibly after part of it was written.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(deadline)) != 1)
            return false;
    }
    return true;
}

bool SimWire::fill(int timeoutMs) {
    if (hungUp_)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    uint8_t chunk[8192];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
        buf_.insert(buf_.end(), chunk, chunk + n);
        return true;
    }
    // A read of 0 or a hard error sets the hang-up, which stays set. EAGAIN or EINTR return true
    // with nothing added.
    if (n == 0 || (errno != EAGAIN && errno != EINTR))
        hungUp_ = true; // EOF on TCP; EIO on a pseudo-terminal whose master went away
    return !hungUp_;
}

size_t SimWire::expectedLength() const {
    // Reads the command in byte 8 and the selector in byte 9, so readFrame calls it only with at
    // least 10 bytes buffered.
    switch (buf_[8]) {
    case 24: // name lists
        return buf_[9] == 3 ? 1675 : buf_[9] == 4 ? 395 : 779;
    case 47: // memory packets by area
        switch (buf_[9]) {
        case 1:
            return 2796;
        case 2:
            return 3276;
        case 3:
            return 2300;
        default:
            return 4012;
        }
    case 50:
        if (buf_[9] == 4)
            return utype_ ? 3939 : 3938;
        break;
    default:
        break;
    }
    // Other frames take byte 3 as their length. A value under 11 is too short for head and
    // terminator and gives 0, which readFrame treats as noise.
    return buf_[3] >= 11 ? buf_[3] : 0;
}

std::optional<WireBytes> SimWire::readFrame(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Drop noise up to a start mark.
        static const uint8_t mark[3] = {0x01, 0x20, 0x03};
        while (!buf_.empty()) {
            // The mark is compared over only the bytes present, so a buffer of just 01 or 01 20 is
            // kept until more arrives.
            const size_t have = std::min<size_t>(3, buf_.size());
            if (std::memcmp(buf_.data(), mark, have) == 0)
                break;
            skipped_.push_back(buf_.front());
            buf_.erase(buf_.begin());
        }
        if (buf_.size() >= 10) {
            const size_t want = expectedLength();
            if (want == 0) { // a head no reply has: treat its first byte as noise
                skipped_.push_back(buf_.front());
                buf_.erase(buf_.begin());
                continue;
            }
            // The frame is cut by length alone, and what follows stays in buf_. Short of `want`,
            // the loop fills and retries, leaving the partial frame buffered on time-out.
            if (buf_.size() >= want) {
                WireBytes frame(buf_.begin(), buf_.begin() + long(want));
                buf_.erase(buf_.begin(), buf_.begin() + long(want));
                return frame;
            }
        }
        const int left = remainingMs(deadline);
        if (left == 0 || !fill(left))
            return std::nullopt;
    }
}

WireBytes SimWire::readRaw(size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // May return fewer than `count` bytes; any beyond `count` stay buffered.
    while (buf_.size() < count && remainingMs(deadline) > 0 && fill(remainingMs(deadline))) {
    }
    const size_t n = std::min(count, buf_.size());
    WireBytes out(buf_.begin(), buf_.begin() + long(n));
    buf_.erase(buf_.begin(), buf_.begin() + long(n));
    return out;
}

bool SimWire::waitForHangUp(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!hungUp_ && remainingMs(deadline) > 0) {
        fill(remainingMs(deadline));
        buf_.clear();
    }
    return hungUp_;
}

namespace wire {

WireBytes request(uint8_t command, std::initializer_list<uint8_t> params) {
    WireBytes f = {0x01, 0x20, 0x03, 0x00, 0x00, 0x01, 0x00, 0x01, command};
    f.insert(f.end(), params.begin(), params.end());
    f.push_back(0x40);
    // Byte 3 holds the total length once params and terminator are in: linkProbe() gives 9 + 1 + 1
    // = 11.
    f[3] = uint8_t(f.size());
    return f;
}

WireBytes linkProbe() {
    return request(0xF9, {0x01});
}
WireBytes presetList(int list) {
    return request(0x18, {uint8_t(list)});
}
WireBytes memoryExport() {
    return request(0x2F, {0x00});
}
WireBytes firmwareBegin() {
    return request(0xF8, {0x00});
}

WireBytes firmwareStart(int target, int blocks) {
    // Target 0 uses 0xFA, any other 0xF0. The block count goes high byte first, so 300 becomes
    // 0x01, 0x2C.
    return request(target == 0 ? 0xFA : 0xF0, {uint8_t(target), uint8_t(blocks >> 8), uint8_t(blocks), 1, 1});
}

WireBytes firmwareData(int target, int block, const uint8_t* data1024) {
    // A 12-byte head, 1024 data bytes from offset 12, zeros in bytes 1036 to 1038 and 0x40 last.
    // Byte 3 is 0x10, the low byte of 1040 (0x410).
    WireBytes f(1040, 0);
    const uint8_t head[] = {0x01, 0x20, 0x03, 0x10, 0x00, 0x01, 0x00, 0x01};
    std::memcpy(f.data(), head, sizeof head);
    f[8] = target == 0 ? 0xFB : 0xF1;
    f[9] = uint8_t(target);
    f[10] = uint8_t(block >> 8);
    f[11] = uint8_t(block);
    std::memcpy(f.data() + 12, data1024, 1024);
    f[1039] = 0x40;
    return f;
}

size_t memoryPacketSize(int packet) {
    // Packets up to 24 and packet 30 give 4012 bytes, 25–26 give 2796, 27–28 give 2300, and 29 and
    // anything above 30 give 3276.
    if (packet <= 24 || packet == 30)
        return 4012;
    if (packet <= 26)
        return 2796;
    if (packet <= 28)
        return 2300;
    return 3276;
}

} // namespace wire

std::string hexOf(const WireBytes& bytes) {
    return toHex(bytes);
}
