#include "firmware/WaitWithProgress.h"

#include "protocol/EventPump.h"

namespace {
// Short enough for a smooth countdown and a close that ends a wait at once, long enough not to
// spin a core through a reboot wait.
constexpr int kWaitPassMs = 5;
} // namespace

int64_t waitWithProgress(EventPump& pump, int32_t seconds, const std::function<void(int32_t)>& countdown,
                         const std::function<void(int32_t)>& tick, const std::function<bool()>& stop) {
    const int64_t start = pump.nowMs();
    const int64_t total = int64_t(seconds) * 1000;
    int64_t elapsed = pump.nowMs() - start;
    while (elapsed < total) {
        if (stop && stop())
            break;
        if (tick)
            tick(int32_t(elapsed % 1000));
        if (countdown)
            countdown(int32_t(seconds - elapsed / 1000));
        if (stop && stop())
            break;
        pump.sleepMs(kWaitPassMs);
        elapsed = pump.nowMs() - start;
    }
    return elapsed;
}
