// q50ctl, the real executable, against q50-mixer-sim over TCP on loopback and over a
// pseudo-terminal: each command's main path and what it does when the mixer, the link or a
// file lets it down. The machine's serial ports are masked for every run (CtlProcess).
#include "support/CtlProcess.h"
#include "support/Fakes.h"
#include "support/HostilePeer.h"
#include "support/SimProcess.h"
#include "support/ToolHarness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <vector>

namespace {

constexpr int kEptSize = 113784;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The address q50ctl is given for a simulator on one of the two links.
QString deviceOf(SimProcess& sim, Transport t) {
    return t == Transport::Tcp ? QString("%1:%2").arg(sim.tcpHost()).arg(sim.tcpPort()) : sim.ptyPath();
}

} // namespace

class Q50ctl : public testing::TestWithParam<Transport> {
  protected:
    void startSim(const QStringList& args = {}) {
        ASSERT_TRUE(dir.isValid());
        QStringList all = args;
        if (GetParam() == Transport::Tcp)
            all << "--no-pty";
        else
            all << "--no-tcp";
        ASSERT_TRUE(sim.start(all)) << sim.error().toStdString();
    }
    QStringList withDevice(QStringList args) {
        return QStringList{"--device", deviceOf(sim, GetParam())} + args;
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    SimProcess sim;
    CtlProcess ctl;
};

TEST_P(Q50ctl, BackupSavesTheMixersMemoryAsTheWindowDoesAndRestoreWritesAFileBack) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    const QString trace = path("trace.txt");
    ASSERT_EQ(ctl.run(withDevice({"--trace", trace, "backup", path("desk.ept")})), 0)
        << ctl.err().toStdString();
    const QByteArray saved = readAll(path("desk.ept"));
    ASSERT_EQ(saved.size(), kEptSize);
    EXPECT_TRUE(saved.startsWith("Q50MemoryExport-"));
    EXPECT_EQ(saved.mid(16), sim.outFile("memory.bin"));
    EXPECT_FALSE(QFile::exists(path("desk.ept.ept"))) << "the name given is the name written";
    EXPECT_TRUE(ctl.out().contains("memory saved to " + path("desk.ept")));

    // The trace: the request out, the 30 packets in, each line time-stamped.
    const QStringList lines = QString::fromUtf8(readAll(trace)).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.filter(" TX 01 20 03 0B 00 01 00 01 2F 00 40").size(), 1);
    EXPECT_EQ(lines.filter(QRegularExpression(" RX 01 20 03 .. 00 01 00 01 2F ")).size(), 30);
    for (const QString& l : lines)
        EXPECT_TRUE(l.contains(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \+\d+\.\d{6} )")))
            << l.toStdString();

    // decode reads the trace back in words: the request, then packets 1..30 by area and number.
    ASSERT_EQ(ctl.run({"decode", trace}), 0) << ctl.err().toStdString();
    const QStringList words = ctl.out().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(words.filter(QRegularExpression(R"( TX MEMORY_EXPORT request$)")).size(), 1);
    const QStringList packets =
        words.filter(QRegularExpression(R"( RX MEMORY_EXPORT area \d \(.*\) packet \d+, \d+ bytes$)"));
    ASSERT_EQ(packets.size(), 30);
    EXPECT_TRUE(packets.front().endsWith("MEMORY_EXPORT area 4 (scene) packet 1, 4012 bytes"));
    EXPECT_TRUE(packets.back().endsWith("MEMORY_EXPORT area 5 (current scene) packet 30, 4012 bytes"));
    EXPECT_EQ(ctl.err(), QString());

    // Every packet's contents changed by one byte, so that the arrival shows.
    QByteArray edited = saved;
    for (int at = 16 + 20; at < kEptSize; at += 2300)
        edited[at] = char(edited[at] ^ 0x5A);
    ASSERT_TRUE(writeAll(path("edited.ept"), edited));
    ASSERT_EQ(ctl.run(withDevice({"restore", path("edited.ept")})), 0) << ctl.err().toStdString();
    EXPECT_EQ(sim.outFile("memory.bin"), edited.mid(16));
}

TEST_P(Q50ctl, PresetsAreListedReadWrittenRenamedAndDeletedByPlacesFromOne) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    ASSERT_EQ(ctl.run(withDevice({"presets", "list", "--kind", "scene", "--json"})), 0)
        << ctl.err().toStdString();
    const auto names = ctl.events("preset");
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(names.front()["place"].toInt(), 1);
    EXPECT_EQ(names.back()["place"].toInt(), 24);
    EXPECT_EQ(names.front()["kind"].toString(), "scene");

    // get: the reply frame behind the 16-byte header; the kind's extension added once.
    ASSERT_EQ(ctl.run(withDevice({"presets", "get", "dsp", "3", path("vocal")})), 0)
        << ctl.err().toStdString();
    const QByteArray preset = readAll(path("vocal.sDsp"));
    ASSERT_EQ(preset.size(), 16 + 69);
    EXPECT_TRUE(preset.startsWith("**PresetExport**"));
    EXPECT_EQ(toHex(sim.receivedFrames().back()), "01 20 03 0C 00 01 00 01 32 01 03 40")
        << "place 3 is 3 on the wire";

    // put: into CH05 (byte 10 = 5), confirmed by the mixer.
    ASSERT_EQ(ctl.run(withDevice({"presets", "put", "dsp", "--channel", "CH05", path("vocal.sDsp")})), 0)
        << ctl.err().toStdString();
    EXPECT_EQ(sim.outFile("preset-writes.txt"), "1 5 69\n");

    // rename and delete: places from 1 here, from 0 on the wire; the names read back.
    ASSERT_EQ(ctl.run(withDevice({"presets", "rename", "scene", "6", "Show A"})), 0)
        << ctl.err().toStdString();
    EXPECT_TRUE(sim.outFile("names.txt").contains("scene 6 Show A          \n"));
    EXPECT_TRUE(ctl.out().contains("scene place 6 is now \"Show A\""));
    ASSERT_EQ(ctl.run(withDevice({"presets", "delete", "dfx2", "2"})), 0) << ctl.err().toStdString();
    const auto frames = sim.receivedFrames();
    EXPECT_NE(std::find_if(frames.begin(), frames.end(),
                           [](const auto& f) { return toHex(f) == "01 20 03 0C 00 01 00 01 17 03 01 40"; }),
              frames.end());
}

// What a mixer or a link that lets the command down does to it: the exit code and a message
// that names what was awaited.
struct Failure {
    const char* name;
    QStringList simArgs;
    QStringList command; // %1 is the temporary folder
    int exitCode;
    const char* message;
};

class Q50ctlFailure : public testing::TestWithParam<std::tuple<Transport, Failure>> {};

TEST_P(Q50ctlFailure, EndsWithItsExitCodeAndSaysWhy) {
    const auto& [transport, c] = GetParam();
    QTemporaryDir dir;
    SimProcess sim;
    QStringList args = c.simArgs;
    args << (transport == Transport::Tcp ? "--no-pty" : "--no-tcp");
    ASSERT_TRUE(sim.start(args)) << sim.error().toStdString();
    QStringList command{"--device", deviceOf(sim, transport), "--timeout", "2"};
    for (const QString& a : c.command)
        command << QString(a).replace("%1", dir.path());
    CtlProcess ctl;
    EXPECT_EQ(ctl.run(command), c.exitCode) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains(c.message)) << ctl.err().toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("out.ept"))) << "nothing written on a failure";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Q50ctlFailure,
    testing::Combine(
        testing::Values(Transport::Tcp, Transport::Pty),
        testing::Values(
            Failure{"SilentMixer",
                    {"--silent"},
                    {"backup", "%1/out.ept"},
                    4,
                    "no answer for 2 s while waiting for the first memory packet"},
            Failure{"DroppedLink",
                    {"--drop-export-after", "5"},
                    {"backup", "%1/out.ept"},
                    4,
                    "link lost while reading the memory"},
            Failure{"WithheldPacket",
                    {"--withhold-export", "12"},
                    {"backup", "%1/out.ept"},
                    1,
                    "lacked packets 12"},
            Failure{"MissingFile",
                    {},
                    {"restore", Q50_SOURCE_DIR "/tests/fixtures/none.ept"},
                    5,
                    "none.ept: no such file"},
            Failure{"WrongPresetFile",
                    {},
                    {"presets", "put", "geq", Q50_SOURCE_DIR "/CMakeLists.txt"},
                    5,
                    "bytes; a geq preset file is 60 bytes"},
            Failure{
                "PlaceOutOfRange", {}, {"presets", "get", "scene", "25", "%1/x"}, 2, "place must be 1 to 24"},
            Failure{"UnknownKind", {}, {"presets", "delete", "fx", "1"}, 2, "unknown preset kind"},
            Failure{"UnknownCommand", {}, {"flash"}, 2, "unknown command"})),
    [](const auto& info) { return transportName(std::get<0>(info.param)) + std::get<1>(info.param).name; });

TEST(Q50ctlFiles, ARestoreFileOfAnotherLengthIsRefusedBeforeAnythingIsSent) {
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-pty"})) << sim.error().toStdString();
    for (const int size : {kEptSize - 1, kEptSize + 1, 0}) {
        const QString file = dir.filePath(QString("m%1.ept").arg(size));
        ASSERT_TRUE(writeAll(file, QByteArray(size, 'x')));
        CtlProcess ctl;
        EXPECT_EQ(ctl.run({"--device", deviceOf(sim, Transport::Tcp), "restore", file}), 5);
        EXPECT_TRUE(ctl.err().contains(
            QString("%1: %2 bytes; a memory export file is 113784 bytes").arg(file).arg(size)))
            << ctl.err().toStdString();
    }
    EXPECT_TRUE(sim.receivedFrames().empty());
}

TEST(Q50ctlFiles, ARestoreThatTheMixerStopsAcknowledgingEndsNamingThePacket) {
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-pty", "--withhold-ack", "7"})) << sim.error().toStdString();
    CtlProcess ctl;
    const QString device = deviceOf(sim, Transport::Tcp);
    ASSERT_EQ(ctl.run({"--device", device, "backup", dir.filePath("m.ept")}), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.run({"--device", device, "--timeout", "1", "restore", dir.filePath("m.ept")}), 4);
    EXPECT_TRUE(ctl.err().contains("waiting for the mixer to take memory packet 7 of 30"))
        << ctl.err().toStdString();
}

TEST(Q50ctlFiles, ADeviceWhereNothingListensIsNoMixer) {
    CtlProcess ctl;
    EXPECT_EQ(ctl.run({"--device", "127.0.0.1:1", "presets", "list"}), 3);
    EXPECT_TRUE(ctl.err().contains("cannot open the link to 127.0.0.1:1")) << ctl.err().toStdString();
    // A character device that is no serial port is taken, and fails when opened.
    EXPECT_EQ(ctl.run({"--device", "/dev/null", "backup", "x.ept"}), 3);
    EXPECT_TRUE(ctl.err().contains("cannot open the link to /dev/null")) << ctl.err().toStdString();
}

TEST(Q50ctlHelp, EveryCommandHasItsHelpAndTheOverviewNamesThemAndTheExitCodes) {
    CtlProcess ctl;
    ASSERT_EQ(ctl.run({"--help"}), 0);
    for (const char* word : {"discover", "images", "update", "backup", "restore", "presets",
                             "Exit codes:", "--device", "--trace", "--json", "--timeout"})
        EXPECT_TRUE(ctl.out().contains(word)) << word;
    for (const char* command : {"discover", "images", "update", "backup", "restore", "presets"}) {
        ASSERT_EQ(ctl.run({command, "--help"}), 0) << command;
        EXPECT_TRUE(ctl.out().startsWith(QString("Usage: q50ctl %1").arg(command)))
            << ctl.out().toStdString();
        EXPECT_TRUE(ctl.out().contains("--device")) << command;
    }
    ASSERT_EQ(ctl.run({"update", "--help"}), 0);
    for (const char* option : {"--from-target", "--delay", "--backup", "--yes", "--retries", "--manifest",
                               "--all", "--keep-going"})
        EXPECT_TRUE(ctl.out().contains(option)) << option;
    ASSERT_EQ(ctl.run({"--version"}), 0);
    EXPECT_TRUE(ctl.out().startsWith("q50ctl ")) << ctl.out().toStdString();
    EXPECT_EQ(ctl.run({"backup", "--no-such-option", "x.ept"}), 2);
    EXPECT_EQ(ctl.run({}), 2);
}

INSTANTIATE_TEST_SUITE_P(Links, Q50ctl, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });

// A peer that trickles one byte every 100 ms and never completes a frame: --timeout counts to the
// next complete frame, so q50ctl gives up as it does with a silent mixer.
class Q50ctlTrickle : public testing::TestWithParam<Transport> {};

TEST_P(Q50ctlTrickle, AByteEveryTenthOfASecondDoesNotHoldOffTheTimeout) {
    auto peer = HostilePeer::create(GetParam() == Transport::Tcp ? HostilePeer::Transport::Tcp
                                                                 : HostilePeer::Transport::Pty);
    ASSERT_TRUE(peer);
    HostilePeer::Script script;
    script.burst = {0x55};
    script.pauseMs = 100;
    peer->start(script);
    const QString device = GetParam() == Transport::Tcp ? QString("127.0.0.1:%1").arg(peer->port())
                                                        : QString::fromStdString(peer->devicePath());
    CtlProcess ctl;
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(ctl.run({"--device", device, "--timeout", "1", "presets", "list", "--kind", "scene"}, 30000), 4)
        << ctl.err().toStdString();
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_TRUE(ctl.err().contains("no answer for 1 s")) << ctl.err().toStdString();
    EXPECT_GT(peer->bytesSent(), 5u) << "the peer did trickle";
    peer->stop();
}

INSTANTIATE_TEST_SUITE_P(Links, Q50ctlTrickle, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
