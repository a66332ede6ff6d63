// Presets through the preset window of the real tool against the simulator, over TCP and a
// pseudo-terminal: renaming and deleting places, a preset read into a file and written back into
// another channel, files of the wrong length, and a name-list chain through a dropped link and
// through noise on the line.
#include "PresetsToolRig.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace {

const char* const kNoSelection = "No item selected or selected item is empty";

} // namespace

using PresetsTool = PresetsToolTest;

TEST_P(PresetsTool, RenameAndDeleteReachTheMixerAndTheWindowReadsTheListsBack) {
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    const auto readBack = [&] {
        return waitUntil([&] { return w->stsEd->text() == "Update Presets sucessfully ..~!"; }) &&
               !w->cirBar->isVisible();
    };

    w->presetTypeRadio->item(DspItem)->click();
    w->chBx->setCurrentIndex(4); // CH05
    // Nothing chosen yet: every place-bound button refuses.
    w->saveBtn->click();
    EXPECT_EQ(w->stsEd->text(), kNoSelection);

    // The mixer answers neither a name nor a delete: the window reads the four lists back, which
    // shows the mixer's names and stops the busy indicator.
    PresetsToolRig::clickLine(*w, 3);
    rig.names = {"  Vocal Lead  "};
    size_t before = rig.sim.receivedFrames().size();
    w->saveBtn->click();
    EXPECT_TRUE(w->cirBar->isVisible());
    ASSERT_TRUE(readBack());
    auto frames = rig.sim.receivedFrames();
    ASSERT_EQ(frames.size(), before + 5);
    EXPECT_EQ(toHex(frames[before]),
              "01 20 03 1D 00 01 00 01 16 01 05 03 56 6F 63 61 6C 20 4C 65 61 64 20 20 20 20 20 20 40");
    for (size_t list = 1; list <= 4; ++list)
        EXPECT_EQ(toHex(frames[before + list]),
                  "01 20 03 0B 00 01 00 01 18 0" + std::to_string(list) + " 40");
    EXPECT_EQ(w->preList->item(3)->text(), "004.Vocal Lead      ");

    PresetsToolRig::clickLine(*w, 6);
    EXPECT_EQ(w->preList->item(6)->text(), "007.SimDsp 07       ");
    w->stsEd->clear();
    w->deleteBtn->click();
    ASSERT_TRUE(readBack());
    EXPECT_EQ(w->preList->item(6)->text(), "007.------empty-----");
    EXPECT_TRUE(rig.sim.outFile("names.txt").contains("dsp 7 ------empty-----\n"));
    EXPECT_TRUE(rig.sim.outFile("names.txt").contains("dsp 4 Vocal Lead      \n"));
    EXPECT_EQ(rig.sim.outFile("names.bin").mid(6 * 16, 16), QByteArray("------empty-----"));

    // A Scene place takes the hidden selector's kept choice (CH05) as its channel byte. (Each
    // read-back refreshed the view, which puts the selector back on its first item.)
    EXPECT_EQ(w->chBx->currentIndex(), 0);
    w->chBx->setCurrentIndex(4);
    w->presetTypeRadio->item(SceneItem)->click();
    PresetsToolRig::clickLine(*w, 5);
    rig.names = {"Show A"};
    w->stsEd->clear();
    w->saveBtn->click();
    ASSERT_TRUE(rig.sim.waitForLog("name saved: kind 4 index 5 channel 5"));
    ASSERT_TRUE(readBack());
    EXPECT_EQ(w->preList->item(5)->text(), "006.Show A          ");
    // Cancel in the name dialog sends nothing.
    before = rig.sim.receivedFrames().size();
    PresetsToolRig::clickLine(*w, 7);
    w->saveBtn->click();
    EXPECT_TRUE(rig.sentNothingSince(before));
    EXPECT_TRUE(rig.sim.outFile("names.txt").contains("scene 6 Show A          \n"));
}

TEST_P(PresetsTool, DeleteActsOnlyOnThePlaceTheUserClicked) {
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.open());
    // Opened as a person opens it: activated, the list taking the focus.
    auto w = rig.window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->preList->setFocus(Qt::ActiveWindowFocusReason);
    QApplication::processEvents();

    const size_t before = rig.sim.receivedFrames().size();
    QTest::mouseClick(w->deleteBtn, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(w->stsEd->text(), kNoSelection);
    EXPECT_TRUE(rig.sentNothingSince(before));

    const size_t beforeDelete = rig.sim.receivedFrames().size();
    QListWidgetItem* third = w->preList->item(2);
    QTest::mouseClick(w->preList->viewport(), Qt::LeftButton, {}, w->preList->visualItemRect(third).center());
    QTest::mouseClick(w->deleteBtn, Qt::LeftButton);
    ASSERT_TRUE(rig.sim.waitForFrames(beforeDelete + 1));
    EXPECT_EQ(toHex(rig.sim.receivedFrames()[beforeDelete]), "01 20 03 0C 00 01 00 01 17 04 02 40");
    // One delete, and of that place only; then the four name lists read back. The status line
    // cannot say when: the answer to the sentinel above may already have set it. The fourth list
    // asked for can: the sentinel after it asks for that same list, so it cannot cut the chain.
    ASSERT_TRUE(rig.sim.waitForFrames(beforeDelete + 5));
    ASSERT_TRUE(waitUntil([&] { return w->stsEd->text() == "Update Presets sucessfully ..~!"; }));
    EXPECT_TRUE(rig.sentNothingSince(beforeDelete + 5));
    ASSERT_TRUE(
        waitUntil([&] { return rig.sim.outFile("names.txt").contains("scene 3 ------empty-----\n"); }));
    EXPECT_TRUE(rig.sim.outFile("names.txt").contains("scene 1 SimScene 01"));
}

struct RoundTrip {
    const char* name;
    int typeItem;
    int line;    // the place read from the mixer
    int channel; // the selector's item for the write
    int kind;    // wire code
    int byte10;  // destination byte sent back
    const char* ext;
    const char* kindName;
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class PresetRoundTrip : public testing::TestWithParam<std::tuple<Transport, RoundTrip>> {
  protected:
    PresetsToolRig rig{std::get<0>(GetParam())};
};

TEST_P(PresetRoundTrip, ReadIntoTheExactFileAndWrittenBackIntoTheChosenDestination) {
    const RoundTrip c = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    w->presetTypeRadio->item(c.typeItem)->click();

    // Device: the chosen place comes into a file. The name already ends in the extension, and
    // is kept as typed.
    const std::string chosen = rig.path("preset") + c.ext;
    const QString file = QString::fromStdString(chosen);
    PresetsToolRig::clickLine(*w, c.line);
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.saveNames = {"  " + chosen + " "};
    w->loadBtn->click();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file) && !w->cirBar->isVisible(); }));
    const auto asked = rig.sim.receivedFrames().back();
    EXPECT_EQ(asked[8], 0x32);
    EXPECT_EQ(asked[9], c.kind);
    EXPECT_EQ(asked[10], c.line + 1);
    const QByteArray reply = sentBySim(rig.sim).back();
    EXPECT_EQ(readFile(file), "**PresetExport**" + reply);
    EXPECT_EQ(rig.tool.prompts.questions.back(),
              "Save Preset to file.|Preset receive finished,are you sure to save to file ?!");
    EXPECT_EQ(rig.tool.prompts.filters.back(), std::string("PresetExportFile(*") + c.ext + ")|*" + c.ext);

    // Local Computer: the file goes back into another destination.
    w->devTypeRadio->item(1)->click();
    if (c.typeItem != SceneItem && c.typeItem != Dfx1Item && c.typeItem != Dfx2Item)
        w->chBx->setCurrentIndex(c.channel);
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.openNames = {file.toStdString()};
    w->loadBtn->click();
    const QString done = QString("Load %1 from local finished ~!").arg(c.kindName);
    ASSERT_TRUE(waitUntil([&] { return w->stsEd->text() == done; })) << w->stsEd->text().toStdString();
    QByteArray expected = reply;
    expected[8] = char(0x23);
    expected[10] = char(c.byte10);
    EXPECT_EQ(toBytes(rig.sim.receivedFrames().back()), expected);
    EXPECT_EQ(rig.sim.outFile(QString("preset%1.bin").arg(c.kind)), expected);
    EXPECT_EQ(rig.sim.outFile("preset-writes.txt"),
              QString("%1 %2 %3\n").arg(c.kind).arg(c.byte10).arg(reply.size()).toLatin1());
    EXPECT_FALSE(w->cirBar->isVisible());
}

// The Scene is read from place 6 and keeps that byte; DFX2 is the selector's second unit.
INSTANTIATE_TEST_SUITE_P(
    Links, PresetRoundTrip,
    testing::Combine(testing::Values(Transport::Tcp, Transport::Pty),
                     testing::Values(RoundTrip{"Dsp", DspItem, 2, 4, 1, 5, ".sDsp", "DSP Channel"},
                                     RoundTrip{"Geq", GeqItem, 0, 8, 2, 9, ".sGEQ", "GEQ"},
                                     RoundTrip{"Dfx1", Dfx1Item, 103, 0, 3, 1, ".sDFX", "DFX"},
                                     RoundTrip{"Dfx2", Dfx2Item, 7, 1, 3, 2, ".sDFX", "DFX"},
                                     RoundTrip{"Scene", SceneItem, 5, 0, 4, 6, ".sScen", "Scene"})),
    [](const auto& info) { return transportName(std::get<0>(info.param)) + std::get<1>(info.param).name; });

struct FileLength {
    const char* name;
    int typeItem;
    bool utype;
    int frameSize; // of the file's frame part
    bool accepted;
};

void PrintTo(const FileLength& c, std::ostream* os) {
    *os << c.name;
}

class PresetFileLength : public testing::TestWithParam<std::tuple<Transport, FileLength>> {
  protected:
    PresetsToolRig rig{std::get<0>(GetParam())};
};

TEST_P(PresetFileLength, OnlyTheKindsOwnLengthIsSent) {
    const FileLength c = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(rig.start({}, c.utype));
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    w->presetTypeRadio->item(c.typeItem)->click();
    w->devTypeRadio->item(1)->click();

    // A well-formed frame of its length; its kind byte is not what decides.
    QByteArray frame(c.frameSize, '\x11');
    frame[0] = 1, frame[1] = 0x20, frame[2] = 3, frame[3] = char(c.frameSize & 0xFF);
    frame[4] = 0, frame[5] = 1, frame[6] = 0, frame[7] = 1, frame[8] = 0x32;
    frame[9] = char(presetTypeToKind[std::size_t(w->presetTypeIndex())] + 1);
    frame[c.frameSize - 1] = 0x40;
    const QString file = QString::fromStdString(rig.path("candidate"));
    ASSERT_TRUE(writeFile(file, "**PresetExport**" + frame));

    const size_t before = rig.sim.receivedFrames().size();
    const size_t messagesBefore = rig.tool.prompts.messages.size();
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.openNames = {file.toStdString()};
    w->loadBtn->click();
    if (c.accepted) {
        ASSERT_TRUE(rig.sim.waitForFrames(before + 1));
        EXPECT_EQ(rig.sim.receivedFrames()[before].size(), size_t(c.frameSize));
        EXPECT_TRUE(waitUntil([&] { return w->stsEd->text().startsWith("Load "); }));
    } else {
        EXPECT_EQ(w->stsEd->text(), "The preset mismatch current mode type or file is invalided");
        EXPECT_TRUE(rig.sentNothingSince(before));
        EXPECT_TRUE(rig.sim.outFile("preset-writes.txt").isEmpty());
    }
    EXPECT_EQ(rig.tool.prompts.messages.size(), messagesBefore)
        << testing::PrintToString(rig.tool.prompts.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PresetFileLength,
    testing::Combine(testing::Values(Transport::Tcp, Transport::Pty),
                     testing::Values(FileLength{"GeqLengthAsDsp", DspItem, false, 44, false},
                                     FileLength{"DspLengthAsGeq", GeqItem, false, 69, false},
                                     FileLength{"SceneLengthAsDfx", Dfx2Item, false, 3938, false},
                                     FileLength{"Scene3954", SceneItem, false, 3938, true},
                                     FileLength{"Scene3954WithUtype", SceneItem, true, 3938, false},
                                     FileLength{"Scene3955WithUtype", SceneItem, true, 3939, true})),
    [](const auto& info) { return transportName(std::get<0>(info.param)) + std::get<1>(info.param).name; });

TEST_P(PresetsTool, ANameListChainCutByADroppedLinkRunsWholeOnceConnectedAgain) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--drop-list-at", "3"}));
    // The link may be gone again before a poll sees it open.
    rig.connect();
    auto w = rig.window();
    ASSERT_TRUE(rig.sim.waitForLog("dropped (fault)"));
    // Lists 1 and 2 came, list 3 never did.
    EXPECT_NE(Data->presetItemText(47, Geq).find("SimGeq 48"), std::string::npos);
    EXPECT_NE(Data->presetItemText(0, Dfx).find("------empty"), std::string::npos);
    // The window goes on working meanwhile.
    w->presetTypeRadio->item(GeqItem)->click();
    EXPECT_EQ(w->preList->count(), 48);

    ASSERT_TRUE(rig.connectAgainAndReadNames());
    EXPECT_NE(Data->presetItemText(103, Dfx).find("SimDfx 104"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return w->stsEd->text() == "Update Presets sucessfully ..~!"; }));
}

TEST_P(PresetsTool, NoiseAndOversizeJunkBetweenFramesStopNeitherTheNameListsNorAPresetRead) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--garbage", "--junk", "5000"}));
    ASSERT_TRUE(rig.open());
    for (int kind = 0; kind < kPresetKinds; ++kind)
        for (int i = 0; i < TData::capacity(kind); ++i)
            ASSERT_EQ(Data->presetItemText(i, kind).find("------empty"), std::string::npos)
                << kind << ":" << i;

    auto w = rig.window();
    w->presetTypeRadio->item(SceneItem)->click();
    PresetsToolRig::clickLine(*w, 23);
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.saveNames = {rig.path("noisy")};
    w->loadBtn->click();
    const QString file = QString::fromStdString(rig.path("noisy.sScen"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }));
    EXPECT_EQ(readFile(file), "**PresetExport**" + sentBySim(rig.sim).back());
}

INSTANTIATE_TEST_SUITE_P(Links, PresetsTool, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
