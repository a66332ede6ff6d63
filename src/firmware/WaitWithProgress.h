#pragma once
// The one timed wait of the tool: the reboot wait after the main controller and the pauses between
// targets. The callbacks keep the window (or the command line) alive through it.
#include <cstdint>
#include <functional>

class EventPump;

// Runs for at least `seconds` seconds. Each pass calls tick(elapsed mod 1000) and then
// countdown(seconds - elapsed div 1000), so the countdown sees every whole second from `seconds`
// down to 1. Passes are a few milliseconds apart instead of a busy loop. `stop`, when set, is asked
// before each pass and after its callbacks: true ends the wait at once (a close, a Ctrl+C). Returns
// the elapsed milliseconds of the last check.
int64_t waitWithProgress(EventPump& pump, int32_t seconds, const std::function<void(int32_t)>& countdown,
                         const std::function<void(int32_t)>& tick, const std::function<bool()>& stop = {});
