/*
 * Sizes the frames of the mixer wire protocol, builds outgoing frames, and cuts an incoming byte
 * stream into frames. The size helpers give lengths that byte 3 cannot carry, and
 * Framer::expectedLength picks one of them from the command at byte 8 and the kind or area at byte
 * 9, falling back to byte 3. Framer::feed copies frame bodies in bulk and passes every other byte
 * to feedByte. feedByte checks the start mark, resyncs on a bad head, and emits events in stream
 * order.
 */
#include "Wire.h"

#include <algorithm>
#include <cstdint>

namespace sim {

size_t listCapacity(int code) {
    switch (code) {
    case 1:
    case 2:
        return 48;
    case 3:
        return 104;
    case 4:
        return 24;
    default:
        return 0;
    }
}

size_t listReplySize(int code) {
    const size_t cap = listCapacity(code);
    // Example: code 1 gives 10 + 48 * 16 + 1 = 779 bytes; an unknown code gives 0 rather than a
    // bare 11.
    return cap ? 10 + cap * NameSize + 1 : 0;
}

size_t presetFrameSize(int kind, bool utype) {
    switch (kind) {
    case 1:
        return 69;
    case 2:
        return 44;
    case 3:
        return 25;
    case 4:
        // The utype variant of kind 4 is one byte longer.
        return utype ? 3939 : 3938;
    default:
        return 0;
    }
}

int memoryArea(int packet) {
    // Packets 1 to 24 share area 4; numbers outside 1..30 give 0, which memoryPacketSize also maps
    // to 0.
    if (packet >= 1 && packet <= 24)
        return 4;
    if (packet == 25 || packet == 26)
        return 1;
    if (packet == 27 || packet == 28)
        return 3;
    if (packet == 29)
        return 2;
    if (packet == 30)
        return 5;
    return 0;
}

size_t memoryPacketSize(int area) {
    switch (area) {
    case 4:
    case 5:
        return 4012;
    case 1:
        return 2796;
    case 3:
        return 2300;
    case 2:
        return 3276;
    default:
        return 0;
    }
}

// length must be at least 10. Byte 3 keeps only the low byte, so a 1040-byte frame carries 16
// there and its real size has to come from its command.
Bytes makeFrame(uint8_t command, size_t length) {
    Bytes f(length, 0);
    f[0] = 0x01;
    f[1] = 0x20;
    f[2] = 0x03;
    f[3] = uint8_t(length & 0xFF);
    f[4] = 0x00;
    f[5] = 0x01;
    f[6] = 0x00; // device code 1, split decimally
    f[7] = 0x01;
    f[8] = command;
    f[length - 1] = Terminator;
    return f;
}

std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 0xF]);
    }
    return s;
}

void Framer::feed(const uint8_t* data, size_t size, std::vector<Event>& out) {
    for (size_t i = 0; i < size;) {
        // Once the head names the length, nothing but the last byte can end or reject the frame:
        // the body goes in whole (a firmware block would otherwise take a thousand steps).
        const size_t want = expectedLength();
        // The copy stops one byte short of want, so the last byte still goes through feedByte,
        // which judges it. Example: a 1040-byte firmware frame with 10 bytes buffered takes up to
        // 1029 bytes at once.
        if (want != 0 && want != SIZE_MAX && buf_.size() + 1 < want) {
            const size_t take = std::min(want - 1 - buf_.size(), size - i);
            buf_.insert(buf_.end(), data + i, data + i + take);
            i += take;
            continue;
        }
        feedByte(data[i++], true, out);
    }
}

void Framer::flushSkipped(std::vector<Event>& out) {
    if (!skipped_.empty()) {
        out.push_back({Event::Skipped, std::move(skipped_)});
        skipped_.clear();
    }
}

size_t Framer::expectedLength() const {
    // Byte 9 is read only once 10 bytes are in.
    if (buf_.size() < 10)
        return 0;
    const uint8_t command = buf_[8];
    size_t byKind = 0;
    switch (command) {
    case FIRMWARE_DATA:
    case FIRMWARE_DATA_MAIN:
        return FirmwareDataFrame;
    case PRESET_DATA_WRITE:
        byKind = presetFrameSize(buf_[9], utype_);
        break;
    case MEMORY_IMPORT_DATA:
        byKind = memoryPacketSize(buf_[9]);
        break;
    default:
        break;
    }
    // A preset write or memory packet with an unknown kind or area falls back to byte 3. A byte 3
    // below MinFrame marks the head as unusable.
    if (byKind)
        return byKind;
    return buf_[3] >= MinFrame ? buf_[3] : SIZE_MAX;
}

// The head went wrong: give up its first byte and look for a start mark in the rest.
void Framer::resync(std::vector<Event>& out) {
    Bytes rest(buf_.begin() + 1, buf_.end());
    skipped_.push_back(buf_[0]);
    buf_.clear();
    // The rest is fed again with end-of-image disallowed, so a 0x04 inside a broken head is
    // skipped rather than reported; a further bad head in it resyncs again on a shorter buffer.
    for (uint8_t b : rest)
        feedByte(b, false, out);
}

void Framer::feedByte(uint8_t b, bool endOfImageAllowed, std::vector<Event>& out) {
    if (buf_.empty()) {
        if (b == EndOfImage && endOfImageAllowed) {
            flushSkipped(out);
            out.push_back({Event::EndOfImage, {b}});
        } else if (b == 0x01) {
            buf_.push_back(b);
        } else {
            skipped_.push_back(b);
        }
        return;
    }
    buf_.push_back(b);
    const size_t n = buf_.size();
    // Bytes 2 and 3 of the start mark are checked as soon as they arrive.
    if ((n == 2 && b != 0x20) || (n == 3 && b != 0x03)) {
        resync(out);
        return;
    }
    const size_t want = expectedLength();
    if (want == SIZE_MAX) {
        resync(out);
        return;
    }
    if (want == 0 || n < want)
        return;
    // Skipped bytes are flushed first, so their event comes before the frame that follows them.
    flushSkipped(out);
    // Memory packets are passed on as the mixer sent them, so their last byte is not ours to judge.
    const bool ok = buf_.back() == Terminator || buf_[8] == MEMORY_IMPORT_DATA;
    out.push_back({ok ? Event::Frame : Event::Rejected, std::move(buf_)});
    buf_.clear();
}

} // namespace sim
