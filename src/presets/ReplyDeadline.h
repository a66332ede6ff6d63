#pragma once
// When an awaited answer is due, on the event pump's clock. It is counted from the request, or
// from the last complete frame that answered it: bytes that never make up a frame do not move it.
#include "protocol/EventPump.h"

#include <cstdint>
#include <optional>

// How long the mixer may take for an answer it owes before the tool gives up on it.
inline constexpr int kDefaultReplyTimeoutMs = 10000;
// How long a memory acknowledgement may take: a mixer writes each packet into its flash at its own
// pace.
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

  private:
    EventPump* pump_ = nullptr;
    int timeoutMs_ = kDefaultReplyTimeoutMs;
    std::optional<int64_t> due_;
};
