// The memory image, the memory export into an .ept file and the import back into the mixer.
#include "presets/MemoryTransfer.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The window name, questions and filter are compared verbatim, spelling included, so they must
// match the texts MemoryTransfer produces character for character.
const std::string kWindow = "TPrsetSaveLoadForm";
const std::string kSaveQuestion =
    "Save memory to file|Memory export receive finished,are you sure to save to file ?!";
const std::string kLoadQuestion = "load meory to device|are you sure to load memory file to device?";
const std::string kFilter = "MemoryExportFile(*.ept)|*.ept";

// Every notice in these tests goes to the same window with the same fixed number; only `value` and
// `code` vary. The tests below expect (0, 407) when a transfer starts, (n, 406) per export packet,
// (n, 411) per acknowledgement and (1, 407) when a transfer ends.
RecordedNotice notice(int value, int code) {
    return {kWindow, 1423, value, code};
}

// Packet n as the mixer sends it: its area's length and code, its number, contents `fill`.
std::vector<uint8_t> exportPacket(int n, uint8_t fill) {
    // slotOf gives the packet's area and its length in the image, so the frame is exactly as long
    // as its slot; a length off by one byte is not stored, as a later test shows.
    const auto slot = MemoryImage::slotOf(n);
    return makeFrame(slot->size, 0x2F, {uint8_t(slot->area), uint8_t(n)}, fill);
}

// An acknowledgement is a 12-byte frame with command 0x30 that carries the area and the packet
// number.
std::vector<uint8_t> ack(int area, int packet) {
    return makeFrame(12, 0x30, {uint8_t(area), uint8_t(packet)});
}

// Wires one MemoryTransfer to a fake link, recorded notices, scripted answers, one image and the
// preset lists. The constructor registers its handlers, so frames fed to the dispatcher reach it
// the way mixer replies would.
struct MemoryFixture : testing::Test {
    LinkWithFake f;
    RecordingNoticeSink notices;
    ScriptedPrompts prompts;
    MemoryImage image;
    TData data;
    PresetLists lists{f.link, notices, data};
    MemoryTransfer memory{f.link, notices, prompts, image, lists};
    Dispatcher dispatcher;
    ScratchDir dir;
    TraceCapture trace;
    MemoryFixture() { memory.registerHandlers(dispatcher); }

    // Yes, then `name` in the save or the open dialog.
    void answerSave(std::optional<std::string> name) {
        // Each prompt consumes the next scripted answer in order, so the yes is queued ahead of
        // the file name.
        prompts.yesNo.push_back(true);
        prompts.saveNames.push_back(name);
    }
    void answerOpen(std::optional<std::string> name) {
        prompts.yesNo.push_back(true);
        prompts.openNames.push_back(name);
    }
    // Feeds export packets as replies in the given order, each filled with `fill`, so a test can
    // tell which export left a slot's content.
    void sendPackets(const std::vector<int>& numbers, uint8_t fill) {
        for (int n : numbers)
            dispatcher.dispatchResponse(exportPacket(n, fill));
    }
    // Lists the packet numbers 1 to 30 in ascending order, leaving out those in `missing`;
    // allBut({}) is a full export.
    static std::vector<int> allBut(std::vector<int> missing) {
        std::vector<int> out;
        for (int n = 1; n <= 30; ++n)
            if (std::find(missing.begin(), missing.end(), n) == missing.end())
                out.push_back(n);
        return out;
    }
};

} // namespace

// Packets 1 to 24 are 4012-byte area 4 slots laid end to end, so packet 24 starts at 23 × 4012 and
// packet 25 at 24 × 4012 = 96288. After them come two slots of 2796 (area 1), two of 2300 (area
// 3), one of 3276 (area 2) and one of 4012 (area 5). They end at 109756 + 4012 = 113768, the image
// size. Numbers outside 1 to 30 have no slot, and packet(31) is empty.
TEST(MemoryImage, AreasAndSlots) {
    struct Row {
        int packet;
        std::size_t offset;
        std::size_t size;
        int area;
    };
    const Row rows[] = {{1, 0, 4012, 4},       {24, 23 * 4012, 4012, 4}, {25, 96288, 2796, 1},
                        {26, 99084, 2796, 1},  {27, 101880, 2300, 3},    {28, 104180, 2300, 3},
                        {29, 106480, 3276, 2}, {30, 109756, 4012, 5}};
    for (const Row& r : rows) {
        const auto slot = MemoryImage::slotOf(r.packet);
        ASSERT_TRUE(slot) << r.packet;
        EXPECT_EQ(slot->offset, r.offset) << r.packet;
        EXPECT_EQ(slot->size, r.size) << r.packet;
        EXPECT_EQ(slot->area, r.area) << r.packet;
    }
    EXPECT_FALSE(MemoryImage::slotOf(0));
    EXPECT_FALSE(MemoryImage::slotOf(31));
    MemoryImage image;
    ASSERT_EQ(image.bytes().size(), 113768u);
    EXPECT_TRUE(std::all_of(image.bytes().begin(), image.bytes().end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(image.packet(31).empty());
}

// In a full export the request is written and each packet is stored and reported. Packet 30 asks
// the save question, writes the file and only then sends the closing notice. The hook confirms
// that order by looking for the file at the moment the closing notice arrives.
TEST_F(MemoryFixture, ExportStoresEveryPacketAndSavesAtPacket30) {
    bool savedBeforeUnlock = false;
    notices.onNotice = [&](const RecordedNotice& n) {
        if (n.lParam == 407 && n.wParam == 1)
            savedBeforeUnlock = std::filesystem::exists(dir.file("all.ept"));
    };
    memory.startMemoryExport();
    EXPECT_EQ(f.writtenHex(), std::vector<std::string>{"01 20 03 0B 00 01 00 01 2F 00 40"});
    answerSave(dir.file("all"));
    sendPackets(allBut({}), 0x00);

    // (0, 407) opens the export, one (n, 406) follows per packet, and (1, 407) closes it after the
    // save.
    std::vector<RecordedNotice> expected{notice(0, 407)};
    for (int n = 1; n <= 30; ++n)
        expected.push_back(notice(n, 406));
    expected.push_back(notice(1, 407));
    EXPECT_EQ(notices.notices, expected);
    EXPECT_TRUE(savedBeforeUnlock);
    EXPECT_EQ(prompts.questions, std::vector<std::string>{kSaveQuestion});
    EXPECT_EQ(prompts.filters, std::vector<std::string>{kFilter});

    // The file is a 16-byte text header followed by the 113768-byte image, 113784 bytes in all.
    // Each area's first packet sits at its slot offset plus 16, so packet 25 starts at 96288 + 16
    // = 96304.
    const auto file = readAll(dir.file("all.ept"));
    ASSERT_EQ(file.size(), 113784u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 16), "Q50MemoryExport-");
    const std::size_t offsets[] = {16, 96304, 101896, 106496, 109772};
    const int firstOfArea[] = {1, 25, 27, 29, 30};
    for (int i = 0; i < 5; ++i) {
        const auto packet = exportPacket(firstOfArea[i], 0x00);
        EXPECT_TRUE(std::equal(packet.begin(), packet.end(), file.begin() + std::ptrdiff_t(offsets[i])))
            << "packet " << firstOfArea[i];
    }
    // Byte 8 of a stored packet keeps the export command 0x2F.
    EXPECT_EQ(file[96304 + 8], 0x2F);

    // Only the request and packets 25 to 30 leave trace lines; none of packets 1 to 24 is traced.
    EXPECT_EQ(trace.lines, (std::vector<std::string>{
                               "memory export -- 01 20 03 0B 00 01 00 01 2F 00 40",
                               "receive dsp fatc channel packnum num........  25",
                               "receive dsp fatc channel packnum num........  26",
                               "receive dfx packnum num........  27",
                               "receive dfx packnum num........  28",
                               "receive geq packnum 29 over........",
                               "receive currentscene packnum 30 over........",
                           }));
}

// Each case breaks one rule of the slot table: packet 0, an area that belongs to another packet, a
// length one byte short or long, or a packet and area both out of range. Every one still moves the
// gauge with (packet, 406), yet nothing is stored. Packet 30 in area 4 neither ends the export nor
// asks to save.
TEST_F(MemoryFixture, PacketsThatDoNotFitTheirSlotMoveTheGaugeOnly) {
    struct Case {
        int area;
        int packet;
        std::size_t length;
    };
    const Case cases[] = {{4, 0, 4012},  {4, 25, 4012}, {1, 24, 2796}, {4, 1, 4011},
                          {2, 29, 3277}, {5, 29, 4012}, {4, 30, 4012}, {9, 200, 12}};
    memory.sendMemoryExportRequest();
    for (const Case& c : cases)
        dispatcher.dispatchResponse(makeFrame(c.length, 0x2F, {uint8_t(c.area), uint8_t(c.packet)}, 0x77));
    dispatcher.dispatchResponse(hexBytes("01 20 03 0A 00 01 00 01 2F 04")); // no byte 10: nothing at all
    std::vector<RecordedNotice> expected;
    for (const Case& c : cases)
        expected.push_back(notice(c.packet, 406));
    EXPECT_EQ(notices.notices, expected);
    // The image stays all zero, so no case wrote even part of a packet.
    EXPECT_TRUE(std::all_of(image.bytes().begin(), image.bytes().end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(prompts.questions.empty());
}

// A first export fills packets 1 to 29 with 0x11. The second misses 1, 12 and 20 to 22, and its
// question lists them, joining consecutive numbers into a range.
TEST_F(MemoryFixture, QuestionNamesThePacketsThatMissedThisExport) {
    // An earlier export left content in every slot.
    memory.sendMemoryExportRequest();
    sendPackets(allBut({30}), 0x11);
    memory.sendMemoryExportRequest();
    answerSave(dir.file("partial"));
    sendPackets(allBut({1, 12, 20, 21, 22}), 0x22);
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0], kSaveQuestion +
                                        "\n\nPackets not received in this export: 1, 12, 20-22. Their older "
                                        "content would be saved with the rest.");
    // Area 4 packet n starts at file offset 16 + (n − 1) × 4012, so the two bytes checked below
    // lie inside the fill of packets 12 and 13.
    const auto file = readAll(dir.file("partial.ept"));
    ASSERT_EQ(file.size(), 113784u);
    EXPECT_EQ(file[16 + 11 * 4012 + 20], 0x11); // slot 12 as the earlier export left it
    EXPECT_EQ(file[16 + 12 * 4012 + 20], 0x22);

    // The next export is judged on its own packets.
    memory.sendMemoryExportRequest();
    // No to the save question. This third export received every packet, so its question carries no
    // list of missing packets even though the second one did.
    prompts.yesNo.push_back(false);
    sendPackets(allBut({}), 0x33);
    EXPECT_EQ(prompts.questions.back(), kSaveQuestion);
    EXPECT_EQ(notices.notices.back(), notice(1, 407)); // unlocked also when not saved
}

// Blanks around the name are trimmed, and .ept is added only where the name lacks it. A missing
// folder returns false with a message built from the system's reason. A blank name or a cancelled
// dialog returns false and writes no file.
TEST_F(MemoryFixture, SaveAddsTheExtensionWhereMissingAndReportsAFailure) {
    answerSave(" " + dir.file("backup.ept") + " ");
    EXPECT_TRUE(memory.saveMemoryFile());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"backup.ept"});
    answerSave(dir.file("second"));
    EXPECT_TRUE(memory.saveMemoryFile());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"backup.ept", "second.ept"}));

    answerSave(dir.file("gone/backup"));
    EXPECT_FALSE(memory.saveMemoryFile());
    EXPECT_EQ(prompts.messages,
              std::vector<std::string>{"Cannot save the file \"" + dir.file("gone/backup.ept") +
                                       "\": No such file or directory."});
    answerSave("  ");
    EXPECT_FALSE(memory.saveMemoryFile());
    answerSave(std::nullopt);
    EXPECT_FALSE(memory.saveMemoryFile());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"backup.ept", "second.ept"}));
}

// Builds a real file first. Packets 1 to 29 arrive as replies, packet 30 is stored directly so no
// save question comes up, and the explicit save writes img.ept.
TEST_F(MemoryFixture, ImportSendsTheFileThenEachPacketTheAckAsksFor) {
    // A file written by an export.
    memory.sendMemoryExportRequest();
    sendPackets(allBut({30}), 0x5A);
    ASSERT_TRUE(image.store(5, 30, exportPacket(30, 0x5A))); // without the save that packet 30 offers
    answerSave(dir.file("img"));
    ASSERT_TRUE(memory.saveMemoryFile());
    // That export is over: no upload starts beside one under way.
    memory.cancel();
    // Zeroing the image and clearing every record means each byte sent from here on must come from
    // the file.
    std::fill(image.bytes().begin(), image.bytes().end(), 0);
    notices.notices.clear();
    prompts.questions.clear();
    prompts.filters.clear();
    trace.lines.clear();
    f.client->writes.clear(); // the export request

    // Starting the import asks its question, opens the file, sends (0, 407) and writes packet 1 at
    // once. That packet matches its export form except for command byte 8, which becomes 0x31.
    answerOpen(dir.file("img.ept"));
    memory.startMemoryImport();
    EXPECT_EQ(prompts.questions, std::vector<std::string>{kLoadQuestion});
    EXPECT_EQ(prompts.filters, std::vector<std::string>{kFilter});
    EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{notice(0, 407)});
    ASSERT_EQ(f.client->writes.size(), 1u);
    auto first = exportPacket(1, 0x5A);
    first[8] = 0x31;
    EXPECT_EQ(f.client->writes[0], first);
    EXPECT_EQ(trace.lines, std::vector<std::string>{"you has send memoryimport -sence now..."});

    // The area for each packet, indexed by packet number. Entry 0 only pads the table so packet n
    // sits at index n. Packet 30 is acknowledged here with area 4.
    const int areaOf[] = {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                          4, 4, 4, 4, 4, 4, 4, 4, 4, 1, 1, 3, 3, 2, 4};
    // Each acknowledgement makes the import send the next packet, so 29 more follow the first. The
    // acknowledgement of packet 30 ends the import, which then writes the name request for list 1.
    for (int n = 1; n <= 30; ++n)
        dispatcher.dispatchResponse(ack(areaOf[n], n));
    // The 30 packets, then the name lists are read again: the import replaced the presets.
    ASSERT_EQ(f.client->writes.size(), 31u);
    EXPECT_EQ(toHex(f.client->writes[30]), "01 20 03 0B 00 01 00 01 18 01 40");
    for (int n = 1; n <= 30; ++n) {
        auto expected = exportPacket(n, 0x5A);
        expected[8] = 0x31;
        EXPECT_EQ(f.client->writes[std::size_t(n - 1)], expected) << "packet " << n;
    }
    EXPECT_EQ(notices.notices.back(), notice(1, 407));
    // The last acknowledgement is reported as (30, 411), just before the closing (1, 407).
    EXPECT_EQ(notices.notices[notices.notices.size() - 2], notice(30, 411));
    EXPECT_EQ(trace.lines.back(), "memory import over.............................");
    // That trace line is written 24 times over the 30 packets, not once per packet.
    EXPECT_EQ(std::count(trace.lines.begin(), trace.lines.end(), "you has send memoryimport -sence now..."),
              24);
}

// In the first three cases the last packet of an area is acknowledged with its own area, and the
// first packet of the next area is sent, sized 2796, 2300 and 4012. The next three give a wrong
// area and send nothing. Acknowledging 30 with area 5 ends the import. Every case reports (packet,
// 411) either way.
TEST_F(MemoryFixture, AcknowledgementsOutsideTheTableSendNothing) {
    // Each case: the import waits for `awaited`, the mixer acknowledges (area, packet).
    struct Case {
        int awaited;
        int area;
        int packet;
        std::size_t sentSize; // 0: nothing sent
        bool unlocks;
    };
    const Case cases[] = {{24, 4, 24, 2796, false}, {26, 1, 26, 2300, false}, {29, 2, 29, 4012, false},
                          {24, 1, 24, 0, false},    {25, 4, 25, 0, false},    {29, 3, 29, 0, false},
                          {30, 5, 30, 0, true}};
    for (const Case& c : cases) {
        // sendMemoryPacket sets the packet the import awaits; the writes and notices it makes are
        // cleared, so only the acknowledgement's effect is checked.
        memory.sendMemoryPacket(c.awaited);
        f.client->writes.clear();
        notices.notices.clear();
        dispatcher.dispatchResponse(ack(c.area, c.packet));
        if (c.sentSize) {
            ASSERT_EQ(f.client->writes.size(), 1u) << c.area << "/" << c.packet;
            EXPECT_EQ(f.client->writes[0].size(), c.sentSize);
            EXPECT_EQ(f.client->writes[0][8], 0x31);
        } else if (c.unlocks) {
            // The end of an import reads the preset names again.
            EXPECT_EQ(f.writtenHex(), std::vector<std::string>{"01 20 03 0B 00 01 00 01 18 01 40"});
        } else {
            EXPECT_TRUE(f.client->writes.empty()) << c.area << "/" << c.packet;
            // An area that does not belong to the packet leaves the import waiting.
            EXPECT_EQ(memory.awaitedAck(), c.awaited);
        }
        std::vector<RecordedNotice> expected{notice(c.packet, 411)};
        if (c.unlocks)
            expected.push_back(notice(1, 407));
        EXPECT_EQ(notices.notices, expected) << c.area << "/" << c.packet;
    }
    memory.sendMemoryPacket(3);
    notices.notices.clear();
    dispatcher.dispatchResponse(hexBytes("01 20 03 0A 00 01 00 01 30 04")); // no byte 10
    // Unlike an acknowledgement with a wrong area, a frame too short to hold the packet number
    // reports nothing.
    EXPECT_TRUE(notices.notices.empty());
}

// A real mixer only ever answers; what nobody asked for must not make the tool send, save or ask.
TEST_F(MemoryFixture, RepliesThatNoTransferWaitsForAreIgnored) {
    // This copy of the image is compared after all cases to show that no stray packet was stored.
    const auto imageBefore = image.bytes();
    struct Case {
        const char* name;
        std::function<void()> state;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"export packet, nothing running", [] {}, exportPacket(3, 0x66)},
        {"last export packet, nothing running", [] {}, exportPacket(30, 0x66)},
        {"acknowledgement, nothing running", [] {}, ack(4, 1)},
        {"acknowledgement during an export", [this] { memory.sendMemoryExportRequest(); }, ack(4, 1)},
        {"export packet during an import", [this] { memory.sendMemoryPacket(5); }, exportPacket(5, 0x66)},
        // One packet outstanding: an acknowledgement of an earlier one (repeated) sends nothing.
        {"repeated acknowledgement", [this] { memory.sendMemoryPacket(5); }, ack(4, 4)},
        {"acknowledgement ahead", [this] { memory.sendMemoryPacket(5); }, ack(4, 6)},
        {"after cancel",
         [this] {
             memory.sendMemoryPacket(5);
             memory.cancel();
         },
         ack(4, 5)},
    };
    // Each case starts from a cancelled transfer and sets up its state. It then clears whatever
    // that setup wrote or reported, so the checks see only the reaction to the one frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory.cancel();
        c.state();
        f.client->writes.clear();
        notices.notices.clear();
        dispatcher.dispatchResponse(c.frame);
        // Google Test builds the streamed hex only when the check fails, so front() is reached
        // only when a frame was written.
        EXPECT_TRUE(f.client->writes.empty()) << toHex(f.client->writes.front());
        EXPECT_TRUE(notices.notices.empty());
        EXPECT_TRUE(prompts.questions.empty());
    }
    EXPECT_TRUE(std::equal(imageBefore.begin(), imageBefore.end(), image.bytes().begin()));

    // Once packet 30 ended an export, later packets are not stored or saved again.
    memory.sendMemoryExportRequest();
    prompts.yesNo.push_back(false);
    sendPackets({30}, 0x01);
    EXPECT_FALSE(memory.exportRunning());
    notices.notices.clear();
    sendPackets({1, 30}, 0x02);
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(image.packet(1)[20], 0x00);
}

// One marked image byte proves that a refused file leaves the image untouched. The bad files are
// one byte short, one byte long, empty, and the right size but all zero. The last is a
// memoryFile() copy whose slot 7 carries number 8 at byte 16 + 6 × 4012 + 10, reported at the
// slot's start, offset 24088.
TEST_F(MemoryFixture, BadFilesRefuseTheImportSayWhyAndLeaveTheImage) {
    image.bytes()[5] = 0x99;
    writeAll(dir.file("short.ept"), std::vector<uint8_t>(113783, 1));
    writeAll(dir.file("long.ept"), std::vector<uint8_t>(113785, 1));
    writeAll(dir.file("empty.ept"), {});
    writeAll(dir.file("zeros.ept"), std::vector<uint8_t>(113784, 0));
    auto renumbered = memoryFile();
    renumbered[16 + 6 * 4012 + 10] = 8; // slot 7 holds a packet numbered 8
    writeAll(dir.file("renumbered.ept"), renumbered);
    std::filesystem::create_directory(dir.path / "folder.ept");
    // Builds the refusal text each bad file must produce.
    const auto refused = [this](const std::string& name, const std::string& reason) {
        return "The file \"" + dir.file(name) + "\" was not sent to the mixer: " + reason + ".";
    };
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string message; // empty: none
    };
    const std::vector<Case> cases = {
        {"No", [this] { prompts.yesNo.push_back(false); }, ""},
        {"cancel", [this] { answerOpen(std::nullopt); }, ""},
        {"blank", [this] { answerOpen("   "); }, ""},
        {"missing", [this] { answerOpen(dir.file("missing.ept")); }, ""},
        {"short", [this] { answerOpen(dir.file("short.ept")); },
         refused("short.ept", "it is 113783 bytes long; a memory export file is 113784 bytes")},
        {"long", [this] { answerOpen(dir.file("long.ept")); },
         refused("long.ept", "it is 113785 bytes long; a memory export file is 113784 bytes")},
        {"empty", [this] { answerOpen(dir.file("empty.ept")); },
         refused("empty.ept", "it is 0 bytes long; a memory export file is 113784 bytes")},
        {"zeros", [this] { answerOpen(dir.file("zeros.ept")); },
         refused("zeros.ept", "it does not begin with \"Q50MemoryExport-\"")},
        {"renumbered", [this] { answerOpen(dir.file("renumbered.ept")); },
         refused("renumbered.ept", "memory packet 7 (file offset 24088) is damaged: it is numbered 8")},
        {"folder", [this] { answerOpen(dir.file("folder.ept")); },
         "Cannot read the file \"" + dir.file("folder.ept") + "\": it is a folder, not a file."},
    };
    // Whatever the cause, each start sends only the closing (1, 407) and at most one message.
    // Saying No, cancelling, a blank name or a missing file show no message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.notices.clear();
        prompts.messages.clear();
        c.script();
        memory.startMemoryImport();
        EXPECT_EQ(notices.notices, std::vector<RecordedNotice>{notice(1, 407)});
        EXPECT_EQ(prompts.messages,
                  c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
    // No case sent any frame, so a refusal happens before the first packet goes out.
    EXPECT_TRUE(f.client->writes.empty());
    EXPECT_EQ(image.bytes()[5], 0x99);
}

// With the client disconnected, both starts show the same message and close with (1, 407) without
// asking or tracing. sendMemoryPacket writes and traces nothing, whether for packet 1 or for 0 and
// 31, which have no slot.
TEST_F(MemoryFixture, WithoutALinkNeitherDirectionStarts) {
    f.client->connected = false;
    memory.startMemoryExport();
    memory.startMemoryImport();
    EXPECT_EQ(prompts.messages, std::vector<std::string>(2, "No connected to device"));
    EXPECT_EQ(notices.notices, std::vector<RecordedNotice>(2, notice(1, 407)));
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_TRUE(trace.lines.empty());

    memory.sendMemoryPacket(1); // dropped, and no trace of a send that did not happen
    memory.sendMemoryPacket(0);
    memory.sendMemoryPacket(31);
    EXPECT_TRUE(f.client->writes.empty());
    EXPECT_TRUE(trace.lines.empty());
}

// An export or an import holds the process busy from its first frame to its end (or its cancel),
// so that closing another copy of the tool leaves this one be.
TEST_F(MemoryFixture, ATransferHoldsTheProcessBusyUntilItEnds) {
    // The flag must be clear before the test, so each change seen below comes from this test's
    // transfers.
    ASSERT_FALSE(BusyRun::active());
    memory.sendMemoryExportRequest();
    EXPECT_TRUE(BusyRun::active());
    sendPackets(allBut({30}), 0x11);
    EXPECT_TRUE(BusyRun::active());
    answerSave(dir.file("m"));
    sendPackets({30}, 0x11);
    // The export clears it only after packet 30 and its save.
    EXPECT_FALSE(BusyRun::active());

    const int areaOf[] = {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                          4, 4, 4, 4, 4, 4, 4, 4, 4, 1, 1, 3, 3, 2, 4};
    answerOpen(dir.file("m.ept"));
    memory.startMemoryImport();
    EXPECT_TRUE(BusyRun::active());
    for (int n = 1; n <= 29; ++n)
        dispatcher.dispatchResponse(ack(areaOf[n], n));
    EXPECT_TRUE(BusyRun::active());
    dispatcher.dispatchResponse(ack(areaOf[30], 30));
    // The import clears it only on the acknowledgement of packet 30.
    EXPECT_FALSE(BusyRun::active());

    answerOpen(dir.file("m.ept"));
    memory.startMemoryImport();
    EXPECT_TRUE(BusyRun::active());
    // A cancel clears it at once, with packets still left to send.
    memory.cancel();
    EXPECT_FALSE(BusyRun::active());
}
