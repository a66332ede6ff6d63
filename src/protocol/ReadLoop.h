#pragma once
// Carries the bytes a link has waiting into the receive assembler, a piece at a time. Both front
// ends read through one of these, so a frame is cut out of the stream the same way whichever
// shell holds the link.
#include "protocol/Client.h"
#include "protocol/RxAssembler.h"

#include <array>
#include <cstddef>
#include <cstdint>

class ReadLoop {
  public:
    static constexpr std::size_t kReadPiece = 8192;

    explicit ReadLoop(RxAssembler& rx) : rx_(rx) {}

    // Reads and assembles until the client has nothing more waiting. Called again while a frame
    // of the last piece is being dispatched (a handler that lets events run), it returns at once:
    // the bytes stay in the transport, whose buffer is bounded, and then in the operating system,
    // which holds the sender back; the outer call takes them once that dispatch has returned, so
    // they reach the assembler in the order they came.
    void readFrom(Client& client);
    // Throws away what the assembler holds and the rest of the piece being assembled.
    void clear() { rx_.clear(); }
    bool reading() const { return reading_; }

    // While one lives, readFrom returns at once as it does inside a dispatch: a question the
    // user answers from the event loop leaves what the link brings meanwhile in the transport
    // (which holds a flooding sender back). Whoever holds it reads on once it is gone.
    class Hold {
      public:
        explicit Hold(ReadLoop& loop) : loop_(loop), was_(loop.reading_) { loop.reading_ = true; }
        ~Hold() { loop_.reading_ = was_; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        ReadLoop& loop_;
        bool was_;
    };

  private:
    RxAssembler& rx_;
    std::array<uint8_t, kReadPiece> piece_{};
    bool reading_ = false;
};
