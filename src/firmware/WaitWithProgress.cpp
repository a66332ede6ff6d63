/*
 * Paces the reboot wait and the pauses between targets on the pump's clock: callbacks, then a
 * short sleep, until the seconds pass or stop returns true.
 */
#include "firmware/WaitWithProgress.h"

#include "protocol/EventPump.h"

#include <algorithm>

int64_t waitWithProgress(EventPump& pump, int32_t seconds, const std::function<void(int32_t)>& countdown,
                         const std::function<void(int32_t)>& tick, const std::function<bool()>& stop,
                         int32_t passMs) {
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
        // At least 1 ms, even when passMs is zero, and never past the end: with 2998 of 3000 ms
        // gone and passMs 5, it sleeps 2.
        pump.sleepMs(int(std::clamp<int64_t>(total - elapsed, 1, std::max(passMs, 1))));
        elapsed = pump.nowMs() - start;
    }
    return elapsed;
}
