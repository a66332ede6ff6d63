#include "protocol/BusyRun.h"

#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    int holders = 0;
    bool unmarked = false;
    std::function<bool()> begin;
    std::function<void()> end;
};

Registry& registry() {
    static Registry r;
    return r;
}
} // namespace

BusyRun::BusyRun() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.holders++ == 0 && r.begin)
        r.unmarked = !r.begin();
}

BusyRun::~BusyRun() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (--r.holders == 0) {
        if (r.end)
            r.end();
        r.unmarked = false;
    }
}

bool BusyRun::unmarked() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.holders > 0 && r.unmarked;
}

bool BusyRun::active() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.holders > 0;
}

void BusyRun::setMarker(std::function<bool()> begin, std::function<void()> end) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A marker installed while a run is under way takes over from the next run on; the one
    // that began must also end.
    if (r.holders > 0 && r.end)
        r.end();
    r.begin = std::move(begin);
    r.end = std::move(end);
    r.unmarked = r.holders > 0 && r.begin && !r.begin();
}
