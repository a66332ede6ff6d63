#include "protocol/BusyRun.h"

#include <list>
#include <mutex>
#include <thread>

namespace {
struct Registry {
    std::mutex mutex;
    int holders = 0;
    bool unmarked = false;
    std::function<bool()> begin;
    std::function<void()> end;
    // Each exclusive run with the thread it runs on. A mixer is driven from one thread (the
    // window's one link from the window thread, each of q50ctl's --all mixers from a thread of its
    // own), so a run stands in the way only of what would start beside it on the same mixer.
    struct Exclusive {
        const BusyRun* guard;
        std::thread::id thread;
        ExclusiveRun run;
    };
    std::list<Exclusive> exclusive;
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
    r.exclusive.push_back({this, std::this_thread::get_id(), std::move(run)});
}

BusyRun::~BusyRun() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.exclusive.remove_if([this](const auto& entry) { return entry.guard == this; });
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
    for (const auto& entry : r.exclusive)
        if (entry.thread == std::this_thread::get_id())
            return entry.run;
    return std::nullopt;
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
