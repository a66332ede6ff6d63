#pragma once
// Every frame size of the protocol that is not written in the frame itself, in one table: the
// receive assembler cuts the long replies by it, the memory image lays out its packets by it,
// and the preset files are checked against it. The length byte (byte 3) of a frame holds only
// the low eight bits of its length, so for a frame longer than 255 bytes it says little.
#include "protocol/CmdFrame.h"

#include <cstddef>
#include <cstdint>

struct FrameSize {
    uint8_t command;
    uint8_t selector; // byte 9: list number, memory area or preset kind (wire code)
    uint16_t length;
    // The last byte must be the terminator 0x40. A memory packet ends wherever its length says.
    bool terminatorChecked;
    // The assembler cuts the frame at this length. Otherwise the frame's own length byte holds
    // its length and the general rule (length byte and terminator) cuts it; the row is then
    // only the size of the whole frame for the features.
    bool cutByTable;
};

// A scene preset of the device variant with Utype set is one byte longer.
inline constexpr uint16_t kScenePresetLengthUtype = 3939;

inline constexpr FrameSize kFrameSizes[] = {
    {PRESET_LIST, 1, 779, true, true},       {PRESET_LIST, 2, 779, true, true},
    {PRESET_LIST, 3, 1675, true, true},      {PRESET_LIST, 4, 395, true, true},
    {MEMORY_EXPORT, 4, 4012, false, true},   {MEMORY_EXPORT, 5, 4012, false, true},
    {MEMORY_EXPORT, 1, 2796, false, true},   {MEMORY_EXPORT, 3, 2300, false, true},
    {MEMORY_EXPORT, 2, 3276, false, true},   {PRESET_DATA_READ, 1, 69, true, false},
    {PRESET_DATA_READ, 2, 44, true, false},  {PRESET_DATA_READ, 3, 25, true, false},
    {PRESET_DATA_READ, 4, 3938, true, true},
};

// The row of a command and selector, or null.
constexpr const FrameSize* findFrameSize(uint8_t command, uint8_t selector) {
    for (const FrameSize& row : kFrameSizes)
        if (row.command == command && row.selector == selector)
            return &row;
    return nullptr;
}

// The whole length of a frame of that command and selector, or 0 when the table has no row.
// It walks the rows itself: GCC's AddressSanitizer build does not take a pointer into the table
// compared with null as a constant expression, and the checks below run at compile time.
constexpr std::size_t frameLength(uint8_t command, uint8_t selector, bool utype = false) {
    for (const FrameSize& row : kFrameSizes) {
        if (row.command != command || row.selector != selector)
            continue;
        if (command == PRESET_DATA_READ && selector == 4 && utype)
            return kScenePresetLengthUtype;
        return row.length;
    }
    return 0;
}

// A firmware block and the data frame that carries it (12 bytes of head, 4 of tail).
inline constexpr std::size_t kFirmwareBlockSize = 1024;
inline constexpr std::size_t kFirmwareFrameSize = kFirmwareBlockSize + 16;

static_assert(frameLength(MEMORY_EXPORT, 4) == kLongestFrame);
static_assert(frameLength(PRESET_DATA_READ, 4, true) == 3939);
static_assert(frameLength(PRESET_LIST, 9) == 0);
