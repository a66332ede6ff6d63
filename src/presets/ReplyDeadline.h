#pragma once
// When an awaited answer is due, on the event pump's clock: the one clock of every awaited reply,
// for both front ends. It is counted from the request, or from the last complete frame that
// answered it: bytes that never make up a frame do not move it. A deadline that passes only ever
// stops and tells: nothing moves on, and no step the mixer took is sent again unless asked for.
#include "protocol/EventPump.h"

#include <cstdint>
#include <optional>

// How long the mixer may take for an answer it owes before the tool stops and says so. Name lists
// and preset reads and writes are quick on any mixer.
inline constexpr int kDefaultReplyTimeoutMs = 10000;
// A firmware reply comes after the mixer erased flash (the start) or wrote a block: a slow but
// working console takes tens of seconds for either.
inline constexpr int kFirmwareReplyTimeoutMs = 60000;
// A memory packet's acknowledgement comes after the mixer wrote it: as slow as a block's write.
inline constexpr int kMemoryReplyTimeoutMs = 60000;

class ReplyDeadline {
  public:
    // Without a clock nothing is ever due: the owner's tests and tools that wait in their own way.
    void setClock(EventPump* pump) { pump_ = pump; }
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    int timeoutMs() const { return timeoutMs_; }

    void arm() {
        if (pump_)
            due_ = pump_->nowMs() + timeoutMs_;
    }
    void clear() { due_.reset(); }
    bool passed() const { return due_ && pump_ && pump_->nowMs() >= *due_; }
    bool armed() const { return due_.has_value(); }
    // The clock reading it falls due at; 0 when not armed.
    int64_t dueMs() const { return due_.value_or(0); }

  private:
    EventPump* pump_ = nullptr;
    int timeoutMs_ = kDefaultReplyTimeoutMs;
    std::optional<int64_t> due_;
};
