#pragma once
// The one timed wait of the tool: the reboot wait after the main controller and the pauses between
// targets. The callbacks keep the window (or the command line) alive through it.
#include <cstdint>
#include <functional>

class EventPump;

// Passes of a wait a window makes: a smooth countdown, and a close that ends the wait at once.
inline constexpr int32_t kWaitPassMs = 5;

// Runs for at least `seconds` seconds. Each pass calls tick(elapsed mod 1000) and then
// countdown(seconds - elapsed div 1000), so the countdown sees every whole second from `seconds`
// down to 1. Passes are `passMs` apart instead of a busy loop (the last one no longer than what is
// left of the wait). `stop`, when set, is asked before each pass and after its callbacks: true ends
// the wait at once (a close, a Ctrl+C). Returns the elapsed milliseconds of the last check.
int64_t waitWithProgress(EventPump& pump, int32_t seconds, const std::function<void(int32_t)>& countdown,
                         const std::function<void(int32_t)>& tick, const std::function<bool()>& stop = {},
                         int32_t passMs = kWaitPassMs);
