/*
 * Lays the 30 packets out in five areas back to back: packets 1–24 with area code 4, 25–26 with 1,
 * 27–28 with 3, 29 with 2 and 30 with 5. Each slot is as long as a MEMORY_EXPORT frame of its
 * area. slotOf() finds a packet's offset by summing the sizes of the earlier areas, and store()
 * and packet() both go through it, so both refuse numbers outside 1..30.
 */
#include "presets/MemoryImage.h"

#include "protocol/FrameSizes.h"

#include <algorithm>

namespace {
// Scenes, DSP channels, DFX, GEQ, current scene; area codes 1..4 are the preset wire codes.
struct Area {
    int firstPacket;
    int lastPacket;
    std::size_t slotSize;
    int code;
};
constexpr Area area(int first, int last, int code) {
    return {first, last, frameLength(MEMORY_EXPORT, uint8_t(code)), code};
}
constexpr Area kAreas[] = {area(1, 24, 4), area(25, 26, 1), area(27, 28, 3), area(29, 29, 2),
                           area(30, 30, 5)};

constexpr std::size_t imageSize() {
    std::size_t total = 0;
    for (const Area& a : kAreas)
        total += std::size_t(a.lastPacket - a.firstPacket + 1) * a.slotSize;
    return total;
}
static_assert(imageSize() == MemoryImage::kSize);
} // namespace

std::optional<MemoryImage::Slot> MemoryImage::slotOf(int packet) {
    std::size_t areaStart = 0;
    for (const Area& area : kAreas) {
        if (packet >= area.firstPacket && packet <= area.lastPacket)
            return Slot{areaStart + std::size_t(packet - area.firstPacket) * area.slotSize, area.slotSize,
                        area.code};
        areaStart += std::size_t(area.lastPacket - area.firstPacket + 1) * area.slotSize;
    }
    return std::nullopt;
}

bool MemoryImage::store(int area, int packet, std::span<const uint8_t> frame) {
    const auto slot = slotOf(packet);
    // A wrong area, packet number or length leaves the image unchanged.
    if (!slot || slot->area != area || slot->size != frame.size())
        return false;
    std::copy(frame.begin(), frame.end(), bytes_.begin() + std::ptrdiff_t(slot->offset));
    return true;
}

std::span<const uint8_t> MemoryImage::packet(int n) const {
    const auto slot = slotOf(n);
    if (!slot)
        return {};
    return std::span<const uint8_t>(bytes_).subspan(slot->offset, slot->size);
}
