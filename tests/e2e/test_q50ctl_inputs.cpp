// q50ctl and what a technician hands it: memory and preset files that are not what their names
// say, names with control bytes from the mixer, --device forms, and image folders holding
// things that are not images. The real executable against q50-mixer-sim over TCP on loopback
// and over a pseudo-terminal.
#include "support/CtlProcess.h"
#include "support/Fakes.h"
#include "support/SimProcess.h"
#include "support/TermScreen.h"
#include "support/ToolHarness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>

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

QString deviceOf(SimProcess& sim, Transport t) {
    return t == Transport::Tcp ? QString("%1:%2").arg(sim.tcpHost()).arg(sim.tcpPort()) : sim.ptyPath();
}

} // namespace

class Q50ctlInputs : public testing::TestWithParam<Transport> {
  protected:
    void startSim(QStringList args = {}) {
        ASSERT_TRUE(dir.isValid());
        args << (GetParam() == Transport::Tcp ? "--no-pty" : "--no-tcp");
        ASSERT_TRUE(sim.start(args)) << sim.error().toStdString();
    }
    QStringList withDevice(QStringList args) {
        return QStringList{"--device", deviceOf(sim, GetParam())} + args;
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    SimProcess sim;
    CtlProcess ctl;
};

// A real backup (its packets full of 0x40 and 0x01 bytes) goes back, also named without its
// extension; a file of zeros, a damaged header or a renumbered slot is refused with exit 5, the
// reason named, before the link is opened.
TEST_P(Q50ctlInputs, RestoreSendsOnlyAWholeMemoryExportAndFindsItByItsExtension) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    ASSERT_EQ(ctl.run(withDevice({"backup", path("desk")})), 0) << ctl.err().toStdString();
    const QByteArray saved = readAll(path("desk.ept"));
    ASSERT_EQ(saved.size(), kEptSize);
    ASSERT_TRUE(saved.contains('\x40') && saved.mid(16 + 11).contains('\x01'));

    QByteArray header = saved;
    header[0] = 'q';
    QByteArray renumbered = saved;
    renumbered[16 + 4012 * 20 + 10] = 22; // slot 21
    QByteArray area = saved;
    area[16 + 96288 + 9] = 4; // packet 25 with a scene's area code
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"zeros", QByteArray(kEptSize, '\0'), "not sent: it does not begin with \"Q50MemoryExport-\""},
        {"header", header, "not sent: it does not begin with \"Q50MemoryExport-\""},
        {"renumbered", renumbered,
         "not sent: memory packet 21 (file offset 80256) is damaged: it is numbered 22"},
        {"area", area,
         "not sent: memory packet 25 (file offset 96304) is damaged: its area code is 4, not 1"},
    };
    const size_t before = sim.receivedFrames().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString(c.name) + ".ept");
        ASSERT_TRUE(writeAll(file, c.bytes));
        EXPECT_EQ(ctl.run(withDevice({"restore", file})), 5);
        EXPECT_TRUE(ctl.err().contains(file + ": " + c.reason)) << ctl.err().toStdString();
    }
    EXPECT_EQ(sim.receivedFrames().size(), before) << "the mixer received something";

    ASSERT_EQ(ctl.run(withDevice({"restore", path("desk"), "--yes"})), 0) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.out().contains("memory restored from " + path("desk.ept"))) << ctl.out().toStdString();
    EXPECT_EQ(sim.outFile("memory.bin"), saved.mid(16));
}

// put takes the name get was given; a file of the right length that holds another kind, or a
// damaged head, is refused with exit 5 and nothing goes out.
TEST_P(Q50ctlInputs, PutSendsOnlyAPresetFileOfItsKindAndFindsItByItsExtension) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    ASSERT_EQ(ctl.run(withDevice({"presets", "get", "dsp", "2", path("vocal")})), 0)
        << ctl.err().toStdString();
    const QByteArray preset = readAll(path("vocal.sDsp"));
    ASSERT_EQ(preset.size(), 85);
    ASSERT_EQ(ctl.run(withDevice({"presets", "put", "dsp", "--channel", "3", path("vocal"), "--yes"})), 0)
        << ctl.err().toStdString();
    EXPECT_EQ(sim.outFile("preset-writes.txt"), "1 3 69\n");

    QByteArray otherKind = preset;
    otherKind[16 + 9] = 2; // a GEQ code in a DSP channel's file
    QByteArray startMark = preset;
    startMark[16] = 0x00;
    QByteArray header = preset;
    header[1] = '#';
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"kind", otherKind, "not sent: it holds a GEQ preset, not a DSP Channel preset"},
        {"mark", startMark, "not sent: the preset in it is damaged: it does not begin with the start mark"},
        {"header", header, "not sent: it does not begin with \"**PresetExport**\""},
    };
    const size_t before = sim.receivedFrames().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString(c.name) + ".sDsp");
        ASSERT_TRUE(writeAll(file, c.bytes));
        EXPECT_EQ(ctl.run(withDevice({"presets", "put", "dsp", file})), 5);
        EXPECT_TRUE(ctl.err().contains(file + ": " + c.reason)) << ctl.err().toStdString();
    }
    EXPECT_EQ(sim.receivedFrames().size(), before) << "the mixer received something";
}

// Names reach the output as text: control bytes escaped on and off a terminal (CtlProcess's
// output is a pipe), exact in JSON, where no control character is left raw either.
TEST_P(Q50ctlInputs, PresetNamesWithControlBytesArePrintedEscaped) {
    const QString names = path("names.txt");
    ASSERT_TRUE(writeAll(names, "scene 1 \x1b[2Jcls\x07\x08!\n"
                                "scene 2 back\\slash\x7f\n"
                                "scene 3 tab\there\n"));
    ASSERT_NO_FATAL_FAILURE(startSim({"--names", names}));
    ASSERT_EQ(ctl.run(withDevice({"presets", "list", "--kind", "scene"})), 0) << ctl.err().toStdString();
    const QString out = ctl.out();
    EXPECT_TRUE(out.contains("scene   1  \\x1b[2Jcls\\x07\\x08!\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("scene   2  back\\\\slash\\x7f\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("scene   3  tab\\x09here\n")) << out.toStdString();
    for (const QChar c : out)
        EXPECT_TRUE(c == u'\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7F)) << int(c.unicode());

    ASSERT_EQ(ctl.run(withDevice({"presets", "list", "--kind", "scene", "--json"})), 0)
        << ctl.err().toStdString();
    const QString json = ctl.out();
    for (const QChar c : json)
        EXPECT_TRUE(c == u'\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7F)) << int(c.unicode());
    const auto presets = ctl.events("preset");
    ASSERT_GE(presets.size(), 3u);
    EXPECT_EQ(presets[0]["name"].toString(), "\x1b[2Jcls\x07\x08!");
    EXPECT_EQ(presets[1]["name"].toString(), "back\\slash\x7f");
}

// The forms --device takes reach the mixer; a host name is resolved once.
TEST_P(Q50ctlInputs, DeviceFormsReachTheMixer) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    const QString device =
        GetParam() == Transport::Tcp ? QString("localhost:%1").arg(sim.tcpPort()) : sim.ptyPath();
    ASSERT_EQ(ctl.run({"--device", device, "presets", "list", "--kind", "geq", "--json"}), 0)
        << ctl.err().toStdString();
    EXPECT_EQ(ctl.events("preset").size(), 48u);
}

INSTANTIATE_TEST_SUITE_P(Links, Q50ctlInputs, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });

// What is not a mixer's address is a usage error that says why, before anything is opened.
TEST(Q50ctlDevice, WhatIsNoAddressOrPortIsAUsageError) {
    struct Case {
        const char* device;
        const char* why;
    };
    const Case cases[] = {
        {"300.1.1.1", "not an IPv4 address"},
        {"127.0.0.1:99999", "the port must be a number from 1 to 65535"},
        {"::1", "an IPv6 address goes in brackets: [::1]"},
        {"", "empty"},
        {"/dev/q50-no-such-port", "no such serial port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        CtlProcess ctl;
        EXPECT_EQ(ctl.run({"--device", c.device, "presets", "list"}), 2);
        EXPECT_TRUE(ctl.err().contains(QString("--device \"%1\": %2").arg(c.device, c.why)))
            << ctl.err().toStdString();
    }
}

// An IPv6 address in brackets is connected to as it is: the first request arrives at a listener
// on ::1 (the simulator listens on IPv4 only).
TEST(Q50ctlDevice, AnIPv6AddressInBracketsIsConnectedTo) {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 on the loopback interface: " << server.errorString().toStdString();
    CtlProcess ctl;
    ASSERT_TRUE(ctl.start(
        {"--device", QString("[::1]:%1").arg(server.serverPort()), "--timeout", "1", "presets", "list"}));
    ASSERT_TRUE(server.waitForNewConnection(20000)) << ctl.err().toStdString();
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray got;
    while (got.size() < 11 && peer->waitForReadyRead(10000))
        got += peer->readAll();
    EXPECT_EQ(got.toHex(' ').toUpper(), "01 20 03 0B 00 01 00 01 18 01 40");
    ASSERT_TRUE(ctl.wait());
    EXPECT_EQ(ctl.exitCode(), 4) << "the listener never answers";
}

// Every refused image says why, and the manifest written holds sums of accepted images only.
TEST(Q50ctlImages, EveryRefusedImageIsNamedWithItsReasonAndOnlyAcceptedOnesAreSummed) {
    QTemporaryDir lib;
    const auto write = [&](const char* name, const QByteArray& bytes) {
        ASSERT_TRUE(writeAll(lib.filePath(name), bytes));
    };
    write("MB0126001505", QByteArray(3000, '\x11'));                                      // accepted
    ASSERT_TRUE(QDir(lib.path()).mkdir("KB0122001505"));                                  // a folder
    ASSERT_EQ(::mkfifo(lib.filePath("DA0120001505").toLocal8Bit().constData(), 0600), 0); // a FIFO
    write("DB0120001505", QByteArray(1024 * 1024 + 3, '\x22'));                           // too large
    QTemporaryDir out;
    const QString manifest = out.filePath("SHA256SUMS");
    CtlProcess ctl;
    EXPECT_EQ(ctl.run({"images", "--lib", lib.path(), "--write-manifest", manifest}), 5);
    const QString text = ctl.out();
    EXPECT_FALSE(text.contains(QRegularExpression("REFUSED: *\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains("REFUSED: a folder, not a file")) << text.toStdString();
    EXPECT_TRUE(text.contains("REFUSED: not a regular file (a FIFO, a device or a socket)"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("REFUSED: too large")) << text.toStdString();
    const QString sums = QString::fromLatin1(readAll(manifest));
    EXPECT_EQ(sums.count('\n'), 1) << sums.toStdString();
    EXPECT_TRUE(sums.endsWith("  MB0126001505\n")) << sums.toStdString();
}

// On a terminal of 80 columns the images table and the update plan fit: a column that cannot
// fit is left out and a text goes on under itself, broken between words only; a SHA-256 is shown
// whole or not at all (whole with -v, on a line of its own, and in --json). Targets count from 1.
// Off a terminal every row stays whole on one line, the hash in its column.
TEST(Q50ctlImages, OnAnEightyColumnTerminalTableAndPlanBreakOnlyBetweenWords) {
    QTemporaryDir lib;
    ASSERT_TRUE(writeAll(lib.filePath("MB0126001505"), QByteArray(3000, '\x11')));
    ASSERT_TRUE(writeAll(lib.filePath("KB0122001505"), QByteArray(1025 * 1024 + 2, '\x22'))); // too large
    ASSERT_TRUE(writeAll(lib.filePath("DA0120001505"), QByteArray(2000, '\x33')));
    ASSERT_TRUE(writeAll(lib.filePath("DB0120001505"), QByteArray(5000, '\x44')));
    const QRegularExpression hexRun("[0-9a-f]{16,}");
    // The screen as a person reads it: nothing of the table or the plan wrapped by the terminal
    // (the messages after them name whole paths, which may), every hex run a whole hash.
    const auto screenOf = [&](CtlProcess& ctl) {
        TermScreen screen(80);
        screen.feed(ctl.out().toUtf8());
        QStringList rows;
        for (const QString& row : screen.rows()) {
            if (row.startsWith("q50ctl: "))
                break;
            rows << row;
        }
        for (int wrapped : screen.wrappedRows())
            EXPECT_GE(wrapped, rows.size()) << ctl.out().toStdString();
        for (const QString& row : rows) {
            EXPECT_LT(row.size(), 80) << row.toStdString();
            for (auto m = hexRun.globalMatch(row); m.hasNext();)
                EXPECT_EQ(m.next().capturedLength(), 64) << row.toStdString();
        }
        return rows;
    };
    // The rows' words in order, whatever the breaks: a word cut in two would not be found.
    const auto words = [](const QStringList& rows) {
        return rows.join(' ').split(' ', Qt::SkipEmptyParts).join(' ');
    };

    const QStringList wide{"images", "--lib", lib.path()};
    CtlProcess ctl;
    ctl.terminalColumns = 80;
    EXPECT_EQ(ctl.run(wide), 5);
    QStringList rows = screenOf(ctl);
    EXPECT_TRUE(words(rows).contains("REFUSED: too large (an image holds at most 1024 blocks)"))
        << rows.join('\n').toStdString();
    for (const char* target : {"1 MCU ", "2 KEY ", "3 DSP1 ", "4 DSP2 "})
        EXPECT_EQ(rows.filter(QRegularExpression(QStringLiteral("^") + target)).size(), 1) << target;
    EXPECT_FALSE(rows.join('\n').contains(hexRun));
    EXPECT_TRUE(rows.join('\n').contains("-v or --json shows it whole"));

    ASSERT_EQ(ctl.run(wide + QStringList{"-v"}), 5);
    rows = screenOf(ctl);
    EXPECT_EQ(rows.filter(hexRun).size(), 4) << "every image's hash whole, the refused one's too";

    CtlProcess json;
    EXPECT_EQ(json.run(wide + QStringList{"--json"}), 5);
    ASSERT_EQ(json.events("image").size(), 4u);
    EXPECT_EQ(json.events("image").front()["sha256"].toString().size(), 64);

    CtlProcess piped;
    EXPECT_EQ(piped.run(wide), 5);
    const QStringList lines = piped.outLines();
    ASSERT_EQ(lines.size(), 5) << piped.out().toStdString();
    EXPECT_TRUE(lines[1].startsWith("1 MCU ")) << lines[1].toStdString();
    EXPECT_EQ(hexRun.match(lines[1]).capturedLength(), 64) << lines[1].toStdString();

    // The plan without a device gives both links' times: its longest lines go on under
    // themselves. The one refused image is made acceptable first.
    ASSERT_TRUE(writeAll(lib.filePath("KB0122001505"), QByteArray(4000, '\x22')));
    ASSERT_EQ(ctl.run({"update", "--lib", lib.path(), "--dry-run", "--backup", "before.ept"}), 0)
        << ctl.out().toStdString();
    rows = screenOf(ctl);
    const QString plan = words(rows);
    EXPECT_TRUE(plan.contains("Target 2 of 4, key panel (target 1 on the wire): 4 blocks,"))
        << rows.join('\n').toStdString();
    EXPECT_TRUE(plan.contains(" over TCP, ")) << plan.toStdString();
    EXPECT_TRUE(plan.contains(" over serial")) << plan.toStdString();
    EXPECT_TRUE(plan.contains("Expected time: about ")) << plan.toStdString();
    // A count stays with what it counts.
    EXPECT_TRUE(rows.filter(QRegularExpression("\\d$")).isEmpty()) << rows.join('\n').toStdString();
    const qsizetype continued = rows.filter(QRegularExpression("^      \\S")).size();
    EXPECT_GT(continued, 0) << "a long plan line goes on under its text\n" << rows.join('\n').toStdString();
}
