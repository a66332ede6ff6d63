#pragma once
// The frames that program one firmware target. The device drives the pace and the order: every
// data reply names the block it wants next, and the transfer answers it from the image.
// Replies are answered only for the target under way of an update run: a mixer only ever answers,
// so anything else was never asked for and must not make the tool send or wait. A reply counts only
// as the answer to what was asked: data replies once the target's start reply was answered, and
// the request for the block after the last only once every block went out. This is the one place
// that decides whether a target is complete.
//
// What the exchange brings goes to the run that waits for it, through the listener that run sets
// for its length; the same reports also go out as notices to the update window by its class name,
// an outside interface that nothing here or in the run depends on.
#include "firmware/FirmwareStore.h"
#include "protocol/ActiveLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/EventPump.h"
#include "protocol/Notices.h"

#include <cstdint>
#include <vector>

inline constexpr const char* kFirmwareReadyTrace = "@@@@@ready fireware update with dindex is : ";

// The run that waits for the exchange under way.
class FirmwareTransferListener {
  public:
    virtual ~FirmwareTransferListener() = default;
    // The mixer answered the start of the target under way as ready, and block 0 was sent.
    virtual void startAnswered() {}
    // The mixer asked for `block` of the target under way, and it was sent.
    virtual void blockRequested(int32_t block) = 0;
    // The target's exchange ended: Succeeded, Failed or NotReady.
    virtual void targetResult(int32_t target, FirmwareResult result) = 0;
};

class FirmwareTransfer {
  public:
    FirmwareTransfer(ActiveLink& link, NoticeSink& notices, EventPump& pump, const FirmwareStore& store);

    // Null: nobody waits, the window notices alone go out.
    void setListener(FirmwareTransferListener* listener) { listener_ = listener; }
    FirmwareTransferListener* listener() const { return listener_; }
    // The images the exchanges send from (the command line loads them per command).
    void setStore(const FirmwareStore& store);

    // Start replies 240/250 and data replies 241/251.
    void registerHandlers(Dispatcher& dispatcher);

    // The target the update window selected last; the start reply is checked against it.
    int32_t currentTarget() const { return currentTarget_; }
    void setCurrentTarget(int32_t target) { currentTarget_ = target; }

    // The target whose exchange an update run has under way, -1 for none. Setting it forgets the
    // block asked for last.
    void setTargetUnderWay(int32_t target);
    int32_t targetUnderWay() const { return targetUnderWay_; }
    // The block the mixer asked for last in the exchange under way, -1 before the first.
    int32_t lastRequestedBlock() const { return lastRequestedBlock_; }
    // The block a data reply reported failed, -1 when none did.
    int32_t failedBlock() const { return failedBlock_; }
    // Whether the ready start reply of the exchange under way has been answered (with block 0).
    bool startAnswered() const { return startAnswered_; }
    // The block the exchange is at: the one asked for last, 0 once the start reply was answered,
    // -1 while the start reply is awaited.
    int32_t blockUnderWay() const;
    // Blocks of the exchange under way sent at least once since its start reply was answered.
    int32_t blocksSent() const { return blocksSent_; }
    // The mixer asked for the block after the last (or, for an image without blocks, for block 0)
    // before every block had been sent: the target was reported Failed for this reason.
    bool completionWithoutImage() const { return completionWithoutImage_; }
    // Sends the last awaited request of the exchange under way again: the start frame only while
    // its reply has not come, else the block the mixer asked for last (block 0 right after the
    // start reply). The mixer may then answer both copies: the second answer to the same request
    // is let pass, so that one chain of requests goes on, never two. False when no exchange is
    // under way.
    bool resendLast();

    void sendFirmwareBegin();
    // Asks whether the mixer is there (LINK_PROBE); any answer at all means it is.
    void sendLinkProbe();
    // Targets outside 0..3 send nothing.
    void sendFirmwareStart(int32_t target);
    void sendFirmwareBlock(int32_t block, int32_t target);

    void onFirmwareStartReply(const FrameView& frame);
    void onFirmwareDataReply(const FrameView& frame);

    // True while a reply handler runs, including the pending messages it lets the window handle.
    bool handlingReply() const { return replyDepth_ > 0; }
    // Whether the data reply handler lets pending events run after each block it sent, so that a
    // window stays live through a long transfer (on by default). A front end whose own loop looks
    // at everything between two replies turns it off: there the pass is only one more system call
    // a block.
    void setEventPassAfterBlock(bool on) { eventPassAfterBlock_ = on; }
    bool eventPassAfterBlock() const { return eventPassAfterBlock_; }

    const FirmwareStore& store() const { return *store_; }

  private:
    ActiveLink& link_;
    NoticeSink& notices_;
    EventPump& pump_;
    const FirmwareStore* store_;
    FirmwareTransferListener* listener_ = nullptr;
    int32_t currentTarget_ = 0;
    int32_t targetUnderWay_ = -1;
    int32_t lastRequestedBlock_ = -1;
    int32_t failedBlock_ = -1;
    bool startAnswered_ = false;
    bool completionWithoutImage_ = false;
    std::vector<bool> sent_; // per block of the target under way: went out after the start reply
    int32_t blocksSent_ = 0;
    int replyDepth_ = 0;
    bool eventPassAfterBlock_ = true;
    // A request was sent again: the mixer may answer it twice. Once the first answer was acted
    // on, a second that asks for the same block is that echo.
    bool echoExpected_ = false;
    bool answeredSinceResend_ = false;

    void markSent(int32_t block);
    void reportProgress(int32_t block, uint8_t ackByte13);
    void reportResult(int32_t target, FirmwareResult result);
};
