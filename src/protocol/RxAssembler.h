#pragma once
// Cuts complete frames out of the byte stream of the open link (RxQueue and feedRxByte).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

using Frame = std::vector<uint8_t>;

class RxAssembler {
  public:
    using FrameHandler = std::function<void(Frame)>;

    explicit RxAssembler(FrameHandler dispatch);

    // The device variant selects a 3938- or 3939-byte scene preset reply.
    void setUtype(bool on) { utype_ = on; }
    bool utype() const { return utype_; }

    void feedRxByte(uint8_t b) { feed(&b, 1); }
    // The bytes in the order they came, whole pieces at a time: a scan for the start mark, a
    // copy of what a frame of known length still needs, a closer look only where a rule can
    // fire. Bytes fed while a frame is being dispatched (a handler that pumps messages) wait
    // until that dispatch returns and are then assembled after the rest of the piece that was
    // being assembled.
    void feed(const uint8_t* bytes, std::size_t count);

    // Empties RxQueue, and drops bytes fed but not assembled yet (the rest of the piece being
    // assembled included): whoever empties the queue means to throw away what the mixer sent
    // so far.
    void clear();

    std::size_t queued() const { return queue_.size(); }
    // Every byte fed since this assembler was made, cleared or not: whether anything came at all.
    uint64_t bytesFed() const { return bytesFed_; }
    bool dispatching() const { return dispatching_; }
    // Bytes fed during a running dispatch that wait for it to return.
    std::size_t waiting() const { return later_.size() + (replay_.size() - replayAt_); }

    // Never reached while the rules run (a frame that can no longer complete is given up at
    // once); kept as a last guard on the queue's size.
    static constexpr std::size_t kQueueBound = 4012;

  private:
    // Assembles one piece, with the bytes a resync gives back taking their turn first.
    void run(const uint8_t* bytes, std::size_t count);
    // Takes bytes until a frame is complete or the queue is given up; returns how many it took.
    std::size_t consume(const uint8_t* bytes, std::size_t count);
    // The rules at the byte that made the queue `length` long (at least 11).
    void judge(uint8_t last);
    // The next queue length, above `length`, at which a rule can fire.
    std::size_t nextCheck(std::size_t length) const;
    // The length at which the table cuts the frame now in the queue, or 0.
    std::size_t tableLength(bool& needsTerminator) const;
    void deliver();
    // The queue can no longer become a frame: start again at its next 0x01, so that a damaged
    // or truncated frame costs only itself and not the frames behind it.
    void resync(const uint8_t* rest, std::size_t restCount);

    FrameHandler dispatch_;
    std::vector<uint8_t> queue_;
    // Bytes a resync gave back, assembled before anything else.
    std::vector<uint8_t> replay_;
    std::size_t replayAt_ = 0;
    // Bytes fed during a dispatch.
    std::vector<uint8_t> later_;
    bool complete_ = false;
    bool givenUp_ = false;
    bool running_ = false;
    bool dispatching_ = false;
    bool utype_ = false;
    uint64_t bytesFed_ = 0;
    // Counts clear(); a piece being assembled stops when it changes.
    uint64_t clears_ = 0;
};
