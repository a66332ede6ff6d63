#pragma once
// The chain that reads the mixer's four preset name lists into TData: each PRESET_LIST reply
// fills its table and asks for the next list; the last one tells the preset window.
#include "presets/TData.h"
#include "protocol/ActiveLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/Notices.h"

class PresetLists {
  public:
    PresetLists(ActiveLink& link, NoticeSink& notices, TData& data);

    void registerHandlers(Dispatcher& dispatcher);

    // PRESET_LIST for wire code 1..4; requestPresetList(1) starts a chain.
    void requestPresetList(int code);

    // The reply of list `code` (byte 9). A reply too short for its names overwrites the leading
    // names up to its last byte and ends there, with no further request, notice or log line.
    void onPresetListReply(const FrameView& frame);

  private:
    ActiveLink& link_;
    NoticeSink& notices_;
    TData& data_;
};
