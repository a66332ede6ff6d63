#pragma once
// Frames and files as the mixer and the tool write them: the one place the test fakes, the unit
// tests and the fuzz targets build a frame from its parts.
#include "presets/MemoryImage.h"
#include "presets/MemoryTransfer.h"
#include "presets/PresetTransfer.h"
#include "presets/Updatedefine.h"
#include "protocol/CmdFrame.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

// A frame of `length` bytes: head with byte 3 = low eight bits of the length, the command, the
// given bytes from 9 on, a filler pattern after them, and the terminator.
inline std::vector<uint8_t> makeFrame(std::size_t length, uint8_t command, std::vector<uint8_t> from9 = {},
                                      uint8_t fill = 0x00) {
    std::vector<uint8_t> f(length, fill);
    const uint8_t head[] = {kFrameStart0, kFrameStart1, kFrameStart2, uint8_t(length & 0xFF), 0x00, 0x01,
                            0x00,         0x01,         command};
    for (std::size_t i = 0; i < 9 && i < length; ++i)
        f[i] = head[i];
    for (std::size_t i = 0; i < from9.size() && 9 + i < length; ++i)
        f[9 + i] = from9[i];
    if (length > 0)
        f[length - 1] = kFrameEnd;
    return f;
}

// A short reply as the mixer sends it, sized by what it carries: the head, `from8` from byte 8
// on (the command first), the terminator.
inline std::vector<uint8_t> replyFrame(std::initializer_list<int> from8) {
    std::vector<uint8_t> rest;
    for (int b : from8)
        rest.push_back(uint8_t(b));
    if (rest.empty())
        return makeFrame(9, 0);
    const uint8_t command = rest.front();
    rest.erase(rest.begin());
    return makeFrame(9 + rest.size() + 1, command, rest);
}

// The PRESET_DATA_READ reply a preset file holds after its header.
inline std::vector<uint8_t> presetFrame(int kind, bool utype) {
    return makeFrame(std::size_t(presetDataSizes(kind, utype)), PRESET_DATA_READ, {uint8_t(kind + 1), 1},
                     0x5A);
}

inline std::vector<uint8_t> presetFile(int kind, bool utype) {
    std::vector<uint8_t> file(kPresetFileHeader.begin(), kPresetFileHeader.end());
    const auto frame = presetFrame(kind, utype);
    file.insert(file.end(), frame.begin(), frame.end());
    return file;
}

// One MEMORY_EXPORT packet as the mixer sends it (no terminator rule, byte 10 the number).
inline std::vector<uint8_t> memoryPacket(int packet) {
    const auto slot = MemoryImage::slotOf(packet);
    return makeFrame(slot->size, MEMORY_EXPORT, {uint8_t(slot->area), uint8_t(packet)}, uint8_t(packet * 7));
}

// A whole .ept file: header and the 30 packets in their slots.
inline std::vector<uint8_t> memoryFile() {
    std::vector<uint8_t> file(kMemoryFileHeader.begin(), kMemoryFileHeader.end());
    for (int n = 1; n <= MemoryImage::kPackets; ++n) {
        const auto p = memoryPacket(n);
        file.insert(file.end(), p.begin(), p.end());
    }
    return file;
}
