#pragma once
// A bare client of the simulator for tests of the simulator itself: bytes in and out over a TCP
// connection or a pseudo-terminal, and frames cut by the mixer's reply lengths. POSIX, blocking
// with bounded waits; it knows nothing of the tool's classes.
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using WireBytes = std::vector<uint8_t>;

class SimWire {
  public:
    enum class Kind { Tcp, Pty };

    // nullptr when the connection or the device cannot be opened.
    static std::unique_ptr<SimWire> connectTcp(const QString& host, quint16 port, int timeoutMs = 3000);
    static std::unique_ptr<SimWire> openPty(const QString& path);
    ~SimWire();

    Kind kind() const { return kind_; }
    bool send(const WireBytes& bytes);
    // The next frame from the mixer: noise before a start mark is skipped (and kept in skipped()),
    // long replies are cut by their command (name lists, memory packets, scene presets), the
    // others by byte 3. std::nullopt when nothing complete arrives in time.
    std::optional<WireBytes> readFrame(int timeoutMs = 3000);
    // Up to `count` raw bytes, whatever arrives within the time.
    WireBytes readRaw(size_t count, int timeoutMs);
    // True when the mixer closes or hangs up the link within the time; bytes before are dropped.
    bool waitForHangUp(int timeoutMs = 3000);
    // Scene presets are 3939 bytes on a Utype mixer.
    void setUtype(bool on) { utype_ = on; }
    const WireBytes& skipped() const { return skipped_; }

  private:
    SimWire(Kind kind, int fd) : kind_(kind), fd_(fd) {}
    // Reads what is there within the time into buf_; false on time-out or hang-up.
    bool fill(int timeoutMs);
    size_t expectedLength() const;

    Kind kind_;
    int fd_;
    bool utype_ = false;
    bool hungUp_ = false;
    WireBytes buf_;
    WireBytes skipped_;
};

// Frame builders for the requests a tool sends, written out byte by byte for the tests.
namespace wire {
WireBytes request(uint8_t command, std::initializer_list<uint8_t> params); // head, params, 0x40
WireBytes linkProbe();
WireBytes presetList(int list);
WireBytes memoryExport();
WireBytes firmwareBegin();
WireBytes firmwareStart(int target, int blocks);
WireBytes firmwareData(int target, int block, const uint8_t* data1024);
size_t memoryPacketSize(int packet);
} // namespace wire

std::string hexOf(const WireBytes& bytes); // toHex, under the name these tests use
