// The response dispatcher: routing by byte 8, checked access, contained failures.
#include "protocol/Dispatcher.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A handler in the style of the firmware data reply: reads bytes 9 to 13, then acts.
struct Recorder {
    // One entry per handler run, in call order: the handler's name followed by the bytes it read.
    std::vector<std::string> calls;
    Dispatcher::Handler reading(std::string name, std::size_t lastByte) {
        // f.at is the checked access, and the entry is pushed only after all bytes from 9 to
        // lastByte are read, so a frame too short records nothing.
        return [this, name, lastByte](const FrameView& f) {
            std::string bytes;
            for (std::size_t i = 9; i <= lastByte; ++i)
                bytes += " " + std::to_string(f.at(i));
            calls.push_back(name + bytes);
        };
    }
};

} // namespace

TEST(Dispatcher, RoutesByByte8AndIgnoresUnknownCodes) {
    Recorder r;
    Dispatcher d;
    d.on(24, r.reading("list", 9));
    d.on(240, r.reading("start", 12));
    d.on(250, r.reading("start", 12));
    d.on(51, r.reading("old", 9));
    d.on(51, r.reading("stored", 9)); // a later registration replaces the earlier one

    // Byte 8 holds the code: 0x18 is 24, 0xF0 is 240, 0xFA is 250, 0x33 is 51, and 0x63 is 99,
    // which has no handler.
    d.dispatchResponse(hexBytes("01 20 03 0B 00 01 00 01 18 02 40"));
    d.dispatchResponse(hexBytes("01 20 03 0E 00 01 00 01 F0 02 00 05 00 40"));
    d.dispatchResponse(hexBytes("01 20 03 0E 00 01 00 01 FA 02 00 05 00 40"));
    d.dispatchResponse(hexBytes("01 20 03 0B 00 01 00 01 33 03 40"));
    d.dispatchResponse(hexBytes("01 20 03 0B 00 01 00 01 63 01 40")); // 99: nobody
    // Three bytes have no byte 8 at all, and the frame is dropped without error.
    d.dispatchResponse(hexBytes("01 20 03"));                         // not even a code
    EXPECT_EQ(r.calls, (std::vector<std::string>{"list 2", "start 2 0 5 0", "start 2 0 5 0", "stored 3"}));
}

TEST(Dispatcher, AFrameTooShortForItsHandlerDoesNothing) {
    Recorder r;
    Dispatcher d;
    d.on(241, r.reading("data", 13));
    // Indices 0 to 11 exist, but the handler needs index 13.
    d.dispatchResponse(hexBytes("01 20 03 0C 00 01 00 01 F1 00 00 40")); // 12 bytes, no byte 13
    EXPECT_TRUE(r.calls.empty());
    d.dispatchResponse(hexBytes("01 20 03 0F 00 01 00 01 F1 00 00 07 00 09 40"));
    EXPECT_EQ(r.calls, std::vector<std::string>{"data 0 0 7 0 9"});
}

TEST(Dispatcher, FailuresInsideAHandlerEndOnlyThatFrame) {
    TraceCapture trace;
    std::vector<Frame> seen;
    Dispatcher d;
    d.on(50, [](const FrameView&) { throw std::runtime_error("disk full"); });
    d.on(47, [](const FrameView&) { throw 7; });
    d.on(51, [&](const FrameView& f) { seen.push_back(f.bytes()); });
    // The assembler cuts the stream into frames and hands each one to the dispatcher in turn.
    RxAssembler rx([&](Frame f) { d.dispatchResponse(std::move(f)); });

    const auto stream = hexBytes("01 20 03 0C 00 01 00 01 32 01 01 40"
                                 "01 20 03 0C 00 01 00 01 2F 01 01 40"
                                 "01 20 03 0B 00 01 00 01 33 02 40");
    rx.feed(stream.data(), stream.size());
    // Nothing left queued means all three frames were consumed even though two handlers threw.
    EXPECT_EQ(rx.queued(), 0u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(toHex(seen[0]), "01 20 03 0B 00 01 00 01 33 02 40");
    // A std::exception is traced with its message, and a thrown int only as "handler failed".
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"handler failed: disk full", "handler failed"}));
}
