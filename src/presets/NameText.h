#pragma once
// Small link utilities shared by many parts of the tool.
#include "protocol/Trace.h"

#include <cstdint>
#include <functional>
#include <string>

class EventPump;

// Runs for at least `seconds` seconds. Each pass calls tick(elapsed mod 1000) and then
// countdown(seconds - elapsed div 1000), so the countdown sees every whole second from `seconds`
// down to 1. Passes are a few milliseconds apart instead of a busy loop. Returns the elapsed
// milliseconds of the last check.
int64_t waitWithProgress(EventPump& pump, int32_t seconds, const std::function<void(int32_t)>& countdown,
                         const std::function<void(int32_t)>& tick);

// The platform's sockets need no start-up here.
int startWinsock();

// "00%d." for 0..9, "0%d." for 10..99, "%d." otherwise.
std::string presetNumberPrefix(int32_t n);

// Writes exactly `count` bytes: the text, blanks after its end, no terminator.
int32_t padWithSpaces(uint8_t* dest, const char* text, int32_t count);

// A text of exactly `count` characters, character i being byte i (zero bytes included).
std::string bytesToText(const uint8_t* bytes, int32_t count);
