#pragma once
// The clock and the "process pending messages" hook used by the timed waits. The Qt form runs
// QCoreApplication::processEvents; tests inject a clock so a 28-second wait takes milliseconds.
#include <cstdint>

class EventPump {
  public:
    virtual ~EventPump() = default;
    virtual int64_t nowMs() = 0;
    // Lets the window system handle pending messages once.
    virtual void processEvents() = 0;
    // Blocks without handling messages.
    virtual void sleepMs(int ms) = 0;
};
