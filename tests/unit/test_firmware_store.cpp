/*
 * Exercises FirmwareStore, which reads one firmware file per target from a directory into a
 * fixed-size image buffer. It also covers the helpers built on it: the load report and its
 * message, the check before programming, and the per-target preflight. Each test gets its own
 * temporary directory from the fixture, fills it with files whose bytes follow fileByte, spoils
 * some of them, and then looks at what the store, the report and the recorded prompts hold.
 * Loading walks the targets in order and stops at the first file it cannot take, leaving every
 * later target unloaded.
 */
#include "firmware/FirmwareStore.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
// Byte i of a test file: recognisable and not 0xFF, so padding cannot pass for data.
uint8_t fileByte(std::size_t i) {
    // Values run from 0 to 250, since 251 is below 255; for example i = 0 gives 5, and i = 20
    // gives 265 % 251 = 14.
    return uint8_t((i * 13 + 5) % 251);
}

class FirmwareStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        // The random number and the test's own name keep two runs, or two tests, from sharing one
        // directory.
        dir = fs::temp_directory_path() / ("q50_fw_" + std::to_string(std::random_device{}()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // Removes whatever a test left behind, including a directory or FIFO put in place of a
    // firmware file.
    void TearDown() override { fs::remove_all(dir); }

    // Writes length bytes of the fileByte pattern under the target's file name, replacing any
    // earlier file; the store counts the last two bytes of a file as not part of the image.
    void writeFile(int target, std::size_t length) {
        std::vector<uint8_t> bytes(length);
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = fileByte(i);
        std::ofstream f(dir / firmwareFileNames[std::size_t(target)], std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(length));
    }
    // The default 3000 bytes leave a 2998-byte image, which fills three 1024-byte blocks, as the
    // load tests expect.
    void writeAll(std::size_t length = 3000) {
        for (int t = 0; t < kFirmwareTargets; ++t)
            writeFile(t, length);
    }

    fs::path dir;
};
} // namespace

// The image is the file minus its last two bytes, and the block count is the image length over
// 1024, rounded up. The last block is filled out with 0xFF, and the rest of the buffer stays 0x00.
// For 1027 bytes that gives 1025 image bytes, 2 blocks and 2048 - 1025 = 1023 padding bytes; a
// 2-byte file gives an empty image with no blocks.
TEST_F(FirmwareStoreTest, FileLengthGivesBlocksAndPadding) {
    struct Case {
        std::size_t fileLength;
        int32_t blocks;
        std::size_t padding; // 0xFF bytes after the image
    };
    for (const Case& c : {Case{1026, 1, 0}, Case{1027, 2, 1023}, Case{2, 0, 0}, Case{2050, 2, 0},
                          Case{kFirmwareImageSize + 2, kMaxFirmwareBlocks, 0}}) {
        SCOPED_TRACE(c.fileLength);
        writeFile(KEY, c.fileLength);
        FirmwareStore store(dir);
        ASSERT_TRUE(store.loadFirmwareFile(KEY));
        const FirmwareImage& img = store.image(KEY);
        EXPECT_EQ(img.blockCount, c.blocks);
        const std::size_t imageLength = c.fileLength - 2;
        for (std::size_t i = 0; i < imageLength; ++i)
            ASSERT_EQ(img.bytes[i], fileByte(i)) << "at " << i;
        for (std::size_t i = imageLength; i < imageLength + c.padding; ++i)
            ASSERT_EQ(img.bytes[i], 0xFF) << "at " << i;
        // The byte after the padding is checked only while it still lies inside the buffer; the
        // full-size case fills the buffer to its end.
        if (imageLength + c.padding < kFirmwareImageSize) {
            EXPECT_EQ(img.bytes[imageLength + c.padding], 0x00) << "padding runs past the last block";
        }
        EXPECT_EQ(img.bytes.size(), kFirmwareImageSize);
    }
}

// With every file good, the report carries result 0 and stoppedAt -1, and showing it prompts
// nothing.
TEST_F(FirmwareStoreTest, AllFourLoadWithoutMessage) {
    writeAll();
    FirmwareStore store(dir);
    ScriptedPrompts prompts;
    const FirmwareLoadReport report = store.loadFirmwareImages();
    showFirmwareLoadProblem(report, prompts);
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.stoppedAt, -1);
    for (int t = 0; t < kFirmwareTargets; ++t) {
        EXPECT_TRUE(store.present(t));
        EXPECT_EQ(store.blockCount(t), 3);
    }
    EXPECT_TRUE(prompts.messages.empty());
}

// KB0122001505 is the key panel's file. The main controller before it still loads, and the load
// ends there, so the two DSP images after it are never touched.
TEST_F(FirmwareStoreTest, MissingKeyFileStopsTheLoadWithOneMessage) {
    writeAll();
    fs::remove(dir / "KB0122001505");
    FirmwareStore store(dir);
    ScriptedPrompts prompts;
    const FirmwareLoadReport report = store.loadFirmwareImages();
    showFirmwareLoadProblem(report, prompts);

    EXPECT_TRUE(store.present(MCU));
    EXPECT_EQ(store.image(MCU).bytes.size(), kFirmwareImageSize);
    // An image never put in holds no buffer: every mixer's core keeps a store that never loads.
    for (int t : {KEY, DSP1, DSP2}) {
        EXPECT_FALSE(store.present(t)) << t;
        EXPECT_EQ(store.blockCount(t), 0) << t;
        EXPECT_TRUE(store.image(t).bytes.empty()) << t;
    }
    // The report names the target where the load stopped, while the message is one fixed text that
    // does not name the file.
    EXPECT_EQ(report.stoppedAt, KEY);
    EXPECT_EQ(prompts.messages,
              std::vector<std::string>{"Firmware Detected waring!|One of the firmware has been lost~!"});
}

// A file of image size + 3 holds an image one byte over the buffer, so DSP1 is refused. KEY before
// it loads, DSP2 after it is never reached, and this message, unlike the lost-file one, names the
// file.
TEST_F(FirmwareStoreTest, TooLargeFileIsNotLoadedAndNamed) {
    writeAll();
    writeFile(DSP1, kFirmwareImageSize + 3);
    FirmwareStore store(dir);
    ScriptedPrompts prompts;
    const FirmwareLoadReport report = store.loadFirmwareImages();
    showFirmwareLoadProblem(report, prompts);

    EXPECT_TRUE(store.present(KEY));
    EXPECT_FALSE(store.present(DSP1));
    EXPECT_FALSE(store.present(DSP2));
    EXPECT_EQ(store.blockCount(DSP1), 0);
    EXPECT_EQ(report.status, FirmwareFileStatus::TooLarge);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_NE(prompts.messages[0].find("DA0120001505"), std::string::npos);
    EXPECT_NE(prompts.messages[0].find("too large"), std::string::npos);
}

// A one-byte file cannot hold the two trailing bytes, so the first target fails with result -1 and
// no message, and none of the four targets load.
TEST_F(FirmwareStoreTest, UnreadableFileStopsSilently) {
    writeAll();
    writeFile(MCU, 1); // shorter than its two trailing bytes
    FirmwareStore store(dir);
    ScriptedPrompts prompts;
    const FirmwareLoadReport report = store.loadFirmwareImages();
    showFirmwareLoadProblem(report, prompts);
    EXPECT_EQ(report.result, -1);
    for (int t = 0; t < kFirmwareTargets; ++t)
        EXPECT_FALSE(store.present(t));
    EXPECT_TRUE(prompts.messages.empty());

    fs::remove(dir / "MB0126001505");
    // A directory under the file's name is reported as NotRegular rather than Missing.
    fs::create_directory(dir / "MB0126001505"); // exists, cannot be read as a file
    EXPECT_EQ(store.loadFirmwareFileStatus(MCU), FirmwareFileStatus::NotRegular);
#ifndef _WIN32
    // A FIFO is never opened: opening it would wait for a writer that never comes.
    fs::remove(dir / "MB0126001505");
    ASSERT_EQ(mkfifo((dir / "MB0126001505").c_str(), 0600), 0);
    // The check runs on another thread so that the wait below can tell a blocked open from a
    // finished one within 10 seconds.
    auto status = std::async(std::launch::async, [&] { return store.loadFirmwareFileStatus(MCU); });
    ASSERT_EQ(status.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the load blocked";
    EXPECT_EQ(status.get(), FirmwareFileStatus::NotRegular);
#endif
}

// Only target numbers 0 to 3 are taken. 4 and -1 are refused by both loading and preparing, and
// they report no blocks and no image.
TEST_F(FirmwareStoreTest, TargetsOutsideTheFourAreRefused) {
    writeAll();
    FirmwareStore store(dir);
    EXPECT_FALSE(store.loadFirmwareFile(-1));
    EXPECT_FALSE(store.loadFirmwareFile(4));
    const uint8_t byte = 1;
    EXPECT_FALSE(store.prepareFirmwareImage(4, &byte, 1));
    EXPECT_EQ(store.blockCount(4), 0);
    EXPECT_FALSE(store.present(-1));
}

// With the directory removed, the load stops at the main controller as Missing. The callback reads
// loadFinished from inside itself, and the promise carries the report back to the test thread.
TEST_F(FirmwareStoreTest, LoaderThreadReportsOnceWhenFinished) {
    fs::remove_all(dir); // nothing there: stops at the first target
    FirmwareStore store(dir);
    std::promise<FirmwareLoadReport> done;
    std::atomic<bool> finishedSeen{false};
    store.startLoading([&](const FirmwareLoadReport& r) {
        finishedSeen = store.loadFinished();
        done.set_value(r);
    });
    // A second start right after the first must never run its own callback.
    store.startLoading([](const FirmwareLoadReport&) { ADD_FAILURE() << "started twice"; });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const FirmwareLoadReport report = future.get();
    EXPECT_EQ(report.stoppedAt, MCU);
    EXPECT_EQ(report.status, FirmwareFileStatus::Missing);
    EXPECT_TRUE(finishedSeen);
}

// "Program" may start only with all four images in; otherwise one message names each file missing
// or refused, and nothing may be sent. The link check only warns.
TEST_F(FirmwareStoreTest, CheckBeforeProgramming) {
    const std::string noLink = "Please connect the Remote Device first~!";
    const std::string keyLost = "Please check the firware of KB0122001505,We found the file has lost!";
    // A file that exists but comes after the one that stopped the load gets this line. A missing
    // file after it is still called lost, as the fourth case shows for DSP 2.
    const std::string notLoaded = " was not loaded: an earlier file stopped the loading. Restart the tool.";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        bool connected;
        bool mayStart;
        std::string message; // empty: none
    };
    // The link warning appears only when all four images are in; with an image missing, the
    // message lists the files alone, even with no link.
    const Case cases[] = {
        {"all four, link open", [] {}, true, true, ""},
        {"all four, no link", [] {}, false, true, noLink},
        {"key panel missing", [&] { fs::remove(dir / "KB0122001505"); }, true, false,
         keyLost + "\nThe firmware file DA0120001505" + notLoaded + "\nThe firmware file DB0120001505" +
             notLoaded},
        {"key panel and DSP 2 missing, no link",
         [&] {
             fs::remove(dir / "KB0122001505");
             fs::remove(dir / "DB0120001505");
         },
         false, false,
         keyLost + "\nThe firmware file DA0120001505" + notLoaded +
             "\nPlease check the firware of DB0120001505,We found the file has lost!"},
        {"main controller unreadable", [&] { writeFile(MCU, 1); }, true, false,
         "The firmware file MB0126001505 cannot be read (or is shorter than 2 bytes).\nThe firmware file "
         "KB0122001505" +
             notLoaded + "\nThe firmware file DA0120001505" + notLoaded + "\nThe firmware file DB0120001505" +
             notLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // writeAll rewrites all four files at the start of each case, so one case's removed or
        // short file does not carry into the next.
        writeAll();
        c.spoil();
        FirmwareStore store(dir);
        store.loadFirmwareImages();
        ScriptedPrompts prompts;
        EXPECT_EQ(checkBeforeProgramming(store, c.connected, prompts), c.mayStart);
        // An empty expected text stands for no prompt at all.
        EXPECT_EQ(prompts.messages, c.message.empty() ? std::vector<std::string>{} : std::vector{c.message});
    }
}

// Each target's file is set up differently. 1026 bytes make one block, 2 bytes make an empty but
// loaded image, and 3000 bytes make three blocks. A directory in place of DSP 2's file leaves size
// 0 and NotRegular.
TEST_F(FirmwareStoreTest, PreflightGivesFileSizeBlocksAndStatusPerTarget) {
    writeFile(MCU, 1026);
    writeFile(KEY, 2);
    writeFile(DSP1, 3000);
    fs::create_directory(dir / "DB0120001505");
    FirmwareStore store(dir);
    store.loadFirmwareImages();
    const FirmwarePreflight p = preflightFirmware(store);
    struct Expected {
        std::uintmax_t size;
        int32_t blocks;
        bool present;
        FirmwareFileStatus status;
    };
    const Expected expected[] = {{1026, 1, true, FirmwareFileStatus::Loaded},
                                 {2, 0, true, FirmwareFileStatus::Loaded},
                                 {3000, 3, true, FirmwareFileStatus::Loaded},
                                 {0, 0, false, FirmwareFileStatus::NotRegular}};
    for (int t = 0; t < kFirmwareTargets; ++t) {
        SCOPED_TRACE(t);
        const FirmwareFileCheck& c = p[std::size_t(t)];
        EXPECT_EQ(c.target, t);
        EXPECT_EQ(c.file, dir / firmwareFileNames[std::size_t(t)]);
        EXPECT_EQ(c.size, expected[t].size);
        EXPECT_EQ(c.blockCount, expected[t].blocks);
        EXPECT_EQ(c.present, expected[t].present);
        EXPECT_EQ(c.status, expected[t].status);
    }
    // One refused target is enough for the whole set not to be accepted.
    EXPECT_FALSE(allFirmwareAccepted(p));
    // Without loading, the same look at the files tells what a load would make of them.
    EXPECT_EQ(inspectFirmwareFile(DSP1, dir / "DA0120001505").blockCount, 3);
    EXPECT_EQ(inspectFirmwareFile(DSP2, dir / "DB0120001505").status, FirmwareFileStatus::NotRegular);
    EXPECT_EQ(inspectFirmwareFile(DSP2, dir / "nothing").status, FirmwareFileStatus::Missing);
}
