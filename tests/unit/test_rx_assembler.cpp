#include "protocol/RxAssembler.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

TEST(RxAssembler, ElevenByteFrameInOneOrByteByByte) {
    std::vector<Frame> got;
    RxAssembler rx([&](Frame f) { got.push_back(std::move(f)); });
    const auto bytes = hexBytes("01 20 03 0B 00 01 00 01 33 01 40");
    rx.feed(bytes.data(), bytes.size());
    for (uint8_t b : bytes)
        rx.feedRxByte(b);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], bytes);
    EXPECT_EQ(got[1], bytes);
    EXPECT_EQ(rx.queued(), 0u);
}
