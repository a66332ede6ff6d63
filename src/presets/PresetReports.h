#pragma once
// What the preset and memory transfers report as they go. Each report goes to the preset window
// by its class name, an outside interface that only the window reads, and to the listener that
// an operation waiting for the transfers sets for as long as it waits: a front end without that
// window (the command line) learns of its answers without posing as one.
#include "protocol/Notices.h"

#include <functional>
#include <string>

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

class PresetReports {
  public:
    // code and value as in the window notice.
    using Listener = std::function<void(PresetNotice code, int value)>;

    explicit PresetReports(NoticeSink& notices) : notices_(notices) {}

    void setListener(Listener listener) { listener_ = std::move(listener); }
    const Listener& listener() const { return listener_; }

    void operator()(PresetNotice code, int value) const {
        notifyPresetWindow(notices_, code, value);
        if (!listener_)
            return;
        // A copy: the listener may set another one while it runs.
        const Listener listener = listener_;
        listener(code, value);
    }

  private:
    NoticeSink& notices_;
    Listener listener_;
};
