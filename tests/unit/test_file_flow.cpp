// The one flow every loaded and saved file of the tool goes through: the question, the file
// dialog, the length test on reading, the extension and the whole-or-nothing write on saving.
#include "files/FileFlow.h"
#include "test_preset_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using fileflow::Loaded;

namespace {

// Prompts record the second and first fields joined by '|', as "Load|load it?" shows.
const fileflow::FileQuestion kQuestion{"load it?", "Load", "Thing(*.thg)|*.thg"};

} // namespace

TEST(FileFlow, LoadingTakesOnlyAChosenRegularFileOfTheOneLength) {
    ScratchDir dir;
    writeAll(dir.file("four"), hexBytes("01 02 03 04"));
    writeAll(dir.file("three"), hexBytes("01 02 03"));
    writeAll(dir.file("five"), hexBytes("01 02 03 04 05"));
#ifndef _WIN32
    // A FIFO checks that a non-regular file is reported and not read, since its open would wait
    // for a writer.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
#endif
    struct Case {
        const char* name;
        bool yes;
        std::optional<std::string> chosen;
        Loaded outcome;
        bool asksForAFile;
        bool tellsTheUser;
    } cases[] = {
        {"No", false, dir.file("four"), Loaded::Declined, false, false},
        {"cancelled", true, std::nullopt, Loaded::Declined, true, false},
        {"blank name", true, "   ", Loaded::Declined, true, false},
        {"missing", true, dir.file("none"), Loaded::Declined, true, false},
        {"shorter", true, dir.file("three"), Loaded::WrongLength, true, false},
        {"longer", true, dir.file("five"), Loaded::WrongLength, true, false},
        {"folder", true, dir.path.string(), Loaded::Unreadable, true, true},
#ifndef _WIN32
        {"FIFO", true, dir.file("fifo"), Loaded::Unreadable, true, true},
#endif
        {"exact, with blanks around", true, "  " + dir.file("four") + " ", Loaded::Read, true, false},
    };
    // No, cancel, a blank name and a missing file all end as Declined without a message, and a
    // wrong length is silent too. A folder or FIFO is Unreadable and is reported, and blanks
    // around a name are trimmed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompts prompts;
        prompts.yesNo = {c.yes};
        prompts.openNames = {c.chosen};
        // 4 is the only length accepted.
        const fileflow::LoadResult r = fileflow::loadChosenFile(prompts, kQuestion, 4);
        EXPECT_EQ(r.outcome, c.outcome);
        // Bytes are handed on only when the outcome is Read.
        EXPECT_EQ(toHex(r.bytes), c.outcome == Loaded::Read ? "01 02 03 04" : "");
        // The question is asked exactly once in every case; the file dialog comes only after Yes.
        EXPECT_EQ(prompts.questions, std::vector<std::string>{"Load|load it?"});
        EXPECT_EQ(prompts.filters.size(), c.asksForAFile ? 1u : 0u);
        ASSERT_EQ(prompts.messages.size(), c.tellsTheUser ? 1u : 0u);
        if (c.tellsTheUser) {
            // rfind at 0 is a prefix test, and the name appears as chosen, followed by the reason.
            EXPECT_EQ(prompts.messages[0].rfind("Cannot read the file \"" + *c.chosen + "\": ", 0), 0u)
                << prompts.messages[0];
        }
    }
}

TEST(FileFlow, SavingAddsAMissingExtensionAndNamesAFileItMayNotReplace) {
    ScratchDir dir;
    const auto data = hexBytes("0A 0B 0C");
    struct Case {
        const char* name;
        bool yes;
        std::optional<std::string> chosen;
        bool written;
        std::string file;    // what holds the data afterwards, if written
        std::string message; // the start of the message shown, if any
    } cases[] = {
        {"No", false, dir.file("a"), false, "", ""},
        {"cancelled", true, std::nullopt, false, "", ""},
        {"blank name", true, " \t ", false, "", ""},
        {"plain", true, "  " + dir.file("a") + "  ", true, dir.file("a.thg"), ""},
        {"already with the extension", true, dir.file("b.thg"), true, dir.file("b.thg"), ""},
        {"with the extension in capitals", true, dir.file("c.THG"), true, dir.file("c.THG"), ""},
        {"the extension inside the name", true, dir.file("d.thg.old"), true, dir.file("d.thg.old.thg"), ""},
        {"read-only", true, dir.file("locked"), false, "",
         "Cannot save the file \"" + dir.file("locked.thg") + "\": the file is read-only"},
        {"no such folder", true, dir.file("nowhere/c"), false, "",
         "Cannot save the file \"" + dir.file("nowhere/c.thg") + "\": "},
    };
    // An existing file left with only owner read permission, the target of the read-only case.
    writeAll(dir.file("locked.thg"), hexBytes("EE"));
    fs::permissions(dir.file("locked.thg"), fs::perms::owner_read, fs::perm_options::replace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompts prompts;
        prompts.yesNo = {c.yes};
        prompts.saveNames = {c.chosen};
        // The data goes in as a list of spans, here a single one.
        EXPECT_EQ(fileflow::saveChosenFile(prompts, kQuestion, ".thg", {std::span<const uint8_t>(data)}),
                  c.written);
        if (c.written) {
            // The file that holds the data is the trimmed name plus ".thg" unless it already ends
            // in that, ignoring case; so "d.thg.old" still gains ".thg".
            EXPECT_EQ(readAll(c.file), data);
        }
        // Told where it went, only once it is there whole.
        EXPECT_EQ(prompts.saved, c.written ? std::vector<std::string>{c.file} : std::vector<std::string>{});
        ASSERT_EQ(prompts.messages.size(), c.message.empty() ? 0u : 1u);
        if (!c.message.empty()) {
            // The message names the path with the extension already added.
            EXPECT_EQ(prompts.messages[0].rfind(c.message, 0), 0u) << prompts.messages[0];
        }
    }
    // The refused save left the locked file's single byte untouched.
    EXPECT_EQ(readAll(dir.file("locked.thg")), hexBytes("EE"));
    // The folder holds only the four saved files and the locked one: failed saves leave no partial
    // or extra file, and no nowhere folder is created.
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"a.thg", "b.thg", "c.THG", "d.thg.old.thg", "locked.thg"}));
}

// A file of the right length goes through its kind's check; what the check finds is shown with
// the file's name, and the file's bytes are not handed on.
TEST(FileFlow, LoadingRefusesWhatTheCheckFindsAndSaysWhy) {
    ScratchDir dir;
    writeAll(dir.file("good"), hexBytes("51 02 03 04"));
    writeAll(dir.file("bad"), hexBytes("00 02 03 04"));
    writeAll(dir.file("short"), hexBytes("51 02 03"));
    // A check returns an empty string to accept the bytes, or otherwise the reason to show.
    const fileflow::FileCheck check = [](std::span<const uint8_t> bytes) {
        return bytes[0] == 0x51 ? std::string() : std::string("it does not begin with Q");
    };
    for (const char* name : {"good", "bad", "short"}) {
        SCOPED_TRACE(name);
        ScriptedPrompts prompts;
        prompts.yesNo = {true};
        prompts.openNames = {dir.file(name)};
        // The check only sees files that have passed the length test.
        const fileflow::LoadResult r = fileflow::loadChosenFile(prompts, kQuestion, 4, check);
        // The chosen path is reported for every outcome, refused or short ones included.
        EXPECT_EQ(r.path, dir.file(name));
        if (std::string(name) == "good") {
            EXPECT_EQ(r.outcome, Loaded::Read);
            EXPECT_TRUE(prompts.messages.empty());
        } else if (std::string(name) == "bad") {
            EXPECT_EQ(r.outcome, Loaded::Refused);
            EXPECT_TRUE(r.bytes.empty());
            // The reason is shown after the quoted name and "was not sent to the mixer: ", with a
            // full stop added.
            EXPECT_EQ(prompts.messages, std::vector<std::string>{"The file \"" + dir.file("bad") +
                                                                 "\" was not sent to the mixer: it does "
                                                                 "not begin with Q."});
        } else {
            EXPECT_EQ(r.outcome, Loaded::WrongLength);
            // The actual size, 3, is returned so the caller can report the length itself.
            EXPECT_EQ(r.size, 3u);
            EXPECT_TRUE(prompts.messages.empty()) << "the length is the caller's to report";
        }
    }
}
