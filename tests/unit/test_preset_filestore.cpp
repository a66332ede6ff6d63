// Saving replaces a file whole or not at all; reading takes exactly what it asks for.
#include "files/FileStore.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>

using filestore::writeAtomically;

namespace {
// Gives the vector as a read-only span, the form writeAtomically takes for each part.
std::span<const uint8_t> bytesOf(const std::vector<uint8_t>& v) {
    return v;
}
} // namespace

// Spaces, tabs, CR and LF are trimmed from both ends only; inner blanks and other characters stay.
TEST(FileStore, TrimBlanks) {
    const std::pair<std::string, std::string> cases[] = {
        {"  eq1  ", "eq1"}, {"\teq 1\r\n", "eq 1"}, {"   ", ""}, {"", ""}, {"-x/y", "-x/y"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(filestore::trimBlanks(in), out) << '"' << in << '"';
}

// The parts are written in order as one file. The 5000-byte old file is fully replaced by the 5
// new bytes, so none of its tail remains. An empty string means success, and no other name is left
// in the folder.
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

// The third argument runs just before the new file takes the old one's place. At that point the
// old content still reads back and the folder holds two names. A throw from it escapes
// writeAtomically, and afterwards only the old file remains.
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

// A folder in the target's place and a missing parent folder come back as reason texts, not
// exceptions. The folder's content and the scratch folder stay as they were.
TEST(FileStore, FailuresComeBackAsReasonsAndTouchNothing) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path / "taken.ept");
    writeAll(dir.file("taken.ept/inside"), hexBytes("01"));
    const auto data = hexBytes("01 02 03");

    EXPECT_EQ(writeAtomically(dir.file("taken.ept"), {bytesOf(data)}), "it is a folder, not a file");
    EXPECT_EQ(readAll(dir.file("taken.ept/inside")), hexBytes("01"));
    EXPECT_NE(writeAtomically(dir.file("no such folder/x.ept"), {bytesOf(data)}), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.ept"});

    // cannotSaveText quotes the path and ends the reason with a period.
    EXPECT_EQ(filestore::cannotSaveText("/d/x.ept", "No space left on device"),
              "Cannot save the file \"/d/x.ept\": No space left on device.");
}

// probe tells a missing path, a non-file and a file apart, and gives a file's size. readExactly
// succeeds only when the file holds exactly the requested count. Asking 6 of 5 bytes returns a
// reason and leaves `out` empty, even though it held five bytes before.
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

namespace fs = std::filesystem;

// Replacing a file keeps its mode, here owner read and write plus group read. A new file gets the
// same mode as one made by writeAll, so the user's umask applies as usual. GTEST_SKIP ends the
// test on Windows.
TEST(FileStore, AReplacedFileKeepsItsPermissionsAndANewOneGetsTheUsualOnes) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits";
#endif
    ScratchDir dir;
    const std::string kept = dir.file("kept.sDsp");
    writeAll(kept, hexBytes("01"));
    const fs::perms chosen = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(kept, chosen, fs::perm_options::replace);
    const auto data = hexBytes("0A 0B");
    EXPECT_EQ(writeAtomically(kept, {bytesOf(data)}), "");
    EXPECT_EQ(readAll(kept), data);
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, chosen);

    // A new file is made as any other file of the user (the usual mask applies).
    const std::string fresh = dir.file("fresh.sDsp");
    writeAll(dir.file("reference"), data);
    EXPECT_EQ(writeAtomically(fresh, {bytesOf(data)}), "");
    EXPECT_EQ(fs::status(fresh).permissions(), fs::status(dir.file("reference")).permissions());
}

// A file without write permission is refused with exactly this reason; its old bytes stay and no
// other file is left beside it.
TEST(FileStore, AReadOnlyFileIsNotReplaced) {
    ScratchDir dir;
    const std::string locked = dir.file("locked.ept");
    const auto old = hexBytes("AA BB");
    writeAll(locked, old);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
    const auto data = hexBytes("01 02 03");
    EXPECT_EQ(writeAtomically(locked, {bytesOf(data)}), "the file is read-only or you may not write to it");
    EXPECT_EQ(readAll(locked), old);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"locked.ept"});
}

// Writing through a link replaces the file at the end of the chain, whether the link is absolute,
// relative or points at another link. Each link stays a link with its text unchanged, and the real
// file keeps its owner-only mode. `value` rises per case so each write can be told apart.
TEST(FileStore, ASymbolicLinkIsWrittenThrough) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
    ScratchDir dir;
    fs::create_directory(dir.path / "store");
    const std::string real = dir.file("store/real.sGEQ");
    writeAll(real, hexBytes("EE"));
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    struct Case {
        const char* link;
        fs::path pointsTo;
    } cases[] = {
        {"absolute.sGEQ", real},
        {"relative.sGEQ", "store/real.sGEQ"},
        // A link to a link: the file at the end of the chain is the one replaced.
        {"chained.sGEQ", "relative.sGEQ"},
    };
    uint8_t value = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.pointsTo, dir.path / c.link);
        const std::vector<uint8_t> data{value++, 0x40};
        EXPECT_EQ(writeAtomically(dir.file(c.link), {bytesOf(data)}), "");
        EXPECT_TRUE(fs::is_symlink(dir.path / c.link));
        EXPECT_EQ(fs::read_symlink(dir.path / c.link), c.pointsTo);
        EXPECT_EQ(readAll(real), data);
        EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // No temporary file is left beside the links.
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"absolute.sGEQ", "chained.sGEQ", "relative.sGEQ", "store"}));

    // A link whose file does not exist yet makes that file, and the link stays.
    fs::create_symlink("store/later.sGEQ", dir.path / "dangling.sGEQ");
    const auto data = hexBytes("55");
    EXPECT_EQ(writeAtomically(dir.file("dangling.sGEQ"), {bytesOf(data)}), "");
    EXPECT_TRUE(fs::is_symlink(dir.path / "dangling.sGEQ"));
    EXPECT_EQ(readAll(dir.file("store/later.sGEQ")), data);
}

// A 240-character name and a 255-character one, the common per-name limit of POSIX file systems,
// must both save and read back.
TEST(FileStore, ANameNearTheSystemsLimitSaves) {
#ifdef _WIN32
    GTEST_SKIP() << "the name limit is a POSIX one here";
#endif
    ScratchDir dir;
    // 240 characters in all, the longest name many file systems leave a little room beyond.
    const std::string name = std::string(236, 'n') + ".ept";
    const auto data = hexBytes("01 02");
    EXPECT_EQ(writeAtomically(dir.file(name), {bytesOf(data)}), "");
    EXPECT_EQ(readAll(dir.file(name)), data);
    EXPECT_EQ(dir.names(), std::vector<std::string>{name});
    const std::string longest(255, 'm');
    EXPECT_EQ(writeAtomically(dir.file(longest), {bytesOf(data)}), "");
    EXPECT_EQ(readAll(dir.file(longest)), data);
}

// readFile reports a status rather than failing. A file within the limit is read whole, and one
// over it is TooLarge with its size but no bytes. A path below a regular file counts as Missing. A
// folder, a FIFO or /dev/zero is NotAFile with a reason.
TEST(FileStore, ReadsOnlyWholeRegularFilesWithinTheirLimit) {
    ScratchDir dir;
    writeAll(dir.file("five"), hexBytes("01 02 03 04 05"));
    writeAll(dir.file("empty"), {});
#ifndef _WIN32
    // The FIFO has no writer, so a plain read of it would block.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
#endif
    using filestore::ReadStatus;
    struct Case {
        std::string path;
        std::size_t limit;
        ReadStatus status;
        std::string bytes;
        std::uintmax_t size;
    } cases[] = {
        {dir.file("five"), 5, ReadStatus::Read, "01 02 03 04 05", 5},
        {dir.file("five"), 100, ReadStatus::Read, "01 02 03 04 05", 5},
        {dir.file("five"), 4, ReadStatus::TooLarge, "", 5},
        {dir.file("empty"), 4, ReadStatus::Read, "", 0},
        {dir.file("missing"), 4, ReadStatus::Missing, "", 0},
        {dir.file("five/below"), 4, ReadStatus::Missing, "", 0},
        {dir.path.string(), 4, ReadStatus::NotAFile, "", 0},
#ifndef _WIN32
        // Neither a FIFO with no writer nor a device that never ends may hold the reader.
        {dir.file("fifo"), 4, ReadStatus::NotAFile, "", 0},
        {"/dev/zero", 4, ReadStatus::NotAFile, "", 0},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
        const filestore::ReadResult r = filestore::readFile(c.path, c.limit);
        EXPECT_EQ(r.status, c.status) << r.reason;
        EXPECT_EQ(toHex(r.bytes), c.bytes);
        // Size is compared only where a regular file was found.
        if (c.status == ReadStatus::Read || c.status == ReadStatus::TooLarge) {
            EXPECT_EQ(r.size, c.size);
        }
        if (c.status == ReadStatus::NotAFile) {
            EXPECT_FALSE(r.reason.empty());
        }
    }
    // A folder gives the same reason text here as writeAtomically gives for a folder.
    EXPECT_EQ(filestore::readFile(dir.path.string(), 4).reason, "it is a folder, not a file");
}
