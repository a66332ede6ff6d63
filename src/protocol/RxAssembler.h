#pragma once
// Cuts complete frames out of the byte stream of the open link (RxQueue and feedRxByte).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

using Frame = std::vector<uint8_t>;

class RxAssembler {
public:
    using FrameHandler = std::function<void(Frame)>;

    explicit RxAssembler(FrameHandler dispatch) : dispatch_(std::move(dispatch)) {}

    // The device variant selects a 3938- or 3939-byte scene preset reply.
    void setUtype(bool on) { utype_ = on; }
    bool utype() const { return utype_; }

    void feedRxByte(uint8_t b);
    void feed(const uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            feedRxByte(bytes[i]);
    }

    // Empties RxQueue, and drops frames completed during a running dispatch that have not been
    // dispatched yet: whoever empties the queue means to throw away what the mixer sent so far.
    void clear();

    std::size_t queued() const { return queue_.size(); }
    bool dispatching() const { return dispatching_; }

    // Once the queue holds more than this without completing a frame, it is emptied.
    static constexpr std::size_t kQueueBound = 4012;

private:
    void complete();
    // The expected length of a long frame by command and byte 9, or 0 when no row applies.
    std::size_t longFrameLength(uint8_t command, uint8_t selector, bool& needsTerminator) const;

    FrameHandler dispatch_;
    std::vector<uint8_t> queue_;
    std::deque<Frame> pending_;
    bool dispatching_ = false;
    bool utype_ = false;
};
