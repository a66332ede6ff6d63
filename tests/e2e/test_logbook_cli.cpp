// q50ctl's entries in the logbook, end to end: the real executable against q50-mixer-sim over
// TCP and a pseudo-terminal, each operation recorded, and `q50ctl history --json` read as
// docs/q50ctl-json.md describes it. Each test keeps its logbook in a folder of its own
// (Q50_LOGBOOK), which the q50ctl processes inherit.
#include "support/CtlProcess.h"
#include "support/SimProcess.h"
#include "support/ToolHarness.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Runs the command-line tool as a separate process against the mixer simulator, over TCP or a
// pseudo-terminal, and checks what it writes to its logbook by reading the tool's own history
// command, mostly as JSON. Each test points Q50_LOGBOOK at a file in its own temporary folder in
// SetUp and restores the variable in TearDown; the child processes inherit it. writeLib builds the
// four update images with imageFile and keeps their bytes in images, so their SHA-256 sums can be
// compared with the logbook's. history checks the JSON header event before returning only the
// entry events. kFiles holds the four image file names in target order.
const char* const kFiles[4] = {"MB0126001505", "KB0122001505", "DA0120001505", "DB0120001505"};

// Builds length bytes that depend on target, so each image's sum differs: 0x01 where i % 53 == 0,
// 0x40 where i % 53 == 7, otherwise (i * 7 + target * 31 + i / 1024) & 0xFF, e.g. i = 1 for target
// 2 gives 7 + 62 = 69; the last two bytes are then set to 0xEE, so length must be at least 2.
QByteArray imageFile(int target, int length) {
    QByteArray b(length, '\0');
    for (int i = 0; i < length; ++i)
        b[i] = (i % 53 == 0)   ? char(0x01)
               : (i % 53 == 7) ? char(0x40)
                               : char((i * 7 + target * 31 + i / 1024) & 0xFF);
    b[length - 2] = b[length - 1] = char(0xEE);
    return b;
}

QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Gives an empty array when the file cannot be opened.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class LogbookCli : public testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // qgetenv gives a null array for an unset variable, which TearDown uses to tell unset from
        // set.
        saved_ = qgetenv("Q50_LOGBOOK");
        qputenv("Q50_LOGBOOK", dir.filePath("data/logbook.sqlite").toLocal8Bit());
    }
    void TearDown() override {
        if (saved_.isNull())
            qunsetenv("Q50_LOGBOOK");
        else
            qputenv("Q50_LOGBOOK", saved_);
    }
    void startSim(QStringList args = {}) {
        // Turns off the transport not under test, so device() names the only one the simulator
        // offers.
        args << (GetParam() == Transport::Tcp ? "--no-pty" : "--no-tcp");
        ASSERT_TRUE(sim.start(args)) << sim.error().toStdString();
    }
    QString device() {
        // A TCP device is given as host:port, a serial one as the pseudo-terminal's path.
        return GetParam() == Transport::Tcp ? QString("%1:%2").arg(sim.tcpHost()).arg(sim.tcpPort())
                                            : sim.ptyPath();
    }
    // The lib folder of the four images, blocks[t] blocks each.
    void writeLib(std::array<int, 4> blocks) {
        for (int t = 0; t < 4; ++t) {
            // Each image is blocks × 1024 − 98 bytes, e.g. 3 blocks give 2974 bytes.
            images[t] = imageFile(t, blocks[std::size_t(t)] * 1024 - 100 + 2);
            QFile f(dir.filePath(QStringLiteral("lib/") + kFiles[t]));
            // mkpath succeeds when the folder already exists, so it may run on every pass.
            QDir().mkpath(dir.filePath("lib"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(images[t]);
        }
    }
    // history --json with `more`; its entries, after checking the first line names the file.
    std::vector<QJsonObject> history(const QStringList& more = {}) {
        CtlProcess h;
        // A failing history run is an expectation, not an assertion, so the test carries on with
        // whatever events came back.
        EXPECT_EQ(h.run(QStringList{"history", "--json"} + more), 0) << h.err().toStdString();
        const auto all = h.events();
        EXPECT_FALSE(all.empty());
        // With no events there is no header to check, so an empty list is returned.
        if (all.empty())
            return {};
        EXPECT_EQ(all.front()["event"].toString(), "logbook");
        EXPECT_EQ(all.front()["file"].toString(), dir.filePath("data/logbook.sqlite"));
        EXPECT_EQ(all.front()["schema"].toInt(), 1);
        // Only the entry events are returned, after the header has named this test's logbook file
        // and schema 1.
        return h.events("entry");
    }

    QTemporaryDir dir;
    SimProcess sim;
    CtlProcess ctl;
    QByteArray images[4];

  private:
    QByteArray saved_;
};

TEST_P(LogbookCli, EveryOperationIsRecordedWithItsFilesAndSumsAndHistoryReadsItBack) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    ASSERT_NO_FATAL_FAILURE(writeLib({3, 2, 2, 1}));
    const QString ept = dir.filePath("desk.ept");
    // Every entry's started time must be no earlier than this, one second before the first run.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    ASSERT_EQ(ctl.run({"-d", device(), "backup", ept}), 0) << ctl.err().toStdString();
    ASSERT_EQ(ctl.run({"-d", device(), "restore", ept, "--yes"}), 0) << ctl.err().toStdString();
    ASSERT_EQ(ctl.run({"-d", device(), "presets", "get", "dsp", "3", dir.filePath("vocal")}), 0);
    ASSERT_EQ(ctl.run({"-d", device(), "presets", "put", "dsp", "--channel", "CH05",
                       dir.filePath("vocal.sDsp"), "--yes"}),
              0)
        << ctl.err().toStdString();
    ASSERT_EQ(ctl.run({"-d", device(), "presets", "rename", "scene", "6", "Show A", "--yes"}), 0);
    ASSERT_EQ(ctl.run({"-d", device(), "presets", "delete", "dfx2", "2", "--yes"}), 0);
    ASSERT_EQ(ctl.run({"-d", device(), "update", "--lib", dir.filePath("lib"), "--delay", "1", "--yes"}), 0)
        << ctl.err().toStdString();
    const auto list = history();
    // Seven runs give six entries because presets get is left out.
    ASSERT_EQ(list.size(), 6u) << "presets get reads and changes nothing: it is not recorded";
    // Newest first, so index 0 is the update and index 5 the backup.
    const QStringList expected{"update", "preset delete", "preset rename", "preset put", "restore", "backup"};
    for (std::size_t i = 0; i < list.size(); ++i) {
        const QJsonObject& e = list[i];
        EXPECT_EQ(e["operation"].toString(), expected[qsizetype(i)]) << "newest first";
        EXPECT_EQ(e["result"].toString(), "succeeded") << e["reason"].toString().toStdString();
        EXPECT_EQ(e["mixer"].toString(), device());
        EXPECT_EQ(e["link"].toString(), GetParam() == Transport::Tcp ? "tcp" : "serial");
        EXPECT_EQ(e["found"].toString(), "given");
        EXPECT_EQ(e["front_end"].toString(), "q50ctl");
        EXPECT_FALSE(e["version"].toString().isEmpty());
        EXPECT_GE(QDateTime::fromString(e["started"].toString(), Qt::ISODateWithMs), before);
        EXPECT_GE(QDateTime::fromString(e["finished"].toString(), Qt::ISODateWithMs),
                  QDateTime::fromString(e["started"].toString(), Qt::ISODateWithMs));
        EXPECT_GE(e["ms"].toDouble(), 0);
    }
    const QByteArray eptBytes = readAll(ept);
    // Backup and restore name the same file with the same sum, read after both ran, since the
    // restore sends the file the backup wrote.
    EXPECT_EQ(list[5]["file"].toString(), ept);
    EXPECT_EQ(list[5]["sha256"].toString(), sha256Of(eptBytes));
    EXPECT_EQ(list[4]["file"].toString(), ept);
    EXPECT_EQ(list[4]["sha256"].toString(), sha256Of(eptBytes));
    EXPECT_EQ(list[3]["sha256"].toString(), sha256Of(readAll(dir.filePath("vocal.sDsp"))));
    EXPECT_EQ(list[3]["detail"].toString(), "dsp preset into CH05");
    EXPECT_EQ(list[2]["detail"].toString(), "scene place 6 to \"Show A\"");
    EXPECT_EQ(list[1]["detail"].toString(), "dfx2 place 2");
    const QJsonArray targets = list[0]["targets"].toArray();
    ASSERT_EQ(targets.size(), 4);
    const int blocks[4] = {3, 2, 2, 1};
    // Each update target records its index, its number counted from 1, its image name, the sum of
    // the bytes writeLib wrote and all its blocks done, e.g. target 0 is kFiles[0] with 3 of 3
    // blocks.
    for (int t = 0; t < 4; ++t) {
        const QJsonObject o = targets[t].toObject();
        EXPECT_EQ(o["target"].toInt(), t);
        EXPECT_EQ(o["target_number"].toInt(), t + 1);
        EXPECT_EQ(o["image"].toString(), kFiles[t]);
        EXPECT_EQ(o["sha256"].toString(), sha256Of(images[t]));
        EXPECT_EQ(o["blocks"].toInt(), blocks[t]);
        EXPECT_EQ(o["blocks_done"].toInt(), blocks[t]);
        EXPECT_EQ(o["result"].toString(), "succeeded");
    }

    // The filters.
    EXPECT_EQ(history({"--operation", "preset"}).size(), 3u);
    EXPECT_EQ(history({"--operation", "backup"}).size(), 1u);
    // --limit 2 keeps the two newest entries: the update, then the preset delete.
    const auto newest = history({"--limit", "2"});
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[1]["operation"].toString(), "preset delete");
    EXPECT_EQ(history({"--device", device()}).size(), 6u);
    EXPECT_TRUE(history({"--device", "10.9.9.9"}).empty());
    // A start time of tomorrow matches nothing, while 1d reaches back over all six.
    EXPECT_TRUE(history({"--since", QDateTime::currentDateTime().addDays(1).toString(Qt::ISODate)}).empty());
    EXPECT_EQ(history({"--since", "1d"}).size(), 6u);

    // For people: the file first, then a line an entry.
    CtlProcess text;
    ASSERT_EQ(text.run({"history", "--limit", "1"}), 0);
    const QStringList lines = text.outLines();
    // One entry as text gives three lines: the logbook line first and the entry on the third.
    ASSERT_EQ(lines.size(), 3) << text.out().toStdString();
    EXPECT_EQ(lines[0], "Logbook: " + dir.filePath("data/logbook.sqlite"));
    EXPECT_TRUE(lines[2].contains(" update ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains("succeeded")) << lines[2].toStdString();
}

TEST_P(LogbookCli, AFailedOperationIsRecordedWithItsReason) {
    // A mixer that never sends memory packet 5.
    ASSERT_NO_FATAL_FAILURE(startSim({"--withhold-export", "5"}));
    // Withholding packet 5 with a one-second timeout makes the backup fail.
    ASSERT_NE(ctl.run({"-d", device(), "--timeout", "1", "backup", dir.filePath("x.ept")}), 0);
    const auto list = history();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["operation"].toString(), "backup");
    EXPECT_EQ(list[0]["result"].toString(), "failed");
    EXPECT_FALSE(list[0]["reason"].toString().isEmpty());
    // The first 20 characters of the recorded reason must also appear in the tool's error output.
    EXPECT_TRUE(ctl.err().contains(list[0]["reason"].toString().left(20))) << ctl.err().toStdString();
}

TEST_P(LogbookCli, AnUpdateKilledMidTargetShowsNotFinishedWithTheLastTargetAndBlockReached) {
    // A main controller of 40 blocks at 150 ms a reply: six seconds, long enough to be recorded
    // on its way (every few seconds) and killed before its end.
    ASSERT_NO_FATAL_FAILURE(startSim({"--delay", "150"}));
    // 40 blocks at 150 ms a reply is six seconds for target 0 alone.
    ASSERT_NO_FATAL_FAILURE(writeLib({40, 2, 2, 1}));
    ASSERT_TRUE(ctl.start(
        {"-d", device(), "update", "--lib", dir.filePath("lib"), "--delay", "1", "--yes", "--json"}));
    int killedAt = 0;
    // killedAt follows every progress event looked at, so once the wait succeeds it holds the
    // block where it stopped, 26 or more on target 0.
    ASSERT_TRUE(ctl.waitForEvent(
        "progress",
        [&](const QJsonObject& e) {
            killedAt = e["block"].toInt();
            return e["target"].toInt() == 0 && killedAt >= 26;
        },
        30000))
        << ctl.err().toStdString();
    // While the update runs its entry already exists and reads running.
    auto list = history();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["result"].toString(), "running");
    ctl.kill();
    ASSERT_TRUE(ctl.wait(10000));

    list = history();
    ASSERT_EQ(list.size(), 1u);
    const QJsonObject& e = list[0];
    EXPECT_EQ(e["result"].toString(), "did not finish");
    EXPECT_FALSE(e.contains("finished"));
    EXPECT_EQ(e["last_target"].toInt(), 0);
    EXPECT_EQ(e["last_target_number"].toInt(), 1);
    // The entry is only brought up to date every few seconds, so the last block recorded may lag
    // behind killedAt but never pass it.
    EXPECT_GE(e["last_block"].toInt(), 1);
    EXPECT_LE(e["last_block"].toInt(), killedAt);
    CtlProcess text;
    ASSERT_EQ(text.run({"history"}), 0);
    EXPECT_TRUE(text.out().contains("did not finish")) << text.out().toStdString();
    // The text form counts targets from 1, so target 0 shows as target 1 of 4.
    EXPECT_TRUE(text.out().contains("last reached target 1 of 4, block")) << text.out().toStdString();
}

// Another writer holding the logbook (another q50ctl, a History window's copy) never holds up an
// update: the entry waits, the mixer does not. The logbook is locked while the main controller is
// written; with no reboot wait the key panel starts at once, and the entry is whole once the lock
// is gone.
TEST_P(LogbookCli, ALogbookHeldByAnotherWriterHoldsUpNoTarget) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--block-time", "50"}));
    ASSERT_NO_FATAL_FAILURE(writeLib({20, 2, 2, 1}));
    // Running history first creates the logbook file, so the holder thread has a database to lock.
    history(); // the logbook exists before it is locked
    ASSERT_TRUE(ctl.start(
        {"-d", device(), "update", "--lib", dir.filePath("lib"), "--delay", "0", "--yes", "--json"}));
    // The lock is only taken once target 0, the main controller, has started.
    ASSERT_TRUE(ctl.waitForEvent("target_started", [](const QJsonObject& e) { return e["target"] == 0; }));
    std::atomic<bool> locked = false;
    // The holder opens its own named connection inside its thread; BEGIN IMMEDIATE takes SQLite's
    // write lock and holds it for four seconds before committing.
    std::thread holder([&] {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            db.setDatabaseName(dir.filePath("data/logbook.sqlite"));
            QSqlQuery q(db);
            locked = db.open() && q.exec(QStringLiteral("BEGIN IMMEDIATE"));
            std::this_thread::sleep_for(std::chrono::seconds(4));
            q.exec(QStringLiteral("COMMIT"));
        }
        // The database and query left scope just before, so no handle to the holder connection is
        // alive when it is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    });
    ASSERT_TRUE(ctl.wait(60000));
    holder.join();
    // Checked after join, so the thread has finished even when the lock failed.
    ASSERT_TRUE(locked);
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.err().toStdString();
    QDateTime mainDone, keyStarted;
    for (const QJsonObject& e : ctl.events()) {
        const QDateTime at = QDateTime::fromString(e["time"].toString(), Qt::ISODateWithMs);
        if (e["event"] == "target_done" && e["target"] == 0)
            mainDone = at;
        if (e["event"] == "target_started" && e["target"] == 1)
            keyStarted = at;
    }
    ASSERT_TRUE(mainDone.isValid() && keyStarted.isValid()) << ctl.out().toStdString();
    // Less than a second from target 0 done to target 1 started means the update did not wait out
    // the four-second lock.
    EXPECT_LT(mainDone.msecsTo(keyStarted), 1000) << "the key panel waited for the logbook";
    const auto list = history();
    // The entry is completed once the lock is gone, so history still finds the update as
    // succeeded.
    ASSERT_FALSE(list.empty()) << ctl.err().toStdString();
    EXPECT_EQ(list.front()["operation"].toString(), "update");
    EXPECT_EQ(list.front()["result"].toString(), "succeeded");
}

// Runs every LogbookCli test once per link, named by transportName.
INSTANTIATE_TEST_SUITE_P(Links, LogbookCli, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const testing::TestParamInfo<Transport>& info) {
                             return transportName(info.param);
                         });
