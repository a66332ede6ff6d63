#pragma once
// The byte pipes the mixer is reached through: a TCP connection, a pseudo-terminal or a serial
// device. Each keeps its own receive framer and a queue of timed output, so that replies can be
// delayed, paced, or followed by a dropped link, in the order the device decided them.
#include "Wire.h"

#include <chrono>
#include <deque>
#include <string>

namespace sim {

using Clock = std::chrono::steady_clock;

// Token bucket: `rate` bytes a second, a small burst so that pacing does not wake us per byte.
class Pace {
  public:
    void setRate(double bytesPerSecond) {
        rate_ = bytesPerSecond;
        tokens_ = 0;
        last_ = Clock::now();
    }
    bool active() const { return rate_ > 0; }
    size_t available() {
        if (!active())
            return SIZE_MAX;
        const auto now = Clock::now();
        tokens_ = std::min(burst(), tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
        last_ = now;
        return size_t(tokens_);
    }
    void spend(size_t n) {
        if (active())
            tokens_ -= double(n);
    }
    // How long until at least one byte may pass.
    Clock::duration wait() const {
        if (!active() || tokens_ >= 1)
            return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>((1 - tokens_) / rate_));
    }

  private:
    double burst() const { return std::max(1.0, rate_ / 100); } // about 10 ms worth
    double rate_ = 0;
    double tokens_ = 0;
    Clock::time_point last_;
};

struct Output {
    Clock::time_point due;
    Bytes bytes; // empty with drop set: hang up once everything before has gone
    bool drop = false;
    bool restart = false; // empty: the mixer restarts once everything before has gone
    size_t sent = 0;
    Clock::time_point waitUntil{};  // a drop waits for the peer to read, at most until then
    Clock::time_point quietSince{}; // since when the peer has had nothing left to read
};

struct Link {
    enum Kind { Tcp, Pty, Serial };
    Link(Kind k, bool utype) : kind(k), framer(utype) {}
    const char* name() const { return kind == Tcp ? "tcp" : kind == Pty ? "pty" : "serial"; }

    Kind kind;
    int fd = -1;      // the connection, the pty master, or the serial device
    int holdFd = -1;  // pty: our own handle on the slave, so the master never sees a hang-up
    std::string path; // pty slave or serial device
    Framer framer;
    std::deque<Output> out;
    Pace txPace, rxPace;
};

} // namespace sim
