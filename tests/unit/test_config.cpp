/*
 * Checks how config::loadConfig and config::writeDefaultConfig handle a Ver.ini in a fresh
 * ScratchDir. On first start the default file is created and its values taken, an existing file is
 * left untouched, and a folder that cannot be written gives WriteFailed with empty texts. The
 * Delay, Utype, ReplyTimeout and INI reader rules are then checked case by case. Each case writes
 * its text, loads it into a new Loaded bundle and compares fields. Folders, FIFOs, device links
 * and 1 MiB files show that loading returns with the defaults and does not hang.
 */
#include "config/Config.h"
#include "config/IniFile.h"
#include "presets/TData.h"
#include "support/ScratchDir.h"
#include "support/VerIni.h"

#include <gtest/gtest.h>

#include <chrono>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

namespace {
std::string readAll(const std::string& path) {
    // Binary mode keeps any \r bytes, so the result can be compared byte for byte with
    // withPlatformLineEnds(kDefaultVerIni).
    std::ifstream in(fromUtf8(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& text) {
    // Binary mode stores the text exactly as given, so the loader sees precisely the bytes a case
    // builds, \r\n and \0 included.
    std::ofstream out(fromUtf8(path), std::ios::binary);
    out << text;
}

// One load's outcome together with both structures loadConfig fills, each default-constructed
// before the call.
struct Loaded {
    config::LoadResult result;
    AppConfig cfg;
    TData data;
};

Loaded loadText(const std::string& dir, const std::string& text) {
    // Every call targets the same Ver.ini path in dir and overwrites it, so cases that share one
    // ScratchDir never see an earlier case's text.
    const std::string path = config::filePath(dir);
    writeAll(path, text);
    Loaded l;
    l.result = config::loadConfig(path, l.cfg, l.data);
    return l;
}

std::string appConfig(const std::string& lines) {
    // For example, appConfig("Delay=5") gives "[App-config]\nDelay=5\n".
    return "[App-config]\n" + lines + "\n";
}

// The file is written as text, so it has the line ends a text file has where the tool runs.
std::string withPlatformLineEnds(std::string_view text) {
    std::string out;
    // On Windows every \n gains a \r before it, so "a\nb" becomes "a\r\nb"; elsewhere the text is
    // copied unchanged.
    for (const char c : text) {
#ifdef _WIN32
        if (c == '\n')
            out += '\r';
#endif
        out += c;
    }
    return out;
}
} // namespace

TEST(Config, FirstStartWritesTheTenKeysInOrderAndTakesTheDefaults) {
    ScratchDir dir;
    const std::string path = config::filePath(dir.dir());
    Loaded l;
    l.result = config::loadConfig(path, l.cfg, l.data);

    // Created tells the first start apart from a later read, and the defaults are already filled
    // in by this same call.
    EXPECT_EQ(l.result, config::LoadResult::Created);
    EXPECT_EQ(readAll(path), withPlatformLineEnds(kDefaultVerIni));
    EXPECT_EQ(l.cfg.appName, "RereredAvivu Rodozavi RareraVazo");
    EXPECT_EQ(l.cfg.appVersion, "V1.0.1");
    EXPECT_EQ(l.cfg.rebootDelay, 30);
    EXPECT_FALSE(l.cfg.Utype);
    EXPECT_EQ(l.data.mcuVersion, "MCU_Firmware_1_V4.5");

    // The next start reads the same values back from the new file.
    Loaded again;
    // The file now exists, so this call parses it and reports Read; the values must survive the
    // round trip through the written text.
    again.result = config::loadConfig(path, again.cfg, again.data);
    EXPECT_EQ(again.result, config::LoadResult::Read);
    EXPECT_EQ(again.data.mcuVersion, "MCU_Firmware_1_V4.5");
    EXPECT_EQ(again.data.keyVersion, "MCU_Firmware_2_V2.8");
    EXPECT_EQ(again.data.dsp1Version, "DSP_Firmware_1_V4.0");
    EXPECT_EQ(again.data.dsp2Version, "DSP_Firmware_2_V4.0");
    EXPECT_EQ(again.cfg.appUrl, "http://www.morvane.com");
    EXPECT_EQ(again.cfg.companyName, "MORVANE Technical Group Ltd.");
    EXPECT_EQ(again.cfg.rebootDelay, 30);
}

TEST(Config, ExistingFileIsNeverRewritten) {
    ScratchDir dir;
    const std::string path = config::filePath(dir.dir());
    writeAll(path, "[App-config]\nName=Mine\n");
    // The call reports success on an existing file, yet the one-key content must remain byte for
    // byte as written.
    EXPECT_TRUE(config::writeDefaultConfig(path));
    EXPECT_EQ(readAll(path), "[App-config]\nName=Mine\n");
}

TEST(Config, UnwritableFolderLeavesTheTextsEmptyButTheRebootWaitSafe) {
    ScratchDir dir;
    const std::string base = dir.dir();
    // A regular file named plainfile, used below as if it were a folder.
    writeAll(base + "/plainfile", "x");
    // /proc takes no new files, not even from root.
    for (const std::string& libDir : {base + "/missing", base + "/plainfile", std::string("/proc")}) {
        SCOPED_TRACE(libDir);
        const std::string path = config::filePath(libDir);
        Loaded l;
        l.result = config::loadConfig(path, l.cfg, l.data);
        EXPECT_EQ(l.result, config::LoadResult::WriteFailed);
        EXPECT_EQ(l.cfg.appName, "");
        EXPECT_EQ(l.cfg.appVersion, "");
        EXPECT_FALSE(l.cfg.Utype);
        // Even when the text defaults are not applied, the reboot delay keeps 30 rather than 0.
        EXPECT_EQ(l.cfg.rebootDelay, 30);
        EXPECT_EQ(l.data.mcuVersion, "");
        // A failed write leaves no partial file behind.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(Config, DelayAndUtypeRules) {
    struct Case {
        const char* delay;
        int32_t rebootDelay;
        const char* utype;
        bool flag;
    };
    // Delay takes a signed decimal or 0x hex number; empty, partial, spaced or out-of-range text
    // keeps 30, and anything below 28 is raised to 28 (5, 0, -3 and INT32_MIN all give 28), with
    // no upper bound. Utype is true when the low eight bits are nonzero: 257 = 0x101 gives true,
    // 256 = 0x100 gives false, and -1 gives true. Unreadable text gives false, and surrounding
    // blanks are ignored.
    const Case cases[] = {
        {"5", 28, "1", true},
        {"45", 45, "7", true},
        {"abc", 30, "0", false},
        {"28", 28, "256", false},
        {"27", 28, "257", true},
        {"0", 28, "2", true},
        {"-3", 28, "-1", true},
        {"+45", 45, "+1", true},
        {"0x2D", 45, "0x100", false},
        {"0X1e", 30, "0x1FF", true},
        {"4 5", 30, "1 1", false},
        {"45s", 30, "one", false},
        {"", 30, "", false},
        {"0x", 30, "0x", false},
        {"99999999999", 30, "4294967296", false},
        {"2147483647", 2147483647, "0xFFFFFFFF", true},
        {"-2147483648", 28, "-2147483648", false},
        {"100000", 100000, "  3  ", true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Delay=") + c.delay + " Utype=" + c.utype);
        const Loaded l =
            loadText(dir.dir(), appConfig(std::string("Delay=") + c.delay + "\nUtype=" + c.utype));
        // A bad value never makes the load itself fail.
        EXPECT_EQ(l.result, config::LoadResult::Read);
        EXPECT_EQ(l.cfg.rebootDelay, c.rebootDelay);
        EXPECT_EQ(l.cfg.Utype, c.flag);
    }
}

// ReplyTimeout is read when present and never written: a new file keeps its ten keys, and a value
// outside 1..3600 s (or none) leaves the tool's own default.
TEST(Config, ReplyTimeoutIsReadWhenPresentAndNeverWritten) {
    ScratchDir dir;
    Loaded fresh;
    const std::string path = config::filePath(dir.dir());
    // The first load creates the file; 0 here is the field's state when no usable ReplyTimeout is
    // given.
    config::loadConfig(path, fresh.cfg, fresh.data);
    EXPECT_EQ(fresh.cfg.replyTimeoutSeconds, 0);
    // The created file holds no ReplyTimeout key at all.
    EXPECT_EQ(readAll(path).find("ReplyTimeout"), std::string::npos);
    struct Case {
        const char* text;
        int32_t seconds;
    };
    // Values from 1 to 3600 are taken, and hex is accepted (0x3C gives 60); 0, -5, 3601 and words
    // give 0 rather than being clamped, unlike Delay.
    for (const Case& c : {Case{"120", 120}, Case{"1", 1}, Case{"3600", 3600}, Case{"0x3C", 60}, Case{"0", 0},
                          Case{"-5", 0}, Case{"3601", 0}, Case{"soon", 0}}) {
        SCOPED_TRACE(c.text);
        const Loaded l = loadText(dir.dir(), appConfig(std::string("ReplyTimeout=") + c.text));
        EXPECT_EQ(l.cfg.replyTimeoutSeconds, c.seconds);
    }
}

TEST(Config, ProfileReaderRules) {
    struct Case {
        const char* what;
        std::string text;
        std::string name; // expected appName
        std::string mcu;  // expected mcuVersion
        int32_t rebootDelay;
    };
    const std::string defName = config::kDefaultAppName;
    const std::string defMcu = config::kDefaultMcuVersion;
    std::string binary;
    // Since 131 is odd, each run of 256 values of i hits every byte value once, so the text holds
    // zeros, CRs, brackets and '=' in a scrambled order.
    for (int i = 0; i < 4096; ++i)
        binary.push_back(char((i * 131 + 7) % 256));
    // Exactly kMaxFileBytes of comment bytes push the following [ver] section past the cap, so Far
    // is never seen while the Delay=40 before it is.
    const std::string padding(IniFile::kMaxFileBytes, ';');
    const std::string longName(5000, 'n');

    // The cases show the rules: section and key names match ignoring case and blanks; a repeated
    // key or section keeps its first occurrence, and a second [App-config] is not merged, so
    // Name=Late is lost. An empty value stays empty instead of taking the default. Keys before any
    // section and sections with an unclosed header are ignored. A leading UTF-8 byte order mark is
    // skipped, and the length-10 string keeps its \0 so the value ends at it.
    const Case cases[] = {
        {"empty file", "", defName, defMcu, 30},
        {"binary", binary, defName, defMcu, 30},
        {"names ignore case", "[VER]\nmcu_ver=M2\n[app-CONFIG]\nNAME=Tool\ndelay=40\n", "Tool", "M2", 40},
        {"first key wins", appConfig("Name=First\nname=Second\nDelay=40\nDelay=50"), "First", defMcu, 40},
        {"first section wins", appConfig("Delay=40") + appConfig("Delay=50\nName=Late"), defName, defMcu, 40},
        {"blanks trimmed", "  [ ver ]  \r\n  MCU_VER  =  M 3  \r\n[App-config]\r\nName=\t Tool \t\r\n",
         "Tool", "M 3", 30},
        {"quotes dropped", appConfig("Name=\"Quoted Tool\""), "Quoted Tool", defMcu, 30},
        {"empty text value stays empty", appConfig("Name="), "", defMcu, 30},
        {"keys outside a section", "Name=Orphan\n[ver]\nMCU_VER=M4\n", defName, "M4", 30},
        {"unclosed section header", "[App-config\nName=Lost\n", defName, defMcu, 30},
        {"zero byte ends a value", appConfig(std::string("Name=To\0ol", 10)), "To", defMcu, 30},
        {"byte order mark", "\xEF\xBB\xBF[ver]\nMCU_VER=M5\n", defName, "M5", 30},
        {"beyond the size cap", appConfig("Delay=40") + padding + "\n[ver]\nMCU_VER=Far\n", defName, defMcu,
         40},
        {"long value cut", appConfig("Name=" + longName), longName.substr(0, IniFile::kMaxValueChars), defMcu,
         30},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded l = loadText(dir.dir(), c.text);
        // Even damaged or binary text reads as Read, never as a failure.
        EXPECT_EQ(l.result, config::LoadResult::Read);
        EXPECT_EQ(l.cfg.appName, c.name);
        EXPECT_EQ(l.data.mcuVersion, c.mcu);
        EXPECT_EQ(l.cfg.rebootDelay, c.rebootDelay);
    }
}

TEST(Config, VerIniThatIsAFolderReadsAsDefaults) {
    ScratchDir dir;
    const std::string path = config::filePath(dir.dir());
    // A folder at the file's own path.
    std::filesystem::create_directory(path);
    Loaded l;
    l.result = config::loadConfig(path, l.cfg, l.data);
    // Read, not Created or WriteFailed: nothing is written over the folder, and the defaults are
    // used.
    EXPECT_EQ(l.result, config::LoadResult::Read);
    EXPECT_EQ(l.cfg.appName, config::kDefaultAppName);
    EXPECT_EQ(l.cfg.rebootDelay, 30);
}

#ifndef _WIN32
// A Ver.ini that is no regular file must not block or flood the start: a FIFO (whose open
// would wait for a writer) and a link to an endless device read as absent, with the defaults.
TEST(Config, VerIniThatIsAFifoOrADeviceReadsAsDefaultsWithoutBlocking) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& path)> make;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = config::filePath(dir.dir());
        ASSERT_TRUE(c.make(path));
        // The load runs on its own thread, so a blocking open shows up as a timeout instead of
        // hanging the test.
        auto load = std::async(std::launch::async, [path] {
            Loaded l;
            l.result = config::loadConfig(path, l.cfg, l.data);
            return l;
        });
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Release a reader stuck in the open before failing.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            FAIL() << "the read of Ver.ini blocked";
        }
        const Loaded l = load.get();
        EXPECT_EQ(l.result, config::LoadResult::Read);
        EXPECT_EQ(l.cfg.rebootDelay, config::kDefaultDelay);
        EXPECT_EQ(l.cfg.appName, config::kDefaultAppName);
    }
}

#endif

// 1 MiB of keys or of sections: read through to the end (linear in the size, so it returns),
// with the first key and the first section of a name still winning.
TEST(Config, MebibyteVerIniOfManyKeysOrSectionsIsRead) {
    struct Case {
        const char* name;
        std::function<std::string(std::size_t)> line;
        const char* head;
    };
    const Case cases[] = {
        {"many keys",
         [](std::size_t i) { return "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n"; },
         "[App-config]\r\nDelay=45\r\n"},
        {"one key again and again", [](std::size_t) { return std::string("dElAy=99\r\n"); },
         "[App-config]\r\nDelay=45\r\n"},
        {"many sections",
         [](std::size_t i) { return "[S" + std::to_string(i) + "]\r\nDelay=" + std::to_string(i) + "\r\n"; },
         "[App-config]\r\nDelay=45\r\n"},
        {"the same section again and again",
         [](std::size_t) { return std::string("[app-CONFIG]\r\nDelay=77\r\n"); },
         "[App-config]\r\nDelay=45\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.head;
        // Lines are appended until the text is within 64 bytes of kMaxFileBytes; every generated
        // line is shorter than that, so the head and body stay within the cap.
        for (std::size_t i = 0; text.size() < IniFile::kMaxFileBytes - 64; ++i)
            text += c.line(i);
        text += "[Last]\r\nName=past the limit\r\n";
        ScratchDir dir;
        const Loaded l = loadText(dir.dir(), text);
        EXPECT_EQ(l.result, config::LoadResult::Read);
        // The head's Delay=45 must outlast every later Delay key and every repeated [app-CONFIG]
        // section.
        EXPECT_EQ(l.cfg.rebootDelay, 45);
        // Parsing the same string directly, without the file, gives the same first-wins answer.
        const IniFile ini = IniFile::parse(text);
        EXPECT_EQ(ini.readInteger("App-config", "Delay", 0), 45);
    }
}
