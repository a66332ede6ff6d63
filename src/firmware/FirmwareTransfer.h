#pragma once
// The frames that program one firmware target. The device drives the pace and the order: every
// data reply names the block it wants next, and the transfer answers it from the image. Outcomes
// and progress go to the update window as notices; nothing here knows the window.
#include "firmware/FirmwareStore.h"
#include "protocol/ActiveLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/EventPump.h"
#include "protocol/Notices.h"

#include <cstdint>

inline constexpr const char* kFirmwareReadyTrace = "@@@@@ready fireware update with dindex is : ";

class FirmwareTransfer {
  public:
    FirmwareTransfer(ActiveLink& link, NoticeSink& notices, EventPump& pump, const FirmwareStore& store);

    // Start replies 240/250 and data replies 241/251.
    void registerHandlers(Dispatcher& dispatcher);

    // The target the update window selected last; the start reply is checked against it.
    int32_t currentTarget() const { return currentTarget_; }
    void setCurrentTarget(int32_t target) { currentTarget_ = target; }

    void sendFirmwareBegin();
    // Targets outside 0..3 send nothing.
    void sendFirmwareStart(int32_t target);
    void sendFirmwareBlock(int32_t block, int32_t target);

    void onFirmwareStartReply(const FrameView& frame);
    void onFirmwareDataReply(const FrameView& frame);

    // True while a reply handler runs, including the pending messages it lets the window handle.
    bool handlingReply() const { return replyDepth_ > 0; }

    const FirmwareStore& store() const { return store_; }

  private:
    ActiveLink& link_;
    NoticeSink& notices_;
    EventPump& pump_;
    const FirmwareStore& store_;
    int32_t currentTarget_ = 0;
    int replyDepth_ = 0;
};
