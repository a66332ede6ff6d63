#pragma once
// One frame on the wire: start mark 01 20 03, length byte, 00 01, the two DeviceCode bytes,
// command code, parameters, terminator 0x40.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int32_t DeviceCode = 1;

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

// Not a frame: the single byte that answers a request for a block past the image.
inline constexpr uint8_t END_OF_IMAGE = 0x04;

inline constexpr uint8_t kFrameStart0 = 0x01;
inline constexpr uint8_t kFrameStart1 = 0x20;
inline constexpr uint8_t kFrameStart2 = 0x03;
inline constexpr uint8_t kFrameEnd = 0x40;
inline constexpr std::size_t kShortestFrame = 11;
inline constexpr std::size_t kLongestFrame = 4012;

// Writes the head (byte 3 = the low eight bits of the length), the command, zeroes and the
// terminator into a buffer of exactly the frame's length.
void initFrame(uint8_t* frame, std::size_t length, uint8_t command);

// A frame built in a buffer of its exact length, on the stack.
template <std::size_t N> struct CmdFrame {
    static_assert(N >= kShortestFrame);
    std::array<uint8_t, N> bytes{};
    explicit CmdFrame(uint8_t command) { initFrame(bytes.data(), N, command); }
    uint8_t& operator[](std::size_t i) { return bytes[i]; }
    const uint8_t* data() const { return bytes.data(); }
    static constexpr std::size_t size() { return N; }
};

// Each byte as two upper-case hex digits, each preceded by a blank: " 01 20 03".
std::string hexWithLeadingBlanks(const uint8_t* bytes, std::size_t count);
// Each byte as two upper-case hex digits, each followed by a blank: "01 20 03 ".
std::string hexWithTrailingBlanks(const uint8_t* bytes, std::size_t count);
