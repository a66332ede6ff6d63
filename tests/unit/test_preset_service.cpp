// The preset and memory features behind the preset window's operations, from received bytes on.
#include "presets/PresetService.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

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
    ServiceFixture() { service.registerHandlers(dispatcher); }
    void receive(const std::vector<uint8_t>& bytes) { rx.feed(bytes.data(), bytes.size()); }
};

} // namespace

TEST_F(ServiceFixture, EveryReplyReachesItsFeature) {
    PresetOperations& ops = service;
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
    EXPECT_EQ(service.memoryImage().packet(3)[10], 0x03);
    EXPECT_EQ(f.client->writes.size(), 6u); // the four list requests, the export, the read
}

TEST_F(ServiceFixture, OperationsOfThePresetWindow) {
    PresetOperations& ops = service;
    EXPECT_TRUE(ops.isConnected());
    ops.waitMs(1000);
    EXPECT_EQ(pump.slept, 1000);
    EXPECT_EQ(pump.pumps, 0);

    ops.sendPresetDelete(Dfx, 0);
    ops.sendPresetDataRead(Dfx, 0);
    ops.data().setPresetName(Geq, 1, "eq");
    ops.sendPresetNameSave(Geq, 1, 2);
    EXPECT_EQ(f.writtenHex(),
              (std::vector<std::string>{
                  "01 20 03 0C 00 01 00 01 17 03 00 40",
                  "01 20 03 0C 00 01 00 01 32 03 01 40",
                  "01 20 03 1D 00 01 00 01 16 02 03 01 65 71 20 20 20 20 20 20 20 20 20 20 20 20 "
                  "20 20 40",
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
