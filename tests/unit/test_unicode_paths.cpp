// A folder named with letters outside any one narrow code page: the tool's files are found,
// read and written in it. Each file is put there or looked for through a UTF-8 path, so a
// conversion through the system's narrow code page (on Windows, the ANSI one) finds nothing.
#include "config/Config.h"
#include "files/FileStore.h"
#include "firmware/FirmwareStore.h"
#include "presets/TData.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
// Latin with diacritics, Greek and Japanese: no single narrow code page holds all three.
const std::string kFolderName = "q50-Pr\xC3\xBC"
                                "fstand-\xCE\xA9\xCE\xBB-\xE8\xA9\xA6\xE9\xA8\x93";

void put(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
} // namespace

TEST(UnicodePaths, FirmwareImagesLoadFromTheFolder) {
    ScratchDir dir(kFolderName);
    for (int t = 0; t < kFirmwareTargets; ++t)
        put(dir.path / firmwareFileNames[std::size_t(t)], std::vector<uint8_t>(1026, uint8_t(0x10 + t)));
    FirmwareStore store(fromUtf8(dir.dir()));
    const FirmwareLoadReport report = store.loadFirmwareImages();
    EXPECT_EQ(report.result, 0);
    for (int t = 0; t < kFirmwareTargets; ++t) {
        ASSERT_TRUE(store.present(t)) << t;
        EXPECT_EQ(store.image(t).blockCount, 1);
        EXPECT_EQ(store.image(t).bytes[0], uint8_t(0x10 + t));
    }
}

TEST(UnicodePaths, SavedFilesAreWrittenAndReadByTheirNames) {
    ScratchDir dir(kFolderName);
    const std::string name = "Szene-\xC3\xA4\xCE\xB2.sScen";
    const std::vector<uint8_t> bytes{1, 2, 3, 4};
    ASSERT_EQ(filestore::writeAtomically(dir.file(name), {std::span<const uint8_t>(bytes)}), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{name});

    EXPECT_EQ(filestore::probe(dir.file(name)).kind, filestore::Kind::File);
    std::vector<uint8_t> read;
    EXPECT_EQ(filestore::readExactly(dir.file(name), bytes.size(), read), "");
    EXPECT_EQ(read, bytes);
}

TEST(UnicodePaths, VerIniIsCreatedAndReadInTheFolder) {
    ScratchDir dir(kFolderName);
    const std::string path = config::filePath(dir.dir());
    AppConfig cfg;
    TData data;
    EXPECT_EQ(config::loadConfig(path, cfg, data), config::LoadResult::Created);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path / "Ver.ini"));
    AppConfig again;
    EXPECT_EQ(config::loadConfig(path, again, data), config::LoadResult::Read);
    EXPECT_EQ(again.rebootDelay, 30);
}
