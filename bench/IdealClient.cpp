/*
 * Implements the smallest blocking client of the simulator and two timed runs on it. connectTcp or
 * openTerminal sets the one descriptor that send and receive then share. send writes each frame
 * whole. receive appends whatever is read to pending_ until frameReady finds a complete frame at
 * its front, returns that frame and keeps the rest for the next call. bytesSent and bytesReceived
 * keep growing across calls, so a run measures its traffic as a difference. idealFirmware and
 * idealMemory send each frame only after the reply to the previous one, and stop at the first
 * failure.
 */
#include "IdealClient.h"
#include "support/SimWire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Byte 8 of a frame is compared with kMemoryExport to pick out export packets; idealMemory writes
// kMemoryImportData into byte 8 to send the same packets back as import data.
constexpr uint8_t kMemoryExport = 47;
constexpr uint8_t kMemoryImportData = 49;

// A block whose 1024 data bytes are all 0x30 + target.
Bytes firmwareData(int target, int block) {
    // For example, target 2 gives 1024 bytes of 0x32.
    const std::vector<uint8_t> image(1024, uint8_t(0x30 + target));
    return wire::firmwareData(target, block, image.data());
}

// Any rate not listed here, such as 57600, falls back to B19200.
speed_t speedOf(int baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 38400:
        return B38400;
    case 115200:
        return B115200;
    default:
        return B19200;
    }
}
} // namespace

IdealClient::~IdealClient() {
    if (fd_ >= 0)
        ::close(fd_);
}

// inet_pton accepts only numeric addresses, so a host name is not resolved and fails here.
bool IdealClient::connectTcp(const std::string& host, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error_ = "connect " + host + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool IdealClient::openTerminal(const std::string& path, int baud) {
    // O_NOCTTY keeps the device from becoming this process's controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) {
        error_ = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, speedOf(baud));
    ::cfsetospeed(&t, speedOf(baud));
    // CLOCAL ignores the modem lines and CREAD enables the receiver; clearing CSTOPB, PARENB and
    // CRTSCTS leaves one stop bit, no parity and no hardware flow control.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    // With VMIN 1 and VTIME 0, a read blocks for at least one byte with no timer between bytes;
    // receive polls before reading anyway.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd_, TCSANOW, &t);
    return true;
}

// Loops over partial writes and retries EINTR. A zero-byte write counts as a failure, and
// bytesSent grows only once the whole frame is out.
bool IdealClient::send(const Bytes& f) {
    std::size_t done = 0;
    while (done < f.size()) {
        const ssize_t n = ::write(fd_, f.data() + done, f.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = std::string("write: ") + std::strerror(errno);
            return false;
        }
        done += std::size_t(n);
    }
    bytesSent += f.size();
    return true;
}

// Short frames by their length byte; memory packets by their area.
bool IdealClient::frameReady(std::size_t& length) const {
    // The header through byte 10 must be buffered before the length can be judged.
    if (pending_.size() < 11)
        return false;
    // A short frame's length is byte 3, so at most 255. For example, with byte 3 at 15 and 20
    // bytes buffered, the first 15 bytes are a frame.
    length = pending_[3];
    // An export packet's length is fixed by its area in byte 9. Any area other than 1 to 3, such
    // as 4 or 5, gives 4012.
    if (pending_[8] == kMemoryExport) {
        switch (pending_[9]) {
        case 1:
            length = 2796;
            break;
        case 2:
            length = 3276;
            break;
        case 3:
            length = 2300;
            break;
        default:
            length = 4012;
            break;
        }
    }
    return pending_.size() >= length;
}

Bytes IdealClient::receive(std::chrono::milliseconds timeout) {
    const auto deadline = BenchClock::now() + timeout;
    for (;;) {
        // Noise before a start mark is not expected from the simulator as started here.
        std::size_t length = 0;
        // Buffered frames are checked before polling, so a frame left over from an earlier read
        // comes back without waiting.
        if (frameReady(length)) {
            Bytes f(pending_.begin(), pending_.begin() + std::ptrdiff_t(length));
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(length));
            return f;
        }
        // The time left is recomputed on each pass, so repeated polls still end by the one
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now());
        if (left.count() <= 0)
            return {};
        pollfd p{fd_, POLLIN, 0};
        // A poll timeout or error returns to the top, where the deadline check ends the wait.
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        uint8_t buf[16384];
        // One read may carry several frames or part of one; pending_ keeps the remainder.
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // A read of zero means the peer closed the link.
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            error_ = "link closed";
            return {};
        }
        bytesReceived += uint64_t(n);
        pending_.insert(pending_.end(), buf, buf + n);
    }
}

FirmwareRun idealFirmware(IdealClient& c, int blocksPerTarget) {
    FirmwareRun run;
    // All blocks are built before the clock starts, so building them is not timed.
    std::vector<Bytes> blocks[4];
    for (int t = 0; t < 4; ++t)
        for (int b = 0; b < blocksPerTarget; ++b)
            blocks[t].push_back(firmwareData(t, b));
    const uint64_t before = c.bytesSent + c.bytesReceived;
    const auto start = BenchClock::now();
    auto fail = [&](const std::string& why) {
        run.error = why + (c.error().empty() ? "" : " (" + c.error() + ")");
        return run;
    };
    for (int t = 0; t < 4; ++t) {
        // The begin frame goes out once, before the first target only.
        if (t == 0 && !c.send(wire::firmwareBegin()))
            return fail("begin");
        if (!c.send(wire::firmwareStart(t, blocksPerTarget)))
            return fail("start");
        Bytes reply = c.receive();
        // A start reply shorter than 13 bytes, or with a nonzero byte 12, fails the run.
        if (reply.size() < 13 || reply[12] != 0)
            return fail("no ready start reply for target " + std::to_string(t));
        const auto phase = BenchClock::now();
        int next = 0;
        for (;;) {
            if (!c.send(blocks[t][std::size_t(next)]))
                return fail("block");
            reply = c.receive();
            if (reply.size() < 14 || reply[12] != 0)
                return fail("no data reply for target " + std::to_string(t));
            // The reply names the next block big-endian in bytes 10 and 11 (0x01, 0x2C gives 300).
            // That block is sent next, so a repeated number resends it, and the target ends once
            // the number reaches blocksPerTarget.
            next = reply[10] << 8 | reply[11];
            if (next >= blocksPerTarget)
                break;
        }
        // Only the block exchange is summed here; the start request and its reply are left out.
        run.blockPhase += BenchClock::now() - phase;
        run.blocks += blocksPerTarget;
    }
    run.total = BenchClock::now() - start;
    run.bytesBothWays = c.bytesSent + c.bytesReceived - before;
    run.ok = true;
    return run;
}

MemoryRun idealMemory(IdealClient& c) {
    MemoryRun run;
    auto t0 = BenchClock::now();
    if (!c.send(wire::memoryExport())) {
        run.error = "export request";
        return run;
    }
    // Exactly 30 packets are expected, and each must be an export packet of at least 11 bytes.
    while (run.packets.size() < 30) {
        Bytes p = c.receive();
        if (p.size() < 11 || p[8] != kMemoryExport) {
            run.error = "export packet " + std::to_string(run.packets.size() + 1) + " missing";
            return run;
        }
        run.packets.push_back(std::move(p));
    }
    run.exportTime = BenchClock::now() - t0;

    t0 = BenchClock::now();
    // Each stored packet goes back with only byte 8 changed. Its acknowledgement must echo byte
    // 10, the packet number, before the next packet is sent.
    for (const Bytes& stored : run.packets) {
        Bytes out = stored;
        out[8] = kMemoryImportData;
        if (!c.send(out)) {
            run.error = "import packet";
            return run;
        }
        const Bytes ack = c.receive();
        if (ack.size() < 11 || ack[10] != stored[10]) {
            run.error = "no acknowledgement of packet " + std::to_string(stored[10]);
            return run;
        }
    }
    run.importTime = BenchClock::now() - t0;
    run.ok = true;
    return run;
}
