// Saving replaces a file whole or not at all; reading takes exactly what it asks for.
#include "presets/FileStore.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

using filestore::writeAtomically;

namespace {
std::span<const uint8_t> bytesOf(const std::vector<uint8_t>& v) { return v; }
} // namespace

TEST(FileStore, TrimBlanks) {
    const std::pair<std::string, std::string> cases[] = {
        {"  eq1  ", "eq1"}, {"\teq 1\r\n", "eq 1"}, {"   ", ""}, {"", ""}, {"-x/y", "-x/y"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(filestore::trimBlanks(in), out) << '"' << in << '"';
}

TEST(FileStore, WritesThePartsAndReplacesAnOldFileWhole) {
    ScratchDir dir;
    const std::string target = dir.file("backup.ept");
    writeAll(target, std::vector<uint8_t>(5000, 0xEE));
    const auto a = hexBytes("51 35 30");
    const auto b = hexBytes("01 02");
    EXPECT_EQ(writeAtomically(target, {bytesOf(a), bytesOf(b)}), "");
    EXPECT_EQ(toHex(readAll(target)), "51 35 30 01 02");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"backup.ept"});
}

TEST(FileStore, AnInterruptedSaveLeavesTheOldFile) {
    ScratchDir dir;
    const std::string target = dir.file("good.sGEQ");
    const auto old = hexBytes("AA BB CC");
    writeAll(target, old);
    const std::vector<uint8_t> fresh(60, 0x11);

    // Until the very end the old file stands; the new one is written beside it.
    std::vector<std::string> midway;
    EXPECT_EQ(writeAtomically(target, {bytesOf(fresh)},
                              [&] {
                                  EXPECT_EQ(readAll(target), old);
                                  midway = dir.names();
                              }),
              "");
    ASSERT_EQ(midway.size(), 2u);
    EXPECT_EQ(readAll(target), fresh);

    // Interrupted just before the switch: the old content stays and no leftover remains.
    writeAll(target, old);
    EXPECT_THROW(writeAtomically(target, {bytesOf(fresh)}, [] { throw std::runtime_error("power cut"); }),
                 std::runtime_error);
    EXPECT_EQ(readAll(target), old);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"good.sGEQ"});
}

TEST(FileStore, FailuresComeBackAsReasonsAndTouchNothing) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path / "taken.ept");
    writeAll(dir.file("taken.ept/inside"), hexBytes("01"));
    const auto data = hexBytes("01 02 03");

    EXPECT_EQ(writeAtomically(dir.file("taken.ept"), {bytesOf(data)}), "it is a folder, not a file");
    EXPECT_EQ(readAll(dir.file("taken.ept/inside")), hexBytes("01"));
    EXPECT_NE(writeAtomically(dir.file("no such folder/x.ept"), {bytesOf(data)}), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.ept"});

    EXPECT_EQ(filestore::cannotSaveText("/d/x.ept", "No space left on device"),
              "Cannot save the file \"/d/x.ept\": No space left on device.");
}

TEST(FileStore, ProbeAndReadExactly) {
    ScratchDir dir;
    writeAll(dir.file("five"), hexBytes("01 02 03 04 05"));
    EXPECT_EQ(filestore::probe(dir.file("missing")).kind, filestore::Kind::Missing);
    EXPECT_EQ(filestore::probe(dir.path.string()).kind, filestore::Kind::NotAFile);
    const auto five = filestore::probe(dir.file("five"));
    EXPECT_EQ(five.kind, filestore::Kind::File);
    EXPECT_EQ(five.size, 5u);

    std::vector<uint8_t> out;
    EXPECT_EQ(filestore::readExactly(dir.file("five"), 5, out), "");
    EXPECT_EQ(toHex(out), "01 02 03 04 05");
    EXPECT_NE(filestore::readExactly(dir.file("five"), 6, out), "");
    EXPECT_TRUE(out.empty());
    EXPECT_NE(filestore::readExactly(dir.file("missing"), 1, out), "");
}
