#pragma once
// The mixer's whole parameter memory as its 30 MEMORY_EXPORT packets, each held as the whole
// frame the mixer sent, in five areas back to back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class MemoryImage {
  public:
    static constexpr std::size_t kSize = 113768;
    static constexpr int kPackets = 30;

    // Where packet n lives and what a stored packet of it looks like.
    struct Slot {
        std::size_t offset;
        std::size_t size;
        int area; // byte 9 of the packet
    };
    // The slot of packet 1..30; nullopt for any other number.
    static std::optional<Slot> slotOf(int packet);

    MemoryImage() : bytes_(kSize, 0) {}

    // Stores the whole frame in the slot of `packet` when area, packet number and length match
    // that slot. True when stored.
    bool store(int area, int packet, std::span<const uint8_t> frame);

    // The full slot of packet 1..30, empty for any other number.
    std::span<const uint8_t> packet(int n) const;

    std::span<uint8_t> bytes() { return bytes_; }
    std::span<const uint8_t> bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};
