// One preset between mixer and computer: the frames, the preset files, the replies.
#include "presets/PresetTransfer.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every recorded notice in these tests goes to this window class with message 1423; the tests tell
// the outcomes apart only by the last field (410, 409, 408) and, for the stored confirmation, the
// third.
const std::string kWindow = "TPrsetSaveLoadForm";
// Recorded for every refused file load, whether the refusal is shown to the user or not.
const RecordedNotice kMismatch{kWindow, 1423, 0, 410};
const RecordedNotice kPresetRead{kWindow, 1423, 0, 409};
// Both questions are checked verbatim, as title and text joined by '|'.
const std::string kLoadQuestion = "read presets to device|are you sure to read preset file to device?";
const std::string kSaveQuestion =
    "Save Preset to file.|Preset receive finished,are you sure to save to file ?!";

// Builds a read reply of `size` bytes with command 0x32, kind code kind + 1 in byte 9 (GEQ gives
// 2) and 0x07 in byte 10, the byte that a write later replaces with the place.
std::vector<uint8_t> presetReply(int kind, std::size_t size) {
    auto frame = makeFrame(size, 0x32, {uint8_t(kind + 1), 0x07}, 0x5A);
    // Byte 3 holds only the low byte of the size: 69 gives 0x45, 3938 (0x0F62) gives 0x62.
    frame[3] = uint8_t(size & 0xFF);
    return frame;
}

// The tests index the frame inside the file as 16 + n, and a 44-byte frame makes a 60-byte file,
// so the header takes 16 bytes.
std::vector<uint8_t> presetFile(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> file(kPresetFileHeader.begin(), kPresetFileHeader.end());
    file.insert(file.end(), frame.begin(), frame.end());
    return file;
}

// The transfer is built from the members declared above it, so their order here must stay ahead of
// it.
struct TransferFixture : testing::Test {
    LinkWithFake f;
    RecordingNoticeSink notices;
    ScriptedPrompts prompts;
    TData data;
    // Flipping this after construction changes how later loads judge scene sizes, as the scene
    // test shows.
    bool utype = false;
    PresetTransfer transfer{f.link, notices, prompts, data, utype};
    Dispatcher dispatcher;
    ScratchDir dir;
    // Built after the transfer, so lines logged while the transfer is constructed are not
    // captured.
    TraceCapture trace;
    // Replies fed through dispatcher.dispatchResponse reach the transfer only through these
    // handlers.
    TransferFixture() { transfer.registerHandlers(dispatcher); }

    // Answers Yes and picks `name` in the next dialog.
    void answer(std::optional<std::string> name) {
        // One entry per scripted queue, so the same helper serves a load (question, then open
        // dialog) and a save (question, then save dialog).
        prompts.yesNo.push_back(true);
        prompts.openNames.push_back(name);
        prompts.saveNames.push_back(name);
    }
};

} // namespace

TEST_F(TransferFixture, RenameDeleteAndReadFrames) {
    data.setPresetName(Scene, 5, "Rock");
    transfer.sendPresetNameSave(Scene, 5, 0);
    transfer.sendPresetNameSave(Scene, 24, 0); // no such place: an all-zero name
    transfer.sendPresetDelete(Dfx, 0);
    transfer.sendPresetDataRead(Dfx, 0);
    // Each frame starts 01 20 03 and ends 40, with its own length in byte 3. A name frame is 12
    // head bytes, 16 name bytes and the end byte, 29 = 0x1D, with Rock padded by twelve spaces. A
    // delete puts the place itself in byte 10, while a read puts place + 1 there.
    EXPECT_EQ(f.writtenHex(),
              (std::vector<std::string>{
                  "01 20 03 1D 00 01 00 01 16 04 01 05 52 6F 63 6B 20 20 20 20 20 20 20 20 20 20 20 20 40",
                  "01 20 03 1D 00 01 00 01 16 04 01 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40",
                  "01 20 03 0C 00 01 00 01 17 03 00 40",
                  "01 20 03 0C 00 01 00 01 32 03 01 40",
              }));
}

TEST_F(TransferFixture, PresetFileIsLoadedAndWrittenToTheChosenChannel) {
    // 69 bytes is a channel preset, so the file is 16 + 69 = 85 bytes.
    const auto stored = presetReply(DspChannel, 69);
    writeAll(dir.file("ch.sDsp"), presetFile(stored));
    // The load still succeeds with blanks around the chosen name.
    answer("  " + dir.file("ch.sDsp") + " ");
    ASSERT_TRUE(transfer.loadPresetFile(DspChannel));
    EXPECT_EQ(prompts.questions, std::vector<std::string>{kLoadQuestion});
    EXPECT_EQ(prompts.filters, std::vector<std::string>{"PresetExportFile(*.sDsp)|*.sDsp"});
    // The buffer holds the frame alone, without the 16-byte file header.
    EXPECT_EQ(transfer.presetFileBuffer(), stored);

    // The write turns the read command 0x32 in byte 8 into 0x23 and sets byte 10 to place + 1:
    // place 4 gives 0x05. All other bytes go out as stored.
    transfer.sendPresetDataWrite(DspChannel, 4); // "CH05"
    auto expected = stored;
    expected[8] = 0x23;
    expected[10] = 0x05;
    ASSERT_EQ(f.client->writes.size(), 1u);
    EXPECT_EQ(toHex(f.client->writes[0]), toHex(expected));
    EXPECT_TRUE(notices.notices.empty());
}

// Unlike a channel preset, a scene write changes only byte 8; byte 10 keeps the 0x07 stored in the
// file.
TEST_F(TransferFixture, SceneFileKeepsItsByte10AndFollowsUtype) {
    const auto scene = presetReply(Scene, 3938);
    writeAll(dir.file("s.sScen"), presetFile(scene));
    answer(dir.file("s.sScen"));
    ASSERT_TRUE(transfer.loadPresetFile(Scene));
    transfer.sendPresetDataWrite(Scene, 4);
    auto expected = scene;
    expected[8] = 0x23;
    ASSERT_EQ(f.client->writes.size(), 1u);
    EXPECT_EQ(f.client->writes[0], expected);

    // The same 3938-byte scene file no longer has the expected length, so it is refused with the
    // mismatch notice.
    utype = true; // the other variant's scene size
    answer(dir.file("s.sScen"));
    EXPECT_FALSE(transfer.loadPresetFile(Scene));
    EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{kMismatch});
}

TEST_F(TransferFixture, WrongLengthIsAMismatchAndKeepsTheOldBuffer) {
    const auto geq = presetReply(Geq, 44);
    writeAll(dir.file("ok.sGEQ"), presetFile(geq));
    answer(dir.file("ok.sGEQ"));
    ASSERT_TRUE(transfer.loadPresetFile(Geq));

    struct Case {
        int kind;
        std::size_t fileSize;
    };
    // A good GEQ file is 16 + 44 = 60 bytes, so 59 and 61 are one off, 0 is empty, 16 is a header
    // alone, and 85 is a channel file's length. A channel load gets a GEQ-sized file, and 3955 is
    // one more than a 3954-byte scene file.
    const Case cases[] = {{Geq, 85}, {Geq, 59},        {Geq, 61}, {Geq, 0},
                          {Geq, 16}, {DspChannel, 60}, {Dfx, 85}, {Scene, 3955}};
    for (const Case& c : cases) {
        notices.notices.clear();
        writeAll(dir.file("bad"), std::vector<uint8_t>(c.fileSize, 0x40));
        answer(dir.file("bad"));
        EXPECT_FALSE(transfer.loadPresetFile(c.kind)) << c.kind << "/" << c.fileSize;
        EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{kMismatch}) << c.kind << "/" << c.fileSize;
    }
    // No refused load replaced the GEQ preset loaded first, and a length mismatch shows no
    // message, only the notice.
    EXPECT_EQ(transfer.presetFileBuffer(), geq);
    EXPECT_TRUE(prompts.messages.empty());
}

// A file of the right length whose header, frame head or stored kind is not that of a preset
// file of the kind is named to the user and never sent; the buffer keeps the last good preset.
TEST_F(TransferFixture, HeaderFrameHeadAndStoredKindAreChecked) {
    // A good preset is loaded first so the test can show that refusals leave it in the buffer.
    const auto dsp = presetReply(DspChannel, 69);
    writeAll(dir.file("ok.sDsp"), presetFile(dsp));
    answer(dir.file("ok.sDsp"));
    ASSERT_TRUE(transfer.loadPresetFile(DspChannel));

    struct Case {
        const char* name;
        int kind;
        std::function<void(std::vector<uint8_t>&)> damage; // on a good file of the kind
        const char* reason;
    };
    // Offsets 16 + n reach byte n of the frame: byte 1 is in the start mark, byte 8 is the command
    // and byte 9 the kind code. The all-zero file fails first at its header.
    const Case cases[] = {
        {"header", Dfx, [](auto& f) { std::fill(f.begin(), f.begin() + 16, 'x'); },
         "it does not begin with \"**PresetExport**\""},
        {"a scene-coded frame of DFX length", Dfx, [](auto& f) { f[16 + 9] = 4; },
         "it holds a Scene preset, not a DFX preset"},
        {"kind code 9", Geq, [](auto& f) { f[16 + 9] = 9; },
         "the preset in it is damaged: its kind code is 9, not 2 (GEQ)"},
        {"start mark", DspChannel, [](auto& f) { f[16 + 1] = 0x21; },
         "the preset in it is damaged: it does not begin with the start mark 01 20 03"},
        {"a written frame, not a read one", Geq, [](auto& f) { f[16 + 8] = 0x23; },
         "the preset in it is damaged: its command byte is 0x23, not 0x32"},
        {"zeros", DspChannel, [](auto& f) { std::fill(f.begin(), f.end(), 0); },
         "it does not begin with \"**PresetExport**\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.notices.clear();
        prompts.messages.clear();
        // Each file has exactly the right length for its kind, with utype false as in the fixture,
        // so only the damage can make it wrong.
        auto file = presetFile(presetReply(c.kind, std::size_t(presetDataSizes(c.kind, false))));
        c.damage(file);
        writeAll(dir.file("bad"), file);
        answer(dir.file("bad"));
        EXPECT_FALSE(transfer.loadPresetFile(c.kind));
        EXPECT_EQ(prompts.messages,
                  std::vector<std::string>{"The file \"" + dir.file("bad") +
                                           "\" was not sent to the mixer: " + c.reason + "."});
        EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{kMismatch});
    }
    // Bytes 0 to 10 include the command and place bytes that a write rewrites, so only the rest is
    // compared with the channel preset.
    transfer.sendPresetDataWrite(DspChannel, 0); // still the good preset loaded first
    ASSERT_EQ(f.client->writes.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(f.client->writes[0].begin() + 11, f.client->writes[0].end()),
              std::vector<uint8_t>(dsp.begin() + 11, dsp.end()));
}

// None of these ends shows a message or records a notice. A missing file is quiet too, unlike a
// folder in the next test.
TEST_F(TransferFixture, LoadStopsQuietlyOnNoCancelBlankOrMissing) {
    prompts.yesNo.push_back(false);
    EXPECT_FALSE(transfer.loadPresetFile(Geq));
    EXPECT_TRUE(prompts.filters.empty()); // no dialog after No
    answer(std::nullopt);
    EXPECT_FALSE(transfer.loadPresetFile(Geq));
    answer("   ");
    EXPECT_FALSE(transfer.loadPresetFile(Geq));
    answer(dir.file("missing.sGEQ"));
    EXPECT_FALSE(transfer.loadPresetFile(Geq));
    // An unknown kind is refused as well.
    EXPECT_FALSE(transfer.loadPresetFile(7));

    // With nothing ever loaded, a write sends no frame at all.
    transfer.sendPresetDataWrite(Geq, 0); // nothing was ever loaded
    EXPECT_TRUE(f.client->writes.empty());
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(TransferFixture, AFileThatCannotBeReadIsReportedAndNothingIsSent) {
    // A folder with a preset extension passes the dialog but cannot be read, and the user is told
    // why.
    std::filesystem::create_directory(dir.path / "folder.sGEQ");
    answer(dir.file("folder.sGEQ"));
    EXPECT_FALSE(transfer.loadPresetFile(Geq));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0],
              "Cannot read the file \"" + dir.file("folder.sGEQ") + "\": it is a folder, not a file.");
    EXPECT_TRUE(notices.notices.empty());
}

TEST_F(TransferFixture, WriteNeedsAWholePresetOfTheKindInTheBuffer) {
    writeAll(dir.file("g.sGEQ"), presetFile(presetReply(Geq, 44)));
    answer(dir.file("g.sGEQ"));
    ASSERT_TRUE(transfer.loadPresetFile(Geq));
    // The buffer holds only 44 bytes, fewer than the 3938 a scene write would send, so nothing
    // goes out; kind 9 is refused too.
    transfer.sendPresetDataWrite(Scene, 0); // 3938 bytes from a 44-byte buffer: refused
    transfer.sendPresetDataWrite(9, 0);
    EXPECT_TRUE(f.client->writes.empty());
    transfer.sendPresetDataWrite(Geq, 8);
    ASSERT_EQ(f.client->writes.size(), 1u);
    // Place 8 becomes 0x09 in byte 10.
    EXPECT_EQ(f.client->writes[0][10], 0x09);
}

TEST_F(TransferFixture, ReceivedPresetIsSavedWithHeaderAndExtension) {
    const auto reply = presetReply(Geq, 44);
    answer(dir.file("eq1"));
    transfer.sendPresetDataRead(Geq, 6);
    dispatcher.dispatchResponse(reply);
    EXPECT_EQ(prompts.questions, std::vector<std::string>{kSaveQuestion});
    EXPECT_EQ(prompts.filters, std::vector<std::string>{"PresetExportFile(*.sGEQ)|*.sGEQ"});
    const auto saved = readAll(dir.file("eq1.sGEQ"));
    // 16 header bytes plus the 44-byte reply, saved under the chosen name with .sGEQ appended.
    ASSERT_EQ(saved.size(), 60u);
    EXPECT_EQ(saved, presetFile(reply));
    EXPECT_EQ(saved[16 + 8], 0x32);
    // The read notice is recorded once the save is done.
    EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{kPresetRead});

    // A name that has the extension keeps it as it is; blanks around the name go.
    answer("  " + dir.file("eq2.sGEQ") + "  ");
    transfer.sendPresetDataRead(Geq, 6);
    dispatcher.dispatchResponse(reply);
    EXPECT_EQ(readAll(dir.file("eq2.sGEQ")), presetFile(reply));
    // Only these two files exist, so a name that already ends in .sGEQ gets no second extension.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"eq1.sGEQ", "eq2.sGEQ"}));
}

TEST_F(TransferFixture, EveryOutcomeOfAReceivedPresetEndsWithTheReadNotice) {
    // This file shows that no outcome below writes a new file or overwrites an existing one.
    writeAll(dir.file("keep.sGEQ"), hexBytes("01 02"));
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        std::function<void()> script;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"wrong length", presetReply(Geq, 40), [] {}, {"Not right preset file to exported~!"}},
        {"answered No", presetReply(Geq, 44), [this] { prompts.yesNo.push_back(false); }, {}},
        {"cancelled", presetReply(Geq, 44), [this] { answer(std::nullopt); }, {}},
        {"blank name", presetReply(Geq, 44), [this] { answer(" \t "); }, {}},
        {"folder missing",
         presetReply(Geq, 44),
         [this] { answer(dir.file("nowhere/eq1")); },
         {"Cannot save the file \"" + dir.file("nowhere/eq1.sGEQ") + "\": No such file or directory."}},
    };
    for (const auto& c : cases) {
        notices.notices.clear();
        prompts.messages.clear();
        c.script();
        // A fresh request each round, because only an awaited reply is handled.
        transfer.sendPresetDataRead(Geq, 0);
        dispatcher.dispatchResponse(c.frame);
        EXPECT_EQ(prompts.messages, c.messages) << c.name;
        EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{kPresetRead}) << c.name;
        // No case leaves a file behind, whether it was refused, declined or failed.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"keep.sGEQ"}) << c.name;
    }
    EXPECT_EQ(readAll(dir.file("keep.sGEQ")), hexBytes("01 02"));
}

// A real mixer only answers; a preset nobody asked for must not open a question.
TEST_F(TransferFixture, PresetDataThatNoReadAskedForIsIgnored) {
    struct Case {
        const char* name;
        std::function<void(PresetTransfer&)> ask;
        std::vector<uint8_t> reply;
    } cases[] = {
        {"nothing asked", [](PresetTransfer&) {}, presetReply(Geq, 44)},
        {"another kind asked", [](PresetTransfer& t) { t.sendPresetDataRead(DspChannel, 1); },
         presetReply(Geq, 44)},
        {"unknown kind", [](PresetTransfer& t) { t.sendPresetDataRead(Geq, 1); }, presetReply(8, 44)},
        {"asked while no link was open",
         [this](PresetTransfer& t) {
             // A read sent while the link reports itself disconnected does not count as a request.
             f.client->connected = false;
             t.sendPresetDataRead(Geq, 1);
             f.client->connected = true;
         },
         presetReply(Geq, 44)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A transfer of its own, so that no earlier request counts.
        PresetTransfer own{f.link, notices, prompts, data, utype};
        Dispatcher d;
        own.registerHandlers(d);
        c.ask(own);
        d.dispatchResponse(c.reply);
        EXPECT_TRUE(prompts.questions.empty());
        EXPECT_TRUE(prompts.messages.empty());
        EXPECT_TRUE(notices.notices.empty());
    }

    // One question per request: a second copy of the reply finds nothing waiting.
    transfer.sendPresetDataRead(Geq, 6);
    // Two answers are queued, so a second question would have one ready; only one is recorded.
    prompts.yesNo = {false, false};
    dispatcher.dispatchResponse(presetReply(Geq, 44));
    dispatcher.dispatchResponse(presetReply(Geq, 44));
    EXPECT_EQ(prompts.questions, std::vector<std::string>{kSaveQuestion});
    EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{kPresetRead});
}

TEST_F(TransferFixture, StoredConfirmationLogsAndNamesTheKind) {
    // Kind code 03 in byte 9 comes back as 2 in the notice's third field, one less than the code.
    dispatcher.dispatchResponse(hexBytes("01 20 03 0B 00 01 00 01 33 03 40"));
    // The second frame is only 9 bytes long, so it adds no trace line and no notice.
    dispatcher.dispatchResponse(hexBytes("01 20 03 0A 00 01 00 01 33")); // too short: nothing
    EXPECT_EQ(trace.lines, std::vector<std::string>{"send ms"});
    EXPECT_EQ(notices.notices, (std::vector<RecordedNotice>{{kWindow, 1423, 2, 408}}));
}

// A read waiting for its preset (and the save of it) and a written preset waiting for the mixer
// to store it hold the process busy, so that closing another copy of the tool leaves this one be.
TEST_F(TransferFixture, AReadOrAWriteHoldsTheProcessBusyUntilItsReply) {
    ASSERT_FALSE(BusyRun::active());
    transfer.sendPresetDataRead(Geq, 6);
    EXPECT_TRUE(BusyRun::active());
    prompts.yesNo = {false};
    // Declining the save still ends the busy state.
    dispatcher.dispatchResponse(presetReply(Geq, 44));
    EXPECT_FALSE(BusyRun::active());

    const auto stored = presetReply(DspChannel, 69);
    writeAll(dir.file("ch.sDsp"), presetFile(stored));
    answer(dir.file("ch.sDsp"));
    ASSERT_TRUE(transfer.loadPresetFile(DspChannel));
    EXPECT_FALSE(BusyRun::active()) << "loading the file changes no mixer";
    transfer.sendPresetDataWrite(DspChannel, 4);
    EXPECT_TRUE(BusyRun::active());
    // The confirmation's code 01 is the channel kind's (kind + 1), and it ends the busy state that
    // the write began.
    dispatcher.dispatchResponse(hexBytes("01 20 03 0B 00 01 00 01 33 01 40"));
    EXPECT_FALSE(BusyRun::active());
}
