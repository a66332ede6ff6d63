#pragma once
// Bounded waits for tests that drive the real event loop: the tool's sockets, ports, timers and
// threads report through it, so a test polls while events keep flowing and never just sleeps.
#include <functional>

// Polls `condition` while processing Qt events, up to `timeoutMs`. True once it holds; it is
// asked first, so a condition that already holds costs no events.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Processes Qt events for `ms`: for what must not happen within a time (no broadcast, no probe).
void runEventsFor(int ms);
