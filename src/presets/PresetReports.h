#pragma once
// What the preset and memory transfers report as they go. Each report goes to the preset window
// by its class name, an outside interface that only the window reads, and to the listener that
// an operation waiting for the transfers sets for as long as it waits: a front end without that
// window (the command line) learns of its answers without posing as one.
#include "protocol/Notices.h"

#include <functional>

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
