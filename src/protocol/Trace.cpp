/*
 * Keeps one process-wide sink in a function-local static and passes each line to it; lines logged
 * while no sink is installed are dropped.
 */
#include "protocol/Trace.h"

#include <string>

namespace {
DebugSink& sink() {
    static DebugSink s;
    return s;
}
} // namespace

void setDebugSink(DebugSink s) {
    sink() = std::move(s);
}

void debugLog(std::string_view text) {
    if (auto& s = sink())
        s(text);
}

void debugLogNumber(std::string_view text, int32_t number) {
    std::string line(text);
    line += "  ";
    line += std::to_string(number);
    debugLog(line);
}
