// Where an installed tool, a portable copy and the build folder keep "Ver.ini" and the images.
#include "config/Config.h"
#include "firmware/FirmwareStore.h"
#include "presets/TData.h"
#include "shell/LibFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {
struct LibCase {
    const char* name;
    bool libBeside;       // a lib folder beside the executable
    bool besideWritable;  // ... that can be written
    bool userDataGiven;   // the platform names a data folder for the user
    bool userDataBlocked; // ... under a path where no folder can be made
    const char* expected; // "beside" or "user"
};

void PrintTo(const LibCase& c, std::ostream* os) {
    *os << c.name;
}

class LibFolderChoice : public testing::TestWithParam<LibCase> {};

TEST_P(LibFolderChoice, PicksTheFolderItCanUse) {
    // Whether a folder can be written plays no part in the choice, so the cases hold for root too.
    const LibCase& c = GetParam();
    QTemporaryDir root;
    const QString exeDir = root.filePath("bin");
    const QString beside = exeDir + "/lib";
    QDir().mkpath(exeDir);
    if (c.libBeside)
        QDir().mkpath(beside);
    if (!c.besideWritable) {
        QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::ExeOwner);
        if (c.libBeside)
            QFile::setPermissions(beside, QFile::ReadOwner | QFile::ExeOwner);
    }
    QString userData;
    if (c.userDataGiven)
        userData = c.userDataBlocked ? root.filePath("plainfile/q50-update-tool")
                                     : root.filePath("home/.local/share/q50-update-tool");
    QFile(root.filePath("plainfile")).open(QIODevice::WriteOnly);

    const QString chosen = chooseLibFolder(beside, userData);

    if (std::string(c.expected) == "beside") {
        EXPECT_EQ(chosen, beside);
        EXPECT_FALSE(QFileInfo::exists(root.filePath("home"))) << "made a data folder it does not use";
    } else {
        EXPECT_EQ(chosen, userData + "/lib");
        EXPECT_TRUE(QFileInfo(chosen).isDir()) << "the user's lib folder is made on first start";
        EXPECT_FALSE(QFileInfo::exists(beside)) << "nothing is made beside the executable";
    }
    QFile::setPermissions(exeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (c.libBeside)
        QFile::setPermissions(beside, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

INSTANTIATE_TEST_SUITE_P(
    Places, LibFolderChoice,
    testing::Values(
        // The build folder or a portable copy: the lib folder beside the tool, as always.
        LibCase{"PortableCopy", true, true, true, false, "beside"},
        // Installed under /usr: no lib folder beside it, the user's data folder instead.
        LibCase{"InstalledNoLibBeside", false, false, true, false, "user"},
        // A folder of the executable that can be written but holds no lib folder: nothing is
        // made there either.
        LibCase{"WritableFolderWithoutLib", false, true, true, false, "user"},
        // A lib folder that cannot be written (a read-only share, an install folder): still the
        // tool's folder, with the images and the Ver.ini the user put there.
        LibCase{"ReadOnlyLibBeside", true, false, true, false, "beside"},
        // No data folder at all, or none that can be made: the folder beside the executable,
        // whose Ver.ini the configuration then reports it cannot write.
        LibCase{"NoUserDataFolder", false, false, false, false, "beside"},
        LibCase{"UserDataCannotBeMade", false, false, true, true, "beside"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read-only lib folder beside the tool is where its settings and images come from: its Ver.ini
// (device variant, reboot wait) is read, the four images load, and no second Ver.ini appears in
// the user's data folder.
TEST(LibFolderReadOnly, ItsVerIniAndImagesAreTheOnesUsed) {
    QTemporaryDir root;
    const QString beside = root.filePath("bin/lib");
    const QString userData = root.filePath("home/.local/share/q50-update-tool");
    ASSERT_TRUE(QDir().mkpath(beside));
    const QByteArray ini = "[App-config]\nName=Desk tool\nVer=V2\nUtype=1\nDelay=45\n";
    {
        QFile f(beside + "/Ver.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }
    for (const char* name : firmwareFileNames) {
        QFile f(beside + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, '\x5A'));
    }
    QFile::setPermissions(beside + "/Ver.ini", QFile::ReadOwner);
    QFile::setPermissions(beside, QFile::ReadOwner | QFile::ExeOwner);

    const QString chosen = chooseLibFolder(beside, userData);
    EXPECT_EQ(chosen, beside);
    AppConfig cfg;
    TData versions;
    EXPECT_EQ(config::loadConfig(config::filePath(chosen.toStdString()), cfg, versions),
              config::LoadResult::Read);
    EXPECT_EQ(cfg.appName, "Desk tool");
    EXPECT_TRUE(cfg.Utype);
    EXPECT_EQ(cfg.rebootDelay, 45);
    FirmwareStore store(chosen.toStdString());
    const FirmwareLoadReport report = store.loadFirmwareImages();
    EXPECT_EQ(report.stoppedAt, -1) << "an image was not found in the lib folder";
    for (int t = 0; t < kFirmwareTargets; ++t)
        EXPECT_TRUE(store.present(t)) << t;
    EXPECT_FALSE(QFileInfo::exists(root.filePath("home"))) << "a second lib folder was made";
    QFile::setPermissions(beside, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile f(beside + "/Ver.ini");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), ini) << "Ver.ini was rewritten";
}
} // namespace
