// The receive assembler: how frames are cut out of the byte stream.
#include "protocol/RxAssembler.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

namespace {

struct Collector {
    std::vector<Frame> got;
    RxAssembler rx{[this](Frame f) { got.push_back(std::move(f)); }};
    void feed(const std::vector<uint8_t>& bytes) { rx.feed(bytes.data(), bytes.size()); }
};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<uint8_t> kStored = hexBytes("01 20 03 0B 00 01 00 01 33 01 40");

} // namespace

TEST(RxAssembler, ElevenByteFrameInOneOrByteByByte) {
    Collector c;
    c.feed(kStored);
    for (uint8_t b : kStored)
        c.rx.feedRxByte(b);
    ASSERT_EQ(c.got.size(), 2u);
    EXPECT_EQ(c.got[0], kStored);
    EXPECT_EQ(c.got[1], kStored);
    EXPECT_EQ(c.rx.queued(), 0u);
}

TEST(RxAssembler, SameFramesWhereverTheStreamIsSplit) {
    // A short frame, a long list reply with 0x40 bytes inside, a short frame.
    auto list = makeFrame(395, 0x18, {0x04}, 0x40);
    const auto stream = concat({kStored, list, hexBytes("01 20 03 0C 00 01 00 01 30 04 05 40")});
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        Collector c;
        c.rx.feed(stream.data(), cut);
        c.rx.feed(stream.data() + cut, stream.size() - cut);
        ASSERT_EQ(c.got.size(), 3u) << "cut at " << cut;
        EXPECT_EQ(c.got[1], list) << "cut at " << cut;
        EXPECT_EQ(toHex(c.got[2]), "01 20 03 0C 00 01 00 01 30 04 05 40");
    }
}

TEST(RxAssembler, TwoFramesInOneReadGoOutInOrderWithTheQueueEmptiedEachTime) {
    std::vector<std::size_t> queuedAtDispatch;
    std::vector<Frame> got;
    RxAssembler* self = nullptr;
    RxAssembler rx([&](Frame f) {
        queuedAtDispatch.push_back(self->queued());
        got.push_back(std::move(f));
    });
    self = &rx;
    const auto second = hexBytes("01 20 03 0C 00 01 00 01 17 03 00 40");
    const auto stream = concat({kStored, second});
    rx.feed(stream.data(), stream.size());
    EXPECT_EQ(got, (std::vector<Frame>{kStored, second}));
    EXPECT_EQ(queuedAtDispatch, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(rx.queued(), 0u);
}

TEST(RxAssembler, WrongSecondOrThirdByteDropsTheAttemptAndIsNoNewStart) {
    Collector c;
    c.feed(hexBytes("01 01 20 03 0B 00 01 00 01 33 01 40")); // the frame behind the extra 01 is lost
    c.feed(hexBytes("01 20 01 20 03 0B 00 01 00 01 33 01 40"));
    EXPECT_TRUE(c.got.empty());
    EXPECT_EQ(c.rx.queued(), 0u);
    c.feed(hexBytes("55 AA 40 00")); // noise before a frame is skipped
    c.feed(kStored);
    EXPECT_EQ(c.got, std::vector<Frame>{kStored});
}

TEST(RxAssembler, LongFramesCompleteByTheTableOfLengths) {
    struct Row {
        uint8_t command;
        uint8_t selector;
        std::size_t length;
        bool needsTerminator;
    };
    const Row rows[] = {
        {0x18, 1, 779, true},   {0x18, 2, 779, true},   {0x18, 3, 1675, true},  {0x18, 4, 395, true},
        {0x2F, 4, 4012, false}, {0x2F, 5, 4012, false}, {0x2F, 1, 2796, false}, {0x2F, 3, 2300, false},
        {0x2F, 2, 3276, false}, {0x32, 4, 3938, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.command) << "/" << int(row.selector));
        // Every byte a 0x40: the general rule would cut the frame at its length byte.
        auto frame = makeFrame(row.length, row.command, {row.selector}, 0x40);
        Collector whole;
        whole.feed(frame);
        ASSERT_EQ(whole.got.size(), 1u);
        EXPECT_EQ(whole.got[0], frame);

        // A last byte other than the terminator: a memory packet is complete all the same, the
        // others are not complete at that byte.
        frame.back() = 0x00;
        Collector bad;
        bad.feed(frame);
        EXPECT_EQ(bad.got.size(), row.needsTerminator ? 0u : 1u);
    }
}

TEST(RxAssembler, MemoryPacketIsNotCutWhereItsLengthByteAndA40Meet) {
    auto packet = makeFrame(4012, 0x2F, {0x04, 0x01});
    ASSERT_EQ(packet[3], 0xAC);
    packet[171] = 0x40; // queue length 172 == byte 3 with 0x40 just appended
    packet.back() = 0x00;
    Collector c;
    c.feed(packet);
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0].size(), 4012u);
    EXPECT_EQ(c.got[0], packet);

    auto list = makeFrame(779, 0x18, {0x01}, 0x20);
    ASSERT_EQ(list[3], 0x0B);
    list[10] = 0x40; // a name beginning with '@'
    c.got.clear();
    c.feed(list);
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0].size(), 779u);
}

TEST(RxAssembler, ShortFrameWithALongFrameCodeCompletesByItsLengthByte) {
    // Its length byte is not the low byte of the row's length, so it says what it is.
    const auto shortList = makeFrame(20, 0x18, {0x03}, 0x41);
    const auto shortPacket = makeFrame(11, 0x2F, {0x04});
    Collector c;
    c.feed(shortList);
    c.feed(shortPacket);
    EXPECT_EQ(c.got, (std::vector<Frame>{shortList, shortPacket}));
}

TEST(RxAssembler, ScenePresetLengthFollowsUtype) {
    const auto small = makeFrame(3938, 0x32, {0x04}, 0x40);
    const auto large = makeFrame(3939, 0x32, {0x04}, 0x40);
    Collector off;
    off.feed(small);
    ASSERT_EQ(off.got.size(), 1u);
    EXPECT_EQ(off.got[0].size(), 3938u);

    Collector on;
    on.rx.setUtype(true);
    on.feed(large);
    ASSERT_EQ(on.got.size(), 1u);
    EXPECT_EQ(on.got[0].size(), 3939u);

    Collector onSmall;
    onSmall.rx.setUtype(true);
    onSmall.feed(makeFrame(3938, 0x32, {0x04}, 0x00));
    EXPECT_TRUE(onSmall.got.empty());
}

TEST(RxAssembler, QueueStaysBoundedAndADamagedFrameCostsOnlyItself) {
    Collector c;
    // A list 3 reply whose terminator never comes, then noise without a start byte.
    auto broken = makeFrame(1675, 0x18, {0x03}, 0x22);
    broken.back() = 0x22;
    c.feed(broken);
    std::size_t largest = 0;
    for (int i = 0; i < 10000; ++i) {
        c.rx.feedRxByte(0x22);
        largest = std::max(largest, c.rx.queued());
    }
    EXPECT_LE(largest, RxAssembler::kQueueBound);
    EXPECT_EQ(c.rx.queued(), 0u);
    c.feed(kStored);
    EXPECT_EQ(c.got, std::vector<Frame>{kStored});

    // A short frame whose terminator is missing, with frames right behind it: they are
    // recovered once its declared length has passed.
    c.got.clear();
    const auto wrong = hexBytes("01 20 03 0D 00 01 00 01 33 01 00"); // 13 declared, 11 came
    const auto next = hexBytes("01 20 03 0C 00 01 00 01 17 03 00 40");
    c.feed(concat({wrong, next, kStored}));
    EXPECT_EQ(c.got, (std::vector<Frame>{next, kStored}));
}

TEST(RxAssembler, ClearStartsAfreshAndDropsBytesFedDuringTheDispatch) {
    std::vector<Frame> got;
    RxAssembler* self = nullptr;
    const auto b = hexBytes("01 20 03 0C 00 01 00 01 17 03 00 40");
    const auto c = hexBytes("01 20 03 0C 00 01 00 01 32 03 01 40");
    RxAssembler rx([&](Frame f) {
        got.push_back(f);
        if (f == kStored) {
            self->feed(b.data(), 7); // part of b arrives while the first frame is handled
            self->clear();           // and is thrown away, as discardInput does
            self->feed(c.data(), c.size());
        }
    });
    self = &rx;
    rx.feed(hexBytes("01 20 03 0B 00").data(), 5);
    rx.clear();
    rx.feed(kStored.data(), kStored.size());
    EXPECT_EQ(got, (std::vector<Frame>{kStored, c}));
}

TEST(RxAssembler, FramesCompletedDuringADispatchFollowItInOrder) {
    std::vector<std::string> events;
    int depth = 0;
    RxAssembler* self = nullptr;
    const auto b = hexBytes("01 20 03 0C 00 01 00 01 17 03 00 40");
    const auto c = hexBytes("01 20 03 0C 00 01 00 01 32 03 01 40");
    RxAssembler rx([&](Frame f) {
        ++depth;
        events.push_back("begin " + toHex({f.begin() + 8, f.begin() + 9}) + " depth " +
                         std::to_string(depth));
        if (f == kStored) {
            // A handler that pumps messages: two more frames arrive, the second split.
            self->feed(b.data(), b.size());
            self->feed(c.data(), 4);
            self->feed(c.data() + 4, c.size() - 4);
        }
        events.push_back("end " + toHex({f.begin() + 8, f.begin() + 9}));
        --depth;
    });
    self = &rx;
    rx.feed(kStored.data(), kStored.size());
    EXPECT_EQ(events, (std::vector<std::string>{"begin 33 depth 1", "end 33", "begin 17 depth 1", "end 17",
                                                "begin 32 depth 1", "end 32"}));
    EXPECT_EQ(rx.queued(), 0u);
}
