/*
 * Builds the fixed head and terminator of outgoing frames, and turns bytes into spaced upper-case
 * hex for trace lines. initFrame zeroes the buffer first, so any parameter a sender leaves alone
 * goes out as 0. The buffer must be exactly the frame's length, because the terminator lands on
 * its last byte.
 */
#include "protocol/CmdFrame.h"

#include <cstring>

void initFrame(uint8_t* frame, std::size_t length, uint8_t command) {
    std::memset(frame, 0, length);
    frame[0] = kFrameStart0;
    frame[1] = kFrameStart1;
    frame[2] = kFrameStart2;
    // Only the low eight bits survive: a 1040-byte firmware frame carries 0x10 here.
    frame[3] = uint8_t(length & 0xFF);
    frame[4] = 0x00;
    frame[5] = 0x01;
    frame[6] = uint8_t(DeviceCode / 100);
    frame[7] = uint8_t(DeviceCode % 100);
    frame[8] = command;
    frame[length - 1] = kFrameEnd;
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}

std::string hexWithLeadingBlanks(const uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        out += ' ';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out;
}

std::string hexWithTrailingBlanks(const uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
        out += ' ';
    }
    return out;
}
