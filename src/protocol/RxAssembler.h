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

    // Bytes fed while a frame is being dispatched (a handler that pumps messages) wait until
    // that dispatch returns and are then assembled in order.
    void feedRxByte(uint8_t b);
    void feed(const uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            feedRxByte(bytes[i]);
    }

    // Empties RxQueue, and drops bytes fed during a running dispatch that have not been
    // assembled yet: whoever empties the queue means to throw away what the mixer sent so far.
    void clear();

    std::size_t queued() const { return queue_.size(); }
    bool dispatching() const { return dispatching_; }

    // Never reached while the rules run (a frame that can no longer complete is given up at
    // once); kept as a last guard on the queue's size.
    static constexpr std::size_t kQueueBound = 4012;

private:
    void step(uint8_t b);
    void complete();
    // The queue can no longer become a frame: start again at its next 0x01, so that a damaged
    // or truncated frame costs only itself and not the frames behind it.
    void resync();
    // The expected length of a long frame by command and byte 9, or 0 when no row applies.
    std::size_t longFrameLength(uint8_t command, uint8_t selector, bool& needsTerminator) const;

    FrameHandler dispatch_;
    std::vector<uint8_t> queue_;
    std::deque<uint8_t> input_;
    bool running_ = false;
    bool dispatching_ = false;
    bool utype_ = false;
};
