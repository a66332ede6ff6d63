#pragma once
// What the preset and memory transfers report as they go, typed. Whoever wants to hear them
// subscribes a PresetObserver and holds the subscription: it ends when the subscription does, so
// an operation that waits (a q50ctl command, a backup before an update) can never be left
// subscribed by an early return or an exception.
//
// Two adapters turn the reports into the codes of the preset window's notices: the window notice
// itself, sent by class name (an outside interface only that window reads), and the one listener
// of those codes that the window's side of the tool still sets (the logbook, the main window's
// status line).
#include "protocol/Notices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// What the memory upload's notices say, in both front ends.
inline std::string memoryUploadWaitText(int packet, int seconds) {
    return "waiting for the mixer to acknowledge packet " + std::to_string(packet) + " of 30 (" +
           std::to_string(seconds) + " s)";
}
inline std::string memoryUploadCutText(int packet) {
    return "The memory upload stopped at packet " + std::to_string(packet) +
           " of 30: the mixer's memory is now part old, part new and must be loaded again.";
}
// A written preset whose confirmation did not come in time.
inline constexpr const char* kUnconfirmedWriteText =
    "the mixer did not confirm; it may have stored the preset: read it back to check";
// The memory upload as an exclusive run (see BusyRun).
inline constexpr const char* kMemoryUploadRun = "The memory upload to the mixer";
inline constexpr const char* kMemoryUploadStopLeaves =
    "the mixer's memory part old, part new, and it must be loaded again";

// A preset the mixer sent in answer to a read: the PRESET_DATA_READ frame as it came. `whole` is
// false when it is not of its kind's length (it must not become a preset file).
struct PresetFrame {
    int kind = -1;
    std::span<const uint8_t> bytes;
    bool whole = false;
};

// An export that reached its last packet: the memory image as it now stands, and the packets
// that did not arrive in this export (their slots still hold older content).
struct MemoryExport {
    std::span<const uint8_t> image;
    std::vector<int> missing;
};

class PresetObserver {
  public:
    virtual ~PresetObserver() = default;
    // The four name lists were read into the name tables: once for each read of the lists.
    virtual void namesRead() {}
    virtual void presetRead(const PresetFrame& frame) { (void)frame; }
    // The mixer confirmed a written preset of `kind`.
    virtual void presetWritten(int kind) { (void)kind; }
    // A preset file chosen in the window was not a preset of the kind chosen.
    virtual void presetMismatch() {}
    // A request went unanswered (NOTICE_NO_ANSWER) or waited when the link closed
    // (NOTICE_LINK_CLOSED); nothing more is sent for it.
    virtual void requestEnded(PresetNotice why, UnansweredRequest what) { (void)why, (void)what; }
    // The preset window's memory buttons and choosers may be used again (true) or are locked.
    virtual void memoryControls(bool unlocked) { (void)unlocked; }
    virtual void memoryExportProgress(int packet) { (void)packet; }
    virtual void memoryExported(const MemoryExport& result) { (void)result; }
    // The mixer acknowledged upload packet `packet` (30: the upload is complete).
    virtual void memoryImportProgress(int packet) { (void)packet; }
    // The awaited acknowledgement is overdue by `seconds`; the upload waits on.
    virtual void memoryImportWaiting(int seconds) { (void)seconds; }
    // The upload ended before the mixer acknowledged `packet`.
    virtual void memoryImportCut(int packet) { (void)packet; }
};

class PresetReports;

// Ends its observer's subscription when it goes; movable, so an operation can hold it in a member.
class PresetSubscription {
  public:
    PresetSubscription() = default;
    PresetSubscription(PresetSubscription&& other) noexcept;
    PresetSubscription& operator=(PresetSubscription&& other) noexcept;
    PresetSubscription(const PresetSubscription&) = delete;
    PresetSubscription& operator=(const PresetSubscription&) = delete;
    ~PresetSubscription();
    void reset();

  private:
    friend class PresetReports;
    PresetSubscription(std::weak_ptr<void> list, PresetReports* reports, PresetObserver* observer)
        : alive_(std::move(list)), reports_(reports), observer_(observer) {}
    // Expires with the reports: a subscription that outlives them has nothing to end.
    std::weak_ptr<void> alive_;
    PresetReports* reports_ = nullptr;
    PresetObserver* observer_ = nullptr;
};

class PresetReports {
  public:
    // The codes of the window notice, for the window's side of the tool.
    using Listener = std::function<void(PresetNotice code, int value)>;

    explicit PresetReports(NoticeSink& notices) : notices_(notices) {}
    PresetReports(const PresetReports&) = delete;
    PresetReports& operator=(const PresetReports&) = delete;

    // Observers hear the reports in the order they subscribed, after the two adapters.
    [[nodiscard]] PresetSubscription subscribe(PresetObserver& observer);

    void setListener(Listener listener) { listener_ = std::move(listener); }
    const Listener& listener() const { return listener_; }

    void namesRead();
    void presetRead(const PresetFrame& frame);
    // The read's end as the window is told of it: after the frame and whatever became of its file.
    void presetReadEnded();
    void presetWritten(int kind);
    void presetMismatch();
    void requestEnded(PresetNotice why, UnansweredRequest what);
    void memoryControls(bool unlocked);
    void memoryExportProgress(int packet);
    void memoryExported(const MemoryExport& result);
    void memoryImportProgress(int packet);
    void memoryImportWaiting(int seconds);
    void memoryImportCut(int packet);

  private:
    friend class PresetSubscription;
    void unsubscribe(PresetObserver* observer);
    // The window notice and the listener.
    void notice(PresetNotice code, int value) const;
    template <typename Call> void each(Call call);

    NoticeSink& notices_;
    Listener listener_;
    std::vector<PresetObserver*> observers_;
    // Lets a subscription know whether these reports still exist.
    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};
