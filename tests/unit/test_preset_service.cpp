// The preset and memory features behind the preset window's operations, from received bytes on.
#include "presets/PresetService.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct ServiceFixture : testing::Test {
    LinkWithFake f;
    RecordingNoticeSink notices;
    ScriptedPrompts prompts;
    TData data;
    FakePump pump;
    bool utype = false;
    PresetService service{f.link, notices, prompts, data, pump, utype};
    Dispatcher dispatcher;
    RxAssembler rx{[this](Frame frame) { dispatcher.dispatchResponse(std::move(frame)); }};
    ScratchDir dir;
    // When the last frame that answered a request came; 0: none came.
    int64_t answeredAt = 0;
    ServiceFixture() { service.registerHandlers(dispatcher); }
    void receive(const std::vector<uint8_t>& bytes) { rx.feed(bytes.data(), bytes.size()); }
};

} // namespace

TEST_F(ServiceFixture, EveryReplyReachesItsFeature) {
    PresetOperations& ops = service;
    // Whoever waits hears each report as the preset window's notice carries it.
    std::vector<RecordedNotice> heard;
    service.setListener([&](PresetNotice code, int value) {
        heard.push_back({"TPrsetSaveLoadForm", 1423, value, code});
    });
    ops.requestPresetList(1);
    for (int code = 1; code <= 4; ++code) {
        auto reply =
            makeFrame(10 + std::size_t(TData::capacity(code - 1)) * 16 + 1, 0x18, {uint8_t(code)}, 'n');
        receive(reply);
    }
    EXPECT_EQ(ops.data().presetItemText(23, Scene), "024.nnnnnnnnnnnnnnnn");
    receive(hexBytes("01 20 03 0B 00 01 00 01 33 01 40")); // preset stored
    service.memory().sendMemoryExportRequest();
    receive(makeFrame(4012, 0x2F, {0x04, 0x03})); // export packet 3
    service.memory().sendMemoryPacket(0x30);      // no such packet: no import waits
    receive(makeFrame(12, 0x30, {0x04, 0x30}));   // import ack 48: ignored
    ops.sendPresetDataRead(Geq, 0);
    prompts.yesNo.push_back(false);
    receive(makeFrame(44, 0x32, {0x02})); // preset read
    const std::vector<RecordedNotice> expected = {{"TPrsetSaveLoadForm", 1423, 0, 405},
                                                  {"TPrsetSaveLoadForm", 1423, 0, 408},
                                                  {"TPrsetSaveLoadForm", 1423, 3, 406},
                                                  {"TPrsetSaveLoadForm", 1423, 0, 409}};
    EXPECT_EQ(notices.notices, expected);
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(service.memoryImage().packet(3)[10], 0x03);
    EXPECT_EQ(f.client->writes.size(), 6u); // the four list requests, the export, the read
}

TEST_F(ServiceFixture, OperationsOfThePresetWindow) {
    PresetOperations& ops = service;
    EXPECT_TRUE(ops.isConnected());
    ops.waitMs(1000);
    EXPECT_EQ(pump.slept, 1000);
    EXPECT_EQ(pump.pumps, 0);

    // A delete and a rename each end by reading the name lists back.
    ops.deletePreset(Dfx, 0);
    ops.sendPresetDataRead(Dfx, 0);
    ops.data().setPresetName(Geq, 1, "eq");
    ops.renamePreset(Geq, 1, 2);
    EXPECT_EQ(f.writtenHex(),
              (std::vector<std::string>{
                  "01 20 03 0C 00 01 00 01 17 03 00 40",
                  "01 20 03 0B 00 01 00 01 18 01 40",
                  "01 20 03 0C 00 01 00 01 32 03 01 40",
                  "01 20 03 1D 00 01 00 01 16 02 03 01 65 71 20 20 20 20 20 20 20 20 20 20 20 20 "
                  "20 20 40",
                  "01 20 03 0B 00 01 00 01 18 01 40",
              }));

    // The scene size follows the configuration flag as it is when the file is read.
    std::vector<uint8_t> file(kPresetFileHeader.begin(), kPresetFileHeader.end());
    const auto scene = makeFrame(3939, 0x32, {0x04, 0x02});
    file.insert(file.end(), scene.begin(), scene.end());
    writeAll(dir.file("big.sScen"), file);
    utype = true;
    prompts.yesNo.push_back(true);
    prompts.openNames.push_back(dir.file("big.sScen"));
    ASSERT_TRUE(ops.loadPresetFile(Scene));
    ops.sendPresetDataWrite(Scene, 0);
    EXPECT_EQ(f.client->writes.back().size(), 3939u);

    f.client->connected = false;
    EXPECT_FALSE(ops.isConnected());
    ops.startMemoryExport();
    ops.showMessage("cannot empty......");
    EXPECT_EQ(prompts.messages, (std::vector<std::string>{"No connected to device", "cannot empty......"}));
}

// ---------------------------------------------------------------------------------------------
// Answers the mixer withholds: every wait has a deadline on the pump's clock, counted from the
// request or from the last complete frame that answered it; a link drop ends every wait.

namespace {

const RecordedNotice kUnlocked{"TPrsetSaveLoadForm", 1423, 1, NOTICE_MEMORY_CONTROLS};

RecordedNotice ended(PresetNotice why, UnansweredRequest what) {
    return {"TPrsetSaveLoadForm", 1423, what, why};
}

// A PRESET_LIST reply of list `code`, names all 'n'.
std::vector<uint8_t> listReply(int code) {
    return makeFrame(10 + std::size_t(TData::capacity(code - 1)) * 16 + 1, 0x18, {uint8_t(code)}, 'n');
}

struct WithheldCase {
    const char* name;
    UnansweredRequest what;
    // Sends the request; may answer part of it.
    std::function<void(ServiceFixture&)> start;
    // The answer that comes too late: it must change nothing.
    std::vector<uint8_t> late;
    bool unlocksMemoryControls;
    // What the mixer writes into its flash gets longer than what it only reads out.
    int deadlineMs = kDefaultReplyTimeoutMs;
};

struct Withheld : ServiceFixture, testing::WithParamInterface<WithheldCase> {};

bool anythingOutstanding(PresetService& s) {
    return s.lists().awaitedList() != 0 || s.transfer().readsOutstanding(Geq) != 0 ||
           s.transfer().writeOutstanding() || s.memory().exportRunning() || s.memory().awaitedAck() != 0;
}

} // namespace

TEST_P(Withheld, TheWaitEndsAtItsDeadlineAndATrickleDoesNotExtendIt) {
    const WithheldCase& c = GetParam();
    c.start(*this);
    ASSERT_TRUE(anythingOutstanding(service));
    const bool guarded = c.what != UNANSWERED_NAME_LISTS;
    EXPECT_EQ(BusyRun::active(), guarded);
    notices.notices.clear();
    const std::size_t sent = f.client->writes.size();
    const std::size_t asked = prompts.questions.size();

    // One byte every 100 ms that never makes up a frame: the deadline stays where it was.
    const std::vector<uint8_t> trickle = hexBytes("01 20 03 FF 00 01 00 01 2F 04");
    const int64_t due = (answeredAt != 0 ? answeredAt : pump.now) + c.deadlineMs;
    for (int i = 0; pump.now + 100 < due; ++i) {
        pump.now += 100;
        receive({trickle[std::size_t(i) % trickle.size()]});
        service.checkDeadlines();
        ASSERT_TRUE(notices.notices.empty()) << "given up " << due - pump.now << " ms early";
    }
    pump.now = due;
    service.checkDeadlines();

    std::vector<RecordedNotice> expected{ended(NOTICE_NO_ANSWER, c.what)};
    if (c.unlocksMemoryControls)
        expected.push_back(kUnlocked);
    EXPECT_EQ(notices.notices, expected);
    EXPECT_FALSE(anythingOutstanding(service));
    EXPECT_FALSE(BusyRun::active());

    // Said once; and the answer that comes after that is nobody's.
    pump.now += 60000;
    service.checkDeadlines();
    rx.clear();
    prompts.yesNo.push_back(true);
    receive(c.late);
    // A store confirmation still says what the mixer did, whenever it comes; nothing else speaks.
    EXPECT_EQ(notices.notices.size(), expected.size() + (c.what == UNANSWERED_PRESET_WRITE ? 1 : 0));
    EXPECT_EQ(f.client->writes.size(), sent);
    EXPECT_EQ(prompts.questions.size(), asked);
    EXPECT_FALSE(BusyRun::active());
}

INSTANTIATE_TEST_SUITE_P(
    ServiceFixture, Withheld,
    testing::Values(WithheldCase{"NameLists", UNANSWERED_NAME_LISTS,
                                 [](ServiceFixture& t) {
                                     t.service.requestPresetList(1);
                                     // The first list comes 4 s later; the next one's time runs from there.
                                     t.pump.now += 4000;
                                     t.receive(listReply(1));
                                     t.answeredAt = t.pump.now;
                                 },
                                 listReply(2), false},
                    WithheldCase{"PresetRead", UNANSWERED_PRESET_READ,
                                 [](ServiceFixture& t) { t.service.sendPresetDataRead(Geq, 3); },
                                 presetFrame(Geq, false), false},
                    WithheldCase{"PresetWrite", UNANSWERED_PRESET_WRITE,
                                 [](ServiceFixture& t) {
                                     writeAll(t.dir.file("eq.sGEQ"), presetFile(Geq, false));
                                     t.prompts.yesNo.push_back(true);
                                     t.prompts.openNames.push_back(t.dir.file("eq.sGEQ"));
                                     ASSERT_TRUE(t.service.loadPresetFile(Geq));
                                     t.service.sendPresetDataWrite(Geq, 0);
                                 },
                                 hexBytes("01 20 03 0B 00 01 00 01 33 02 40"), false, kMemoryReplyTimeoutMs},
                    WithheldCase{"MemoryExport", UNANSWERED_MEMORY_EXPORT,
                                 [](ServiceFixture& t) {
                                     t.service.startMemoryExport();
                                     // Packets that fit move the deadline; one that does not, does not.
                                     for (int n = 1; n <= 3; ++n) {
                                         t.pump.now += 6000;
                                         t.receive(memoryPacket(n));
                                     }
                                     t.answeredAt = t.pump.now;
                                     t.pump.now += 3000;
                                     t.receive(makeFrame(4012, MEMORY_EXPORT, {4, 31}));
                                 },
                                 memoryPacket(30), true, kMemoryReplyTimeoutMs}),
    [](const testing::TestParamInfo<WithheldCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceFixture, ALinkDropForgetsEveryWaitAndTheNextLinksRepliesAreNotTheirs) {
    service.requestPresetList(1);
    service.sendPresetDataRead(Scene, 0);
    service.startMemoryExport();
    ASSERT_TRUE(BusyRun::active());
    notices.notices.clear();

    f.client->hangUp();
    service.linkClosed();
    EXPECT_EQ(notices.notices,
              (std::vector<RecordedNotice>{ended(NOTICE_LINK_CLOSED, UNANSWERED_NAME_LISTS),
                                           ended(NOTICE_LINK_CLOSED, UNANSWERED_PRESET_READ),
                                           ended(NOTICE_LINK_CLOSED, UNANSWERED_MEMORY_EXPORT), kUnlocked}));
    EXPECT_FALSE(anythingOutstanding(service));
    EXPECT_FALSE(BusyRun::active());
    // Nothing is left to give up later.
    service.linkClosed();
    pump.now += 60000;
    service.checkDeadlines();
    EXPECT_EQ(notices.notices.size(), 4u);

    // A new link: the mixer's replies to the old requests now come, and are taken for nothing.
    notices.notices.clear();
    f.client->writes.clear();
    f.client->connected = true;
    prompts.yesNo.push_back(true);
    receive(listReply(1));
    receive(presetFrame(Scene, false));
    receive(memoryPacket(30));
    EXPECT_TRUE(f.client->writes.empty());
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_EQ(notices.notices, (std::vector<RecordedNotice>{}));
    EXPECT_EQ(data.presetItemText(0, DspChannel), "001.------empty-----");
}

TEST_F(ServiceFixture, NameListsNobodyAskedForAreNotAnswered) {
    // A flood with no chain under way, then one while the chain waits for another list.
    for (int i = 0; i < 3000; ++i)
        receive(listReply(1 + i % 3));
    EXPECT_TRUE(f.client->writes.empty());
    EXPECT_EQ(data.presetItemText(0, Geq), "001.------empty-----");

    service.requestPresetList(1);
    for (int i = 0; i < 100; ++i)
        receive(listReply(2 + i % 3));
    EXPECT_EQ(f.writtenHex(), std::vector<std::string>{"01 20 03 0B 00 01 00 01 18 01 40"});
    // The awaited one goes on with the chain, exactly once.
    receive(listReply(1));
    receive(listReply(1));
    EXPECT_EQ(f.writtenHex(), (std::vector<std::string>{"01 20 03 0B 00 01 00 01 18 01 40",
                                                        "01 20 03 0B 00 01 00 01 18 02 40"}));
    EXPECT_TRUE(notices.notices.empty());
}

TEST_F(ServiceFixture, ClosingTheWindowEndsWaitsButNotAnImportHalfWay) {
    // A read and an export write nothing on the mixer: closing the window ends their waits.
    service.startMemoryExport();
    service.sendPresetDataRead(Dfx, 1);
    ASSERT_TRUE(BusyRun::active());
    service.windowClosed();
    EXPECT_FALSE(BusyRun::active());
    EXPECT_FALSE(service.memory().exportRunning());

    // An import stopped half-way would leave the mixer's memory part old, part new: it goes on
    // to its last packet, and only then is the process free.
    writeAll(dir.file("all.ept"), memoryFile());
    prompts.yesNo.push_back(true);
    prompts.openNames.push_back(dir.file("all.ept"));
    service.startMemoryImport();
    ASSERT_EQ(service.memory().awaitedAck(), 1);
    service.windowClosed();
    EXPECT_TRUE(BusyRun::active());
    const std::size_t sent = f.client->writes.size();
    receive(makeFrame(12, MEMORY_IMPORT_ACK, {4, 1}));
    EXPECT_EQ(f.client->writes.size(), sent + 1);
    EXPECT_EQ(service.memory().awaitedAck(), 2);
    EXPECT_TRUE(BusyRun::active());
}

TEST_F(ServiceFixture, ARunThatCannotBeMarkedIsAnnouncedBeforeItsFirstFrame) {
    int marks = 0;
    BusyRun::setMarker([&] { return ++marks < 0; }, [] {});
    std::vector<std::size_t> messagesAtWrite;
    f.client->onWrite = [&](const std::vector<uint8_t>&) {
        messagesAtWrite.push_back(prompts.messages.size());
    };

    service.startMemoryExport();
    EXPECT_TRUE(BusyRun::unmarked());
    service.memory().cancel();
    EXPECT_FALSE(BusyRun::unmarked());
    service.sendPresetDataRead(Geq, 0);
    service.transfer().abandon();
    writeAll(dir.file("all.ept"), memoryFile());
    prompts.yesNo.push_back(true);
    prompts.openNames.push_back(dir.file("all.ept"));
    service.startMemoryImport();
    service.memory().cancel();
    BusyRun::setMarker({}, {});

    EXPECT_EQ(prompts.messages, std::vector<std::string>(3, kUnmarkedRunWarning));
    // Each warning came before the frame that started its run.
    EXPECT_EQ(messagesAtWrite, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(marks, 3);
}

// ---------------------------------------------------------------------------------------------
// The memory upload: stopping it half-way leaves the mixer's memory part old, part new, so no
// deadline ends it and nothing starts beside it; only a lost link or the user's stop do.

namespace {

struct UploadFixture : ServiceFixture {
    // An upload whose packet 1 the mixer acknowledged: packet 2 is out and awaited.
    void startUpload() {
        writeAll(dir.file("all.ept"), memoryFile());
        prompts.yesNo.push_back(true);
        prompts.openNames.push_back(dir.file("all.ept"));
        service.startMemoryImport();
        receive(makeFrame(12, MEMORY_IMPORT_ACK, {4, 1}));
        ASSERT_EQ(service.memory().awaitedAck(), 2);
        notices.notices.clear();
    }
    RecordedNotice notice(PresetNotice code, int value) { return {"TPrsetSaveLoadForm", 1423, value, code}; }
};

} // namespace

TEST_F(UploadFixture, ALateAcknowledgementIsWaitedForPastItsDeadlineAndTheWaitIsShownEachSecond) {
    ASSERT_NO_FATAL_FAILURE(startUpload());
    const std::size_t sent = f.client->writes.size();
    const int64_t sentAt = pump.now;

    pump.now = sentAt + kMemoryReplyTimeoutMs - 1;
    service.checkDeadlines();
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_EQ(service.memory().overdueSeconds(), -1);

    // Overdue: the wait is reported once a second, and never given up.
    for (int64_t ms = kMemoryReplyTimeoutMs; ms <= 5 * kMemoryReplyTimeoutMs; ms += 250) {
        pump.now = sentAt + ms;
        service.checkDeadlines();
    }
    ASSERT_EQ(notices.notices.size(), std::size_t(4 * kMemoryReplyTimeoutMs / 1000 + 1));
    EXPECT_EQ(notices.notices.front(), notice(NOTICE_MEMORY_IMPORT_WAITING, 60));
    EXPECT_EQ(notices.notices.back(), notice(NOTICE_MEMORY_IMPORT_WAITING, 300));
    EXPECT_EQ(service.memory().overdueSeconds(), 300);
    EXPECT_EQ(service.memory().awaitedAck(), 2);
    EXPECT_EQ(f.client->writes.size(), sent) << "nothing sent again, nothing skipped";
    EXPECT_TRUE(BusyRun::active());
    EXPECT_EQ(memoryUploadWaitText(12, 40), "waiting for the mixer to acknowledge packet 12 of 30 (40 s)");

    // The acknowledgement at last: the upload goes on with the next packet, and its own time.
    notices.notices.clear();
    receive(makeFrame(12, MEMORY_IMPORT_ACK, {4, 2}));
    EXPECT_EQ(f.client->writes.size(), sent + 1);
    EXPECT_EQ(service.memory().awaitedAck(), 3);
    EXPECT_EQ(service.memory().overdueSeconds(), -1);
    EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{notice(NOTICE_MEMORY_IMPORT_PROGRESS, 2)});
}

TEST_F(UploadFixture, OnlyTheUsersStopOrALostLinkEndItEarlyAndBothSayWhatTheyLeave) {
    ASSERT_NO_FATAL_FAILURE(startUpload());
    const std::size_t sent = f.client->writes.size();
    EXPECT_TRUE(service.stopMemoryUpload());
    EXPECT_EQ(notices.notices, (std::vector<RecordedNotice>{notice(NOTICE_MEMORY_IMPORT_CUT, 2), kUnlocked}));
    EXPECT_FALSE(BusyRun::active());
    EXPECT_FALSE(service.stopMemoryUpload());
    // The acknowledgement that comes after the stop moves nothing.
    receive(makeFrame(12, MEMORY_IMPORT_ACK, {4, 2}));
    EXPECT_EQ(f.client->writes.size(), sent);
    EXPECT_EQ(memoryUploadCutText(2),
              "The memory upload stopped at packet 2 of 30: the mixer's memory is now part old, part new "
              "and must be loaded again.");

    ASSERT_NO_FATAL_FAILURE(startUpload());
    f.client->hangUp();
    service.linkClosed();
    EXPECT_EQ(notices.notices,
              (std::vector<RecordedNotice>{ended(NOTICE_LINK_CLOSED, UNANSWERED_MEMORY_IMPORT), kUnlocked,
                                           notice(NOTICE_MEMORY_IMPORT_CUT, 2)}));
    EXPECT_FALSE(BusyRun::active());
}

TEST_F(UploadFixture, NoOtherTransferStartsBesideItNorBesideAnUpdate) {
    ASSERT_NO_FATAL_FAILURE(startUpload());
    const std::size_t sent = f.client->writes.size();
    const std::string refusal = "The memory upload to the mixer is under way: wait until it has ended.";
    EXPECT_EQ(BusyRun::refusalBeside(), refusal);
    // "Memory Import" (an export request) and "Memory Export" (the upload anew) alike.
    service.startMemoryExport();
    prompts.yesNo.push_back(true);
    service.startMemoryImport();
    EXPECT_EQ(prompts.messages, (std::vector<std::string>{refusal, refusal}));
    EXPECT_EQ(f.client->writes.size(), sent);
    EXPECT_EQ(service.memory().awaitedAck(), 2);
    EXPECT_FALSE(service.memory().exportRunning());
    EXPECT_TRUE(notices.notices.empty()) << "the window stays locked for the upload";
    service.memory().cancel();

    // An update under way: neither direction starts, and the window is unlocked again.
    prompts.messages.clear();
    {
        BusyRun update(ExclusiveRun{kFirmwareUpdateRun, kFirmwareUpdateStopLeaves});
        service.startMemoryExport();
        EXPECT_EQ(prompts.messages,
                  std::vector<std::string>{"The firmware update is under way: wait until it has ended."});
        EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{kUnlocked});
        EXPECT_EQ(f.client->writes.size(), sent);
    }
    EXPECT_EQ(BusyRun::refusalBeside(), "");
}

TEST_F(ServiceFixture, TheConfiguredDeadlineIsForWhatTheMixerWritesReadsKeepTheirs) {
    service.setReplyTimeoutMs(5000);
    service.sendPresetDataRead(Geq, 3);
    service.startMemoryExport();
    notices.notices.clear();
    pump.now += 5000;
    service.checkDeadlines();
    EXPECT_EQ(notices.notices,
              (std::vector<RecordedNotice>{ended(NOTICE_NO_ANSWER, UNANSWERED_MEMORY_EXPORT), kUnlocked}));
    pump.now += kDefaultReplyTimeoutMs - 5000;
    service.checkDeadlines();
    EXPECT_EQ(notices.notices.back(), ended(NOTICE_NO_ANSWER, UNANSWERED_PRESET_READ));
}
