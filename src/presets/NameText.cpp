#include "presets/NameText.h"

#include "protocol/EventPump.h"

#include <cstring>

namespace {
// Short enough for a smooth countdown, long enough not to spin a core through a reboot wait.
constexpr int kWaitPassMs = 5;
} // namespace

int64_t waitWithProgress(EventPump& pump, int32_t seconds, const std::function<void(int32_t)>& countdown,
                         const std::function<void(int32_t)>& tick) {
    const int64_t start = pump.nowMs();
    const int64_t total = int64_t(seconds) * 1000;
    int64_t elapsed = pump.nowMs() - start;
    while (elapsed < total) {
        if (tick)
            tick(int32_t(elapsed % 1000));
        if (countdown)
            countdown(int32_t(seconds - elapsed / 1000));
        pump.sleepMs(kWaitPassMs);
        elapsed = pump.nowMs() - start;
    }
    return elapsed;
}

int startWinsock() {
    return 0;
}

std::string presetNumberPrefix(int32_t n) {
    std::string digits = std::to_string(n);
    if (n >= 0 && n <= 9)
        return "00" + digits + ".";
    if (n >= 10 && n <= 99)
        return "0" + digits + ".";
    return digits + ".";
}

int32_t padWithSpaces(uint8_t* dest, const char* text, int32_t count) {
    if (count <= 0)
        return count;
    const std::size_t length = text ? std::strlen(text) : 0;
    for (int32_t i = 0; i < count; ++i)
        dest[i] = std::size_t(i) < length ? uint8_t(text[i]) : uint8_t(' ');
    return count;
}

std::string bytesToText(const uint8_t* bytes, int32_t count) {
    if (count <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes), std::size_t(count));
}
