#pragma once
// The chain that reads the mixer's four preset name lists into TData: each PRESET_LIST reply
// fills its table and asks for the next list; the last one tells the preset window. Only the
// reply that the chain waits for is acted on: a list that nobody asked for changes nothing and
// sends nothing, so a mixer (or a stranger) that floods them cannot make the tool flood back.
#include "presets/PresetReports.h"
#include "presets/ReplyDeadline.h"
#include "presets/TData.h"
#include "protocol/ActiveLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/Notices.h"

#include <memory>

class PresetLists {
  public:
    PresetLists(ActiveLink& link, NoticeSink& notices, TData& data);
    // Reports into `reports`, shared with the other transfers of a service.
    PresetLists(ActiveLink& link, PresetReports& reports, TData& data);

    void registerHandlers(Dispatcher& dispatcher);

    // PRESET_LIST for wire code 1..4; requestPresetList(1) starts a chain. A request handed to
    // the link makes its reply the one the chain waits for (a chain under way starts again).
    void requestPresetList(int code);

    // The reply of list `code` (byte 9). A reply too short for its names overwrites the leading
    // names up to its last byte and ends the chain there, with no further request, notice or
    // log line.
    void onPresetListReply(const FrameView& frame);

    // The wire code whose reply the chain waits for; 0 when no chain is under way.
    int awaitedList() const { return awaited_; }

    ReplyDeadline& deadline() { return deadline_; }
    PresetReports& reports() { return report_; }
    // Ends a chain whose reply is overdue, with NOTICE_NO_ANSWER.
    void checkDeadline();
    // Ends a chain under way, with NOTICE_LINK_CLOSED: what the next link sends is no answer
    // of this one.
    void linkClosed();

  private:
    void endChain(PresetNotice why);

    ActiveLink& link_;
    std::unique_ptr<PresetReports> own_;
    PresetReports& report_;
    TData& data_;
    int awaited_ = 0;
    ReplyDeadline deadline_;
};
