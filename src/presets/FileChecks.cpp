#include "presets/FileChecks.h"

#include "presets/MemoryImage.h"
#include "presets/MemoryTransfer.h"
#include "presets/PresetTransfer.h"
#include "presets/Updatedefine.h"
#include "protocol/CmdFrame.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace filecheck {

namespace {

std::string hexByte(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(b));
    return text;
}

bool startsWithText(std::span<const uint8_t> file, std::string_view text) {
    return file.size() >= text.size() && std::equal(text.begin(), text.end(), file.begin(),
                                                    [](char c, uint8_t b) { return uint8_t(c) == b; });
}

// The head every frame of the mixer opens with, and its command: empty when they are right.
// Only what the receive side looks at when the frame first arrived is looked at here: byte 3
// holds only the low bits of a long frame's length as the mixer sent it, and bytes 4 to 7 (the
// device code) are the mixer's own, so a backup from a console with another device code loads.
std::string frameHeadProblem(std::span<const uint8_t> frame, uint8_t command) {
    if (frame[0] != kFrameStart0 || frame[1] != kFrameStart1 || frame[2] != kFrameStart2)
        return "it does not begin with the start mark 01 20 03";
    if (frame[8] != command)
        return "its command byte is " + hexByte(frame[8]) + ", not " + hexByte(command);
    return {};
}

} // namespace

std::string lengthProblem(std::uintmax_t size, std::size_t expected, const std::string& what) {
    return "it is " + std::to_string(size) + " bytes long; " + what + " is " + std::to_string(expected) +
           " bytes";
}

std::string memoryFileProblem(std::span<const uint8_t> file) {
    if (file.size() != kMemoryFileSize)
        return lengthProblem(file.size(), kMemoryFileSize, "a memory export file");
    if (!startsWithText(file, kMemoryFileHeader))
        return "it does not begin with \"" + std::string(kMemoryFileHeader) + "\"";
    const auto image = file.subspan(kMemoryFileHeader.size());
    for (int n = 1; n <= MemoryImage::kPackets; ++n) {
        const auto slot = *MemoryImage::slotOf(n);
        const auto packet = image.subspan(slot.offset, slot.size);
        const std::string where = "memory packet " + std::to_string(n) + " (file offset " +
                                  std::to_string(kMemoryFileHeader.size() + slot.offset) + ")";
        // A slot no export ever filled: the save warned that it was missing.
        if (std::all_of(packet.begin(), packet.end(), [](uint8_t b) { return b == 0; }))
            return where + " is empty: the export this file was saved from lacked it";
        std::string problem = frameHeadProblem(packet, MEMORY_EXPORT);
        if (problem.empty() && packet[9] != slot.area)
            problem = "its area code is " + std::to_string(packet[9]) + ", not " + std::to_string(slot.area);
        if (problem.empty() && packet[10] != n)
            problem = "it is numbered " + std::to_string(packet[10]);
        if (!problem.empty())
            return where + " is damaged: " + problem;
    }
    return {};
}

std::string presetFileProblem(std::span<const uint8_t> file, int kind, bool utype) {
    if (!isPresetKind(kind))
        return "there is no such preset kind";
    const std::string what = "a " + std::string(presetKindNames[std::size_t(kind)]) + " preset file";
    const std::size_t size = kPresetFileHeader.size() + std::size_t(presetDataSizes(kind, utype));
    if (file.size() != size)
        return lengthProblem(file.size(), size, what);
    if (!startsWithText(file, kPresetFileHeader))
        return "it does not begin with \"" + std::string(kPresetFileHeader) + "\"";
    const auto frame = file.subspan(kPresetFileHeader.size());
    if (const std::string problem = frameHeadProblem(frame, PRESET_DATA_READ); !problem.empty())
        return "the preset in it is damaged: " + problem;
    const int stored = frame[9] - 1;
    if (stored != kind) {
        const std::string wanted(presetKindNames[std::size_t(kind)]);
        if (isPresetKind(stored))
            return "it holds a " + std::string(presetKindNames[std::size_t(stored)]) + " preset, not a " +
                   wanted + " preset";
        return "the preset in it is damaged: its kind code is " + std::to_string(frame[9]) + ", not " +
               std::to_string(kind + 1) + " (" + wanted + ")";
    }
    return {};
}

} // namespace filecheck
