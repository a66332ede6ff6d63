// Whatever arrives, the assembler neither crashes nor stays stuck: after damaged input and at
// most one longest frame's worth of further bytes, the next valid frame is dispatched whole.
#include "protocol/RxAssembler.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

const std::vector<uint8_t> kValid = hexBytes("01 20 03 0C 00 01 00 01 33 02 07 40");

// Feeds the damage, a gap of zero bytes as long as the longest frame, then a valid frame.
// Returns what was dispatched after the gap began.
void expectRecovery(const std::vector<uint8_t>& damage, bool utype, const std::string& label) {
    std::vector<Frame> got;
    bool afterGap = false;
    std::size_t dispatched = 0;
    RxAssembler rx([&](Frame f) {
        ++dispatched;
        // Whatever is dispatched is a frame: the start mark, at least 11 bytes, at most 4012.
        EXPECT_GE(f.size(), 11u) << label;
        EXPECT_LE(f.size(), 4012u) << label;
        EXPECT_EQ(toHex({f.begin(), f.begin() + 3}), "01 20 03") << label;
        if (afterGap)
            got.push_back(std::move(f));
    });
    rx.setUtype(utype);
    rx.feed(damage.data(), damage.size());
    ASSERT_LE(rx.queued(), RxAssembler::kQueueBound) << label;
    const std::vector<uint8_t> gap(4012, 0x00);
    rx.feed(gap.data(), gap.size());
    EXPECT_EQ(rx.queued(), 0u) << label;
    afterGap = true;
    rx.feed(kValid.data(), kValid.size());
    ASSERT_EQ(got.size(), 1u) << label;
    EXPECT_EQ(got[0], kValid) << label;
}

} // namespace

TEST(RxRobustness, RandomByteStreams) {
    std::mt19937 random(20240611);
    // Mostly the bytes the rules look at, so that many attempts get far.
    const uint8_t interesting[] = {0x01, 0x20, 0x03, 0x40, 0x0B, 0x18, 0x2F, 0x32, 0x04, 0x00, 0xAC, 0xFF};
    for (int stream = 0; stream < 300; ++stream) {
        std::vector<uint8_t> bytes(random() % 9000);
        for (auto& b : bytes)
            b = random() % 3 ? interesting[random() % std::size(interesting)] : uint8_t(random());
        expectRecovery(bytes, stream % 2, "stream " + std::to_string(stream));
    }
}

TEST(RxRobustness, FramesOfEveryLength) {
    struct Head {
        uint8_t command;
        uint8_t selector;
    };
    // One code that only the length byte completes, and each kind of long-frame row.
    const Head heads[] = {{0x33, 1}, {0x18, 3}, {0x2F, 4}, {0x32, 4}};
    for (const Head& head : heads)
        for (std::size_t length = 0; length <= 5000; length += (length < 600 ? 1 : 7))
            expectRecovery(makeFrame(length, head.command, {head.selector}, 0x40), false,
                           "code " + std::to_string(head.command) + " length " + std::to_string(length));
}

TEST(RxRobustness, TruncatedFramesFollowedByValidOnes) {
    const std::vector<std::vector<uint8_t>> whole = {
        hexBytes("01 20 03 1D 00 01 00 01 16 04 01 05 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 40"),
        makeFrame(779, 0x18, {0x01}, 0x40),
        makeFrame(2796, 0x2F, {0x01, 0x19}, 0x01),
        makeFrame(69, 0x32, {0x01, 0x01}, 0x40),
    };
    for (const auto& frame : whole)
        for (std::size_t cut = 0; cut < frame.size(); cut += (frame.size() > 100 ? 37 : 1)) {
            std::vector<uint8_t> damage(frame.begin(), frame.begin() + std::ptrdiff_t(cut));
            damage.insert(damage.end(), kValid.begin(), kValid.end());
            expectRecovery(damage, false,
                           "frame of " + std::to_string(frame.size()) + " cut at " + std::to_string(cut));
        }
}

TEST(RxRobustness, EveryCommandCodeWithShortPayloads) {
    for (int code = 0; code < 256; ++code)
        for (std::size_t length : {10, 11, 12, 16})
            for (int selector : {1, 4, 0x40}) {
                auto frame = makeFrame(length, uint8_t(code), {uint8_t(selector)});
                const std::string label =
                    "code " + std::to_string(code) + " length " + std::to_string(length);
                expectRecovery(frame, false, label);
                frame[3] = 0x0B; // a length byte that does not fit
                expectRecovery(frame, true, label + " wrong length byte");
            }
}
