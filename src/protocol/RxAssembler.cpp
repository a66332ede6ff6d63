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
    input_.push_back(b);
    if (running_)
        return; // the loop below, further up the stack, takes it in order
    running_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};
    while (!input_.empty()) {
        const uint8_t next = input_.front();
        input_.pop_front();
        step(next);
    }
}

void RxAssembler::step(uint8_t b) {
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

    // The length byte of a long frame holds only the low eight bits of its length, so the
    // general rule would cut such a frame wherever a data byte 0x40 sits at that position.
    // It stays in force for a frame with a long-frame code whose length byte says it is short.
    bool needsTerminator = true;
    const std::size_t expected = longFrameLength(queue_[8], queue_[9], needsTerminator);
    const std::size_t declared = queue_[3];
    const bool generalRule = expected == 0 || declared != (expected & 0xFF);

    if (generalRule && length == declared && b == kFrameEnd) {
        complete();
        return;
    }
    if (expected != 0 && length == expected && (!needsTerminator || b == kFrameEnd)) {
        complete();
        return;
    }
    const bool canComplete = (generalRule && length < declared) || length < expected;
    if (!canComplete || length > kQueueBound)
        resync();
}

void RxAssembler::resync() {
    std::size_t start = 1;
    while (start < queue_.size() && queue_[start] != kFrameStart0)
        ++start;
    input_.insert(input_.begin(), queue_.begin() + std::ptrdiff_t(start), queue_.end());
    queue_.clear();
}

void RxAssembler::complete() {
    Frame frame = std::move(queue_);
    queue_.clear();
    if (!dispatch_)
        return;
    dispatching_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{dispatching_};
    dispatch_(std::move(frame));
}

void RxAssembler::clear() {
    queue_.clear();
    input_.clear();
}
