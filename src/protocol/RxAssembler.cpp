#include "protocol/RxAssembler.h"

#include "protocol/CmdFrame.h"

std::size_t RxAssembler::longFrameLength(uint8_t command, uint8_t selector, bool& needsTerminator) const {
    needsTerminator = true;
    switch (command) {
    case PRESET_LIST:
        if (selector == 1 || selector == 2)
            return 779;
        if (selector == 3)
            return 1675;
        if (selector == 4)
            return 395;
        return 0;
    case MEMORY_EXPORT:
        needsTerminator = false;
        if (selector == 4 || selector == 5)
            return 4012;
        if (selector == 1)
            return 2796;
        if (selector == 3)
            return 2300;
        if (selector == 2)
            return 3276;
        return 0;
    case PRESET_DATA_READ:
        if (selector == 4)
            return utype_ ? 3939 : 3938;
        return 0;
    default:
        return 0;
    }
}

void RxAssembler::feedRxByte(uint8_t b) {
    const std::size_t n = queue_.size();
    if (n == 0 && b != kFrameStart0)
        return;
    if ((n == 1 && b != kFrameStart1) || (n == 2 && b != kFrameStart2)) {
        queue_.clear();
        return;
    }
    queue_.push_back(b);
    const std::size_t length = queue_.size();
    if (length < kShortestFrame)
        return;

    // A frame that selects a row of the long-frame table completes by that row alone: the
    // length byte of a long frame is only its low eight bits, so the general rule would cut
    // it wherever a data byte 0x40 happens to sit at that position.
    bool needsTerminator = true;
    const std::size_t expected = longFrameLength(queue_[8], queue_[9], needsTerminator);
    if (expected != 0) {
        if (length == expected && (!needsTerminator || b == kFrameEnd)) {
            complete();
            return;
        }
    } else if (length == queue_[3] && b == kFrameEnd) {
        complete();
        return;
    }
    if (length > kQueueBound)
        queue_.clear();
}

void RxAssembler::complete() {
    pending_.push_back(std::move(queue_));
    queue_.clear();
    if (dispatching_)
        return; // the running dispatch picks it up when it returns
    dispatching_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{dispatching_};
    while (!pending_.empty()) {
        Frame frame = std::move(pending_.front());
        pending_.pop_front();
        if (dispatch_)
            dispatch_(std::move(frame));
    }
}

void RxAssembler::clear() {
    queue_.clear();
    pending_.clear();
}
