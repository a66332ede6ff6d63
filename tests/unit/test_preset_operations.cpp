// The preset and memory operations as both front ends call them: data in, data out through the
// typed observer, never a question or a file; and the window's file steps, which come only after
// the reply's handler has returned.
#include "presets/PresetService.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kWindow = "TPrsetSaveLoadForm";

// Every report, in words, in the order heard.
struct Heard : PresetObserver {
    std::vector<std::string> events;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> image;
    void namesRead() override { events.push_back("names"); }
    void presetRead(const PresetFrame& f) override {
        frame.assign(f.bytes.begin(), f.bytes.end());
        events.push_back("read " + std::to_string(f.kind) + (f.whole ? " whole" : " short"));
    }
    void presetWritten(int kind) override { events.push_back("written " + std::to_string(kind)); }
    void presetMismatch() override { events.push_back("mismatch"); }
    void requestEnded(PresetNotice why, UnansweredRequest what) override {
        events.push_back("ended " + std::to_string(why) + " " + std::to_string(what));
    }
    void memoryControls(bool unlocked) override { events.push_back(unlocked ? "unlocked" : "locked"); }
    void memoryExportProgress(int packet) override { events.push_back("export " + std::to_string(packet)); }
    void memoryExported(const MemoryExport& r) override {
        image.assign(r.image.begin(), r.image.end());
        std::string text = "exported";
        for (int n : r.missing)
            text += " -" + std::to_string(n);
        events.push_back(text);
    }
    void memoryImportProgress(int packet) override { events.push_back("import " + std::to_string(packet)); }
    void memoryImportWaiting(int seconds) override { events.push_back("waiting " + std::to_string(seconds)); }
    void memoryImportCut(int packet) override { events.push_back("cut " + std::to_string(packet)); }
};

std::vector<uint8_t> listReply(int code) {
    return makeFrame(10 + std::size_t(TData::capacity(code - 1)) * 16 + 1, 0x18, {uint8_t(code)}, 'n');
}

std::vector<uint8_t> presetReply(int kind, std::size_t size, uint8_t fill = 0x5A) {
    auto frame = makeFrame(size, 0x32, {uint8_t(kind + 1), 0x07}, fill);
    frame[3] = uint8_t(size & 0xFF);
    return frame;
}

std::vector<uint8_t> exportPacket(int n, uint8_t fill) {
    const auto slot = MemoryImage::slotOf(n);
    return makeFrame(slot->size, 0x2F, {uint8_t(slot->area), uint8_t(n)}, fill);
}

// The acknowledgement of packet n, in the area the mixer names for it.
std::vector<uint8_t> ackOf(int n) {
    return makeFrame(
        12, 0x30,
        {uint8_t(MemoryImage::slotOf(n)->area == 5 ? 4 : MemoryImage::slotOf(n)->area), uint8_t(n)});
}

struct OperationsFixture : testing::Test {
    LinkWithFake f;
    RecordingNoticeSink notices;
    ScriptedPrompts prompts;
    TData data;
    FakePump pump;
    bool utype = false;
    PresetService service{f.link, notices, prompts, data, pump, utype};
    Dispatcher dispatcher;
    ScratchDir dir;
    Heard heard;
    PresetSubscription subscription = service.subscribe(heard);
    OperationsFixture() { service.registerHandlers(dispatcher); }
    void receive(const std::vector<uint8_t>& frame) { dispatcher.dispatchResponse(frame); }
    void answerLists() {
        for (int code = 1; code <= 4; ++code)
            receive(listReply(code));
    }
    // Nothing the operations do asks, shows a box or writes a file.
    void expectNoUser() {
        EXPECT_TRUE(prompts.questions.empty());
        EXPECT_TRUE(prompts.messages.empty());
        EXPECT_TRUE(dir.names().empty());
    }
};

} // namespace

TEST_F(OperationsFixture, RenameAndDeleteReadTheListsBackAndTheirEndIsReportedOnce) {
    service.rename(Scene, 5, 0, "Rock");
    EXPECT_EQ(data.presetItemText(5, Scene).substr(4, 4), "Rock");
    service.remove(Dfx, 0);
    EXPECT_EQ(f.writtenHex(),
              (std::vector<std::string>{
                  "01 20 03 1D 00 01 00 01 16 04 01 05 52 6F 63 6B 20 20 20 20 20 20 20 20 20 20 20 20 40",
                  "01 20 03 0B 00 01 00 01 18 01 40",
                  "01 20 03 0C 00 01 00 01 17 03 00 40",
                  "01 20 03 0B 00 01 00 01 18 01 40",
              }));
    // The second read of the lists took the place of the first: one chain, one end.
    answerLists();
    EXPECT_EQ(heard.events, std::vector<std::string>{"names"});
    EXPECT_EQ(notices.notices, (std::vector<RecordedNotice>{{kWindow, 1423, 0, NOTICE_PRESET_LISTS_READ}}));
    EXPECT_EQ(data.presetItemText(5, Scene).substr(4), "nnnnnnnnnnnnnnnn");
    expectNoUser();
}

TEST_F(OperationsFixture, AReadReturnsTheFrameAndAWriteSendsTheBytesGiven) {
    const auto geq = presetReply(Geq, 44);
    service.readPreset(Geq, 6);
    EXPECT_EQ(f.writtenHex().back(), "01 20 03 0C 00 01 00 01 32 02 07 40");
    receive(geq);
    EXPECT_EQ(heard.frame, geq);
    // A reply of another length is reported as such: it must not become a preset file.
    service.readPreset(Geq, 6);
    receive(presetReply(Geq, 40));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"read 1 whole", "read 1 short"}));
    EXPECT_EQ(notices.notices, std::vector<RecordedNotice>(2, {kWindow, 1423, 0, NOTICE_PRESET_READ}));

    // Less than a whole preset of the kind sends nothing; more sends the preset only.
    f.client->writes.clear();
    EXPECT_FALSE(service.writePreset(Scene, 0, geq));
    EXPECT_TRUE(f.client->writes.empty());
    auto longer = geq;
    longer.push_back(0xEE);
    EXPECT_TRUE(service.writePreset(Geq, 8, longer));
    ASSERT_EQ(f.client->writes.size(), 1u);
    EXPECT_EQ(f.client->writes[0].size(), 44u);
    EXPECT_EQ(f.client->writes[0][10], 0x09);
    receive(hexBytes("01 20 03 0B 00 01 00 01 33 02 40"));
    EXPECT_EQ(heard.events.back(), "written 1");
    expectNoUser();
}

TEST_F(OperationsFixture, AnExportReturnsTheImageAndSaysWhichPacketsItLacked) {
    f.client->connected = false;
    EXPECT_EQ(service.exportMemory(), "No connected to device");
    EXPECT_TRUE(f.client->writes.empty());
    f.client->connected = true;
    ASSERT_EQ(service.exportMemory(), "");
    for (int n = 1; n <= 30; ++n)
        if (n != 7)
            receive(exportPacket(n, uint8_t(n)));
    ASSERT_EQ(heard.events.size(), 1u + 29u + 2u);
    EXPECT_EQ(heard.events.front(), "locked");
    EXPECT_EQ(heard.events[heard.events.size() - 2], "exported -7");
    EXPECT_EQ(heard.events.back(), "unlocked");
    ASSERT_EQ(heard.image.size(), MemoryImage::kSize);
    EXPECT_EQ(heard.image[MemoryImage::slotOf(30)->offset + 20], 30);
    EXPECT_EQ(heard.image[MemoryImage::slotOf(7)->offset + 20], 0);
    expectNoUser();
}

TEST_F(OperationsFixture, AnImportSendsTheImageGivenPacketByPacketThenReadsTheNames) {
    std::vector<uint8_t> image(MemoryImage::kSize);
    for (int n = 1; n <= 30; ++n) {
        const auto packet = exportPacket(n, uint8_t(0x40 + n));
        const auto slot = MemoryImage::slotOf(n);
        std::copy(packet.begin(), packet.end(), image.begin() + std::ptrdiff_t(slot->offset));
    }
    EXPECT_NE(service.importMemory(std::span<const uint8_t>(image).first(100)), "");
    EXPECT_TRUE(f.client->writes.empty());
    ASSERT_EQ(service.importMemory(image), "");
    for (int n = 1; n <= 30; ++n) {
        ASSERT_EQ(f.client->writes.size(), std::size_t(n)) << n;
        EXPECT_EQ(f.client->writes.back()[10], n);
        EXPECT_EQ(f.client->writes.back()[20], 0x40 + n);
        receive(ackOf(n));
    }
    EXPECT_EQ(heard.events.front(), "locked");
    EXPECT_EQ(heard.events[30], "import 30");
    EXPECT_EQ(heard.events.back(), "unlocked");
    // The import replaced every preset: the names are read again.
    EXPECT_EQ(f.writtenHex().back(), "01 20 03 0B 00 01 00 01 18 01 40");
    expectNoUser();
}

TEST_F(OperationsFixture, ASubscriptionEndsWithItsHolderEvenInTheMiddleOfAReport) {
    Heard second;
    {
        PresetSubscription held = service.subscribe(second);
        PresetSubscription moved = std::move(held);
        service.readNames();
        answerLists();
    }
    service.readNames();
    answerLists();
    EXPECT_EQ(second.events, std::vector<std::string>{"names"});
    EXPECT_EQ(heard.events, (std::vector<std::string>{"names", "names"}));

    // An observer that ends another's subscription while a report goes round: that one does not
    // hear it, and nothing is left dangling.
    struct Ender : PresetObserver {
        PresetSubscription* other = nullptr;
        void namesRead() override { other->reset(); }
    } ender;
    Heard third;
    PresetSubscription first = service.subscribe(ender);
    PresetSubscription later = service.subscribe(third);
    ender.other = &later;
    service.readNames();
    answerLists();
    EXPECT_TRUE(third.events.empty());

    // A subscription that outlives the reports has nothing left to end.
    auto gone = std::make_unique<PresetService>(f.link, notices, prompts, data, pump, utype);
    PresetSubscription stale = gone->subscribe(third);
    gone.reset();
    stale.reset();
}

// The window's forms: the question and the file come from the event loop, after the handler of
// the reply has returned, and the window hears of the end only after them.
TEST_F(OperationsFixture, TheWindowsFileStepsRunAfterTheHandlerAndBeforeTheEndIsReported) {
    std::vector<std::function<void()>> later;
    service.setLater([&](std::function<void()> step) { later.push_back(std::move(step)); });
    const auto geq = presetReply(Geq, 44);
    prompts.yesNo.push_back(true);
    prompts.saveNames.push_back(dir.file("eq"));
    service.sendPresetDataRead(Geq, 2);
    receive(geq);
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_TRUE(BusyRun::active()) << "busy until the file is saved";
    ASSERT_EQ(later.size(), 1u);
    later[0]();
    EXPECT_EQ(prompts.questions.size(), 1u);
    std::vector<uint8_t> file(kPresetFileHeader.begin(), kPresetFileHeader.end());
    file.insert(file.end(), geq.begin(), geq.end());
    EXPECT_EQ(readAll(dir.file("eq.sGEQ")), file);
    EXPECT_EQ(notices.notices, (std::vector<RecordedNotice>{{kWindow, 1423, 0, NOTICE_PRESET_READ}}));
    EXPECT_FALSE(BusyRun::active());

    // The export: the controls come back after the save question, with the file saved.
    notices.notices.clear();
    later.clear();
    prompts.questions.clear();
    prompts.yesNo.push_back(true);
    prompts.saveNames.push_back(dir.file("all"));
    service.startMemoryExport();
    for (int n = 1; n <= 30; ++n)
        receive(exportPacket(n, uint8_t(n)));
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_NE(notices.notices.back(), (RecordedNotice{kWindow, 1423, 1, NOTICE_MEMORY_CONTROLS}));
    // A packet that comes while the question waits belongs to nothing.
    receive(exportPacket(30, 0xEE));
    ASSERT_EQ(later.size(), 1u);
    later[0]();
    EXPECT_EQ(prompts.questions.size(), 1u);
    const auto saved = readAll(dir.file("all.ept"));
    ASSERT_EQ(saved.size(), kMemoryFileSize);
    EXPECT_EQ(saved[16 + MemoryImage::slotOf(30)->offset + 20], 30);
    EXPECT_EQ(notices.notices.back(), (RecordedNotice{kWindow, 1423, 1, NOTICE_MEMORY_CONTROLS}));
    EXPECT_EQ(service.memory().lastFile(), dir.file("all.ept"));

    // A window that closed before its step ran is asked nothing.
    later.clear();
    prompts.questions.clear();
    service.sendPresetDataRead(Geq, 2);
    receive(geq);
    service.windowClosed();
    ASSERT_EQ(later.size(), 1u);
    later[0]();
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_FALSE(BusyRun::active());
}
