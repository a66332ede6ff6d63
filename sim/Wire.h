#pragma once
// The simulator's own view of the wire: frame sizes, a frame builder and a receive framer.
// Written from the wire description alone so that it checks the tool instead of mirroring it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t Terminator = 0x40;
constexpr uint8_t EndOfImage = 0x04;
constexpr size_t HeadSize = 9; // start mark, length, 00 01, device code, command
constexpr size_t MinFrame = 11;

enum Command : uint8_t {
    PRESET_NAME_SAVE = 22,
    PRESET_DELETE = 23,
    PRESET_LIST = 24,
    PRESET_DATA_WRITE = 35,
    MEMORY_EXPORT = 47,
    MEMORY_IMPORT_ACK = 48,
    MEMORY_IMPORT_DATA = 49,
    PRESET_DATA_READ = 50,
    PRESET_DATA_STORED = 51,
    FIRMWARE_START = 240,
    FIRMWARE_DATA = 241,
    FIRMWARE_BEGIN = 248,
    LINK_PROBE = 249,
    FIRMWARE_START_MAIN = 250,
    FIRMWARE_DATA_MAIN = 251,
};

constexpr int PresetKinds = 4; // wire codes 1..4: DSP Channel, GEQ, DFX, Scene
constexpr int MemoryPackets = 30;
constexpr size_t NameSize = 16;
constexpr size_t FirmwareBlock = 1024;
constexpr size_t FirmwareDataFrame = 1040;

// Places in each name list, by wire code; 0 for an unknown code.
size_t listCapacity(int code);
// Total length of a PRESET_LIST reply for a list code; 0 for an unknown code.
size_t listReplySize(int code);
// Total length of a preset frame (PRESET_DATA_READ reply or PRESET_DATA_WRITE) by kind code.
size_t presetFrameSize(int kind, bool utype);
// Memory packets: which area a packet number belongs to, and the packet size of an area.
int memoryArea(int packet);
size_t memoryPacketSize(int area);

// A frame of `length` bytes: head with byte 3 = low byte of the length, zero parameters, terminator.
Bytes makeFrame(uint8_t command, size_t length);

std::string hex(const uint8_t* data, size_t size);
inline std::string hex(const Bytes& b) {
    return hex(b.data(), b.size());
}

// Cuts frames out of the byte stream the tool sends. Long frames are recognised by their command
// (firmware data, preset writes by kind, memory packets by area); everything else by byte 3.
// Bytes before a start mark are skipped; a lone 0x04 between frames is END_OF_IMAGE.
class Framer {
  public:
    struct Event {
        enum Kind { Frame, EndOfImage, Skipped, Rejected } kind;
        Bytes bytes;
    };

    explicit Framer(bool utype) : utype_(utype) {}
    void feed(const uint8_t* data, size_t size, std::vector<Event>& out);
    void reset() {
        buf_.clear();
        skipped_.clear();
    }

  private:
    void feedByte(uint8_t b, bool endOfImageAllowed, std::vector<Event>& out);
    // 0 while not yet known; SIZE_MAX when the head cannot start a frame.
    size_t expectedLength() const;
    void flushSkipped(std::vector<Event>& out);
    void resync(std::vector<Event>& out);

    bool utype_;
    Bytes buf_;
    Bytes skipped_;
};

} // namespace sim
