// The chain that reads the four preset name lists.
#include "presets/PresetLists.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

namespace {

// The notice expected exactly once, after the fourth list has been stored; the chain tests below
// compare it field by field.
const RecordedNotice kListsRead{"TPrsetSaveLoadForm", 1423, 0, 405};
// The trace line expected once per list reply handled, including replies whose code is outside 1
// to 4.
const std::string kLogLine = "read presetlist now.............";

// A full list reply whose names are "<code>-<place>" padded with '.'.
std::vector<uint8_t> listReply(int code) {
    // The capacity table is indexed by kind, which is the list code minus one. The asserted sizes
    // show this: 779 = 10 + 48 × 16 + 1 for codes 1 and 2, 1675 gives 104 names for code 3, and
    // 395 gives 24 for code 4.
    const int capacity = TData::capacity(code - 1);
    auto frame = makeFrame(10 + std::size_t(capacity) * 16 + 1, 0x18, {uint8_t(code)});
    for (int i = 0; i < capacity; ++i) {
        std::string name = std::to_string(code) + "-" + std::to_string(i);
        // Pads with '.' to the fixed 16-byte field, so "3-103" gains 11 dots.
        name.resize(16, '.');
        // Name i starts at byte 10 + 16·i, right after the 10-byte header.
        std::copy(name.begin(), name.end(), frame.begin() + 10 + i * 16);
    }
    return frame;
}

struct ListsFixture : testing::Test {
    LinkWithFake f;
    RecordingNoticeSink notices;
    TData data;
    PresetLists lists{f.link, notices, data};
    Dispatcher dispatcher;
    TraceCapture trace;
    ListsFixture() { lists.registerHandlers(dispatcher); }

    std::string name(int kind, int index) const {
        // Takes exactly 16 raw bytes, since stored names carry no terminator.
        return std::string(reinterpret_cast<const char*>(data.nameEntry(kind, index)), 16);
    }
};

} // namespace

// Each awaited reply makes the next request go out, and the window notice comes only after list 4.
TEST_F(ListsFixture, ChainReadsDspGeqDfxSceneAndThenTellsTheWindow) {
    lists.requestPresetList(1);
    const int kindOfCode[] = {0, DspChannel, Geq, Dfx, Scene};
    for (int code = 1; code <= 4; ++code) {
        const auto reply = listReply(code);
        const std::size_t fullLength[] = {0, 779, 779, 1675, 395};
        ASSERT_EQ(reply.size(), fullLength[code]);
        dispatcher.dispatchResponse(reply);
        const int kind = kindOfCode[code];
        EXPECT_EQ(name(kind, 0), std::to_string(code) + "-0" + std::string(13, '.'));
        const std::string last = std::to_string(code) + "-" + std::to_string(TData::capacity(kind) - 1);
        EXPECT_EQ(name(kind, TData::capacity(kind) - 1), last + std::string(16 - last.size(), '.'));
        // Tables later in the chain are still untouched.
        for (int later = code + 1; later <= 4; ++later)
            EXPECT_EQ(name(kindOfCode[later], 0), "------empty-----");
    }
    // The four requests differ only in the list code byte.
    EXPECT_EQ(f.writtenHex(), (std::vector<std::string>{
                                  "01 20 03 0B 00 01 00 01 18 01 40", "01 20 03 0B 00 01 00 01 18 02 40",
                                  "01 20 03 0B 00 01 00 01 18 03 40", "01 20 03 0B 00 01 00 01 18 04 40"}));
    EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{kListsRead});
    EXPECT_EQ(trace.lines, std::vector<std::string>(4, kLogLine));
}

TEST_F(ListsFixture, ShortReplyOverwritesLeadingNamesAndStopsThere) {
    lists.requestPresetList(2);
    auto reply = listReply(2);
    // Leaves 40 bytes, so name 1 gets 14 new bytes and keeps its last two "--".
    reply.resize(10 + 16 + 14); // the first name and 14 bytes of the second
    dispatcher.dispatchResponse(reply);
    EXPECT_EQ(name(Geq, 0), "2-0" + std::string(13, '.'));
    EXPECT_EQ(name(Geq, 1), "2-1" + std::string(11, '.') + "--");
    EXPECT_EQ(name(Geq, 2), "------empty-----");
    EXPECT_EQ(f.client->writes.size(), 1u); // the request alone
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_TRUE(trace.lines.empty());
    // The chain ended there: the full reply that follows is not waited for.
    EXPECT_EQ(lists.awaitedList(), 0);
}

TEST_F(ListsFixture, CodesOutsideTheFourListsOnlyLog) {
    const auto before = data.presetNameBlock;
    for (int code : {0, 5, 255})
        dispatcher.dispatchResponse(makeFrame(779, 0x18, {uint8_t(code)}, 0x41));
    EXPECT_EQ(data.presetNameBlock, before);
    EXPECT_TRUE(f.client->writes.empty());
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_EQ(trace.lines, std::vector<std::string>(3, kLogLine));
}

TEST_F(ListsFixture, WithoutALinkNoChainRunsAndListsChangeNothing) {
    // With no connection, the request is not sent, so neither later reply is awaited or stored.
    f.client->connected = false;
    lists.requestPresetList(3);
    dispatcher.dispatchResponse(listReply(3));
    dispatcher.dispatchResponse(listReply(4));
    EXPECT_EQ(name(Dfx, 103), "------empty-----");
    EXPECT_TRUE(f.client->writes.empty());
    EXPECT_TRUE(notices.notices.empty());
}

TEST_F(ListsFixture, AReplyThatComesAfterTheLinkWentEndsTheChain) {
    // The reply lands after the link is gone: the names still arrive, the next request does not go out.
    lists.requestPresetList(3);
    // The request has already gone out, so the reply is still stored. The dropped link only stops
    // the follow-up request.
    f.client->connected = false;
    dispatcher.dispatchResponse(listReply(3));
    EXPECT_EQ(name(Dfx, 103), "3-103" + std::string(11, '.'));
    EXPECT_EQ(f.client->writes.size(), 1u);
    EXPECT_EQ(lists.awaitedList(), 0);
}
