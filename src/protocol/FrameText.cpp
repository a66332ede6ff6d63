/*
 * Turns a frame's bytes into one readable line. A shape check comes first (the lone END_OF_IMAGE
 * byte, then the start mark and shortest length), then a name lookup, then a per-command switch.
 * Fields are read through guards that print -1 where the frame ends early. The same code often
 * reads differently by direction: an outgoing frame of request size is called a request, and a
 * reply is read for its status.
 */
#include "protocol/FrameText.h"

#include "protocol/CmdFrame.h"
#include "protocol/FrameSizes.h"

#include <algorithm>
#include <cstdio>

namespace {

// Preset kind wire codes 1..4, the same numbering as byte 9 of the list and preset frames.
const char* kindName(int code) {
    switch (code) {
    case 1:
        return "DSP Channel";
    case 2:
        return "GEQ";
    case 3:
        return "DFX";
    case 4:
        return "Scene";
    default:
        return "unknown kind";
    }
}

// Memory area wire codes 1..5 of the export and import packets.
const char* areaName(int code) {
    switch (code) {
    case 1:
        return "DSP channel";
    case 2:
        return "GEQ";
    case 3:
        return "DFX";
    case 4:
        return "scene";
    case 5:
        return "current scene";
    default:
        return "unknown area";
    }
}

// Firmware targets 0..3. Target 0 is the one that uses the _MAIN command codes.
const char* targetName(int target) {
    switch (target) {
    case 0:
        return "main controller";
    case 1:
        return "key panel";
    case 2:
        return "DSP 1";
    case 3:
        return "DSP 2";
    default:
        return "no such target";
    }
}

// snprintf returns the untruncated length, so the result is clamped to the 255 characters the
// buffer holds. A negative return gives an empty string.
std::string format(const char* fmt, auto... args) {
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}

std::string sizeText(std::size_t size) {
    return format(", %zu bytes", size);
}

} // namespace

// Returns null outside the catalogue, so describeFrame can print the bare number instead.
const char* commandName(uint8_t code) {
    switch (code) {
    case PRESET_NAME_SAVE:
        return "PRESET_NAME_SAVE";
    case PRESET_DELETE:
        return "PRESET_DELETE";
    case PRESET_LIST:
        return "PRESET_LIST";
    case PRESET_DATA_WRITE:
        return "PRESET_DATA_WRITE";
    case MEMORY_EXPORT:
        return "MEMORY_EXPORT";
    case MEMORY_IMPORT_ACK:
        return "MEMORY_IMPORT_ACK";
    case MEMORY_IMPORT_DATA:
        return "MEMORY_IMPORT_DATA";
    case PRESET_DATA_READ:
        return "PRESET_DATA_READ";
    case PRESET_DATA_STORED:
        return "PRESET_DATA_STORED";
    case FIRMWARE_START:
        return "FIRMWARE_START";
    case FIRMWARE_DATA:
        return "FIRMWARE_DATA";
    case FIRMWARE_BEGIN:
        return "FIRMWARE_BEGIN";
    case LINK_PROBE:
        return "LINK_PROBE";
    case FIRMWARE_START_MAIN:
        return "FIRMWARE_START_MAIN";
    case FIRMWARE_DATA_MAIN:
        return "FIRMWARE_DATA_MAIN";
    default:
        return nullptr;
    }
}

std::string escapeMixerText(const uint8_t* bytes, std::size_t size) {
    std::string text;
    // Stops at the first zero byte, so the padding of a 16-byte name is never shown.
    for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
        const uint8_t b = bytes[i];
        if (b == '\\') {
            text += "\\\\";
        } else if (b < 0x20 || (b >= 0x7F && b <= 0x9F)) {
            // C0, DEL and C1 (0x9B is a terminal's CSI): what would steer a terminal.
            text += format("\\x%02x", unsigned(b));
        } else if (b >= 0xA0) {
            // Names are Latin-1: the letter, in UTF-8.
            text += char(0xC0 | (b >> 6));
            text += char(0x80 | (b & 0x3F));
        } else {
            text += char(b);
        }
    }
    // Trailing blanks are trimmed after escaping; an escape never ends in a blank, so only real
    // padding blanks go.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string describeFrame(const uint8_t* f, std::size_t size, FrameDirection direction) {
    // Checked before the frame shape because this single byte would fail the shortest-length test.
    if (size == 1 && f[0] == END_OF_IMAGE)
        return "END_OF_IMAGE";
    if (size < kShortestFrame || f[0] != kFrameStart0 || f[1] != kFrameStart1 || f[2] != kFrameStart2) {
        std::string head;
        // At most the first eight bytes are shown; " ..." marks that there were more.
        for (std::size_t i = 0; i < size && i < 8; ++i)
            head += format(i ? " %02X" : "%02X", unsigned(f[i]));
        return format("not a frame (%zu bytes: %s%s)", size, head.c_str(), size > 8 ? " ..." : "");
    }
    const bool fromMixer = direction == FrameDirection::FromMixer;
    const uint8_t code = f[8];
    const int sel = f[9];
    const char* name = commandName(code);
    if (!name)
        return format("command %u (not in the catalogue)", unsigned(code)) + sizeText(size);
    const std::string cmd = name;
    // Fields past the parameters the frame holds are not read.
    const auto at = [&](std::size_t i) { return i < size ? int(f[i]) : -1; };
    // A word needs both of its bytes; when either is missing the result is -1.
    const auto word = [&](std::size_t i) { return i + 1 < size ? int(f[i]) * 256 + int(f[i + 1]) : -1; };

    switch (code) {
    case LINK_PROBE:
        return fromMixer ? cmd + " answer" : cmd;
    case FIRMWARE_BEGIN:
        return cmd;
    case PRESET_LIST: {
        if (!fromMixer)
            return format("%s list %d (%s)", name, sel, kindName(sel));
        // A 779-byte list gives (779 - 11) / 16 = 48 names; the first name starts at byte 10.
        const std::size_t names = size > 11 ? (size - 11) / 16 : 0;
        std::string text = format("%s reply, list %d (%s): %zu names", name, sel, kindName(sel), names);
        if (names > 0)
            text += ", first \"" + escapeMixerText(f + 10, 16) + "\"";
        return text;
    }
    case PRESET_NAME_SAVE:
        // The place is shown counted from 1, while the channel is shown as the wire code. A frame
        // shorter than 29 bytes shows an empty name.
        return format("%s kind %d (%s) place %d channel %d name \"", name, sel, kindName(sel), at(11) + 1,
                      at(10)) +
               (size >= 29 ? escapeMixerText(f + 12, 16) : std::string()) + "\"";
    case PRESET_DELETE:
        return format("%s kind %d (%s) place %d", name, sel, kindName(sel), at(10) + 1);
    case PRESET_DATA_READ:
        // Only an outgoing 12-byte frame is a request; any other size is preset data and gets its
        // size.
        if (!fromMixer && size == 12)
            return format("%s request, kind %d (%s) place %d", name, sel, kindName(sel), at(10));
        return format("%s kind %d (%s)", name, sel, kindName(sel)) + sizeText(size);
    case PRESET_DATA_WRITE:
        // Kind 4 carries no channel in byte 10, so none is shown.
        if (sel == 4)
            return format("%s kind %d (%s)", name, sel, kindName(sel)) + sizeText(size);
        return format("%s kind %d (%s) channel %d", name, sel, kindName(sel), at(10)) + sizeText(size);
    case PRESET_DATA_STORED:
        return format("%s kind %d (%s)", name, sel, kindName(sel));
    case MEMORY_EXPORT:
        // An outgoing frame of the shortest size is the bare request; anything larger is a data
        // packet and falls through to the packet reading.
        if (!fromMixer && size == kShortestFrame)
            return cmd + " request";
        [[fallthrough]];
    case MEMORY_IMPORT_DATA:
        return format("%s area %d (%s) packet %d", name, sel, areaName(sel), at(10)) + sizeText(size);
    case MEMORY_IMPORT_ACK:
        return format("%s area %d (%s) packet %d", name, sel, areaName(sel), at(10));
    case FIRMWARE_START:
    case FIRMWARE_START_MAIN:
        if (!fromMixer)
            return format("%s target %d (%s), %d blocks", name, sel, targetName(sel), word(10));
        // Byte 12 of the reply is the status; only 0 counts as ready.
        return format("%s reply, target %d (%s) status %d (%s)", name, sel, targetName(sel), at(12),
                      at(12) == 0 ? "ready" : "not ready");
    case FIRMWARE_DATA:
    case FIRMWARE_DATA_MAIN:
        if (!fromMixer)
            return format("%s target %d (%s) block %d", name, sel, targetName(sel), word(10)) +
                   (size == kFirmwareFrameSize ? std::string() : sizeText(size));
        return format("%s reply, target %d (%s) asks block %d, status %d (%s)", name, sel, targetName(sel),
                      word(10), at(12),
                      at(12) == 0   ? "go on"
                      : at(12) == 1 ? "failed"
                                    : "unknown");
    default:
        return cmd + sizeText(size);
    }
}
