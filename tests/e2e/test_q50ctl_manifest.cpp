// q50ctl and the lib folder's own SHA256SUMS: used when --manifest names none (and said so), a
// tampered image refused by name before anything reaches the mixer; and the one line that points
// an update without --backup to the option. The real executable against q50-mixer-sim over TCP
// and a pseudo-terminal.
#include "support/CtlProcess.h"
#include "support/SimProcess.h"
#include "support/ToolHarness.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// The four image names; index t here pairs with images[t] and with line t of SHA256SUMS.
const char* const kFiles[4] = {"MB0126001505", "KB0122001505", "DA0120001505", "DB0120001505"};
// The whole hint line, newline included, so that counting it in standard error catches a second
// copy or a partial one.
const char* const kHint = "q50ctl: hint: --backup FILE saves the mixer's memory first (q50ctl help update)\n";

// Returns true only if the file opens and every byte is written; a short write counts as failure.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Only the difference between two counts is used, taken before and after a refused update, so
// frames already on record do not affect the result.
int firmwareFrames(const SimProcess& sim) {
    int n = 0;
    for (const auto& f : sim.receivedFrames())
        if (f.size() > 8 && f[8] >= 240 && f[8] != 249)
            ++n;
    return n;
}

// Each test, over TCP or a pseudo-terminal, gets a fresh temporary lib folder holding four images
// and their SHA256SUMS, plus a started simulator.
class Q50ctlManifest : public testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib.isValid());
        QByteArray sums;
        for (int t = 0; t < 4; ++t) {
            // Sizes 1500, 1700, 1900 and 2100 bytes, filled with 0x21 to 0x24, so every image and
            // every sum differs.
            images[t] = QByteArray(1500 + 200 * t, char(0x21 + t));
            ASSERT_TRUE(writeBytes(lib.filePath(kFiles[t]), images[t]));
            // One line per image in sha256sum form: lowercase hex digest, two spaces, file name.
            sums += QCryptographicHash::hash(images[t], QCryptographicHash::Sha256).toHex() + "  " +
                    kFiles[t] + "\n";
        }
        ASSERT_TRUE(writeBytes(manifest(), sums));
        // Points the variable at a file inside this test's temporary folder; TearDown unsets it so
        // it does not carry over to later tests.
        qputenv("Q50_LOGBOOK", lib.filePath("logbook.sqlite").toLocal8Bit());
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    }
    void TearDown() override { qunsetenv("Q50_LOGBOOK"); }

    QString manifest() const { return lib.filePath("SHA256SUMS"); }
    QString device() {
        return GetParam() == Transport::Tcp ? QString("%1:%2").arg(sim.tcpHost()).arg(sim.tcpPort())
                                            : sim.ptyPath();
    }
    // --yes skips the question and --delay 1 keeps the waits short; any extra options go after
    // these.
    QStringList update(QStringList more = {}) {
        return QStringList{"--device", device(), "update", "--lib", lib.path(), "--delay", "1", "--yes"} +
               more;
    }

    QTemporaryDir lib;
    QByteArray images[4];
    SimProcess sim;
    CtlProcess ctl;
};

} // namespace

TEST_P(Q50ctlManifest, TheLibFoldersManifestIsUsedAndATamperedImageIsRefusedBeforeAnythingIsSent) {
    const QString said =
        QString("checking the images against %1 (the lib folder's manifest)").arg(manifest());
    ASSERT_EQ(ctl.run({"images", "--lib", lib.path()}), 0) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.out().startsWith(said)) << ctl.out().toStdString();
    ASSERT_EQ(ctl.run({"images", "--lib", lib.path(), "--json"}), 0) << ctl.err().toStdString();
    const auto named = ctl.events("manifest");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0]["file"].toString(), manifest());
    EXPECT_EQ(named[0]["default"].toBool(), true);

    ASSERT_EQ(ctl.run(update({"--dry-run"})), 0) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.out().contains(said)) << ctl.out().toStdString();

    // The key panel's image changed after its sum was taken.
    QByteArray tampered = images[1];
    // Flips one bit and keeps the size, so only the SHA-256 check can notice the change.
    tampered[100] = char(tampered[100] ^ 0x01);
    ASSERT_TRUE(writeBytes(lib.filePath(kFiles[1]), tampered));
    // Exit code 5 is the refusal code, the same one the tampered update below gets.
    EXPECT_EQ(ctl.run({"images", "--lib", lib.path()}), 5);
    EXPECT_TRUE(ctl.err().contains(lib.filePath(kFiles[1]) + ": SHA-256 differs from the manifest"))
        << ctl.err().toStdString();
    // Taken after the dry run, so any frames that run sent are not counted against the refused
    // update.
    const int before = firmwareFrames(sim);
    EXPECT_EQ(ctl.run(update()), 5);
    EXPECT_TRUE(ctl.err().contains(lib.filePath(kFiles[1]) + ": SHA-256 differs from the manifest"))
        << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("update refused")) << ctl.err().toStdString();
    EXPECT_EQ(firmwareFrames(sim), before);

    // A manifest being written describes the images as they are: the old one does not refuse them.
    ASSERT_EQ(ctl.run({"images", "--lib", lib.path(), "--write-manifest", manifest()}), 0)
        << ctl.err().toStdString();
    EXPECT_FALSE(ctl.out().contains(said)) << ctl.out().toStdString();
    EXPECT_EQ(ctl.run({"images", "--lib", lib.path()}), 0) << ctl.err().toStdString();
}

// Once a run, on standard error only: not in --json's output, not with --backup, not with -q.
TEST_P(Q50ctlManifest, AnUpdateWithoutBackupPointsToTheOptionOnce) {
    ASSERT_TRUE(QFile::remove(manifest()));
    // 120000 ms gives a whole real update room to finish.
    ASSERT_EQ(ctl.run(update({"--json"}), 120000), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.err().count(kHint), 1) << ctl.err().toStdString();
    EXPECT_FALSE(ctl.out().contains("hint")) << "stdout holds the events alone";
    EXPECT_FALSE(ctl.events("finished").empty());

    ASSERT_EQ(ctl.run(update({"--backup", lib.filePath("before.ept")}), 120000), 0)
        << ctl.err().toStdString();
    EXPECT_FALSE(ctl.err().contains("hint")) << ctl.err().toStdString();
    // Even a quiet dry run without --backup must print no hint.
    ASSERT_EQ(ctl.run(update({"-q", "--dry-run"})), 0) << ctl.err().toStdString();
    EXPECT_FALSE(ctl.err().contains("hint")) << ctl.err().toStdString();
}

// Each test runs once per transport, with the transport's name as the suffix.
INSTANTIATE_TEST_SUITE_P(Links, Q50ctlManifest, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
