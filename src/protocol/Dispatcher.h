#pragma once
// Routes every complete frame by its command code (byte 8) to the handler a feature registered.
// The dispatcher knows no feature by name.
#include "protocol/RxAssembler.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

// Thrown by a checked read past the end of a frame; ends that frame's handling only.
struct ShortFrame : std::exception {
    const char* what() const noexcept override { return "frame too short for its handler"; }
};

// Checked access to a received frame.
class FrameView {
  public:
    explicit FrameView(const Frame& frame) : frame_(frame) {}
    uint8_t at(std::size_t i) const {
        if (i >= frame_.size())
            throw ShortFrame{};
        return frame_[i];
    }
    // Big-endian 16-bit number at i and i + 1.
    uint16_t u16(std::size_t i) const { return uint16_t(at(i) << 8 | at(i + 1)); }
    std::size_t size() const { return frame_.size(); }
    const uint8_t* data() const { return frame_.data(); }
    const Frame& bytes() const { return frame_; }

  private:
    const Frame& frame_;
};

class Dispatcher {
  public:
    using Handler = std::function<void(const FrameView&)>;

    // One handler per code; a later registration replaces an earlier one.
    void on(uint8_t command, Handler handler) { handlers_[command] = std::move(handler); }

    // Runs the handler of byte 8 to its end. A short frame, or any failure inside a handler,
    // ends that frame's handling silently; later frames are unaffected.
    void dispatchResponse(Frame frame);

  private:
    std::array<Handler, 256> handlers_{};
};
