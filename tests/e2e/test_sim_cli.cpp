// The simulator's command line: help, refusals, state files it loads, and a clean stop.
#include "support/SimProcess.h"
#include "support/SimWire.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct SimRun {
    int code;
    QString out, err;
};

// Runs the simulator to its end, waiting up to 10 s, and keeps standard output and standard error
// apart so the tests can check that help goes to one and refusals to the other.
SimRun runSim(const QStringList& args) {
    QProcess p;
    p.start(Q50_SIM_PATH, args);
    p.waitForFinished(10000);
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(SimCli, HelpDocumentsEveryOptionAndBadOptionsAreRefused) {
    const SimRun help = runSim({"--help"});
    EXPECT_EQ(help.code, 0);
    // Each option named here must appear somewhere in the help text; the check is only a substring
    // search, not a check of its description.
    for (const char* option : {"--port",
                               "--bind",
                               "--no-pty",
                               "--pty-link",
                               "--serial",
                               "--udp",
                               "--udp-reply",
                               "--names",
                               "--memory",
                               "--utype",
                               "--log",
                               "--out",
                               "--delay",
                               "--pace",
                               "--not-ready",
                               "--fail-block",
                               "--repeat-block",
                               "--ask-past",
                               "--silent-from",
                               "--drop-at",
                               "--withhold-export",
                               "--withhold-ack",
                               "--drop-export-after",
                               "--drop-import-after",
                               "--drop-list-at",
                               "--garbage",
                               "--junk",
                               "--silent"})
        EXPECT_TRUE(help.out.contains(option)) << option;

    // Each command line here must be refused with exit code 2 and a message on standard error: an
    // unknown option, a port that is not a number, a malformed --fail-block value, an unknown
    // reply mode, and both TCP and the pseudo-terminal switched off together.
    for (const QStringList& bad :
         {QStringList{"--bogus"}, QStringList{"--port", "x"}, QStringList{"--fail-block", "4:1"},
          QStringList{"--udp-reply", "loud"}, QStringList{"--no-tcp", "--no-pty"}}) {
        const SimRun r = runSim(bad);
        EXPECT_EQ(r.code, 2) << bad.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
}

TEST(SimCli, NamesAndMemoryFilesAreLoaded) {
    QTemporaryDir dir;
    QFile names(dir.filePath("names.txt"));
    ASSERT_TRUE(names.open(QIODevice::WriteOnly));
    // The list comes as a word (dsp, scene) or a number, and the index counts from 1: "dsp 1"
    // fills slot 0 of list 1, "scene 24" fills slot 23 of list 4, and "3 104" fills slot 103 of
    // list 3.
    names.write("# stage names\ndsp 1 Vocal Warm\nscene 24 Encore and a very long tail\n3 104 Hall\n");
    names.close();

    // A memory export file: 16-byte title, then the packets of a first simulator run.
    SimProcess first;
    ASSERT_TRUE(first.start());
    QByteArray memory = first.outFile("memory.bin");
    // Byte 171 of a default memory image is changed, so an equal memory.bin below can only come
    // from the loaded file and not from the defaults.
    ASSERT_EQ(memory.size(), 113768);
    memory[171] = 0x41;
    QFile ept(dir.filePath("backup.ept"));
    ASSERT_TRUE(ept.open(QIODevice::WriteOnly));
    ept.write("Q50MemoryExport-" + memory);
    ept.close();

    SimProcess sim;
    ASSERT_TRUE(sim.start({"--names", names.fileName(), "--memory", ept.fileName()}))
        << sim.error().toStdString();
    EXPECT_EQ(sim.outFile("memory.bin"), memory);
    auto link = SimWire::connectTcp(sim.tcpHost(), sim.tcpPort());
    ASSERT_TRUE(link);
    // Each name is a fixed 16-byte slot from byte 10 of the list frame: index 23 covers bytes 378
    // to 393. Longer names are cut and shorter ones padded with spaces. No frame gives an empty
    // string.
    const auto nameOf = [&](int list, int index) {
        link->send(wire::presetList(list));
        const auto f = link->readFrame();
        return f ? std::string(f->begin() + 10 + index * 16, f->begin() + 26 + index * 16) : std::string();
    };
    EXPECT_EQ(nameOf(1, 0), "Vocal Warm      ");
    // A slot the names file leaves out keeps the simulator's own default name.
    EXPECT_EQ(nameOf(1, 1), "SimDsp 02       ");
    EXPECT_EQ(nameOf(4, 23), "Encore and a ver");
    EXPECT_EQ(nameOf(3, 103), "Hall            ");

    // A file that is not a memory export, given as --memory, ends the run with code 1, unlike the
    // code 2 of a malformed command line.
    EXPECT_EQ(runSim({"--memory", names.fileName(), "--no-pty", "--port", "0"}).code, 1);
}

TEST(SimCli, PtyLinkFollowsThePseudoTerminalAndStopIsClean) {
    QTemporaryDir dir;
    const QString linkPath = dir.filePath("ttyQ50");
    SimProcess sim;
    // The drop is set at target 0, block 0, the same pair as the firmware frame sent below, so
    // that first frame makes the simulator hang up.
    ASSERT_TRUE(sim.start({"--pty-link", linkPath, "--drop-at", "0:0"}));
    EXPECT_EQ(QFileInfo(linkPath).symLinkTarget(), sim.ptyPath());
    const QString first = sim.ptyPath();
    auto link = SimWire::openPty(linkPath);
    ASSERT_TRUE(link);
    const uint8_t block[1024] = {};
    ASSERT_TRUE(link->send(wire::firmwareData(0, 0, block)));
    EXPECT_TRUE(link->waitForHangUp());
    // After the hang-up the simulator opens a fresh pseudo-terminal, and the link is expected to
    // point at the new one.
    ASSERT_TRUE(sim.waitForNewPty(first));
    EXPECT_EQ(QFileInfo(linkPath).symLinkTarget(), sim.ptyPath());

    sim.stop();
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(linkPath)) << "the link goes with the simulator";
}

} // namespace
