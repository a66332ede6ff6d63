#include "firmware/FirmwareTransfer.h"

#include "protocol/Commands.h"
#include "protocol/Trace.h"

#include <algorithm>

namespace {
struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};
} // namespace

FirmwareTransfer::FirmwareTransfer(ActiveLink& link, NoticeSink& notices, EventPump& pump,
                                   const FirmwareStore& store)
    : link_(link), notices_(notices), pump_(pump), store_(&store) {}

void FirmwareTransfer::setStore(const FirmwareStore& store) {
    store_ = &store;
    setTargetUnderWay(-1);
}

void FirmwareTransfer::reportProgress(int32_t block, uint8_t ackByte13) {
    NOTICE_FIRMWARE_PROGRESS(notices_, block, ackByte13);
    if (listener_)
        listener_->blockRequested(block);
}

void FirmwareTransfer::reportResult(int32_t target, FirmwareResult result) {
    NOTICE_FIRMWARE_RESULT(notices_, target, result);
    if (listener_)
        listener_->targetResult(target, result);
}

void FirmwareTransfer::registerHandlers(Dispatcher& dispatcher) {
    auto start = [this](const FrameView& f) { onFirmwareStartReply(f); };
    auto data = [this](const FrameView& f) { onFirmwareDataReply(f); };
    dispatcher.on(FIRMWARE_START, start);
    dispatcher.on(FIRMWARE_START_MAIN, start);
    dispatcher.on(FIRMWARE_DATA, data);
    dispatcher.on(FIRMWARE_DATA_MAIN, data);
}

void FirmwareTransfer::setTargetUnderWay(int32_t target) {
    targetUnderWay_ = isFirmwareTarget(target) ? target : -1;
    lastRequestedBlock_ = -1;
    failedBlock_ = -1;
    startAnswered_ = false;
    completionWithoutImage_ = false;
    echoExpected_ = false;
    answeredSinceResend_ = false;
    sent_.assign(targetUnderWay_ < 0 ? 0 : std::size_t(std::max(store_->blockCount(targetUnderWay_), 0)),
                 false);
    blocksSent_ = 0;
}

int32_t FirmwareTransfer::blockUnderWay() const {
    if (lastRequestedBlock_ >= 0)
        return lastRequestedBlock_;
    return startAnswered_ ? 0 : -1;
}

void FirmwareTransfer::markSent(int32_t block) {
    if (block < 0 || std::size_t(block) >= sent_.size() || sent_[std::size_t(block)])
        return;
    sent_[std::size_t(block)] = true;
    ++blocksSent_;
}

bool FirmwareTransfer::resendLast() {
    if (targetUnderWay_ < 0)
        return false;
    // Once the start reply came, the mixer has erased the target: a second start would restart it
    // under the transfer.
    if (!startAnswered_) {
        sendFirmwareStart(targetUnderWay_);
        return true;
    }
    sendFirmwareBlock(blockUnderWay(), targetUnderWay_);
    echoExpected_ = true;
    answeredSinceResend_ = false;
    return true;
}

void FirmwareTransfer::sendLinkProbe() {
    CmdFrame<11> f(LINK_PROBE);
    f[9] = 1;
    link_.send(f.data(), f.size());
}

void FirmwareTransfer::sendFirmwareBegin() {
    ::sendFirmwareBegin(link_);
}

void FirmwareTransfer::sendFirmwareStart(int32_t target) {
    if (!isFirmwareTarget(target))
        return;
    ::sendFirmwareStart(link_, target, store_->blockCount(target));
}

void FirmwareTransfer::sendFirmwareBlock(int32_t block, int32_t target) {
    if (!isFirmwareTarget(target))
        return;
    const FirmwareImage& image = store_->image(target);
    ::sendFirmwareBlock(link_, block, target, image.bytes.data(), image.blockCount);
}

void FirmwareTransfer::onFirmwareStartReply(const FrameView& frame) {
    DepthGuard guard(replyDepth_);
    const uint8_t target = frame.at(9);
    const uint8_t status = frame.at(12);
    // A start reply of another target is a late answer to an earlier start, and a second one of
    // this target answers a start sent again: neither asks for anything now.
    if (targetUnderWay_ < 0 || target != targetUnderWay_ || startAnswered_)
        return;
    const int32_t c = targetUnderWay_;
    if (status == 0) {
        startAnswered_ = true;
        sendFirmwareBlock(0, c);
        markSent(0);
        debugLogNumber(kFirmwareReadyTrace, c);
        if (listener_)
            listener_->startAnswered();
    } else {
        reportResult(c, NotReady);
    }
}

void FirmwareTransfer::onFirmwareDataReply(const FrameView& frame) {
    DepthGuard guard(replyDepth_);
    // Every byte is read before anything is sent, so a short reply has no effect at all.
    const int32_t target = frame.at(9);
    const int32_t block = frame.u16(10);
    const uint8_t status = frame.at(12);
    const uint8_t extra = frame.at(13);
    if (!isFirmwareTarget(target) || target != targetUnderWay_)
        return;
    const int32_t count = store_->blockCount(target);
    // Completion is believed only when the whole image went out after the start reply was
    // answered; a mixer may repeat blocks, so it is every block at least once, not the count of
    // frames. A claim of it at any other time, before the start reply included, fails the target.
    if (status == 0 && block == count) {
        if (startAnswered_ && blocksSent_ == count) {
            reportResult(target, Succeeded);
        } else {
            completionWithoutImage_ = true;
            reportResult(target, Failed);
        }
        return;
    }
    // Before the start was answered the mixer cannot be asking for anything of this target: a late
    // reply of an earlier run, or a mixer that lost its place.
    if (!startAnswered_)
        return;
    if (status == 0) {
        if (block < count) {
            if (echoExpected_) {
                if (answeredSinceResend_ && block == blockUnderWay()) {
                    echoExpected_ = false;
                    return;
                }
                // Replies keep their order: past the first answer, no echo can come any more.
                echoExpected_ = !answeredSinceResend_;
                answeredSinceResend_ = true;
            }
            lastRequestedBlock_ = block;
            sendFirmwareBlock(block, target);
            markSent(block);
            reportProgress(block, extra);
            if (eventPassAfterBlock_)
                pump_.processEvents();
        }
    } else if (status == 1) {
        failedBlock_ = block;
        reportResult(target, Failed);
    }
}
