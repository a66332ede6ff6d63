// q50ctl, the real executable, against q50-mixer-sim over TCP on loopback and over a
// pseudo-terminal: each command's main path and what it does when the mixer, the link or a
// file lets it down. The machine's serial ports are masked for every run (CtlProcess).
#include "support/CtlProcess.h"
#include "support/Fakes.h"
#include "support/HostilePeer.h"
#include "support/Netns.h"
#include "support/Pty.h"
#include "support/SimProcess.h"
#include "support/ToolHarness.h"
#include "support/Wait.h"

#include "link/FrameTrace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <vector>

namespace {

constexpr int kEptSize = 113784;
const char* const kImageFiles[4] = {"MB0126001505", "KB0122001505", "DA0120001505", "DB0120001505"};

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
    ASSERT_EQ(ctl.run(withDevice({"restore", path("edited.ept"), "--yes"})), 0) << ctl.err().toStdString();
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
    ASSERT_EQ(
        ctl.run(withDevice({"presets", "put", "dsp", "--channel", "CH05", path("vocal.sDsp"), "--yes"})), 0)
        << ctl.err().toStdString();
    EXPECT_EQ(sim.outFile("preset-writes.txt"), "1 5 69\n");
    EXPECT_TRUE(
        ctl.out().contains("vocal.sDsp written into CH05 of " + deviceOf(sim, GetParam()) + " (dsp preset)"))
        << ctl.out().toStdString();

    // rename and delete: places from 1 here, from 0 on the wire; the names read back.
    ASSERT_EQ(ctl.run(withDevice({"presets", "rename", "scene", "6", "Show A", "--yes"})), 0)
        << ctl.err().toStdString();
    EXPECT_TRUE(sim.outFile("names.txt").contains("scene 6 Show A          \n"));
    EXPECT_TRUE(ctl.out().contains("scene place 6 is now \"Show A\""));
    // Both DFX units read the one DFX list; each row names the unit it was asked for.
    ASSERT_EQ(ctl.run(withDevice({"presets", "list", "--kind", "dfx2"})), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.outLines().size(), 104);
    EXPECT_TRUE(ctl.outLines().first().startsWith("dfx2    1  ")) << ctl.out().toStdString();
    ASSERT_EQ(ctl.run(withDevice({"presets", "list", "--json"})), 0) << ctl.err().toStdString();
    QStringList kinds;
    for (const QJsonObject& e : ctl.events("preset"))
        if (kinds.isEmpty() || kinds.last() != e["kind"].toString())
            kinds << e["kind"].toString();
    EXPECT_EQ(kinds, QStringList({"scene", "dsp", "geq", "dfx1", "dfx2"}));
    ASSERT_EQ(ctl.run(withDevice({"presets", "delete", "dfx2", "2", "--yes"})), 0) << ctl.err().toStdString();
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

// A restore is never given up half-way by a deadline: the mixer's memory would be part old, part
// new. A late acknowledgement is waited for and the wait shown; the first Ctrl+C lets the upload
// finish, only a second one stops it now, saying what that leaves.
TEST_P(Q50ctl, ARestoreWaitsForALateAcknowledgementPastItsDeadlineAndEndsWhole) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--slow-ack", "12:5"}));
    ASSERT_EQ(ctl.run(withDevice({"backup", path("m.ept")})), 0) << ctl.err().toStdString();
    QByteArray edited = readAll(path("m.ept"));
    for (int at = 16 + 30; at < kEptSize; at += 2300)
        edited[at] = char(edited[at] ^ 0x33);
    ASSERT_TRUE(writeAll(path("edited.ept"), edited));
    ASSERT_EQ(ctl.run(withDevice({"--timeout", "2", "restore", path("edited.ept"), "--yes"})), 0)
        << ctl.err().toStdString();
    EXPECT_TRUE(ctl.out().contains(
        QRegularExpression(R"(waiting for the mixer to acknowledge packet 12 of 30 \([2-5] s\))")))
        << ctl.out().toStdString();
    EXPECT_EQ(sim.outFile("memory.bin"), edited.mid(16));
}

TEST_P(Q50ctl, RestoresFirstCtrlCLetsTheUploadFinishASecondStopsItSayingWhatThatLeaves) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--withhold-ack", "7"}));
    ASSERT_EQ(ctl.run(withDevice({"backup", path("m.ept")})), 0) << ctl.err().toStdString();
    ASSERT_TRUE(ctl.start(withDevice({"--timeout", "1", "restore", path("m.ept"), "--yes"})));
    ASSERT_TRUE(ctl.waitForOutput("waiting for the mixer to acknowledge packet 7 of 30 (1 s)"))
        << ctl.out().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(waitUntil([&] { return ctl.err().contains("the memory upload goes on to its end"); }))
        << ctl.err().toStdString();
    // Presses less than half a second apart count as one.
    runEventsFor(700);
    ASSERT_TRUE(ctl.waitForOutput("(3 s)")) << "still waiting after the first Ctrl+C";
    ctl.interrupt();
    ASSERT_TRUE(ctl.wait());
    EXPECT_EQ(ctl.exitCode(), 130);
    EXPECT_TRUE(ctl.err().contains("The memory upload stopped at packet 7 of 30: the mixer's memory is now "
                                   "part old, part new and must be loaded again."))
        << ctl.err().toStdString();
    // Nothing went out after packet 7.
    EXPECT_EQ(toHex(sim.receivedFrames().back()).substr(24, 8), "31 04 07")
        << toHex(sim.receivedFrames().back());
}

TEST_P(Q50ctl, APutWhoseStoredConfirmationIsSlowCompletes) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--slow-store", "12"}));
    ASSERT_EQ(ctl.run(withDevice({"presets", "get", "dsp", "3", path("vocal")})), 0)
        << ctl.err().toStdString();
    ASSERT_EQ(
        ctl.run(withDevice({"presets", "put", "dsp", "--channel", "CH05", path("vocal.sDsp"), "--yes"})), 0)
        << ctl.err().toStdString();
    EXPECT_EQ(sim.outFile("preset-writes.txt"), "1 5 69\n");
    EXPECT_TRUE(ctl.out().contains("vocal.sDsp written into CH05 of ")) << ctl.out().toStdString();
}

// The mixer stored the preset but its confirmation comes later than the put waits (a minute, however
// short --timeout is): exit 4, saying that the preset may well be stored and how to find out.
TEST_P(Q50ctl, APutWhoseConfirmationNeverComesMayHaveStoredThePreset) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--slow-store", "90"}));
    ASSERT_EQ(ctl.run(withDevice({"presets", "get", "dsp", "3", path("vocal")})), 0)
        << ctl.err().toStdString();
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(ctl.run(withDevice({"--timeout", "1", "presets", "put", "dsp", "--channel", "CH05",
                                  path("vocal.sDsp"), "--yes"}),
                      120000),
              4)
        << ctl.err().toStdString();
    EXPECT_GE(took.elapsed(), 59000) << "the confirmation of a stored preset is waited for as long as a "
                                        "memory packet's";
    EXPECT_TRUE(ctl.err().contains(
        ": the mixer did not confirm; it may have stored the preset: read it back to check"))
        << ctl.err().toStdString();
    EXPECT_EQ(sim.outFile("preset-writes.txt"), "1 5 69\n") << "and it did store it";
}

TEST(Q50ctlFiles, ADeviceWhereNothingListensIsNoMixer) {
    CtlProcess ctl;
    EXPECT_EQ(ctl.run({"--device", "127.0.0.1:1", "presets", "list"}), 3);
    EXPECT_TRUE(ctl.err().contains("cannot open the link to 127.0.0.1:1")) << ctl.err().toStdString();
    // A character device that is no serial port is taken, and fails when opened.
    EXPECT_EQ(ctl.run({"--device", "/dev/null", "backup", "x.ept"}), 3);
    EXPECT_TRUE(ctl.err().contains("cannot open the link to /dev/null")) << ctl.err().toStdString();
}

// Whether a help text lists the option in its options part ("  -d, --device D", "      --all").
bool listsOption(const QString& help, const QString& option) {
    const QString options = help.mid(help.indexOf("\nOptions:\n"));
    return options.contains(
        QRegularExpression("\n  (-., |    )" + QRegularExpression::escape(option) + "[ \n]"));
}

// The overview names every command, the short options, the variable and the exit codes; each
// command's help lists what it takes and nothing that does not apply to it.
TEST(Q50ctlHelp, EachCommandListsOnlyTheOptionsThatApplyToIt) {
    CtlProcess ctl;
    ASSERT_EQ(ctl.run({"--help"}), 0);
    for (const char* word : {"discover", "images", "update", "backup", "restore", "presets", "decode",
                             "history", "Exit codes:", "Q50CTL_DEVICE", "-- -Intro-"})
        EXPECT_TRUE(ctl.out().contains(word)) << word;
    for (const char* option : {"-d, --device", "-y, --yes", "-j, --json", "-q, --quiet", "-v, --verbose"})
        EXPECT_TRUE(ctl.out().contains(option)) << option;

    struct Case {
        QStringList command;
        QStringList listed;
        QStringList absent;
    };
    const Case cases[] = {
        {{"discover"},
         {"--device", "--seconds", "--expect", "--json", "--quiet"},
         {"--timeout", "--trace", "--lib", "--yes", "--all"}},
        {{"images"},
         {"--lib", "--manifest", "--write-manifest", "--json"},
         {"--device", "--timeout", "--seconds", "--yes", "--all"}},
        {{"update"},
         {"--device", "--all", "--expect", "--from-target", "--main-done-at", "--delay", "--backup", "--yes",
          "--dry-run", "--retries", "--manifest", "--keep-going", "--reconnect", "--quiet", "--verbose"},
         {"--kind", "--channel", "--write-manifest"}},
        {{"backup"},
         {"--device", "--all", "--timeout", "--trace", "--lib"},
         {"--yes", "--kind", "--manifest", "--dry-run"}},
        {{"restore"},
         {"--device", "--yes", "--timeout"},
         {"--all", "--expect", "--kind", "--channel", "--manifest"}},
        {{"decode"}, {"--json"}, {"--device", "--timeout", "--yes", "--lib"}},
        {{"history"},
         {"--device", "--since", "--operation", "--limit", "--json"},
         {"--yes", "--all", "--timeout", "--lib"}},
        {{"presets", "list"}, {"--kind", "--all", "--device"}, {"--channel", "--yes"}},
        {{"presets", "get"}, {"--device", "--timeout"}, {"--kind", "--channel", "--yes", "--all"}},
        {{"presets", "put"}, {"--channel", "--yes"}, {"--kind", "--all"}},
        {{"presets", "rename"}, {"--channel", "--yes"}, {"--kind", "--all"}},
        {{"presets", "delete"}, {"--yes"}, {"--kind", "--channel", "--all"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.join(' ').toStdString());
        ASSERT_EQ(ctl.run(c.command + QStringList{"--help"}), 0);
        const QString help = ctl.out();
        EXPECT_TRUE(help.startsWith("Usage: q50ctl " + c.command.join(' '))) << help.toStdString();
        for (const QString& o : c.listed)
            EXPECT_TRUE(listsOption(help, o)) << o.toStdString() << "\n" << help.toStdString();
        for (const QString& o : c.absent)
            EXPECT_FALSE(listsOption(help, o)) << o.toStdString() << "\n" << help.toStdString();
    }
    // "help COMMAND" says the same.
    ASSERT_EQ(ctl.run({"presets", "put", "--help"}), 0);
    const QString help = ctl.out();
    ASSERT_EQ(ctl.run({"help", "presets", "put"}), 0);
    EXPECT_EQ(ctl.out(), help);
    ASSERT_EQ(ctl.run({"--version"}), 0);
    EXPECT_TRUE(ctl.out().startsWith("q50ctl ")) << ctl.out().toStdString();
    EXPECT_EQ(ctl.run({"backup", "--no-such-option", "x.ept"}), 2);
    EXPECT_EQ(ctl.run({}), 2);
}

// What does not go together is a usage error that names the option and where to look, before a
// file is read or a mixer is looked for.
TEST(Q50ctlUsage, WhatDoesNotApplyIsRefusedSayingWhy) {
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{"images", "-d", "127.0.0.1"}, "--device (-d) does not go with images (q50ctl images --help"},
        {{"presets", "get", "dsp", "1", "x", "--channel", "3"}, "--channel does not go with presets get"},
        {{"restore", "x.ept", "--all"}, "--all does not go with restore"},
        {{"decode", "t.txt", "-y"}, "--yes (-y) does not go with decode"},
        {{"-d", "127.0.0.1", "discover", "--expect", "2"}, "--expect counts the mixers discovery finds"},
        {{"backup", "x.ept", "--expect", "2"}, "--expect goes with discover and with --all"},
        {{"-v", "--trace", "t.txt", "backup", "x.ept"}, "give one of them"},
        {{"backup", "x.ept", "-d"}, "--device (-d) needs a value"},
        {{"discover", "-x"}, "unknown option \"-x\" (q50ctl discover --help lists the options)"},
        {{"presets", "get", "dsp", "1", "-x", "--timeout", "5"},
         "goes after --: q50ctl --timeout 5 presets get dsp 1 -- -x"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        CtlProcess ctl;
        ctl.workingDirectory = dir.path();
        EXPECT_EQ(ctl.run(c.args), 2);
        EXPECT_TRUE(ctl.err().contains(c.message)) << ctl.err().toStdString();
        EXPECT_FALSE(ctl.err().contains("after --") && c.args.contains("discover"))
            << "discover takes no words";
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "no trace, no file was made";
}

// -d, -j, -y and -q, alone, run together or with the value attached, do what the long options do;
// -q leaves the result alone on standard output, -v puts the frame trace on standard error.
TEST_P(Q50ctl, ShortOptionsDoWhatTheLongOnesDo) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    const QString device = deviceOf(sim, GetParam());
    auto namesOf = [&](const QStringList& args) {
        EXPECT_EQ(ctl.run(args), 0) << ctl.err().toStdString();
        QStringList names;
        for (const QJsonObject& o : ctl.events())
            names << QString("%1 %2").arg(o["place"].toInt()).arg(o["name"].toString());
        return names;
    };
    const QStringList expected = namesOf({"--device", device, "--json", "presets", "list", "--kind", "geq"});
    ASSERT_EQ(expected.size(), 48);
    for (const QStringList& args : {QStringList{"-d", device, "-j", "presets", "list", "--kind", "geq"},
                                    QStringList{"-jd", device, "presets", "list", "--kind", "geq"},
                                    QStringList{"presets", "list", "-jd" + device, "--kind=geq"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        EXPECT_EQ(namesOf(args), expected);
    }

    ASSERT_EQ(ctl.run({"-d", device, "backup", path("m.ept")}), 0) << ctl.err().toStdString();
    ASSERT_EQ(ctl.run({"-yd", device, "restore", path("m.ept")}), 0) << ctl.err().toStdString();
    EXPECT_GT(ctl.outLines().size(), 1) << "progress, then the result";
    ASSERT_EQ(ctl.run({"-yqd", device, "restore", path("m.ept")}), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.outLines(), QStringList{"memory restored from " + path("m.ept")});
    EXPECT_EQ(ctl.err(), QString());

    ASSERT_EQ(ctl.run({"-v", "-d", device, "presets", "list", "--kind", "scene"}), 0)
        << ctl.err().toStdString();
    EXPECT_EQ(ctl.outLines().size(), 24);
    const QStringList trace = ctl.err().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(trace.filter(" TX 01 20 03 0B 00 01 00 01 18 01 40").size(), 1) << ctl.err().toStdString();
    EXPECT_GE(trace.filter(QRegularExpression(" RX 01 20 03 .. .. .. .. .. 18 ")).size(), 4);
    for (const QString& l : trace)
        EXPECT_TRUE(FrameTrace::parse(l)) << "not a trace line: " << l.toStdString();
}

// The commands that change the mixer: off a terminal without --yes, or with --json, refused before
// anything that changes the mixer is sent (the delete question reads the name lists to name the
// preset); on a terminal a question, and only "y" goes on; Ctrl+C at the question ends it.
TEST_P(Q50ctl, CommandsThatChangeTheMixerAskOnATerminalAndNeedYesOffIt) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    const QString device = deviceOf(sim, GetParam());
    const auto changes = [&] {
        const auto frames = sim.receivedFrames();
        return std::count_if(frames.begin(), frames.end(),
                             [](const auto& f) { return f.size() > 8 && uint8_t(f[8]) != 24; });
    };
    ASSERT_EQ(ctl.run({"-d", device, "backup", path("m.ept")}), 0) << ctl.err().toStdString();
    ASSERT_EQ(ctl.run({"-d", device, "presets", "get", "dsp", "1", path("p")}), 0) << ctl.err().toStdString();
    struct Case {
        QStringList args;
        const char* question;
    };
    const Case cases[] = {
        {{"restore", path("m.ept")}, "into the memory of"},
        {{"presets", "put", "dsp", "--channel", "AUX2", path("p.sDsp")}, "into AUX2 of"},
        {{"presets", "rename", "scene", "6", "Show A"}, "Rename scene place 6 of"},
        {{"presets", "delete", "geq", "2"}, "Delete geq place 2 (\"SimGeq 02\") of"},
    };
    const auto before = changes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QStringList args = QStringList{"-d", device} + c.args;
        EXPECT_EQ(ctl.run(args), 2);
        EXPECT_TRUE(ctl.err().contains("give --yes (-y)")) << ctl.err().toStdString();
        EXPECT_TRUE(ctl.err().contains("standard input is not a terminal")) << ctl.err().toStdString();

        PtyPair terminal;
        ASSERT_TRUE(terminal.ok());
        ctl.stdinTerminal = terminal.path;
        EXPECT_EQ(ctl.run(args + QStringList{"--json"}), 2);
        EXPECT_TRUE(ctl.err().contains("no question is asked with it")) << ctl.err().toStdString();
        ASSERT_TRUE(ctl.start(args));
        ASSERT_TRUE(ctl.waitForOutput("[y/N]")) << ctl.err().toStdString();
        EXPECT_TRUE(ctl.out().contains(c.question)) << ctl.out().toStdString();
        EXPECT_TRUE(ctl.out().contains(device)) << "the question names the mixer";
        terminal.send({'n', '\n'});
        ASSERT_TRUE(ctl.wait(5000));
        EXPECT_EQ(ctl.exitCode(), 130);
        EXPECT_TRUE(ctl.err().contains("not started; nothing was sent")) << ctl.err().toStdString();
        ctl.stdinTerminal.clear();
    }
    EXPECT_EQ(changes(), before) << "the mixer received a change";

    PtyPair terminal;
    ASSERT_TRUE(terminal.ok());
    ctl.stdinTerminal = terminal.path;
    ASSERT_TRUE(ctl.start({"-d", device, "presets", "delete", "geq", "2"}));
    ASSERT_TRUE(ctl.waitForOutput("[y/N]")) << ctl.err().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(ctl.wait(5000));
    EXPECT_EQ(ctl.exitCode(), 130);
    EXPECT_TRUE(ctl.err().contains("interrupted at the question")) << ctl.err().toStdString();
    EXPECT_EQ(changes(), before);

    ASSERT_TRUE(ctl.start({"-d", device, "presets", "rename", "scene", "6", "Show A"}));
    ASSERT_TRUE(ctl.waitForOutput("[y/N]")) << ctl.err().toStdString();
    terminal.send({'y', '\n'});
    ASSERT_TRUE(ctl.wait(10000));
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.err().toStdString();
    EXPECT_TRUE(sim.outFile("names.txt").contains("scene 6 Show A          \n"));
}

// A word that begins with a dash is no option: the message gives the command with it after "--",
// and that command, pasted as it is, does the job.
TEST_P(Q50ctl, ANameThatBeginsWithADashIsShownTheWayAfterTwoDashes) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    EXPECT_EQ(ctl.run(withDevice({"-y", "presets", "rename", "scene", "6", "-Intro-"})), 2);
    const QString err = ctl.err();
    EXPECT_TRUE(err.contains("unknown option \"-Intro-\"")) << err.toStdString();
    const qsizetype at = err.indexOf("goes after --: ");
    ASSERT_GE(at, 0) << err.toStdString();
    const QString suggested = err.mid(at + 15).trimmed();
    EXPECT_TRUE(suggested.endsWith("presets rename scene 6 -- -Intro-")) << suggested.toStdString();
    EXPECT_TRUE(sim.receivedFrames().empty());
    ASSERT_EQ(ctl.runLine(suggested), 0) << ctl.err().toStdString();
    EXPECT_TRUE(sim.outFile("names.txt").contains("scene 6 -Intro-         \n"));
}

// The default device from the environment; --device wins over it; a bad one is named as such.
TEST_P(Q50ctl, TheEnvironmentNamesTheDefaultDeviceAndDeviceWins) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    const QString device = deviceOf(sim, GetParam());
    struct Case {
        QString line;
        int exit;
        const char* text;
    };
    const Case cases[] = {
        {"export Q50CTL_DEVICE='" + device + "'; q50ctl presets list --kind scene", 0, "scene  24"},
        {"export Q50CTL_DEVICE=127.0.0.1:1; q50ctl -d '" + device + "' presets list --kind scene", 0,
         "scene  24"},
        {"export Q50CTL_DEVICE=300.1.1.1; q50ctl presets list", 2,
         "Q50CTL_DEVICE \"300.1.1.1\": not an IPv4"},
        // The variable names a mixer to work on; discovery still looks everywhere.
        {"export Q50CTL_DEVICE=300.1.1.1; q50ctl discover --seconds 1", 3, "no mixer answered within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(ctl.runLine(c.line), c.exit) << ctl.err().toStdString();
        EXPECT_TRUE((ctl.out() + ctl.err()).contains(c.text)) << (ctl.out() + ctl.err()).toStdString();
    }
}

// discover --device probes that one mixer, on its link only, and ends as soon as it answers.
TEST_P(Q50ctl, DiscoverWithADeviceProbesThatMixerAlone) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    const QString device = deviceOf(sim, GetParam());
    QElapsedTimer took;
    took.start();
    ASSERT_EQ(ctl.run({"discover", "-d", device, "--seconds", "60"}), 0) << ctl.err().toStdString();
    EXPECT_LT(took.elapsed(), 30000) << "it waited for all of its seconds";
    EXPECT_EQ(
        ctl.outLines(),
        QStringList{QString("%1 %2").arg(GetParam() == Transport::Tcp ? "tcp" : "serial", -7).arg(device)});
    ASSERT_FALSE(sim.receivedFrames().empty());
    EXPECT_EQ(toHex(sim.receivedFrames().front()), "01 20 03 0B 00 01 00 01 F9 01 40") << "the link probe";
    EXPECT_EQ(sim.receivedFrames().size(), 1u) << "probed once, answered once";

    CtlProcess dead;
    EXPECT_EQ(dead.run({"discover", "-d", "127.0.0.1:1", "--seconds", "1"}), 3);
    EXPECT_TRUE(dead.err().contains("127.0.0.1:1 did not answer the link probe within 1 s"))
        << dead.err().toStdString();
}

// update --dry-run: the preflight, then each target with its blocks and its time on this link,
// the waits, and the whole; the mixer hears nothing.
TEST_P(Q50ctl, UpdateDryRunPrintsThePlanAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    const int blocks[4] = {3, 2, 2, 1};
    for (int t = 0; t < 4; ++t)
        ASSERT_TRUE(
            writeAll(path(kImageFiles[t]), QByteArray(blocks[t] * 1024 - 100 + 2, char(0x11 * (t + 1)))));
    const QStringList args = withDevice({"update", "--lib", dir.path(), "--delay", "1", "--dry-run"});
    ASSERT_EQ(ctl.run(args), 0) << ctl.err().toStdString();
    const QString out = ctl.out();
    EXPECT_TRUE(out.contains("Target 1 of 4, main controller (target 0 on the wire): 3 blocks"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("then the reboot wait, 1 s")) << out.toStdString();
    EXPECT_TRUE(out.contains("Target 4 of 4, DSP 2 (target 3 on the wire): 1 block,")) << out.toStdString();
    // Serial: every byte both ways at 19200 baud; TCP: 10 ms a block. Plus 1 + 3 x 3 s of waits.
    EXPECT_TRUE(out.contains(GetParam() == Transport::Tcp ? "Expected time: about 11 s\n"
                                                          : "Expected time: about 15 s\n"))
        << out.toStdString();

    ASSERT_EQ(ctl.run(args + QStringList{"--json", "--from-target", "dsp1"}), 0) << ctl.err().toStdString();
    const std::vector<QJsonObject> plan = ctl.events("plan");
    ASSERT_EQ(plan.size(), 3u) << ctl.out().toStdString();
    EXPECT_EQ(plan[0]["target"].toInt(), 2);
    EXPECT_EQ(plan[0]["target_number"].toInt(), 3);
    EXPECT_EQ(plan[0]["blocks"].toInt(), 2);
    EXPECT_EQ(plan[0]["link"].toString(), GetParam() == Transport::Tcp ? "tcp" : "serial");
    EXPECT_EQ(plan[0]["serial_ms"].toInt(), 1115) << "2140 bytes at 1920 bytes a second";
    EXPECT_EQ(plan[2]["step"].toString(), "total");
    EXPECT_EQ(plan[2]["tcp_ms"].toInt(), 30 + 6000);

    // A backup file that exists refuses the plan as it would refuse the update.
    ASSERT_TRUE(writeAll(path("before.ept"), "old"));
    EXPECT_EQ(ctl.run(args + QStringList{"--backup", path("before.ept")}), 5);
    EXPECT_TRUE(ctl.err().contains("--backup never overwrites a file")) << ctl.err().toStdString();

    // Without a device nothing is looked for either: the plan gives both links.
    ASSERT_EQ(ctl.run({"update", "--lib", dir.path(), "--dry-run"}), 0) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.out().contains(" over TCP, ")) << ctl.out().toStdString();
    EXPECT_TRUE(ctl.out().contains(" over serial")) << ctl.out().toStdString();
    EXPECT_TRUE(sim.receivedFrames().empty());
}

// A silent mixer during an update: the place is said once, and the mixer once.
TEST_P(Q50ctl, ATimeOutNamesItsPlaceOnce) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--silent-from", "1:1"}));
    for (int t = 0; t < 4; ++t)
        ASSERT_TRUE(writeAll(path(kImageFiles[t]), QByteArray(2 * 1024, char(0x22))));
    const QString device = deviceOf(sim, GetParam());
    EXPECT_EQ(
        ctl.run({"-d", device, "update", "--lib", dir.path(), "--from-target", "2", "--timeout", "1", "-y"}),
        4);
    const QString err = ctl.err();
    EXPECT_EQ(err.count("did not answer block 1"), 1) << err.toStdString();
    EXPECT_EQ(err.count("key panel"), 1) << err.toStdString();
    EXPECT_FALSE(err.contains(device + ": " + device)) << err.toStdString();
    EXPECT_TRUE(err.contains("resume with:")) << err.toStdString();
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

// Discovery on a LAN of namespaces: --expect ends it as soon as that many mixers answered, fewer
// within the time is exit 3 (with --all too, before anything is done); on a terminal a line on
// standard error says that it searches, in a pipe nothing does.
TEST(Q50ctlDiscovery, ExpectEndsItOnceThatManyAnsweredAndATerminalSeesItSearch) {
    Netns net(2);
    if (!net.ok())
        GTEST_SKIP() << net.error().toStdString();
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 2; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        ASSERT_TRUE(sims.back()->start({"--udp", "--bind", "0.0.0.0", "--port", "5000", "--no-pty"},
                                       net.name(Netns::Mixer, i)))
            << sims.back()->error().toStdString();
    }
    CtlProcess ctl;
    ctl.netns = net.name(Netns::Tool);
    QElapsedTimer took;
    took.start();
    ASSERT_EQ(ctl.run({"discover", "--expect", "2", "--seconds", "60"}), 0) << ctl.err().toStdString();
    EXPECT_LT(took.elapsed(), 30000) << "it listened to the end";
    EXPECT_EQ(ctl.outLines().size(), 2) << ctl.out().toStdString();
    EXPECT_EQ(ctl.err(), QString()) << "no searching line in a pipe";

    EXPECT_EQ(ctl.run({"discover", "--expect", "3", "--seconds", "2"}), 3);
    EXPECT_TRUE(ctl.err().contains("2 of the 3 mixers expected answered within 2 s"))
        << ctl.err().toStdString();
    EXPECT_EQ(ctl.outLines().size(), 2) << "those that answered are listed";
    EXPECT_EQ(ctl.run({"presets", "list", "--all", "--expect", "3", "--seconds", "1"}), 3);
    EXPECT_TRUE(ctl.err().contains("2 of the 3 mixers expected answered within 1 s"))
        << ctl.err().toStdString();
    for (auto& sim : sims)
        EXPECT_LE(sim->receivedFrames().size(), 3u) << "only discovery's probes";

    PtyPair terminal(PtyPair::Slave::Held);
    ASSERT_TRUE(terminal.ok());
    ASSERT_EQ(ctl.runLine("q50ctl discover --seconds 60 --expect 2 2>" + terminal.path), 0)
        << ctl.err().toStdString();
    terminal.drain();
    const std::string seen(terminal.received.begin(), terminal.received.end());
    EXPECT_NE(seen.find("\rsearching for mixers: "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" of 2 answered, "), std::string::npos) << seen;
    EXPECT_TRUE(seen.size() >= 4 && seen.compare(seen.size() - 4, 4, "\r\x1b[K") == 0)
        << "the line is cleared: " << seen;
    EXPECT_EQ(ctl.outLines().size(), 2);
}
