#include "firmware/FirmwareTransfer.h"
#include "protocol/CmdFrame.h"
#include "protocol/Trace.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {
uint8_t imageByte(int target, std::size_t i) {
    return uint8_t((target * 0x40 + i * 7) & 0xFF);
}

std::string hex2(unsigned v) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

// Replies as the mixer sends them: start reply bytes 9 target, 12 status; data reply bytes 9
// target, 10-11 block wanted next, 12 status, 13 passed on in the progress notice.
Frame startReply(uint8_t code, int target, int status) {
    return hexBytes("01 20 03 0E 00 01 00 01 " + hex2(code) + hex2(target) + "0000" + hex2(status) + "40");
}
Frame dataReply(uint8_t code, int target, int block, int status, int extra = 0) {
    return hexBytes("01 20 03 0F 00 01 00 01 " + hex2(code) + hex2(target) + hex2(block >> 8) + hex2(block) +
                    hex2(status) + hex2(extra) + "40");
}

// What the run waiting for the exchange hears, with the frames written by then.
struct HeardListener : FirmwareTransferListener {
    explicit HeardListener(const FakeClient*& c) : client(c) {}
    void blockRequested(int32_t block) override {
        heard.push_back("block " + std::to_string(block) + " after " + std::to_string(client->writes.size()));
    }
    void targetResult(int32_t target, FirmwareResult result) override {
        heard.push_back("result " + std::to_string(target) + " " + std::to_string(int(result)));
    }
    const FakeClient*& client;
    std::vector<std::string> heard;
};

class FirmwareTransferTest : public testing::Test {
  protected:
    FirmwareTransferTest() : store("/nonexistent"), transfer(link, notices, pump, store) {
        auto c = std::make_unique<FakeClient>();
        client = c.get();
        seenClient = client;
        link.adopt(std::move(c));
        transfer.registerHandlers(dispatcher);
        transfer.setListener(&listener);
        setDebugSink([this](std::string_view line) { trace.emplace_back(line); });
        setBlocks(MCU, 6);
        setBlocks(KEY, 4);
        setBlocks(DSP1, 10);
        setBlocks(DSP2, 200);
    }
    ~FirmwareTransferTest() override { setDebugSink({}); }

    void setBlocks(int target, int32_t blocks) {
        std::vector<uint8_t> image(std::size_t(blocks) * 1024);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = imageByte(target, i);
        store.prepareFirmwareImage(target, image.data(), image.size());
    }
    void receive(Frame f) { dispatcher.dispatchResponse(std::move(f)); }
    // What an update run does when it starts a target.
    void underWay(int32_t target) {
        transfer.setCurrentTarget(target);
        transfer.setTargetUnderWay(target);
    }
    // ... and the mixer has answered its start (block 0 went out); what that wrote is forgotten.
    void started(int32_t target) {
        underWay(target);
        receive(startReply(target == MCU ? FIRMWARE_START_MAIN : FIRMWARE_START, target, 0));
        client->writes.clear();
        notices.notices.clear();
        listener.heard.clear();
        pump.pumps = 0;
    }
    const std::vector<uint8_t>& lastWrite() const {
        static const std::vector<uint8_t> none;
        return client->writes.empty() ? none : client->writes.back();
    }
    RecordedNotice result(int target, FirmwareResult r) const { return {"TFirmwareWindow", 1424, target, r}; }

    ActiveLink link;
    FakeClient* client = nullptr;
    const FakeClient* seenClient = nullptr;
    HeardListener listener{seenClient};
    RecordingNoticeSink notices;
    FakePump pump;
    FirmwareStore store;
    FirmwareTransfer transfer;
    Dispatcher dispatcher;
    std::vector<std::string> trace;
};
} // namespace

TEST_F(FirmwareTransferTest, BeginAndStartFrames) {
    transfer.sendFirmwareBegin();
    setBlocks(MCU, 1024);
    transfer.sendFirmwareStart(MCU);
    transfer.sendFirmwareStart(DSP1);
    transfer.sendFirmwareStart(4); // not a target: nothing
    ASSERT_EQ(client->writes.size(), 3u);
    EXPECT_EQ(toHex(client->writes[0]), "01 20 03 0B 00 01 00 01 F8 00 40");
    EXPECT_EQ(toHex(client->writes[1]), "01 20 03 0F 00 01 00 01 FA 00 04 00 01 01 40");
    EXPECT_EQ(toHex(client->writes[2]), "01 20 03 0F 00 01 00 01 F0 02 00 0A 01 01 40");
}

TEST_F(FirmwareTransferTest, StartDebugLineOnlyWhenWritten) {
    transfer.sendFirmwareStart(DSP2); // 200 blocks
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0], "\r\n SendData: 3  01 20 03 0F 00 01 00 01 F0 03 00 C8 01 01 40 \r\n ");

    client->connected = false;
    transfer.sendFirmwareStart(DSP2);
    transfer.sendFirmwareBegin();
    transfer.sendFirmwareBlock(0, DSP2);
    EXPECT_EQ(trace.size(), 1u);
    EXPECT_EQ(client->writes.size(), 1u);
}

TEST_F(FirmwareTransferTest, DataFramesCarryTheBlockAndReservedBytes) {
    for (int target : {MCU, KEY}) {
        SCOPED_TRACE(target);
        transfer.sendFirmwareBlock(1, target);
        const std::vector<uint8_t> f = lastWrite();
        ASSERT_EQ(f.size(), 1040u);
        const std::string code = target == MCU ? "FB" : "F1";
        EXPECT_EQ(toHex({f.begin(), f.begin() + 12}),
                  "01 20 03 10 00 01 00 01 " + code + " 0" + std::to_string(target) + " 00 01");
        for (std::size_t i = 0; i < 1024; ++i)
            ASSERT_EQ(f[12 + i], imageByte(target, 1024 + i)) << i;
        EXPECT_EQ(toHex({f.end() - 4, f.end()}), "00 00 00 40");
    }
    transfer.sendFirmwareBlock(4, KEY); // past the 4 blocks of KEY
    EXPECT_EQ(toHex(lastWrite()), "04");
}

// The first ready reply of the target under way sends block 0; a second one (the answer to a
// start sent again) sends nothing: the exchange is already under way.
TEST_F(FirmwareTransferTest, ReadyStartReplySendsBlockZeroOfTheCurrentTarget) {
    for (uint8_t code : {FIRMWARE_START, FIRMWARE_START_MAIN}) {
        SCOPED_TRACE(int(code));
        underWay(DSP1);
        client->writes.clear();
        trace.clear();
        receive(startReply(code, DSP1, 0));
        ASSERT_EQ(client->writes.size(), 1u);
        EXPECT_EQ(toHex({lastWrite().begin(), lastWrite().begin() + 12}),
                  "01 20 03 10 00 01 00 01 F1 02 00 00");
        EXPECT_EQ(trace, std::vector<std::string>{"@@@@@ready fireware update with dindex is :   2"});
        receive(startReply(code, DSP1, 0));
        receive(startReply(code, DSP1, 1));
        EXPECT_EQ(client->writes.size(), 1u) << "a second start reply asks for nothing";
    }
    EXPECT_TRUE(notices.notices.empty());
}

// A start reply naming another target is a late answer to an earlier start: ignored, as the wire
// description says. Only the target under way's own "not ready" fails it.
TEST_F(FirmwareTransferTest, StartReplyNotReady) {
    underWay(KEY);
    receive(startReply(FIRMWARE_START, DSP1, 0)); // names another target
    receive(startReply(FIRMWARE_START, DSP1, 1));
    EXPECT_TRUE(notices.notices.empty());
    receive(startReply(FIRMWARE_START, KEY, 1)); // not ready
    EXPECT_TRUE(client->writes.empty());
    EXPECT_EQ(notices.notices, (std::vector{result(KEY, NotReady)}));
}

// The main controller's start replies coming late (ready, not ready, on either start code) while
// the key panel is under way: before its own start reply and between every two of its blocks.
// They neither fail the key panel as not ready nor send anything; it goes on to its end.
TEST_F(FirmwareTransferTest, ALateStartReplyOfAnEarlierTargetLeavesTheTargetUnderWayAlone) {
    const Frame late[] = {startReply(FIRMWARE_START_MAIN, MCU, 0), startReply(FIRMWARE_START_MAIN, MCU, 1),
                          startReply(FIRMWARE_START, MCU, 1), startReply(FIRMWARE_START, MCU, 0)};
    auto lateOnes = [&] {
        for (const Frame& f : late)
            receive(f);
    };
    underWay(KEY);
    lateOnes();
    EXPECT_TRUE(client->writes.empty()) << "nothing before the key panel's own start reply";
    EXPECT_TRUE(listener.heard.empty());
    receive(startReply(FIRMWARE_START, KEY, 0));
    for (int block = 1; block <= 4; ++block) {
        lateOnes();
        receive(dataReply(FIRMWARE_DATA, KEY, block, 0));
    }
    ASSERT_EQ(client->writes.size(), 4u) << "blocks 0 to 3 of the key panel, each once";
    for (std::size_t b = 0; b < 4; ++b)
        EXPECT_EQ(toHex({client->writes[b].begin() + 8, client->writes[b].begin() + 12}),
                  "F1 01 00 0" + std::to_string(b));
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"block 1 after 2", "block 2 after 3",
                                                        "block 3 after 4", "result 1 1"}));
    EXPECT_EQ(notices.notices.back(), result(KEY, Succeeded));
    EXPECT_EQ(std::count_if(notices.notices.begin(), notices.notices.end(),
                            [](const RecordedNotice& n) { return n.message == 1424; }),
              1);
}

TEST_F(FirmwareTransferTest, DataReplies) {
    struct Case {
        const char* what;
        int32_t underWay; // the target of the exchange under way
        Frame reply;
        std::string written; // hex head of the one frame written, or "" for none
        std::vector<RecordedNotice> notices;
        int pumps;
    };
    const Case cases[] = {
        {"asks block 2",
         KEY,
         dataReply(FIRMWARE_DATA, KEY, 2, 0, 7),
         "01 20 03 10 00 01 00 01 F1 01 00 02",
         {{"TFirmwareWindow", 1423, 2, 7 + 412}},
         1},
        {"the reply's target picks the image",
         MCU,
         dataReply(FIRMWARE_DATA, MCU, 5, 0),
         "01 20 03 10 00 01 00 01 FB 00 00 05",
         {{"TFirmwareWindow", 1423, 5, 412}},
         1},
        {"another target's reply", KEY, dataReply(FIRMWARE_DATA, MCU, 5, 0), "", {}, 0},
        {"another target's end", KEY, dataReply(FIRMWARE_DATA, DSP1, 10, 0), "", {}, 0},
        {"block after the last, with blocks 1 to 3 never sent",
         KEY,
         dataReply(FIRMWARE_DATA_MAIN, KEY, 4, 0),
         "",
         {result(KEY, Failed)},
         0},
        {"block 7 of 4", KEY, dataReply(FIRMWARE_DATA, KEY, 7, 0), "", {}, 0},
        {"failed block", DSP2, dataReply(FIRMWARE_DATA, DSP2, 3, 1), "", {result(DSP2, Failed)}, 0},
        {"another target's failed block", KEY, dataReply(FIRMWARE_DATA, DSP2, 3, 1), "", {}, 0},
        {"failed, no such target", KEY, dataReply(FIRMWARE_DATA, 4, 3, 1), "", {}, 0},
        {"no such target", KEY, dataReply(FIRMWARE_DATA, 9, 0, 0), "", {}, 0},
        {"unknown status", KEY, dataReply(FIRMWARE_DATA, KEY, 1, 2), "", {}, 0},
        {"too short for byte 13", KEY, hexBytes("01 20 03 0D 00 01 00 01 F1 01 00 01 00"), "", {}, 0},
        {"12 bytes", KEY, hexBytes("01 20 03 0C 00 01 00 01 F1 01 00 40"), "", {}, 0},
        {"short start reply", KEY, hexBytes("01 20 03 0C 00 01 00 01 F0 01 00 40"), "", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        started(c.underWay);
        receive(c.reply);
        if (c.written.empty()) {
            EXPECT_TRUE(client->writes.empty());
        } else {
            ASSERT_EQ(client->writes.size(), 1u);
            EXPECT_EQ(lastWrite().size(), 1040u);
            EXPECT_EQ(toHex({lastWrite().begin(), lastWrite().begin() + 12}), c.written);
        }
        EXPECT_EQ(notices.notices, c.notices);
        EXPECT_EQ(pump.pumps, c.pumps);
        // The run hears the same, straight from the transfer, each block once it went out.
        std::vector<std::string> expected;
        for (const RecordedNotice& n : c.notices)
            expected.push_back(n.message == 1423
                                   ? "block " + std::to_string(n.wParam) + " after 1"
                                   : "result " + std::to_string(n.wParam) + " " + std::to_string(n.lParam));
        EXPECT_EQ(listener.heard, expected);
    }
}

TEST_F(FirmwareTransferTest, RepeatedBlockIsSentAgain) {
    started(DSP1);
    receive(dataReply(FIRMWARE_DATA, DSP1, 5, 0));
    receive(dataReply(FIRMWARE_DATA, DSP1, 5, 0));
    ASSERT_EQ(client->writes.size(), 2u);
    EXPECT_EQ(client->writes[0], client->writes[1]);
    ASSERT_EQ(notices.notices.size(), 2u);
    EXPECT_EQ(notices.notices[1].wParam, 5);
}

TEST_F(FirmwareTransferTest, FullImageOf1024Blocks) {
    setBlocks(MCU, 1024);
    underWay(MCU);
    receive(startReply(FIRMWARE_START_MAIN, MCU, 0));
    for (int n = 1; n < 1024; ++n)
        receive(dataReply(FIRMWARE_DATA_MAIN, MCU, n, 0));
    ASSERT_EQ(client->writes.size(), 1024u);
    EXPECT_EQ(toHex({lastWrite().begin() + 8, lastWrite().begin() + 12}), "FB 00 03 FF");
    EXPECT_TRUE(std::none_of(notices.notices.begin(), notices.notices.end(),
                             [](const RecordedNotice& n) { return n.message == 1424; }));
    receive(dataReply(FIRMWARE_DATA_MAIN, MCU, 1024, 0));
    EXPECT_EQ(client->writes.size(), 1024u);
    EXPECT_EQ(notices.notices.back(), result(MCU, Succeeded));
}

TEST_F(FirmwareTransferTest, ImageWithoutBlocksEndsAtOnce) {
    setBlocks(KEY, 0);
    underWay(KEY);
    transfer.sendFirmwareStart(KEY);
    EXPECT_EQ(toHex(lastWrite()), "01 20 03 0F 00 01 00 01 F0 01 00 00 01 01 40");
    receive(startReply(FIRMWARE_START, KEY, 0));
    EXPECT_EQ(toHex(lastWrite()), "04");
    receive(dataReply(FIRMWARE_DATA, KEY, 0, 0));
    EXPECT_EQ(notices.notices, std::vector{result(KEY, Succeeded)});
}

TEST_F(FirmwareTransferTest, PendingMessagesAreHandledInsideTheReply) {
    bool inside = false;
    started(KEY);
    pump.onProcessEvents = [&] { inside = transfer.handlingReply(); };
    receive(dataReply(FIRMWARE_DATA, KEY, 1, 0));
    EXPECT_TRUE(inside);
    EXPECT_FALSE(transfer.handlingReply());
}

// A front end whose own loop runs between replies (q50ctl) turns the pass off: the block still goes
// out and is reported at once, only no events run inside the handler; turned on, they do again.
TEST_F(FirmwareTransferTest, WithoutThePassAfterBlockTheBlockGoesOutAndNothingRunsInside) {
    started(KEY);
    transfer.setEventPassAfterBlock(false);
    receive(dataReply(FIRMWARE_DATA, KEY, 1, 0));
    receive(dataReply(FIRMWARE_DATA, KEY, 2, 0));
    EXPECT_EQ(pump.pumps, 0);
    ASSERT_EQ(client->writes.size(), 2u);
    EXPECT_EQ(lastWrite()[11], 2);
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"block 1 after 1", "block 2 after 2"}));
    transfer.setEventPassAfterBlock(true);
    receive(dataReply(FIRMWARE_DATA, KEY, 3, 0));
    EXPECT_EQ(pump.pumps, 1);
}

// A mixer only ever answers: a reply with no exchange under way was never asked for and makes the
// tool neither send, nor report, nor hand the window a chance to run.
TEST_F(FirmwareTransferTest, RepliesWithNothingUnderWayDoNothing) {
    const Frame replies[] = {
        startReply(FIRMWARE_START_MAIN, MCU, 0), startReply(FIRMWARE_START, KEY, 0),
        startReply(FIRMWARE_START, KEY, 1),      dataReply(FIRMWARE_DATA_MAIN, MCU, 1, 0),
        dataReply(FIRMWARE_DATA, KEY, 4, 0),     dataReply(FIRMWARE_DATA, DSP1, 3, 1),
    };
    for (int32_t before : {-1, int32_t(KEY)}) {
        SCOPED_TRACE(before);
        underWay(before == -1 ? MCU : before);
        transfer.setTargetUnderWay(-1); // the run ended, or waits between targets
        for (const Frame& f : replies)
            receive(f);
        EXPECT_TRUE(client->writes.empty());
        EXPECT_TRUE(notices.notices.empty());
        EXPECT_EQ(pump.pumps, 0);
    }
}

TEST_F(FirmwareTransferTest, TheLastFrameCanBeSentAgain) {
    EXPECT_FALSE(transfer.resendLast()) << "nothing under way";
    underWay(KEY);
    EXPECT_EQ(transfer.lastRequestedBlock(), -1);
    ASSERT_TRUE(transfer.resendLast());
    EXPECT_EQ(toHex(lastWrite()), "01 20 03 0F 00 01 00 01 F0 01 00 04 01 01 40") << "the start frame";
    receive(startReply(FIRMWARE_START, KEY, 0));
    EXPECT_EQ(transfer.lastRequestedBlock(), -1) << "block 0 went out with the start reply's answer";
    EXPECT_EQ(transfer.blockUnderWay(), 0);
    receive(dataReply(FIRMWARE_DATA, KEY, 2, 0));
    EXPECT_EQ(transfer.lastRequestedBlock(), 2);
    const std::vector<uint8_t> block2 = lastWrite();
    client->writes.clear();
    ASSERT_TRUE(transfer.resendLast());
    EXPECT_EQ(lastWrite(), block2);
    receive(dataReply(FIRMWARE_DATA, KEY, 3, 1));
    EXPECT_EQ(transfer.failedBlock(), 3);
    transfer.setTargetUnderWay(DSP1);
    EXPECT_EQ(transfer.lastRequestedBlock(), -1);
    EXPECT_EQ(transfer.failedBlock(), -1);
}

// A reply counts only as the answer to what was asked. Before the start reply was answered no block
// is sent for a data reply; the request for the block after the last is completion only once every
// block went out at least once after the start reply (a mixer may repeat blocks, so frames are not
// counted), and a claim of completion at any other time fails the target.
TEST_F(FirmwareTransferTest, CompletionOnlyOnceTheWholeImageWentOut) {
    struct Case {
        const char* what;
        int32_t blocks;             // of KEY
        bool answerStart;           // the start reply comes first
        std::vector<int32_t> asked; // blocks the mixer asks for, in order, before it asks for `blocks`
        FirmwareResult result;
        int resultCount;
    };
    const Case cases[] = {
        {"every block in order", 4, true, {1, 2, 3}, Succeeded, 1},
        {"with repeats", 4, true, {1, 1, 2, 1, 3, 3}, Succeeded, 1},
        {"out of order, all of them", 4, true, {3, 2, 1}, Succeeded, 1},
        {"block 2 never asked for", 4, true, {1, 3}, Failed, 1},
        {"repeats of one block, counting to the total", 4, true, {1, 1, 1}, Failed, 1},
        {"the end straight after the start", 4, true, {}, Failed, 1},
        {"the end before the start was answered", 4, false, {}, Failed, 1},
        {"blocks asked before the start was answered", 4, false, {1, 2, 3}, Failed, 1},
        {"no blocks, after the start", 0, true, {}, Succeeded, 1},
        {"no blocks, before the start", 0, false, {}, Failed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setBlocks(KEY, c.blocks);
        if (c.answerStart)
            started(KEY);
        else
            underWay(KEY);
        client->writes.clear();
        notices.notices.clear();
        for (int32_t b : c.asked)
            receive(dataReply(FIRMWARE_DATA, KEY, b, 0));
        receive(dataReply(FIRMWARE_DATA, KEY, c.blocks, 0));
        if (!c.answerStart) {
            EXPECT_TRUE(client->writes.empty()) << "nothing is answered before the start";
        }
        const long results = std::count_if(notices.notices.begin(), notices.notices.end(),
                                           [](const RecordedNotice& n) { return n.message == 1424; });
        ASSERT_EQ(results, c.resultCount);
        if (c.resultCount > 0) {
            EXPECT_EQ(notices.notices.back(), result(KEY, c.result));
            EXPECT_EQ(transfer.completionWithoutImage(), c.result == Failed);
        }
    }
}
