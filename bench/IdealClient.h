#pragma once
// The yardstick for the tool's transfers: the least a client can do on the same simulator. It
// blocks on a plain socket or terminal, cuts the mixer's frames with the fewest rules that work
// on its replies, and sends each next frame the moment the reply that asks for it is complete.
// No event loop, no window, no notices, no pauses.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using BenchClock = std::chrono::steady_clock;

class IdealClient {
  public:
    IdealClient() = default;
    ~IdealClient();
    IdealClient(const IdealClient&) = delete;
    IdealClient& operator=(const IdealClient&) = delete;

    bool connectTcp(const std::string& host, uint16_t port);
    // Raw 8N1 at `baud`, as the tool opens a serial link.
    bool openTerminal(const std::string& path, int baud = 19200);
    std::string error() const { return error_; }

    bool send(const Bytes& frame);
    // The next complete frame, or an empty one after `timeout`.
    Bytes receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;

  private:
    bool frameReady(std::size_t& length) const;

    int fd_ = -1;
    Bytes pending_;
    std::string error_;
};

struct FirmwareRun {
    bool ok = false;
    std::string error;
    int blocks = 0;
    // Sum over the targets of the time from the start reply to the reply that names the block
    // count: the block phase, where the link and the answering are all that count.
    BenchClock::duration blockPhase{};
    // From the first frame written to the last reply.
    BenchClock::duration total{};
    uint64_t bytesBothWays = 0;
};

// The four targets in order, each with `blocksPerTarget` blocks of `fill + target`.
FirmwareRun idealFirmware(IdealClient& c, int blocksPerTarget);

struct MemoryRun {
    bool ok = false;
    std::string error;
    BenchClock::duration exportTime{};
    BenchClock::duration importTime{};
    std::vector<Bytes> packets; // the 30 exported packets, as received
};

// An export (request, 30 packets), then an import of what it received (30 packets, each after
// the previous acknowledgement).
MemoryRun idealMemory(IdealClient& c);
