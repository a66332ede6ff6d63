// q50-mixer-sim: a Q50 mixer on this computer, for the tool's tests, demos and rehearsals.
// One thread, one poll loop: a TCP listener with one client at a time, a pseudo-terminal (or a
// serial device), and the UDP discovery responder.
#include "Device.h"
#include "Links.h"
#include "Log.h"
#include "Options.h"
#include "Wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

// Self-pipe: the signal handler writes into [1], and run polls [0] at index 0 so a signal ends the
// loop.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    // write is async-signal-safe; its result is ignored because one pending byte is enough to wake
    // poll.
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

// Only a datagram equal to these 12 bytes, byte for byte, gets a discovery answer.
const uint8_t discoveryDatagram[12] = {0x01, 0x02, 0x00, 0x0C, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF};

// Noise that a sound receiver skips without losing the frame after it: it never ends in a
// partial start mark, and its false starts break off at the second or third byte.
const uint8_t garbageBytes[] = {0x00, 0xFF, 0x55, 0x01, 0x02, 0xAA, 0x01, 0x20, 0x7F, 0x40, 0x04, 0x13};

// F_SETFD replaces the descriptor flags, leaving only close-on-exec set.
void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Raw 8-bit mode with no parity, one stop bit and no hardware flow control, at 19200 in both
// directions. VMIN and VTIME of 0 make reads return at once. Only tcsetattr's result decides
// success.
bool setRaw19200(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B19200);
    ::cfsetospeed(&t, B19200);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

std::string addressText(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Only dotted IPv4 text is accepted; a host name fails.
bool parseAddress(const std::string& host, int port, sockaddr_in& a) {
    a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    return ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1;
}

// Owns the TCP listener with at most one client link, one serial or pseudo-terminal link, and the
// UDP responder. It routes received frames to the Device and sends its replies on a schedule.
class Simulator {
  public:
    Simulator(const Options& o, Log& log, Device& device) : opt_(o), log_(log), device_(device) {}

    // A serial device takes precedence over a pseudo-terminal. TCP is opened first, so a failure
    // later on returns with the listener already open.
    bool start(std::string& error) {
        if (opt_.tcp && !openTcp(error))
            return false;
        if (!opt_.serialDevice.empty()) {
            serial_.emplace(Link::Serial, opt_.utype);
            serial_->path = opt_.serialDevice;
            if (!openSerial(*serial_)) {
                error = "cannot open " + opt_.serialDevice + ": " + std::strerror(errno);
                return false;
            }
        } else if (opt_.pty) {
            serial_.emplace(Link::Pty, opt_.utype);
            if (!openPty(*serial_)) {
                error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
                return false;
            }
        }
        if (opt_.udp && !openUdp(error))
            return false;
        return true;
    }

    std::string readyLine() const {
        std::string s = "READY";
        if (listenFd_ >= 0)
            s += " tcp=" + tcpAddress_;
        if (serial_)
            s += std::string(serial_->kind == Link::Pty ? " pty=" : " serial=") + serial_->path;
        if (udpFd_ >= 0)
            s += " udp=" + udpAddress_;
        if (!opt_.logFile.empty())
            s += " log=" + opt_.logFile;
        if (!opt_.outDir.empty())
            s += " out=" + opt_.outDir;
        return s;
    }

    // The poll set is rebuilt on every pass because descriptors come and go with accept, drop and
    // restart. Due output is sent before polling. The wait starts at one second and is shortened
    // by pending datagrams, the listener's return and each link's pace.
    void run() {
        for (;;) {
            listenAgain();
            if (tcp_)
                service(*tcp_);
            if (serial_)
                service(*serial_);

            std::vector<pollfd> fds;
            auto add = [&](int fd, short events) {
                fds.push_back({fd, events, 0});
                return fds.size() - 1;
            };
            add(signalPipe[0], POLLIN);
            const size_t listenAt = listenFd_ >= 0 ? add(listenFd_, POLLIN) : SIZE_MAX;
            const size_t udpAt = udpFd_ >= 0 ? add(udpFd_, POLLIN) : SIZE_MAX;
            Clock::duration wait = std::chrono::milliseconds(1000);
            if (udpFd_ >= 0)
                sendDueDatagrams(wait);
            if (listenAgainAt_)
                wait = std::min(wait, std::max(*listenAgainAt_ - Clock::now(), Clock::duration::zero()) +
                                          std::chrono::milliseconds(1));
            const size_t tcpAt = tcp_ ? add(tcp_->fd, events(*tcp_, wait)) : SIZE_MAX;
            const size_t serialAt =
                serial_ && serial_->fd >= 0 ? add(serial_->fd, events(*serial_, wait)) : SIZE_MAX;

            // Rounding up keeps a sub-millisecond wait from becoming a busy zero-timeout poll.
            const int timeout = int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return;
            // Any activity on the signal pipe ends the loop.
            if (fds[0].revents)
                return;
            if (listenAt != SIZE_MAX && fds[listenAt].revents)
                accept();
            if (udpAt != SIZE_MAX && fds[udpAt].revents)
                answerDatagram();
            // tcp_ is checked again because accept above may have replaced the link or dropped it.
            if (tcpAt != SIZE_MAX && tcp_ && (fds[tcpAt].revents & (POLLIN | POLLHUP | POLLERR)))
                receive(*tcp_);
            if (serialAt != SIZE_MAX && serial_ && (fds[serialAt].revents & (POLLIN | POLLHUP | POLLERR)))
                receive(*serial_);
        }
    }

    void stop() {
        if (tcp_)
            ::close(tcp_->fd);
        if (serial_)
            closeSerial(*serial_);
        if (!opt_.ptyLink.empty())
            ::unlink(opt_.ptyLink.c_str());
        log_.note("stopped");
    }

  private:
    // After the first listen, boundPort_ is used, so a restart gets the same port back even when
    // port 0 asked for any free one. getsockname then learns the actual port.
    bool openTcp(std::string& error) {
        sockaddr_in a;
        if (!parseAddress(opt_.bindAddress, boundPort_ >= 0 ? boundPort_ : opt_.port, a)) {
            error = "not an IPv4 address: " + opt_.bindAddress;
            return false;
        }
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listenFd_, 4) != 0) {
            error = "cannot listen on " + opt_.bindAddress + ":" + std::to_string(opt_.port) + ": " +
                    std::strerror(errno);
            return false;
        }
        setNonBlocking(listenFd_);
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        tcpAddress_ = addressText(a);
        boundPort_ = ntohs(a.sin_port);
        return true;
    }

    bool openUdp(std::string& error) {
        sockaddr_in a;
        if (!parseAddress(opt_.udpBind, opt_.udpPort, a)) {
            error = "not an IPv4 address: " + opt_.udpBind;
            return false;
        }
        udpFd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        ::setsockopt(udpFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(udpFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error = "cannot bind UDP " + opt_.udpBind + ":" + std::to_string(opt_.udpPort) + ": " +
                    std::strerror(errno);
            return false;
        }
        setNonBlocking(udpFd_);
        socklen_t len = sizeof a;
        ::getsockname(udpFd_, reinterpret_cast<sockaddr*>(&a), &len);
        udpAddress_ = addressText(a);
        return true;
    }

    // The slave end is kept open in holdFd so the pair stays usable between tool sessions.
    // unreadBySlave also uses it to count bytes the tool has not read yet.
    bool openPty(Link& link) {
        int master = -1, slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        setRaw19200(slave);
        setNonBlocking(master);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        link.fd = master;
        link.holdFd = slave;
        link.path = name;
        link.framer.reset();
        link.out.clear();
        if (opt_.pace) {
            // baud / 10 bytes per second, ten bits per byte; for example, 19200 gives 1920 bytes
            // per second. Only pseudo-terminal links are paced here.
            link.txPace.setRate(opt_.baud / 10.0);
            link.rxPace.setRate(opt_.baud / 10.0);
        }
        if (!opt_.ptyLink.empty()) {
            ::unlink(opt_.ptyLink.c_str());
            if (::symlink(name, opt_.ptyLink.c_str()) != 0)
                log_.note("cannot link " + opt_.ptyLink + ": " + std::strerror(errno));
        }
        log_.line("LINK", "pty", std::string("open ") + name);
        return true;
    }

    bool openSerial(Link& link) {
        link.fd = ::open(link.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (link.fd < 0 || !setRaw19200(link.fd))
            return false;
        link.framer.reset();
        link.out.clear();
        log_.line("LINK", "serial", "open " + link.path);
        return true;
    }

    void closeSerial(Link& link) {
        if (link.fd >= 0)
            ::close(link.fd);
        if (link.holdFd >= 0)
            ::close(link.holdFd);
        link.fd = link.holdFd = -1;
    }

    // One client at a time: a new connection closes and replaces the current one, and its unsent
    // output goes with it.
    void accept() {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len);
        if (fd < 0)
            return;
        setNonBlocking(fd);
        if (tcp_) {
            log_.line("LINK", "tcp", "replaced by a new connection");
            ::close(tcp_->fd);
        }
        tcp_.emplace(Link::Tcp, opt_.utype);
        tcp_->fd = fd;
        log_.line("LINK", "tcp", "connect " + addressText(peer));
    }

    // The link went away (or a fault takes it away): forget what it still had to say.
    void drop(Link& link, const char* why) {
        log_.line("LINK", link.name(), why);
        if (link.kind == Link::Tcp) {
            ::shutdown(link.fd, SHUT_RDWR);
            ::close(link.fd);
            // This destroys the Link that link refers to, so callers must not touch it afterwards.
            tcp_.reset();
            return;
        }
        closeSerial(link);
        link.out.clear();
        link.framer.reset();
        if (link.kind == Link::Pty) {
            // A pseudo-terminal is reopened as a fresh pair, and its new path is announced on
            // stdout.
            if (openPty(link)) {
                std::printf("PTY %s\n", link.path.c_str());
                std::fflush(stdout);
            }
        } else if (!openSerial(link)) {
            log_.note("cannot reopen " + link.path);
        }
    }

    // What to wait for on a link, and how soon to look again (`wait` only ever shrinks). Both
    // come from one reading of each pace: read twice, an allowance that grew past one byte in
    // between would leave the link neither polled for input nor woken for it until the idle
    // timeout, a whole second lost on a paced line.
    short events(Link& link, Clock::duration& wait) {
        const auto now = Clock::now();
        auto consider = [&](Clock::duration d) {
            wait = std::min(wait, std::max(d, Clock::duration::zero()));
        };
        short e = 0;
        // POLLIN is asked for only while the receive pace allows a byte; otherwise the wait
        // shrinks to when it will.
        if (link.rxPace.available() > 0)
            e |= POLLIN;
        else
            consider(link.rxPace.wait());
        // Only the front output counts, because outputs go out strictly in order.
        if (!link.out.empty()) {
            if (link.out.front().due > now)
                consider(link.out.front().due - now);
            else if (link.txPace.available() > 0)
                e |= POLLOUT;
            else
                consider(link.txPace.wait());
        }
        return e;
    }

    void receive(Link& link) {
        uint8_t buf[8192];
        // Reading no more than the allowance is what paces input.
        const size_t allowed = std::min(sizeof buf, link.rxPace.available());
        if (allowed == 0)
            return;
        const ssize_t n = ::read(link.fd, buf, allowed);
        // End of file or a hard error drops a TCP link only; on a serial or pseudo-terminal link
        // it is ignored.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            if (link.kind == Link::Tcp)
                drop(link, "closed by the peer");
            return;
        }
        if (n < 0)
            return;
        link.rxPace.spend(size_t(n));
        std::vector<Framer::Event> events;
        link.framer.feed(buf, size_t(n), events);
        for (auto& e : events) {
            switch (e.kind) {
            case Framer::Event::Frame:
                if (log_.on())
                    log_.line("RX", link.name(), hex(e.bytes));
                // While restarting, frames are still read and logged, but the Device is not asked
                // to answer them.
                if (restarting())
                    log_.note("restarting: frame not answered");
                else
                    queue(link, device_.onFrame(e.bytes));
                break;
            case Framer::Event::EndOfImage:
                log_.line("EOI", link.name(), "04");
                if (restarting())
                    log_.note("restarting: end of image not answered");
                else
                    queue(link, device_.onEndOfImage());
                break;
            case Framer::Event::Skipped:
                if (log_.on())
                    log_.line("SKIP", link.name(), hex(e.bytes));
                break;
            case Framer::Event::Rejected:
                if (log_.on())
                    log_.line("BAD", link.name(), hex(e.bytes));
                break;
            }
            // A reply may have dropped the TCP link; the remaining events had no one to answer.
            if (link.kind == Link::Tcp && !tcp_)
                return;
        }
    }

    bool restarting() const { return Clock::now() < silentUntil_; }

    void queue(Link& link, const std::vector<Reply>& replies) {
        for (const Reply& r : replies) {
            const auto now = Clock::now();
            // Each output is due no earlier than the one before it, so later replies never
            // overtake earlier ones.
            const auto base = link.out.empty() ? now : std::max(now, link.out.back().due);
            // Drop and Restart entries carry no bytes and are acted on by service when they fall
            // due.
            if (r.kind == Reply::Drop) {
                link.out.push_back({base, {}, true});
                continue;
            }
            if (r.kind == Reply::Restart) {
                Output restart{base, {}};
                restart.restart = true;
                link.out.push_back(std::move(restart));
                continue;
            }
            Bytes bytes;
            if (opt_.garbage)
                bytes.assign(std::begin(garbageBytes), std::end(garbageBytes));
            // replies_ counts only byte replies, so junk comes before replies 0, junkEvery, 2 *
            // junkEvery and so on.
            if (opt_.junkSize && replies_ % opt_.junkEvery == 0) {
                Bytes junk(opt_.junkSize, 0x55);
                const uint8_t head[9] = {0x01, 0x20, 0x03, 0x00, 0x00, 0x01, 0x00, 0x01, 0x99};
                std::memcpy(junk.data(), head, sizeof head);
                bytes.insert(bytes.end(), junk.begin(), junk.end());
            }
            if (!bytes.empty())
                log_.line("NOISE", link.name(), std::to_string(bytes.size()) + " bytes");
            ++replies_;
            if (log_.on())
                log_.line("TX", link.name(), hex(r.bytes));
            bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
            // Example: a delay of 5, a lateMs of 0 and a latency of 20 make the reply due 25 ms
            // after base.
            link.out.push_back({base + std::chrono::milliseconds(opt_.delayMs + r.lateMs + networkDelayMs()),
                                std::move(bytes)});
        }
    }

    // A busy network's latency: --latency give or take up to --jitter.
    int networkDelayMs() {
        if (opt_.jitterMs == 0)
            return opt_.latencyMs;
        // Example: latency 10 and jitter 30 draw from -20..40, and negative draws become 0.
        std::uniform_int_distribution<int> spread(-opt_.jitterMs, opt_.jitterMs);
        return std::max(0, opt_.latencyMs + spread(random_));
    }

    // The count of bytes written by the simulator that are still waiting in the slave's queue; 0
    // without a slave or when the ioctl fails.
    static int unreadBySlave(const Link& link) {
        int n = 0;
        return link.holdFd >= 0 && ::ioctl(link.holdFd, FIONREAD, &n) == 0 ? n : 0;
    }

    // Sends what is due, as far as the pace and the peer allow.
    void service(Link& link) {
        // A partly written output stays at the front, and o.sent resumes it on the next call.
        while (!link.out.empty() && link.out.front().due <= Clock::now()) {
            Output& o = link.out.front();
            if (o.restart) {
                link.out.pop_front();
                // May take the TCP link away: nothing more of it is touched.
                if (restart(link))
                    return;
                continue;
            }
            if (o.drop) {
                // A hang-up flushes what the tool has not read yet; let it read what went before.
                // Bytes can still be on their way into the slave's queue, so it must stay empty a
                // little while.
                if (link.kind == Link::Pty) {
                    const auto now = Clock::now();
                    // A zero time point means not started. The drop waits at most 2 s, but goes
                    // ahead early once the slave's queue has stayed empty for 30 ms. It is checked
                    // again every 5 ms.
                    if (o.waitUntil == Clock::time_point{})
                        o.waitUntil = now + std::chrono::seconds(2);
                    if (unreadBySlave(link) > 0)
                        o.quietSince = {};
                    else if (o.quietSince == Clock::time_point{})
                        o.quietSince = now;
                    const bool quiet = o.quietSince != Clock::time_point{} &&
                                       now - o.quietSince >= std::chrono::milliseconds(30);
                    if (!quiet && now < o.waitUntil) {
                        o.due = now + std::chrono::milliseconds(5);
                        return;
                    }
                }
                drop(link, "dropped (fault)");
                return;
            }
            const size_t n = std::min(o.bytes.size() - o.sent, link.txPace.available());
            if (n == 0)
                return;
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Write errors on serial links
            // are not acted on; the output is tried again later.
            const ssize_t w = link.kind == Link::Tcp
                                  ? ::send(link.fd, o.bytes.data() + o.sent, n, MSG_NOSIGNAL)
                                  : ::write(link.fd, o.bytes.data() + o.sent, n);
            if (w <= 0) {
                if (w < 0 && link.kind == Link::Tcp && errno != EAGAIN && errno != EINTR)
                    drop(link, "write failed");
                return;
            }
            link.txPace.spend(size_t(w));
            o.sent += size_t(w);
            if (o.sent < o.bytes.size())
                return;
            link.out.pop_front();
        }
    }

    // The main controller restarts: a network link goes down and the listener with it for a while;
    // a serial line stays, but nothing is answered until the restart is over. True when the link
    // is gone.
    bool restart(Link& link) {
        const auto now = Clock::now();
        // Silence and the listener's absence are independent; either option may be set alone.
        if (opt_.rebootSilentMs) {
            silentUntil_ = now + std::chrono::milliseconds(*opt_.rebootSilentMs);
            log_.note("restarting: silent for " + std::to_string(*opt_.rebootSilentMs) + " ms");
        }
        // With no open listener, only the silence applies.
        if (!opt_.rebootDropMs || listenFd_ < 0)
            return false;
        log_.note("restarting: no connection for " + std::to_string(*opt_.rebootDropMs) + " ms");
        ::close(listenFd_);
        listenFd_ = -1;
        listenAgainAt_ = now + std::chrono::milliseconds(*opt_.rebootDropMs);
        // A serial or pseudo-terminal link keeps going while the listener is away.
        if (link.kind != Link::Tcp)
            return false;
        drop(link, "dropped (restart)");
        // True only after drop has destroyed the TCP link, telling service to stop.
        return true;
    }

    // After a restart's pause, the listener comes back on the port it had.
    void listenAgain() {
        if (!listenAgainAt_ || Clock::now() < *listenAgainAt_)
            return;
        // Cleared before the attempt, so a failed reopen is logged and not retried.
        listenAgainAt_.reset();
        std::string error;
        if (openTcp(error))
            log_.note("listening again on " + tcpAddress_);
        else
            log_.note(error);
    }

    void answerDatagram() {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // Datagrams longer than the buffer are cut to 2048 bytes.
        const ssize_t n = ::recvfrom(udpFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        const bool discovery =
            n == sizeof discoveryDatagram && std::memcmp(buf, discoveryDatagram, size_t(n)) == 0;
        std::string answer;
        if (discovery) {
            // Full pads to 24 bytes with spaces, Short is 12 bytes, and Long pads to 150 with
            // dots.
            switch (opt_.udpReply) {
            case UdpReply::Full:
                answer = "Q50 MIXER SIMULATOR";
                answer.resize(24, ' ');
                break;
            case UdpReply::Short:
                answer = "Q50 SIM 12B.";
                break;
            case UdpReply::Long:
                answer = "Q50 MIXER SIMULATOR";
                answer.resize(150, '.');
                break;
            case UdpReply::None:
                break;
            }
        }
        // Only ever back to the one sender: the simulator never broadcasts.
        if (!answer.empty())
            datagrams_.push_back({Clock::now() + std::chrono::milliseconds(networkDelayMs()), from, answer});
        log_.line("UDP", addressText(from),
                  hex(buf, size_t(n)) +
                      (answer.empty() ? " unanswered" : " answered " + std::to_string(answer.size())));
    }

    // Discovery answers on their way, each sent when its latency has passed.
    void sendDueDatagrams(Clock::duration& wait) {
        const auto now = Clock::now();
        // Each due datagram is sent and removed whether or not sendto succeeds; the rest shorten
        // the wait.
        std::erase_if(datagrams_, [&](const Datagram& d) {
            if (d.due > now) {
                wait = std::min(wait, d.due - now);
                return false;
            }
            ::sendto(udpFd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&d.to),
                     sizeof d.to);
            return true;
        });
    }

    // A discovery answer waiting for its latency: when it is due, where it goes, and its bytes.
    struct Datagram {
        Clock::time_point due;
        sockaddr_in to;
        std::string bytes;
    };

    const Options& opt_;
    Log& log_;
    Device& device_;
    std::vector<Datagram> datagrams_;
    std::mt19937 random_{std::random_device{}()};
    int listenFd_ = -1;
    int udpFd_ = -1;
    std::string tcpAddress_, udpAddress_;
    std::optional<Link> tcp_;
    std::optional<Link> serial_; // the pseudo-terminal or the serial device
    // Counts the replies that carry bytes, for the junk interval.
    unsigned replies_ = 0;
    int boundPort_ = -1; // the TCP port of the first listen, kept across a restart
    std::optional<Clock::time_point> listenAgainAt_;
    // The default time point lies in the past, so restarting() is false until a restart with
    // silence sets it.
    Clock::time_point silentUntil_{};
};

} // namespace
} // namespace sim

int main(int argc, char** argv) {
    using namespace sim;
    const Options opt = parseOptions(argc, argv);
    // A test that crashes must not leave a simulator behind holding its port.
    if (opt.exitWithParent) {
        // Checking the parent again after prctl catches a parent that died before the death signal
        // was set.
        const pid_t parent = ::getppid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            return 0;
    }

    Log log;
    if (!opt.logFile.empty() && !log.open(opt.logFile)) {
        std::fprintf(stderr, "q50-mixer-sim: cannot write %s\n", opt.logFile.c_str());
        return 1;
    }
    // An output directory that already exists is accepted.
    if (!opt.outDir.empty() && ::mkdir(opt.outDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "q50-mixer-sim: cannot make %s\n", opt.outDir.c_str());
        return 1;
    }
    Device device(opt, log);
    std::string error;
    if ((!opt.namesFile.empty() && !device.loadNames(opt.namesFile, error)) ||
        (!opt.memoryFile.empty() && !device.loadMemory(opt.memoryFile, error))) {
        std::fprintf(stderr, "q50-mixer-sim: %s\n", error.c_str());
        return 1;
    }
    // The Device's state is written before any link opens.
    device.writeState();

    // The pipe exists before the handlers are installed, so onSignal always has a descriptor to
    // write to.
    if (::pipe(signalPipe) != 0)
        return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Simulator simulator(opt, log, device);
    if (!simulator.start(error)) {
        std::fprintf(stderr, "q50-mixer-sim: %s\n", error.c_str());
        return 1;
    }
    // The READY line is printed and flushed only after every link is open, so whoever reads stdout
    // gets real addresses, including a port chosen by the system.
    const std::string ready = simulator.readyLine();
    log.note(ready);
    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);
    // run returns on a signal or a poll error; stop then closes the links and removes the
    // pseudo-terminal link.
    simulator.run();
    simulator.stop();
    return 0;
}
