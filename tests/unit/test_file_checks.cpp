// What makes a memory export file or a preset file one that may go to the mixer: its length,
// its header text and the head of each frame in it. Every file the tool writes passes, whatever
// the mixer's contents hold.
#include "presets/FileChecks.h"
#include "presets/MemoryTransfer.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <functional>

using filecheck::memoryFileProblem;
using filecheck::presetFileProblem;

namespace {

// Offset in the file of byte `at` of packet n.
std::size_t inPacket(int n, std::size_t at) {
    return kMemoryFileHeader.size() + MemoryImage::slotOf(n)->offset + at;
}

} // namespace

TEST(MemoryFileCheck, NamesTheFirstThingWrongWithAFile) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage; // on a good file
        std::string problem;
    };
    const Case cases[] = {
        {"one byte short", [](auto& f) { f.pop_back(); },
         "it is 113783 bytes long; a memory export file is 113784 bytes"},
        {"one byte more", [](auto& f) { f.push_back(0x40); },
         "it is 113785 bytes long; a memory export file is 113784 bytes"},
        {"the image without its header", [](auto& f) { f.erase(f.begin(), f.begin() + 16); },
         "it is 113768 bytes long; a memory export file is 113784 bytes"},
        {"zeros", [](auto& f) { std::fill(f.begin(), f.end(), 0); },
         "it does not begin with \"Q50MemoryExport-\""},
        {"damaged header", [](auto& f) { f[9] = 'x'; }, "it does not begin with \"Q50MemoryExport-\""},
        {"a renumbered slot", [](auto& f) { f[inPacket(12, 10)] = 13; },
         "memory packet 12 (file offset 44148) is damaged: it is numbered 13"},
        {"a wrong area code", [](auto& f) { f[inPacket(25, 9)] = 4; },
         "memory packet 25 (file offset 96304) is damaged: its area code is 4, not 1"},
        {"a bad start mark", [](auto& f) { f[inPacket(30, 0)] = 0x02; },
         "memory packet 30 (file offset 109772) is damaged: it does not begin with the start mark 01 20 03"},
        // Bytes 4 to 7 are the sending console's, and the receive side never looks at them.
        {"another console's device code in every packet",
         [](auto& f) {
             for (int n = 1; n <= MemoryImage::kPackets; ++n)
                 for (std::size_t at = 4; at < 8; ++at)
                     f[inPacket(n, at)] = uint8_t(0x17 * at);
         },
         ""},
        {"an import packet, not an export packet", [](auto& f) { f[inPacket(29, 8)] = 0x31; },
         "memory packet 29 (file offset 106496) is damaged: its command byte is 0x31, not 0x2F"},
        {"a slot no export filled",
         [](auto& f) { std::fill_n(f.begin() + std::ptrdiff_t(inPacket(27, 0)), 2300, 0); },
         "memory packet 27 (file offset 101896) is empty: the export this file was saved from lacked it"},
        {"two bad slots: the first is named",
         [](auto& f) {
             f[inPacket(5, 10)] = 0;
             f[inPacket(3, 9)] = 5;
         },
         "memory packet 3 (file offset 8040) is damaged: its area code is 5, not 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = memoryFile();
        c.damage(file);
        EXPECT_EQ(memoryFileProblem(file), c.problem);
    }
}

// Files as the tool writes them: an export through the memory transfer, whose packets' contents
// are full of the bytes a frame head is made of (0x01, 0x20, 0x03, 0x40), and byte 3 as a long
// frame carries it (its low eight bits).
TEST(MemoryFileCheck, EveryFileTheToolWritesPasses) {
    LinkWithFake f;
    RecordingNoticeSink notices;
    ScriptedPrompts prompts;
    MemoryImage image;
    TData data;
    PresetLists lists{f.link, notices, data};
    MemoryTransfer memory{f.link, notices, prompts, image, lists};
    Dispatcher dispatcher;
    memory.registerHandlers(dispatcher);
    ScratchDir dir;

    for (const uint8_t fill : {uint8_t(0x40), uint8_t(0x01), uint8_t(0x20), uint8_t(0x03)}) {
        SCOPED_TRACE(int(fill));
        memory.sendMemoryExportRequest();
        prompts.yesNo.push_back(true);
        prompts.saveNames.push_back(dir.file("export"));
        for (int n = 1; n <= MemoryImage::kPackets; ++n) {
            const auto slot = MemoryImage::slotOf(n);
            auto packet = makeFrame(slot->size, MEMORY_EXPORT, {uint8_t(slot->area), uint8_t(n)}, fill);
            for (std::size_t i = 11; i + 1 < packet.size(); i += 3)
                packet[i] = uint8_t(i % 2 ? 0x40 : 0x01);
            dispatcher.dispatchResponse(packet);
        }
        const auto file = readAll(dir.file("export.ept"));
        ASSERT_EQ(file.size(), kMemoryFileSize);
        EXPECT_EQ(memoryFileProblem(file), "");
    }
    EXPECT_EQ(memoryFileProblem(memoryFile()), "");
}

TEST(PresetFileCheck, EveryKindAsTheToolWritesItPassesAndOnlyForItsKind) {
    for (const bool utype : {false, true}) {
        for (int kind = 0; kind < kPresetKinds; ++kind) {
            SCOPED_TRACE(std::to_string(kind) + (utype ? " utype" : ""));
            auto file = presetFile(kind, utype);
            EXPECT_EQ(presetFileProblem(file, kind, utype), "");
            // Contents of head bytes do not matter.
            std::fill(file.begin() + 16 + 11, file.end() - 1, uint8_t(0x40));
            EXPECT_EQ(presetFileProblem(file, kind, utype), "");
        }
    }
    // A preset saved from a console with another device code (bytes 4 to 7) loads.
    for (int kind = 0; kind < kPresetKinds; ++kind) {
        auto file = presetFile(kind, false);
        for (std::size_t at = 4; at < 8; ++at)
            file[16 + at] = uint8_t(0x31 + at);
        EXPECT_EQ(presetFileProblem(file, kind, false), "") << kind;
    }
    EXPECT_EQ(presetFileProblem(presetFile(Scene, false), Scene, true),
              "it is 3954 bytes long; a Scene preset file is 3955 bytes");
    EXPECT_EQ(presetFileProblem(presetFile(Geq, false), DspChannel, false),
              "it is 60 bytes long; a DSP Channel preset file is 85 bytes");
    EXPECT_EQ(presetFileProblem(presetFile(Geq, false), 7, false), "there is no such preset kind");
}
