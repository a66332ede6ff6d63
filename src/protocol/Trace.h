#pragma once
// The debug trace. Plain lines, no levels; the user never sees them. The Qt layer installs a
// sink that writes to a logging category which is off unless enabled; tests install their own.
#include <cstdint>
#include <functional>
#include <string_view>

using DebugSink = std::function<void(std::string_view)>;

// Installed once at start-up, before any worker thread runs.
void setDebugSink(DebugSink sink);
void debugLog(std::string_view text);
// The text, two blanks and the number in decimal.
void debugLogNumber(std::string_view text, int32_t number);
