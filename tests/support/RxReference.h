#pragma once
// The receive rules taken one byte at a time, written straight from the wire rules with their
// own table of lengths: the slow, obvious form against which the assembler (which takes whole
// pieces) is checked on every split of a stream. Plain C++, shared by the tests and the fuzz
// targets.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace rxref {

class ByteAssembler {
  public:
    explicit ByteAssembler(bool utype = false) : utype_(utype) {}

    void feed(const uint8_t* bytes, std::size_t count) {
        input_.insert(input_.end(), bytes, bytes + count);
        while (!input_.empty()) {
            const uint8_t b = input_.front();
            input_.pop_front();
            step(b);
        }
    }
    void clear() {
        queue_.clear();
        input_.clear();
    }
    std::size_t queued() const { return queue_.size(); }

    std::vector<std::vector<uint8_t>> frames;

  private:
    std::size_t longFrame(uint8_t command, uint8_t selector, bool& terminator) const {
        terminator = true;
        if (command == 24)
            return selector == 1 || selector == 2 ? 779 : selector == 3 ? 1675 : selector == 4 ? 395 : 0;
        if (command == 47) {
            terminator = false;
            return selector == 4 || selector == 5 ? 4012
                   : selector == 1                ? 2796
                   : selector == 3                ? 2300
                   : selector == 2                ? 3276
                                                  : 0;
        }
        if (command == 50 && selector == 4)
            return utype_ ? 3939 : 3938;
        return 0;
    }

    void step(uint8_t b) {
        const std::size_t n = queue_.size();
        if (n == 0 && b != 0x01)
            return;
        if ((n == 1 && b != 0x20) || (n == 2 && b != 0x03)) {
            queue_.clear();
            return;
        }
        queue_.push_back(b);
        const std::size_t length = queue_.size();
        if (length < 11)
            return;
        bool terminator = true;
        const std::size_t expected = longFrame(queue_[8], queue_[9], terminator);
        const std::size_t declared = queue_[3];
        const bool general = expected == 0 || declared != (expected & 0xFF);
        if ((general && length == declared && b == 0x40) ||
            (expected != 0 && length == expected && (!terminator || b == 0x40))) {
            frames.push_back(queue_);
            queue_.clear();
            return;
        }
        if (!((general && length < declared) || length < expected) || length > 4012) {
            // Given up: what follows its first byte is taken again from the next 0x01 on.
            std::size_t start = 1;
            while (start < queue_.size() && queue_[start] != 0x01)
                ++start;
            input_.insert(input_.begin(), queue_.begin() + std::ptrdiff_t(start), queue_.end());
            queue_.clear();
        }
    }

    bool utype_;
    std::vector<uint8_t> queue_;
    std::deque<uint8_t> input_;
};

} // namespace rxref
