#include "protocol/BusyRun.h"

#include <list>
#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    int holders = 0;
    bool unmarked = false;
    std::function<bool()> begin;
    std::function<void()> end;
    std::list<std::pair<const BusyRun*, ExclusiveRun>> exclusive;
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

BusyRun::BusyRun(ExclusiveRun run) : BusyRun() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.exclusive.emplace_back(this, std::move(run));
}

BusyRun::~BusyRun() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.exclusive.remove_if([this](const auto& entry) { return entry.first == this; });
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

std::optional<ExclusiveRun> BusyRun::exclusive() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.exclusive.empty())
        return std::nullopt;
    return r.exclusive.front().second;
}

std::string BusyRun::refusalBeside() {
    const std::optional<ExclusiveRun> run = exclusive();
    return run ? run->what + " is under way: wait until it has ended." : std::string();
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
