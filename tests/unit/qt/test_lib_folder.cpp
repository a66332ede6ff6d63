// Where an installed tool, a portable copy and the build folder keep "Ver.ini" and the images.
#include "shell/LibFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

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
    const LibCase& c = GetParam();
    if (!c.besideWritable && c.libBeside && geteuid() == 0)
        GTEST_SKIP() << "as root every folder can be written";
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
        // A lib folder that cannot be written (a shared installation).
        LibCase{"ReadOnlyLibBeside", true, false, true, false, "user"},
        // No data folder at all, or none that can be made: the folder beside the executable,
        // whose Ver.ini the configuration then reports it cannot write.
        LibCase{"NoUserDataFolder", false, false, false, false, "beside"},
        LibCase{"UserDataCannotBeMade", false, false, true, true, "beside"}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
