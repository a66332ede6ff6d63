/*
 * Keeps the observer list of the preset and memory reports and fans each report out, first to the
 * window notice and the listener through notice, then to the observers through each. A
 * subscription holds a weak pointer to the reports' alive_ token, so one that outlives its reports
 * ends without touching them, while one that ends first takes its observer off the list.
 */
#include "presets/PresetReports.h"

#include <algorithm>
#include <utility>

PresetSubscription::PresetSubscription(PresetSubscription&& other) noexcept
    : alive_(std::move(other.alive_)), reports_(other.reports_), observer_(other.observer_) {
    // The moved-from subscription is emptied, so its destructor unsubscribes nothing.
    other.reports_ = nullptr;
    other.observer_ = nullptr;
}

PresetSubscription& PresetSubscription::operator=(PresetSubscription&& other) noexcept {
    if (this != &other) {
        // The subscription held before ends first, taking its own observer off its list.
        reset();
        alive_ = std::move(other.alive_);
        reports_ = std::exchange(other.reports_, nullptr);
        observer_ = std::exchange(other.observer_, nullptr);
    }
    return *this;
}

PresetSubscription::~PresetSubscription() {
    reset();
}

void PresetSubscription::reset() {
    // Unsubscribes only while the reports still exist; an expired token means the reports and
    // their list are gone.
    if (reports_ && !alive_.expired())
        reports_->unsubscribe(observer_);
    alive_.reset();
    reports_ = nullptr;
    observer_ = nullptr;
}

PresetSubscription PresetReports::subscribe(PresetObserver& observer) {
    // An observer subscribed twice is listed twice, and each unsubscribe removes only the first
    // match.
    observers_.push_back(&observer);
    return PresetSubscription(alive_, this, &observer);
}

void PresetReports::unsubscribe(PresetObserver* observer) {
    const auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end())
        observers_.erase(it);
}

void PresetReports::notice(PresetNotice code, int value) const {
    notifyPresetWindow(notices_, code, value);
    if (!listener_)
        return;
    // A copy: the listener may set another one while it runs.
    const Listener listener = listener_;
    listener(code, value);
}

template <typename Call> void PresetReports::each(Call call) {
    // An observer may end its own or another's subscription while it hears a report: the ones
    // gone meanwhile are skipped, the ones that came meanwhile hear the next report.
    const std::vector<PresetObserver*> now = observers_;
    for (PresetObserver* o : now)
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end())
            call(*o);
}

void PresetReports::namesRead() {
    notice(NOTICE_PRESET_LISTS_READ, 0);
    each([](PresetObserver& o) { o.namesRead(); });
}

void PresetReports::presetRead(const PresetFrame& frame) {
    each([&](PresetObserver& o) { o.presetRead(frame); });
}

// Reaches only the window notice and the listener; observers get no call for the read's end.
void PresetReports::presetReadEnded() {
    notice(NOTICE_PRESET_READ, 0);
}

void PresetReports::presetWritten(int kind) {
    notice(NOTICE_PRESET_WRITTEN, kind);
    each([&](PresetObserver& o) { o.presetWritten(kind); });
}

void PresetReports::presetMismatch() {
    notice(NOTICE_PRESET_MISMATCH, 0);
    each([](PresetObserver& o) { o.presetMismatch(); });
}

// `what` rides as the notice value, so the window learns which request went unanswered.
void PresetReports::requestEnded(PresetNotice why, UnansweredRequest what) {
    notice(why, what);
    each([&](PresetObserver& o) { o.requestEnded(why, what); });
}

void PresetReports::memoryControls(bool unlocked) {
    // The notice value is 1 for unlocked and 0 for locked.
    notice(NOTICE_MEMORY_CONTROLS, unlocked ? 1 : 0);
    each([&](PresetObserver& o) { o.memoryControls(unlocked); });
}

void PresetReports::memoryExportProgress(int packet) {
    notice(NOTICE_MEMORY_EXPORT_PROGRESS, packet);
    each([&](PresetObserver& o) { o.memoryExportProgress(packet); });
}

// No notice code goes out for an export's end; only the observers hear the image.
void PresetReports::memoryExported(const MemoryExport& result) {
    each([&](PresetObserver& o) { o.memoryExported(result); });
}

void PresetReports::memoryImportProgress(int packet) {
    notice(NOTICE_MEMORY_IMPORT_PROGRESS, packet);
    each([&](PresetObserver& o) { o.memoryImportProgress(packet); });
}

void PresetReports::memoryImportWaiting(int seconds) {
    notice(NOTICE_MEMORY_IMPORT_WAITING, seconds);
    each([&](PresetObserver& o) { o.memoryImportWaiting(seconds); });
}

void PresetReports::memoryImportCut(int packet) {
    notice(NOTICE_MEMORY_IMPORT_CUT, packet);
    each([&](PresetObserver& o) { o.memoryImportCut(packet); });
}
