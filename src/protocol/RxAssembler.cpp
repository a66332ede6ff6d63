#include "protocol/RxAssembler.h"

#include "protocol/CmdFrame.h"
#include "protocol/FrameSizes.h"

#include <algorithm>
#include <cstring>

namespace {
struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
};
} // namespace

RxAssembler::RxAssembler(FrameHandler dispatch) : dispatch_(std::move(dispatch)) {
    queue_.reserve(kQueueBound + 1);
}

void RxAssembler::feed(const uint8_t* bytes, std::size_t count) {
    if (count == 0)
        return;
    bytesFed_ += count;
    if (running_) {
        // A dispatch further up the stack pumps messages: these come after what it assembles.
        later_.insert(later_.end(), bytes, bytes + count);
        return;
    }
    running_ = true;
    Reset reset{running_};
    run(bytes, count);
    while (!later_.empty()) {
        std::vector<uint8_t> next;
        next.swap(later_);
        run(next.data(), next.size());
    }
}

void RxAssembler::run(const uint8_t* bytes, std::size_t count) {
    const uint64_t generation = clears_;
    std::size_t at = 0;
    while (clears_ == generation) {
        if (replayAt_ < replay_.size()) {
            const std::size_t used = consume(replay_.data() + replayAt_, replay_.size() - replayAt_);
            replayAt_ += used;
            if (givenUp_) {
                std::vector<uint8_t> rest(replay_.begin() + std::ptrdiff_t(replayAt_), replay_.end());
                resync(rest.data(), rest.size());
            }
        } else if (at < count) {
            at += consume(bytes + at, count - at);
            if (givenUp_)
                resync(nullptr, 0);
        } else {
            break;
        }
        if (replayAt_ == replay_.size()) {
            replay_.clear();
            replayAt_ = 0;
        }
        if (complete_)
            deliver();
    }
}

std::size_t RxAssembler::consume(const uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        const std::size_t n = queue_.size();
        if (n == 0) {
            // Noise before a frame: skipped up to the next start byte.
            const void* start = std::memchr(bytes + i, kFrameStart0, count - i);
            if (!start)
                return count;
            i = std::size_t(static_cast<const uint8_t*>(start) - bytes) + 1;
            queue_.push_back(kFrameStart0);
            continue;
        }
        if (n + 1 < kShortestFrame) {
            const uint8_t b = bytes[i++];
            // A wrong second or third byte is dropped with the attempt, never taken as a start.
            if ((n == 1 && b != kFrameStart1) || (n == 2 && b != kFrameStart2)) {
                queue_.clear();
                continue;
            }
            queue_.push_back(b);
            continue;
        }
        // The head is in: until the next length at which a rule can fire, bytes are only kept.
        const std::size_t copy = std::min(count - i, nextCheck(n) - 1 - n);
        queue_.insert(queue_.end(), bytes + i, bytes + i + copy);
        i += copy;
        if (i == count)
            return count;
        const uint8_t b = bytes[i++];
        queue_.push_back(b);
        judge(b);
        if (complete_ || givenUp_)
            return i;
    }
    return count;
}

std::size_t RxAssembler::tableLength(bool& needsTerminator) const {
    const FrameSize* row = findFrameSize(queue_[8], queue_[9]);
    if (!row || !row->cutByTable) {
        needsTerminator = true;
        return 0;
    }
    needsTerminator = row->terminatorChecked;
    return frameLength(row->command, row->selector, utype_);
}

std::size_t RxAssembler::nextCheck(std::size_t length) const {
    std::size_t next = length < kShortestFrame ? kShortestFrame : kQueueBound + 1;
    bool needsTerminator = true;
    const std::size_t expected = tableLength(needsTerminator);
    const std::size_t declared = queue_[3];
    const bool generalRule = expected == 0 || declared != (expected & 0xFF);
    if (generalRule && declared > length)
        next = std::min(next, declared);
    if (expected > length)
        next = std::min(next, expected);
    return std::max(next, length + 1);
}

void RxAssembler::judge(uint8_t last) {
    const std::size_t length = queue_.size();
    // The length byte of a long frame holds only the low eight bits of its length, so the
    // general rule would cut such a frame wherever a data byte 0x40 sits at that position.
    // It stays in force for a frame with a long-frame code whose length byte says it is short.
    bool needsTerminator = true;
    const std::size_t expected = tableLength(needsTerminator);
    const std::size_t declared = queue_[3];
    const bool generalRule = expected == 0 || declared != (expected & 0xFF);

    if (generalRule && length == declared && last == kFrameEnd) {
        complete_ = true;
        return;
    }
    if (expected != 0 && length == expected && (!needsTerminator || last == kFrameEnd)) {
        complete_ = true;
        return;
    }
    const bool canComplete = (generalRule && length < declared) || length < expected;
    if (!canComplete || length > kQueueBound)
        givenUp_ = true;
}

void RxAssembler::resync(const uint8_t* rest, std::size_t restCount) {
    givenUp_ = false;
    const uint8_t* from = queue_.data() + 1;
    const uint8_t* end = queue_.data() + queue_.size();
    const void* start = std::memchr(from, kFrameStart0, std::size_t(end - from));
    std::vector<uint8_t> again;
    if (start)
        again.assign(static_cast<const uint8_t*>(start), end);
    again.insert(again.end(), rest, rest + restCount);
    queue_.clear();
    replay_ = std::move(again);
    replayAt_ = 0;
}

void RxAssembler::deliver() {
    complete_ = false;
    Frame frame(queue_.begin(), queue_.end());
    queue_.clear();
    if (!dispatch_)
        return;
    dispatching_ = true;
    Reset reset{dispatching_};
    dispatch_(std::move(frame));
}

void RxAssembler::clear() {
    ++clears_;
    queue_.clear();
    replay_.clear();
    replayAt_ = 0;
    later_.clear();
    complete_ = false;
    givenUp_ = false;
}
