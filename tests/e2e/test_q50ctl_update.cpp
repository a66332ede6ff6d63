// q50ctl update, the executable, against q50-mixer-sim over TCP and a pseudo-terminal: the whole
// sequence as JSON events, a failing target, a silent mixer with and without retries, a dropped
// link, Ctrl+C and SIGTERM once and twice, the printed resume command run from elsewhere, the
// backup's file rules, and the preflight that keeps bad images off the wire. Then discovery and
// --all in network namespaces: several simulators on one LAN, one more behind a serial port.
#include "support/CtlProcess.h"
#include "support/DelayWire.h"
#include "support/Frames.h"
#include "support/HostilePeer.h"
#include "support/Netns.h"
#include "support/Pty.h"
#include "support/SimProcess.h"
#include "support/TermScreen.h"
#include "support/ToolHarness.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <map>
#include <vector>

namespace {

const char* const kFiles[4] = {"MB0126001505", "KB0122001505", "DA0120001505", "DB0120001505"};

QByteArray imageFile(int target, int length) {
    QByteArray b(length, '\0');
    for (int i = 0; i < length; ++i)
        b[i] = (i % 53 == 0)   ? char(0x01)
               : (i % 53 == 7) ? char(0x40)
                               : char((i * 7 + target * 31 + i / 1024) & 0xFF);
    b[length - 2] = b[length - 1] = char(0xEE);
    return b;
}

QByteArray expectedImage(const QByteArray& file) {
    QByteArray image = file.left(file.size() - 2);
    const qsizetype blocks = (image.size() + 1023) / 1024;
    image.append(QByteArray(blocks * 1024 - image.size(), char(0xFF)));
    return image;
}

// docs/q50ctl-json.md read as the description it is: for each event a command writes, its
// fields with their types, "optional" marked; the fields of every line go with each event.
struct Field {
    QString type;
    bool optional = false;
};
using Fields = std::map<QString, Field>;

std::map<QString, Fields> documentedEvents(const QString& command) {
    QFile doc(QStringLiteral(Q50_SOURCE_DIR) + "/docs/q50ctl-json.md");
    EXPECT_TRUE(doc.open(QIODevice::ReadOnly | QIODevice::Text)) << doc.fileName().toStdString();
    static const QRegularExpression heading(R"(^### `(\w+)` \(([^)]*)\))");
    static const QRegularExpression row(R"(^\| `(\w+)` \| ([^|]+) \|)");
    std::map<QString, Fields> events;
    Fields common;
    Fields* current = nullptr;
    for (const QString& line : QString::fromUtf8(doc.readAll()).split('\n')) {
        if (line.startsWith("## Every line")) {
            current = &common;
        } else if (const auto h = heading.match(line); h.hasMatch()) {
            current = nullptr;
            for (const QString& c : h.captured(2).split(','))
                if (c.trimmed().split(' ').contains(command) || c.trimmed() == "every command")
                    current = &events[h.captured(1)];
        } else if (line.startsWith("#")) {
            current = nullptr;
        } else if (const auto r = row.match(line); r.hasMatch() && current) {
            QString type = r.captured(2).trimmed();
            const bool optional = type.endsWith(", optional");
            type.remove(", optional");
            (*current)[r.captured(1)] = Field{type, optional};
        }
    }
    EXPECT_EQ(common.size(), 3u) << "schema, time, event";
    for (auto& [name, fields] : events)
        fields.insert(common.begin(), common.end());
    return events;
}

bool hasType(const QJsonValue& v, const QString& type) {
    if (type == "string")
        return v.isString();
    if (type == "string or null")
        return v.isString() || v.isNull();
    if (type == "integer")
        return v.isDouble() && v.toDouble() == double(qint64(v.toDouble()));
    if (type == "number")
        return v.isDouble();
    if (type == "boolean")
        return v.isBool();
    if (type == "array")
        return v.isArray();
    ADD_FAILURE() << "a type the description does not use: " << type.toStdString();
    return false;
}

// Every event is described, every field it has is described with its type, every field the
// description requires is there, and the time is the documented one.
void expectAsDocumented(const std::vector<QJsonObject>& events, const QString& command) {
    const auto documented = documentedEvents(command);
    ASSERT_FALSE(documented.empty());
    static const QRegularExpression time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    for (const QJsonObject& e : events) {
        const QString name = e["event"].toString();
        const std::string line = QJsonDocument(e).toJson(QJsonDocument::Compact).toStdString();
        const auto described = documented.find(name);
        if (described == documented.end()) {
            ADD_FAILURE() << "not described for " << command.toStdString() << ": " << line;
            continue;
        }
        for (auto it = e.begin(); it != e.end(); ++it) {
            const auto field = described->second.find(it.key());
            if (field == described->second.end())
                ADD_FAILURE() << "field " << it.key().toStdString() << " not described: " << line;
            else
                EXPECT_TRUE(hasType(it.value(), field->second.type))
                    << it.key().toStdString() << " is not a " << field->second.type.toStdString() << ": "
                    << line;
        }
        for (const auto& [field, f] : described->second)
            EXPECT_TRUE(f.optional || e.contains(field)) << "no " << field.toStdString() << ": " << line;
        EXPECT_EQ(e["schema"].toInt(), 1) << line;
        EXPECT_TRUE(time.match(e["time"].toString()).hasMatch()) << line;
    }
}

qint64 msOf(const QJsonObject& e) {
    return QDateTime::fromString(e["time"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// What a person sees at the end on a terminal of `columns`: the progress block of one row per
// mixer (`mixers` match the names in front), each summing up its run, and below it only what
// came after the run. Rows above it hold no fragment of a progress row, and only the rows after
// the block may have wrapped.
void expectProgressBlock(CtlProcess& ctl, int columns, const QStringList& mixers) {
    TermScreen screen(columns);
    screen.feed(ctl.out().toUtf8());
    const QStringList rows = screen.rows();
    const std::string shown = rows.join('\n').toStdString();
    EXPECT_TRUE(screen.unknown().isEmpty()) << screen.unknown().join(' ').toStdString();
    const auto done = [&](const QString& mixer) {
        return QRegularExpression("^" + mixer + R"( *  Done: targets 3 to 4 of 4 programmed in \d+ s$)");
    };
    // The mixers in the order discovery found them, which is not fixed.
    const auto doneRow = [&](const QString& row) {
        for (const QString& mixer : mixers)
            if (done(mixer).match(row).hasMatch())
                return mixer;
        return QString();
    };
    qsizetype first = 0;
    while (first < rows.size() && doneRow(rows[first]).isEmpty())
        ++first;
    ASSERT_LT(first, rows.size()) << shown;
    for (qsizetype i = 0; i < first; ++i)
        EXPECT_FALSE(rows[i].contains(QRegularExpression("Target|Pause|blocks|left|Done"))) << shown;
    QStringList seen;
    for (qsizetype m = 0; m < mixers.size() && first + m < rows.size(); ++m)
        seen << doneRow(rows[first + m]);
    seen.sort();
    QStringList all = mixers;
    all.sort();
    EXPECT_EQ(seen, all) << "one row per mixer:\n" << shown;
    for (const int wrapped : screen.wrappedRows())
        EXPECT_GE(wrapped, first + mixers.size()) << "row " << wrapped << " wrapped:\n" << shown;
    // It was redrawn through the transfer and the pause.
    EXPECT_TRUE(ctl.out().contains("Target 3 of 4, DSP 1")) << shown;
    EXPECT_TRUE(ctl.out().contains("Pause before target 4 of 4: 2 s")) << shown;
}

QString deviceOf(SimProcess& sim, Transport t) {
    return t == Transport::Tcp ? QString("%1:%2").arg(sim.tcpHost()).arg(sim.tcpPort()) : sim.ptyPath();
}

// Firmware frames the tool sent for `target` (start or block), from frame `from` on.
int firmwareFrames(SimProcess& sim, int target, size_t from = 0) {
    const auto frames = sim.receivedFrames();
    int n = 0;
    for (size_t i = from; i < frames.size(); ++i) {
        const auto& f = frames[i];
        n += f.size() > 9 && (f[8] == 240 || f[8] == 241 || f[8] == 250 || f[8] == 251) && f[9] == target;
    }
    return n;
}

int firmwareFramesAll(SimProcess& sim) {
    int n = 0;
    for (int t = 0; t < 4; ++t)
        n += firmwareFrames(sim, t);
    return n;
}

// The command printed after "resume with: ".
QString resumeLine(const QString& err) {
    const qsizetype at = err.lastIndexOf("resume with: ");
    if (at < 0)
        return {};
    const qsizetype from = at + 13;
    const qsizetype end = err.indexOf('\n', from);
    return err.mid(from, end < 0 ? -1 : end - from).trimmed();
}

// A lib folder with the four images (blocks[t] blocks each, the last one partly filled).
class Lib {
  public:
    explicit Lib(std::array<int, 4> blocks = {3, 2, 2, 1}) {
        for (int t = 0; t < 4; ++t) {
            files[t] = imageFile(t, blocks[std::size_t(t)] * 1024 - 100 + 2);
            write(kFiles[t], files[t]);
        }
    }
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString path() const { return dir.path(); }
    QTemporaryDir dir;
    QByteArray files[4];
};

} // namespace

class Q50ctlUpdate : public testing::TestWithParam<Transport> {
  protected:
    void startSim(QStringList args = {}) {
        args << (GetParam() == Transport::Tcp ? "--no-pty" : "--no-tcp");
        ASSERT_TRUE(sim.start(args)) << sim.error().toStdString();
    }
    QStringList update(QStringList more = {}) {
        return QStringList{
                   "--device", deviceOf(sim, GetParam()), "update", "--lib", lib.path(), "--delay", "1",
                   "--yes"} +
               more;
    }
    Lib lib;
    SimProcess sim;
    CtlProcess ctl;
};

TEST_P(Q50ctlUpdate, AWholeUpdateIsFollowedEventByEventInJsonAsDocumented) {
    // A main controller of 40 blocks at 5 ms a reply, so that it has progress to thin out.
    Lib big({40, 2, 2, 1});
    ASSERT_NO_FATAL_FAILURE(startSim({"--delay", "5"}));
    ASSERT_EQ(ctl.run({"--device", deviceOf(sim, GetParam()), "update", "--lib", big.path(), "--delay", "1",
                       "--yes", "--json"}),
              0)
        << ctl.err().toStdString();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(big.files[t])) << "target " << t;

    const auto events = ctl.events();
    ASSERT_FALSE(events.empty());
    expectAsDocumented(events, "update");
    EXPECT_EQ(events.front()["event"].toString(), "started");
    EXPECT_EQ(events.back()["event"].toString(), "finished");
    EXPECT_EQ(events.back()["operation"].toString(), "update");
    EXPECT_TRUE(events.back()["ok"].toBool());
    for (const QJsonValue& t : events.back()["targets"].toArray())
        EXPECT_EQ(t["result"].toString(), "succeeded");
    // In order: each target starts, makes progress, is done; the reboot countdown comes after
    // target 0 and before target 1.
    QStringList order;
    std::map<int, std::vector<QJsonObject>> progress;
    qint64 lastTime = 0, lastProgress = -1;
    for (const QJsonObject& e : events) {
        EXPECT_GE(msOf(e), lastTime) << "in the order they happened";
        lastTime = msOf(e);
        const QString kind = e["event"].toString();
        const int target = e["target"].toInt();
        if (e.contains("target")) {
            EXPECT_EQ(e["target_number"].toInt(), target + 1);
        }
        if (kind == "progress") {
            EXPECT_LE(e["block"].toInt(), e["blocks"].toInt());
            // Ten a second at most; the last of a target may follow at once.
            if (lastProgress >= 0 && e["block"].toInt() < e["blocks"].toInt()) {
                EXPECT_GE(msOf(e) - lastProgress, 95) << "block " << e["block"].toInt();
            }
            lastProgress = msOf(e);
            progress[target].push_back(e);
            continue;
        }
        if (kind == "target_started" || kind == "target_done")
            order << QString("%1 %2").arg(kind).arg(target);
        else if (kind == "countdown")
            order << QString("countdown %1 %2").arg(e["wait"].toString()).arg(e["seconds_left"].toInt());
        if (kind == "target_done") {
            EXPECT_EQ(e["result"].toString(), "succeeded");
            ASSERT_FALSE(progress[target].empty()) << "target " << target;
            const QJsonObject& last = progress[target].back();
            EXPECT_EQ(last["block"].toInt(), last["blocks"].toInt())
                << "target " << target << " ends complete";
            EXPECT_EQ(last["blocks"].toInt(), big.files[target].size() / 1024 + 1);
        }
    }
    EXPECT_EQ(order.join(", ").toStdString(),
              "target_started 0, target_done 0, countdown reboot 1, target_started "
              "1, target_done 1, countdown pause 3, "
              "countdown pause 2, countdown pause 1, target_started 2, "
              "target_done 2, countdown pause 3, countdown pause 2, "
              "countdown pause 1, target_started 3, target_done 3")
        << "no pause after the last target: the command ends with it";
    // 40 blocks over at least 200 ms: thinned out, but more than the last one.
    EXPECT_GE(progress[0].size(), 2u);
    EXPECT_LT(progress[0].size(), 40u);
}

// On a terminal of 80 columns the progress row is redrawn in place through the transfer and the
// pause: one row is left, the run summed up, with the result line below it.
TEST_P(Q50ctlUpdate, OnAnEightyColumnTerminalTheProgressRowIsRedrawnInPlace) {
    Lib big({1, 1, 30, 1});
    ASSERT_NO_FATAL_FAILURE(startSim({"--delay", "10"}));
    ctl.terminalColumns = 80;
    ASSERT_EQ(ctl.run({"--device", deviceOf(sim, GetParam()), "update", "--lib", big.path(), "--delay", "1",
                       "--yes", "--from-target", "3"}),
              0)
        << ctl.out().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectProgressBlock(ctl, 80, {R"(\S+)"}));
}

TEST_P(Q50ctlUpdate, AFailingTargetIsNamedWithWhereToResume) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--fail-block", "2:1"}));
    EXPECT_EQ(ctl.run(update({"--keep-going"})), 1);
    EXPECT_TRUE(ctl.err().contains("block 1")) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("--from-target 3")) << ctl.err().toStdString();
    EXPECT_TRUE(resumeLine(ctl.err()).contains("--keep-going")) << ctl.err().toStdString();
    EXPECT_EQ(sim.outFile("target3.bin"), expectedImage(lib.files[3])) << "the next target still ran";
}

TEST_P(Q50ctlUpdate, ASilentMixerEndsTheUpdateNamingTargetAndBlockAfterTheRetries) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--silent-from", "1:1"}));
    EXPECT_EQ(ctl.run(update({"--timeout", "1", "--retries", "2", "--json", "--keep-going"})), 4);
    EXPECT_TRUE(ctl.err().contains("Target 2 of 4, key panel: the mixer did not answer block 1; it may be "
                                   "half-written and must be programmed again"))
        << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("block 1 of target 2 (key panel) sent again (2 of 2)"))
        << ctl.err().toStdString();
    EXPECT_TRUE(resumeLine(ctl.err()).endsWith("--from-target 2")) << ctl.err().toStdString();
    EXPECT_EQ(firmwareFrames(sim, 2) + firmwareFrames(sim, 3), 0)
        << "no later target, even with --keep-going";
    int sends = 0;
    for (const auto& f : sim.receivedFrames())
        sends += f.size() == 1040 && f[9] == 1 && f[11] == 1;
    EXPECT_EQ(sends, 3) << "block 1 once, then once for each retry";

    // In JSON the target under way failed for want of an answer, not "pending".
    const auto events = ctl.events();
    expectAsDocumented(events, "update");
    QStringList seen;
    for (const QJsonObject& e : events) {
        const QString kind = e["event"].toString();
        if (kind == "retry")
            seen << QString("retry %1 block %2").arg(e["target"].toInt()).arg(e["block"].toInt());
        else if (kind == "target_done" && e["target"].toInt() == 1)
            seen << QString("target_done 1 %1 %2: %3")
                        .arg(e["result"].toString(), e["cause"].toString(), e["reason"].toString());
        else if (kind == "finished")
            seen << "finished " + e["targets"].toArray()[1].toObject()["result"].toString();
        else if (kind == "resume" || kind == "error")
            seen << kind;
    }
    EXPECT_EQ(
        seen.join(", ").toStdString(),
        "retry 1 block 1, retry 1 block 1, target_done 1 failed no_answer: the mixer did not answer block "
        "1, finished failed, resume, error");
}

TEST_P(Q50ctlUpdate, ADroppedLinkEndsTheUpdateWithWhereToResume) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--drop-at", "1:1"}));
    EXPECT_EQ(ctl.run(update({"--timeout", "3"})), 4);
    EXPECT_TRUE(ctl.err().contains("link lost")) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("block 1")) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("--from-target 2")) << ctl.err().toStdString();
}

TEST_P(Q50ctlUpdate, OneCtrlCFinishesTheTargetThenStopsAndThePrintedCommandResumesFromAnywhere) {
    // A slow mixer, so that the update is surely inside target 1 when the interrupt comes.
    ASSERT_NO_FATAL_FAILURE(startSim({"--delay", "150"}));
    Lib big({1, 12, 1, 1});
    CtlProcess images;
    ASSERT_EQ(images.run({"images", "--lib", big.path(), "--write-manifest", big.dir.filePath("SUMS")}), 0);
    // Run from the lib's parent folder with relative paths, as a technician types them.
    const QFileInfo libInfo(big.path());
    ctl.workingDirectory = libInfo.absolutePath();
    const QString lib = libInfo.fileName();
    ASSERT_TRUE(ctl.start({"--device", deviceOf(sim, GetParam()), "update", "--lib", lib, "--manifest",
                           lib + "/SUMS", "--delay", "1", "--timeout", "7", "--yes", "--json"}));
    ASSERT_TRUE(ctl.waitForEvent("target_started", [](const QJsonObject& e) { return e["target"] == 1; }))
        << ctl.err().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(ctl.wait(30000));
    EXPECT_EQ(ctl.exitCode(), 130) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("stopped after target 2 (key panel), which is complete"))
        << ctl.err().toStdString();
    EXPECT_EQ(ctl.events("stopping").size(), 1u) << ctl.out().toStdString();
    EXPECT_EQ(sim.outFile("target1.bin"), expectedImage(big.files[1])) << "target 1 was finished";
    EXPECT_EQ(firmwareFrames(sim, 2), 0) << "no later target started";

    // Everything that decides what reaches the mixer is in it, absolute, and it goes on at target 2.
    const QString line = resumeLine(ctl.err());
    EXPECT_TRUE(line.contains("--from-target 3")) << line.toStdString();
    EXPECT_TRUE(line.contains("--lib " + big.path())) << line.toStdString();
    EXPECT_TRUE(line.contains("--manifest " + big.dir.filePath("SUMS"))) << line.toStdString();
    EXPECT_TRUE(line.contains("--delay 1")) << line.toStdString();
    EXPECT_TRUE(line.contains("--timeout 7")) << line.toStdString();
    const auto resume = ctl.events("resume");
    ASSERT_EQ(resume.size(), 1u);
    EXPECT_EQ(resume[0]["command"].toString(), line);
    EXPECT_EQ(resume[0]["target"].toInt(), 2);

    // Run as printed from another folder: exactly targets 2 and 3, with the same images.
    const size_t before = sim.receivedFrames().size();
    QTemporaryDir elsewhere;
    CtlProcess resumed;
    resumed.workingDirectory = elsewhere.path();
    ASSERT_EQ(resumed.runLine(line, 120000), 0) << resumed.err().toStdString();
    EXPECT_EQ(firmwareFrames(sim, 0, before) + firmwareFrames(sim, 1, before), 0);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(big.files[t])) << "target " << t;
}

TEST_P(Q50ctlUpdate, ASecondInterruptStopsAtOnceAndNamesTheTargetLeftIncomplete) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--delay", "150"}));
    Lib big({1, 40, 1, 1});
    ASSERT_TRUE(ctl.start({"--device", deviceOf(sim, GetParam()), "update", "--lib", big.path(), "--delay",
                           "1", "--yes", "--json"}));
    ASSERT_TRUE(ctl.waitForEvent("target_started", [](const QJsonObject& e) { return e["target"] == 1; }))
        << ctl.err().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(ctl.waitForEvent("stopping")) << ctl.err().toStdString();
    // SIGTERM counts as Ctrl+C does; within half a second of the first it would be that same press.
    QThread::msleep(600);
    ctl.terminate();
    QElapsedTimer stopped;
    stopped.start();
    ASSERT_TRUE(ctl.wait(20000));
    EXPECT_LT(stopped.elapsed(), 3000) << "not at once: target 1 has 40 slow blocks";
    EXPECT_EQ(ctl.exitCode(), 130);
    EXPECT_TRUE(ctl.err().contains("target 2 (key panel) was left incomplete")) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("must be programmed again")) << ctl.err().toStdString();
    EXPECT_TRUE(resumeLine(ctl.err()).endsWith("--from-target 2")) << ctl.err().toStdString();
    EXPECT_NE(sim.outFile("target1.bin"), expectedImage(big.files[1]));
    EXPECT_EQ(firmwareFrames(sim, 2), 0);
    const auto done = ctl.events("target_done");
    ASSERT_EQ(done.size(), 2u) << ctl.out().toStdString();
    EXPECT_EQ(done[1]["target"].toInt(), 1);
    EXPECT_EQ(done[1]["result"].toString(), "stopped");
    EXPECT_EQ(done[1]["cause"].toString(), "stopped");
    expectAsDocumented(ctl.events(), "update");
}

TEST_P(Q50ctlUpdate, TheFirstFailedTargetEndsTheUpdate) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--fail-block", "1:1"}));
    EXPECT_EQ(ctl.run(update()), 1);
    EXPECT_TRUE(ctl.err().contains("block 1")) << ctl.err().toStdString();
    const QString line = resumeLine(ctl.err());
    EXPECT_TRUE(line.endsWith("--from-target 2")) << ctl.err().toStdString();
    EXPECT_FALSE(line.contains("--keep-going")) << line.toStdString();
    EXPECT_EQ(firmwareFrames(sim, 2) + firmwareFrames(sim, 3), 0) << "no target after the failed one";
}

TEST_P(Q50ctlUpdate, AnExistingBackupFileIsNeverOverwrittenAndNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    QTemporaryDir dir;
    const QString old = dir.filePath("before.ept");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an earlier backup");
    }
    // Named with and without the extension it gets.
    for (const QString& name : {old, dir.filePath("before")}) {
        EXPECT_EQ(ctl.run(update({"--backup", name})), 5);
        EXPECT_TRUE(ctl.err().contains("never overwrites")) << ctl.err().toStdString();
    }
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("an earlier backup"));
    EXPECT_TRUE(sim.receivedFrames().empty());
}

TEST_P(Q50ctlUpdate, AnInterruptedBackupLeavesNoFileAndStartsNoTarget) {
    // 30 memory packets 150 ms apart: the interrupt comes in the middle of them.
    ASSERT_NO_FATAL_FAILURE(startSim({"--delay", "150"}));
    QTemporaryDir dir;
    ASSERT_TRUE(ctl.start(update({"--backup", dir.filePath("before.ept"), "--json"})));
    ASSERT_TRUE(ctl.waitForEvent("progress", [](const QJsonObject& e) { return e["packet"].toInt() >= 3; }))
        << ctl.err().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(ctl.wait(5000));
    EXPECT_EQ(ctl.exitCode(), 130);
    EXPECT_TRUE(ctl.err().contains("interrupted during the backup")) << ctl.err().toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "neither the file nor a temporary one";
    EXPECT_EQ(firmwareFramesAll(sim), 0);
}

TEST_P(Q50ctlUpdate, TheQuestionEndsAtOnceOnSigtermAndOnNo) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    for (const bool signal : {true, false}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "answered n");
        PtyPair terminal;
        ASSERT_TRUE(terminal.ok());
        ctl.stdinTerminal = terminal.path;
        ASSERT_TRUE(ctl.start({"--device", deviceOf(sim, GetParam()), "update", "--lib", lib.path()}));
        ASSERT_TRUE(ctl.waitForOutput("[y/N]")) << ctl.err().toStdString();
        if (signal)
            ctl.terminate();
        else
            terminal.send({'n', '\n'});
        ASSERT_TRUE(ctl.wait(5000));
        EXPECT_EQ(ctl.exitCode(), 130);
        EXPECT_TRUE(ctl.err().contains(signal ? "interrupted at the question" : "update not started"))
            << ctl.err().toStdString();
    }
    EXPECT_TRUE(sim.receivedFrames().empty());
}

TEST_P(Q50ctlUpdate, CompletionWithoutTheImageSentIsAFailedTarget) {
    // The mixer answers the start of target 1 by asking for the block after its last.
    ASSERT_NO_FATAL_FAILURE(startSim({"--end-at-start", "1"}));
    EXPECT_EQ(ctl.run(update({"--json"})), 1) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("completion without having been sent the image"))
        << ctl.err().toStdString();
    EXPECT_TRUE(resumeLine(ctl.err()).endsWith("--from-target 2")) << ctl.err().toStdString();
    bool failed = false;
    for (const QJsonObject& e : ctl.events("target_done"))
        failed = failed || (e["target"].toInt() == 1 && e["result"].toString() == "failed" &&
                            e["cause"].toString() == "completion_without_image");
    EXPECT_TRUE(failed);
    EXPECT_FALSE(ctl.out().contains("\"ok\":true"));
    EXPECT_EQ(firmwareFrames(sim, 2), 0);
}

TEST_P(Q50ctlUpdate, RepliesTheUpdateDoesNotAwaitDoNotHoldOffTheTimeout) {
    // Well-formed data replies for target 3, ten a second, while the start of target 0 waits for
    // its answer: complete frames, but none the update acts on.
    auto peer = HostilePeer::create(GetParam() == Transport::Tcp ? HostilePeer::Transport::Tcp
                                                                 : HostilePeer::Transport::Pty);
    ASSERT_TRUE(peer);
    HostilePeer::Script script;
    script.burst = makeFrame(15, 241, {3, 0, 0, 0, 0});
    script.pauseMs = 100;
    peer->start(script);
    const QString device = GetParam() == Transport::Tcp ? QString("127.0.0.1:%1").arg(peer->port())
                                                        : QString::fromStdString(peer->devicePath());
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(ctl.run({"--device", device, "update", "--lib", lib.path(), "--timeout", "1", "--yes"}, 30000),
              4)
        << ctl.err().toStdString();
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_TRUE(ctl.err().contains("Target 1 of 4, main controller: the mixer did not answer the start"))
        << ctl.err().toStdString();
    EXPECT_TRUE(resumeLine(ctl.err()).endsWith("--from-target 1")) << ctl.err().toStdString();
    EXPECT_GT(peer->burstsSent(), 5u) << "the peer did send";
    peer->stop();
}

// Whether the simulator knows a timing option (they came to it after these tests were written).
bool simKnows(const QString& option) {
    QProcess help;
    help.start(QStringLiteral(Q50_SIM_PATH), {QStringLiteral("--help")});
    help.waitForFinished(10000);
    return QString::fromUtf8(help.readAllStandardOutput() + help.readAllStandardError()).contains(option);
}
#define NEEDS_SIM_OPTION(option)                                                                             \
    if (!simKnows(QStringLiteral(option)))                                                                   \
    GTEST_SKIP() << "q50-mixer-sim has no " option " yet"

// Start frames the tool sent for `target`.
// The reply clock starts again at the start reply: a mixer that takes most of the deadline to
// erase, and most of it again for block 0, completes with one start frame per target.
TEST_P(Q50ctlUpdate, TheStartReplyRestartsTheReplyClock) {
    NEEDS_SIM_OPTION("--slow-start");
    ASSERT_NO_FATAL_FAILURE(startSim({"--slow-start", "1:2", "--slow-block", "1:0:2"}));
    ASSERT_EQ(ctl.run(update({"--timeout", "3"})), 0) << ctl.err().toStdString();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(sim.firmwareStarts(t), 1) << "target " << t;
        EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(lib.files[t])) << "target " << t;
    }
}

// The default deadline is for a slow console: a start reply 12 s late is waited for.
TEST_P(Q50ctlUpdate, AStartReplyTwelveSecondsLateIsWaitedForByDefault) {
    NEEDS_SIM_OPTION("--slow-start");
    ASSERT_NO_FATAL_FAILURE(startSim({"--slow-start", "0:12"}));
    ASSERT_EQ(ctl.run(update(), 120000), 0) << ctl.err().toStdString();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sim.firmwareStarts(t), 1) << "target " << t;
}

// A retry sends the block the mixer asked for last again, never a start frame; the mixer answers
// both copies, and every later block still goes out once.
TEST_P(Q50ctlUpdate, ARetryResendsTheSlowBlockAndKeepsOneChain) {
    NEEDS_SIM_OPTION("--slow-block");
    Lib big({1, 5, 1, 1});
    ASSERT_NO_FATAL_FAILURE(startSim({"--slow-block", "1:1:3"}));
    ASSERT_EQ(ctl.run({"--device", deviceOf(sim, GetParam()), "update", "--lib", big.path(), "--delay", "1",
                       "--yes", "--timeout", "2", "--retries", "1"}),
              0)
        << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("block 1 of target 2 (key panel) sent again (1 of 1)"))
        << ctl.err().toStdString();
    std::map<int, int> sends;
    for (const auto& f : sim.receivedFrames())
        if (f.size() == 1040 && f[9] == 1)
            ++sends[f[10] << 8 | f[11]];
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(sends[b], b == 1 ? 2 : 1) << "block " << b;
    EXPECT_EQ(sim.firmwareStarts(1), 1);
    EXPECT_EQ(sim.outFile("target1.bin"), expectedImage(big.files[1]));
}

// Three slow blocks spread over a key panel of 40: each is sent again once, and --retries 1 is
// enough for all three (the budget is per awaited reply, not per run). Both copies of each are
// answered, yet one chain of requests goes on: 43 block frames, not a block sent twice after every
// retry, and one start frame per target.
TEST_P(Q50ctlUpdate, RetriesAreCountedPerReplyAndEveryOtherBlockGoesOutOnce) {
    NEEDS_SIM_OPTION("--slow-block");
    Lib big({1, 40, 1, 1});
    const int slow[] = {3, 17, 38};
    ASSERT_NO_FATAL_FAILURE(startSim({"--slow-block", "1:3:3,1:17:3,1:38:3"}));
    ASSERT_EQ(ctl.run({"--device", deviceOf(sim, GetParam()), "update", "--lib", big.path(), "--delay", "1",
                       "--yes", "--timeout", "2", "--retries", "1", "--json"},
                      120000),
              0)
        << ctl.err().toStdString();
    std::map<int, int> sends;
    int blockFrames = 0;
    for (const auto& f : sim.receivedFrames())
        if (f.size() == 1040 && f[9] == 1) {
            ++sends[f[10] << 8 | f[11]];
            ++blockFrames;
        }
    EXPECT_EQ(blockFrames, 40 + 3);
    for (int b = 0; b < 40; ++b)
        EXPECT_EQ(sends[b], std::count(std::begin(slow), std::end(slow), b) ? 2 : 1) << "block " << b;
    const auto retries = ctl.events("retry");
    ASSERT_EQ(retries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(retries[i]["block"].toInt(), slow[i]);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(sim.firmwareStarts(t), 1) << "target " << t;
        EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(big.files[t])) << "target " << t;
    }
}

// A supervisor that passes one interrupt on twice (timeout(1) signals the child and its group):
// two within 100 ms are one press, and the target under way still completes.
TEST_P(Q50ctlUpdate, TwoInterruptsWithinATenthOfASecondAreOnePress) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--delay", "150"}));
    Lib big({1, 12, 1, 1});
    ASSERT_TRUE(ctl.start({"--device", deviceOf(sim, GetParam()), "update", "--lib", big.path(), "--delay",
                           "1", "--yes", "--json"}));
    ASSERT_TRUE(ctl.waitForEvent("target_started", [](const QJsonObject& e) { return e["target"] == 1; }))
        << ctl.err().toStdString();
    ctl.interrupt();
    QThread::msleep(50);
    ctl.interrupt();
    ASSERT_TRUE(ctl.wait(30000));
    EXPECT_EQ(ctl.exitCode(), 130) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("stopped after target 2 (key panel), which is complete"))
        << ctl.err().toStdString();
    EXPECT_EQ(sim.outFile("target1.bin"), expectedImage(big.files[1])) << "target 2 was finished";
    EXPECT_EQ(firmwareFrames(sim, 2), 0);
}

// Ctrl+C during the main controller keeps its reboot wait; a second one in the wait ends it at
// once. The printed resume, run at once, starts target 2 no sooner than the reboot delay after
// the main controller's end.
TEST_P(Q50ctlUpdate, AResumeRightAfterAStopWaitsOutTheMainControllersRestart) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--delay", "100"}));
    Lib big({12, 1, 1, 1});
    ASSERT_TRUE(ctl.start({"--device", deviceOf(sim, GetParam()), "update", "--lib", big.path(), "--delay",
                           "4", "--yes", "--json"}));
    ASSERT_TRUE(ctl.waitForEvent("target_started")) << ctl.err().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(ctl.waitForEvent("countdown", [](const QJsonObject& e) {
        return e["seconds_left"].toInt() <= 3;
    })) << ctl.err().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(ctl.wait(20000));
    EXPECT_EQ(ctl.exitCode(), 130) << ctl.err().toStdString();
    const auto done = ctl.events("target_done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["result"].toString(), "succeeded");
    const QString line = resumeLine(ctl.err());
    EXPECT_TRUE(line.contains("--main-done-at ")) << line.toStdString();
    ASSERT_TRUE(line.endsWith("--from-target 2")) << line.toStdString();

    CtlProcess resumed;
    ASSERT_EQ(resumed.runLine(line + " --json", 60000), 0) << resumed.err().toStdString();
    const auto started = resumed.events("target_started");
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started[0]["target"].toInt(), 1);
    // The first run stamps its event a moment after the target ended.
    EXPECT_GE(msOf(started[0]) - msOf(done[0]), 3950) << "the mixer had its reboot delay";
    EXPECT_FALSE(resumed.events("countdown").empty()) << "the rest of the wait was counted down";
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(big.files[t])) << "target " << t;
}

// The mixer stays silent for a while after its restart (a console whose link is up before the
// rest of it). The printed resume, run at once, first waits out the rest of the reboot delay, then
// asks the mixer until it answers, and only then sends the start of target 2.
TEST_P(Q50ctlUpdate, AResumeRightAfterAStopSendsTheNextStartOnlyOnceTheMixerAnswers) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--delay", "100", "--reboot-silent", "9"}));
    Lib big({12, 1, 1, 1});
    ASSERT_TRUE(ctl.start({"--device", deviceOf(sim, GetParam()), "update", "--lib", big.path(), "--delay",
                           "5", "--yes", "--json"}));
    ASSERT_TRUE(ctl.waitForEvent("target_started")) << ctl.err().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(ctl.waitForEvent("countdown", [](const QJsonObject& e) {
        return e["seconds_left"].toInt() <= 4;
    })) << ctl.err().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(ctl.wait(20000));
    EXPECT_EQ(ctl.exitCode(), 130) << ctl.err().toStdString();
    const auto done = ctl.events("target_done");
    ASSERT_EQ(done.size(), 1u);
    const QString line = resumeLine(ctl.err());
    ASSERT_TRUE(line.endsWith("--from-target 2")) << line.toStdString();

    CtlProcess resumed;
    ASSERT_EQ(resumed.runLine(line + " --json", 60000), 0) << resumed.err().toStdString();
    QStringList order;
    for (const QJsonObject& e : resumed.events()) {
        const QString kind = e["event"].toString();
        if (kind == "countdown" || kind == "waiting_for_mixer" || kind == "mixer_answered" ||
            kind == "target_started")
            order << QString("%1 %2").arg(kind).arg(e["target"].toInt());
    }
    order.removeDuplicates();
    EXPECT_EQ(order.mid(0, 4).join(", ").toStdString(),
              "countdown 0, waiting_for_mixer 1, mixer_answered 1, target_started 1")
        << "the rest of the reboot delay, then the probe, then the start";
    const auto started = resumed.events("target_started");
    ASSERT_FALSE(started.empty());
    EXPECT_GE(msOf(started[0]) - msOf(done[0]), 8950) << "no start while the mixer was silent";
    const auto waiting = resumed.events("waiting_for_mixer");
    ASSERT_GE(waiting.size(), 2u) << "the silence was shown as it went on";
    EXPECT_GT(waiting.front()["seconds_left"].toInt(), waiting.back()["seconds_left"].toInt());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(big.files[t])) << "target " << t;
    EXPECT_EQ(firmwareFrames(sim, 1), 1 + 1) << "one start frame of target 2 and its one block";
}

// Latency on every reply, as on a busy venue network: the whole update completes.
TEST_P(Q50ctlUpdate, ThirtyToNinetyMillisecondsOnEveryReplyStillCompletes) {
    NEEDS_SIM_OPTION("--jitter");
    ASSERT_NO_FATAL_FAILURE(startSim({"--latency", "60", "--jitter", "30"}));
    ASSERT_EQ(ctl.run(update(), 120000), 0) << ctl.err().toStdString();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(lib.files[t])) << "target " << t;
}

// --from-target counts as people do, 1 to 4, or names the target; 0 and 5 are refused.
TEST_P(Q50ctlUpdate, FromTargetCountsFromOneOrTakesAName) {
    ASSERT_NO_FATAL_FAILURE(startSim());
    ASSERT_EQ(ctl.run(update({"--from-target", "dsp2", "--json"})), 0) << ctl.err().toStdString();
    const auto started = ctl.events("target_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["target"].toInt(), 3);
    for (const char* bad : {"0", "5", "mcu"}) {
        EXPECT_EQ(ctl.run(update({"--from-target", bad})), 2) << bad;
        EXPECT_TRUE(ctl.err().contains("1 to 4")) << ctl.err().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Links, Q50ctlUpdate, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });

// The main controller's restart takes the console's network link down: the connection closes as
// target 0 ends and new ones are refused for a while. The link is opened again to the same
// address and port once the reboot wait is over.
TEST(Q50ctlReboot, ALinkDroppedAtTheRestartIsOpenedAgainAndTheUpdateGoesOn) {
    Lib lib;
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-pty", "--reboot-drop", "2"})) << sim.error().toStdString();
    CtlProcess ctl;
    ASSERT_EQ(ctl.run({"--device", deviceOf(sim, Transport::Tcp), "update", "--lib", lib.path(), "--delay",
                       "1", "--yes", "--json"},
                      120000),
              0)
        << ctl.err().toStdString();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(lib.files[t])) << "target " << t;
    QStringList order;
    for (const QJsonObject& e : ctl.events()) {
        const QString kind = e["event"].toString();
        if (kind == "reconnecting" || kind == "reconnected" || kind == "target_started")
            order << QString("%1 %2").arg(kind).arg(e["target"].toInt());
    }
    order.removeDuplicates();
    EXPECT_EQ(order.mid(0, 4).join(", ").toStdString(),
              "target_started 0, reconnecting 1, reconnected 1, target_started 1");
}

TEST(Q50ctlReboot, ALinkThatStaysDownEndsTheUpdateNamingTheTargetWithTheResumeCommand) {
    Lib lib;
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-pty", "--reboot-drop", "60"})) << sim.error().toStdString();
    CtlProcess ctl;
    EXPECT_EQ(ctl.run({"--device", deviceOf(sim, Transport::Tcp), "update", "--lib", lib.path(), "--delay",
                       "1", "--reconnect", "2", "--yes"}),
              4);
    EXPECT_TRUE(ctl.err().contains("Target 2 of 4, key panel")) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("could not be opened again")) << ctl.err().toStdString();
    const QString line = resumeLine(ctl.err());
    EXPECT_TRUE(line.contains("--reconnect 2")) << line.toStdString();
    EXPECT_TRUE(line.endsWith("--from-target 2")) << line.toStdString();
    EXPECT_EQ(sim.outFile("target0.bin"), expectedImage(lib.files[0]));
    EXPECT_EQ(firmwareFrames(sim, 1), 0);
}

// Over a serial line the link stays; a mixer that restarts answers nothing for a while. The start
// of target 1 sent after the wait goes unanswered and is sent again.
TEST(Q50ctlReboot, AMixerSilentThroughItsRestartIsAskedAgainOverTheSerialLine) {
    Lib lib;
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-tcp", "--reboot-silent", "2"})) << sim.error().toStdString();
    CtlProcess ctl;
    ASSERT_EQ(ctl.run({"--device", deviceOf(sim, Transport::Pty), "update", "--lib", lib.path(), "--delay",
                       "1", "--timeout", "2", "--retries", "2", "--yes"},
                      120000),
              0)
        << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("the start of target 2 (key panel) sent again"))
        << ctl.err().toStdString();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(lib.files[t])) << "target " << t;
}

TEST(Q50ctlPreflight, ImagesAreCheckedAgainstAManifestAndABadOneKeepsTheUpdateOffTheWire) {
    Lib lib;
    QTemporaryDir dir;
    const QString manifest = dir.filePath("SHA256SUMS");
    CtlProcess ctl;
    ASSERT_EQ(ctl.run({"images", "--lib", lib.path(), "--write-manifest", manifest}), 0)
        << ctl.err().toStdString();
    QFile m(manifest);
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(m.readAll());
    const QString sum = QCryptographicHash::hash(lib.files[2], QCryptographicHash::Sha256).toHex();
    EXPECT_TRUE(text.contains(sum + "  DA0120001505\n")) << text.toStdString();
    ASSERT_EQ(ctl.run({"images", "--lib", lib.path(), "--manifest", manifest, "--json"}), 0)
        << ctl.err().toStdString();

    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-pty"})) << sim.error().toStdString();
    const QString device = deviceOf(sim, Transport::Tcp);
    struct Case {
        const char* name;
        std::function<void(Lib&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"changed image", [](Lib& l) { l.write(kFiles[1], imageFile(9, 2000)); },
         "SHA-256 differs from the manifest"},
        {"missing image", [](Lib& l) { QFile::remove(l.dir.filePath(kFiles[3])); }, "DB0120001505: missing"},
        {"empty image", [](Lib& l) { l.write(kFiles[0], "xx"); }, "holds no image"},
    };
    for (const Case& c : cases) {
        Lib spoilt;
        for (int t = 0; t < 4; ++t)
            spoilt.write(kFiles[t], lib.files[t]);
        c.spoil(spoilt);
        EXPECT_EQ(
            ctl.run({"--device", device, "update", "--lib", spoilt.path(), "--manifest", manifest, "--yes"}),
            5)
            << c.name;
        EXPECT_TRUE(ctl.err().contains(c.message)) << c.name << ": " << ctl.err().toStdString();
        EXPECT_TRUE(ctl.err().contains("preflight")) << c.name;
    }
    EXPECT_TRUE(sim.receivedFrames().empty()) << "nothing reaches the mixer";
    // Not on a terminal without --yes: no question can be asked, so no update.
    EXPECT_EQ(ctl.run({"--device", device, "update", "--lib", lib.path()}), 2);
    EXPECT_TRUE(sim.receivedFrames().empty());
}

// Discovery and --all on a LAN of network namespaces; q50ctl runs on the tool side.
class Q50ctlLan : public testing::Test {
  protected:
    void startMixers(int count, const QStringList& more = {}) {
        net = std::make_unique<Netns>(count);
        if (!net->ok())
            GTEST_SKIP() << net->error().toStdString();
        for (int i = 0; i < count; ++i) {
            sims.push_back(std::make_unique<SimProcess>());
            ASSERT_TRUE(sims.back()->start(
                QStringList{"--udp", "--bind", "0.0.0.0", "--port", "5000", "--no-pty"} + more,
                net->name(Netns::Mixer, i)))
                << sims.back()->error().toStdString();
        }
        ctl.netns = net->name(Netns::Tool);
    }
    std::unique_ptr<Netns> net;
    std::vector<std::unique_ptr<SimProcess>> sims;
    CtlProcess ctl;
};

TEST_F(Q50ctlLan, DiscoverListsEveryMixerOnTheNetworkAndBehindTheSerialPort) {
    ASSERT_NO_FATAL_FAILURE(startMixers(2));
    SimProcess serial;
    ASSERT_TRUE(serial.start({"--no-tcp"})) << serial.error().toStdString();
    ctl.serialPty = serial.ptyPath();
    // Long enough for the serial walk on a loaded machine too.
    ASSERT_EQ(ctl.run({"discover", "--seconds", "6", "--json"}), 0) << ctl.err().toStdString();
    QStringList found;
    for (const QJsonObject& o : ctl.events("mixer"))
        found << o["link"].toString() + " " + o["address"].toString();
    found.sort();
    EXPECT_EQ(found.join(", ").toStdString(), "serial ttyS0, tcp 10.50.0.2, tcp 10.50.0.3");
    // Each was sent the link probe; the network ones were heard through the broadcast.
    ASSERT_FALSE(serial.receivedFrames().empty());
    EXPECT_EQ(serial.receivedFrames().front(),
              std::vector<uint8_t>({0x01, 0x20, 0x03, 0x0B, 0x00, 0x01, 0x00, 0x01, 0xF9, 0x01, 0x40}));
    for (auto& sim : sims)
        EXPECT_FALSE(sim->logLines("UDP").isEmpty());
}

TEST_F(Q50ctlLan, WithoutDeviceTwoMixersAreListedAndNothingIsDone) {
    ASSERT_NO_FATAL_FAILURE(startMixers(2));
    QTemporaryDir dir;
    EXPECT_EQ(ctl.run({"backup", dir.filePath("m.ept")}), 3);
    EXPECT_TRUE(ctl.err().contains("2 mixers answered; choose one with --device, or use --all"))
        << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("tcp 10.50.0.2")) << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("tcp 10.50.0.3")) << ctl.err().toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("m.ept")));
}

TEST_F(Q50ctlLan, WithoutDeviceTheOneMixerFoundIsUsedAndNoneIsExit3) {
    net = std::make_unique<Netns>(1);
    if (!net->ok())
        GTEST_SKIP() << net->error().toStdString();
    ctl.netns = net->name(Netns::Tool);
    EXPECT_EQ(ctl.run({"presets", "list", "--seconds", "2"}), 3);
    EXPECT_TRUE(ctl.err().contains("no mixer answered within 2 s")) << ctl.err().toStdString();
    EXPECT_EQ(ctl.run({"discover", "--seconds", "2"}), 3);

    sims.push_back(std::make_unique<SimProcess>());
    ASSERT_TRUE(sims.back()->start({"--udp", "--bind", "0.0.0.0", "--port", "5000", "--no-pty"},
                                   net->name(Netns::Mixer)));
    ASSERT_EQ(ctl.run({"presets", "list", "--kind", "dfx1"}), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.outLines().size(), 104);
}

TEST_F(Q50ctlLan, DiscoveryEndsAtOnceOnSigtermOrCtrlC) {
    net = std::make_unique<Netns>(1);
    if (!net->ok())
        GTEST_SKIP() << net->error().toStdString();
    ctl.netns = net->name(Netns::Tool);
    for (const bool term : {true, false}) {
        SCOPED_TRACE(term ? "SIGTERM" : "Ctrl+C");
        ASSERT_TRUE(ctl.start({"discover", "--seconds", "3600"}));
        QThread::msleep(700);
        QElapsedTimer stopped;
        stopped.start();
        term ? ctl.terminate() : ctl.interrupt();
        ASSERT_TRUE(ctl.wait(10000));
        EXPECT_LT(stopped.elapsed(), 3000);
        EXPECT_EQ(ctl.exitCode(), 130) << ctl.err().toStdString();
    }
}

TEST_F(Q50ctlLan, BackupBeforeUpdatingSeveralMixersNeedsPercentMAndNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(startMixers(2));
    Lib lib;
    QTemporaryDir dir;
    EXPECT_EQ(ctl.run({"update", "--all", "--lib", lib.path(), "--delay", "1", "--yes", "--backup",
                       dir.filePath("before.ept")}),
              2);
    EXPECT_TRUE(ctl.err().contains("%m")) << ctl.err().toStdString();
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    for (auto& sim : sims) {
        EXPECT_EQ(firmwareFramesAll(*sim), 0);
        // The discovery probe is all that reached it.
        EXPECT_LE(sim->receivedFrames().size(), 1u);
    }
}

TEST_F(Q50ctlLan, CtrlCWithAllStopsEachMixerAfterItsTargetWithItsOwnResumeCommand) {
    ASSERT_NO_FATAL_FAILURE(startMixers(2));
    // Slow mixers, so that both are inside target 1 when the interrupt comes.
    for (int i = 0; i < 2; ++i) {
        sims[std::size_t(i)]->stop();
        ASSERT_TRUE(sims[std::size_t(i)]->start(
            {"--udp", "--bind", "0.0.0.0", "--port", "5000", "--no-pty", "--delay", "150"},
            net->name(Netns::Mixer, i)));
    }
    Lib big({1, 12, 1, 1});
    ASSERT_TRUE(ctl.start({"update", "--all", "--lib", big.path(), "--delay", "1", "--yes", "--json"}));
    for (const char* mixer : {"10.50.0.2", "10.50.0.3"})
        ASSERT_TRUE(ctl.waitForEvent(
            "target_started", [&](const QJsonObject& e) { return e["mixer"] == mixer && e["target"] == 1; },
            30000))
            << ctl.err().toStdString();
    ctl.interrupt();
    ASSERT_TRUE(ctl.wait(30000));
    EXPECT_EQ(ctl.exitCode(), 130) << ctl.err().toStdString();
    QStringList commands;
    for (const QJsonObject& e : ctl.events("resume"))
        commands << e["command"].toString();
    commands.sort();
    ASSERT_EQ(commands.size(), 2) << ctl.out().toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(commands[i].startsWith(QString("q50ctl --device 10.50.0.%1 update ").arg(2 + i)))
            << commands[i].toStdString();
        EXPECT_TRUE(commands[i].endsWith("--from-target 3")) << commands[i].toStdString();
        EXPECT_EQ(sims[std::size_t(i)]->outFile("target1.bin"), expectedImage(big.files[1])) << "mixer " << i;
        EXPECT_EQ(firmwareFrames(*sims[std::size_t(i)], 2), 0) << "mixer " << i;
    }
}

// With --all on a terminal of 80 columns each mixer keeps one row, redrawn in place while both
// run at once; the table comes below the rows.
TEST_F(Q50ctlLan, AllKeepsOneRowPerMixerOnAnEightyColumnTerminal) {
    ASSERT_NO_FATAL_FAILURE(startMixers(2, {"--delay", "10"}));
    Lib big({1, 1, 30, 1});
    ctl.terminalColumns = 80;
    ASSERT_EQ(ctl.run({"update", "--all", "--seconds", "2", "--lib", big.path(), "--delay", "1", "--yes",
                       "--from-target", "3"}),
              0)
        << ctl.out().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectProgressBlock(ctl, 80, {R"(10\.50\.0\.2)", R"(10\.50\.0\.3)"}));
    EXPECT_TRUE(ctl.out().contains(QRegularExpression(R"(\r\n\r\nMIXER +RESULT +UPDATE\r\n)")))
        << "the table right below the rows";
}

TEST_F(Q50ctlLan, AllUpdatesThreeMixersInParallelAndBacksThemUp) {
    ASSERT_NO_FATAL_FAILURE(startMixers(3));
    Lib lib;
    QTemporaryDir dir;
    ASSERT_EQ(ctl.run({"update", "--all", "--lib", lib.path(), "--delay", "1", "--yes", "--backup",
                       dir.filePath("before-%m.ept")},
                      120000),
              0)
        << ctl.err().toStdString() << ctl.out().toStdString();
    for (int i = 0; i < 3; ++i) {
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(sims[std::size_t(i)]->outFile(QString("target%1.bin").arg(t)),
                      expectedImage(lib.files[t]))
                << "mixer " << i << " target " << t;
        const QString backup = dir.filePath(QString("before-10.50.0.%1.ept").arg(2 + i));
        EXPECT_EQ(QFileInfo(backup).size(), 113784) << backup.toStdString();
    }
    // The summary table: one row per mixer.
    const QString out = ctl.out();
    EXPECT_TRUE(out.contains("MIXER")) << out.toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(out.contains(QRegularExpression(
            QString(R"(tcp 10\.50\.0\.%1\s+ok\s+Done: 4 of 4 targets programmed)").arg(2 + i))))
            << out.toStdString();

    // One failing mixer fails the command and is the one named.
    sims[1]->stop();
    ASSERT_TRUE(
        sims[1]->start({"--udp", "--bind", "0.0.0.0", "--port", "5000", "--no-pty", "--not-ready", "3"},
                       net->name(Netns::Mixer, 1)));
    EXPECT_EQ(ctl.run({"update", "--all", "--lib", lib.path(), "--delay", "1", "--yes", "--from-target", "4"},
                      120000),
              1);
    EXPECT_TRUE(ctl.out().contains(QRegularExpression(R"(tcp 10\.50\.0\.3\s+FAILED)")))
        << ctl.out().toStdString();
    EXPECT_TRUE(ctl.out().contains(QRegularExpression(R"(tcp 10\.50\.0\.2\s+ok)")))
        << ctl.out().toStdString();

    ASSERT_EQ(ctl.run({"presets", "list", "--all", "--kind", "scene"}), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.out().count("10.50.0.4  scene"), 24);
}

// Each mixer's last progress row and its line in the table after it give one and the same time:
// the run's time is taken once, the moment its last target ends.
TEST_F(Q50ctlLan, TheLastRowAndTheTableGiveOneTimeForTheRun) {
    ASSERT_NO_FATAL_FAILURE(startMixers(2, {"--block-time", "150"}));
    Lib big({1, 1, 12, 12});
    ASSERT_EQ(ctl.run({"update", "--all", "--seconds", "2", "--lib", big.path(), "--delay", "1", "--yes",
                       "--from-target", "3"},
                      120000),
              0)
        << ctl.err().toStdString() << ctl.out().toStdString();
    const QString out = ctl.out();
    static const QRegularExpression row(
        R"((?:^|[\r\n])(10\.50\.0\.\d) +Done: targets 3 to 4 of 4 programmed in ([^\r\n]+))");
    static const QRegularExpression table(
        R"((?:^|\n)tcp (10\.50\.0\.\d) +ok +Done: 2 of 2 targets programmed in ([^\r\n]+))");
    std::map<QString, QString> rowTime;
    for (auto it = row.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        rowTime[m.captured(1)] = m.captured(2).trimmed();
    }
    int lines = 0;
    for (auto it = table.globalMatch(out); it.hasNext(); ++lines) {
        const auto m = it.next();
        ASSERT_TRUE(rowTime.count(m.captured(1))) << "no last row of " << m.captured(1).toStdString() << ":\n"
                                                  << out.toStdString();
        EXPECT_EQ(rowTime[m.captured(1)], m.captured(2).trimmed()) << out.toStdString();
    }
    EXPECT_EQ(lines, 2) << out.toStdString();
}

// The whole update through a wire that holds every frame 200 ms give or take 100, then a whole
// second, each way (the handshake and the address lookup included): it completes with one start
// frame per target and every image whole. The figures go to the test's output.
TEST(Q50ctlSlowWire, AWholeUpdateThroughAWireThatDelaysEveryFrameCompletes) {
    struct Case {
        int delayMs;
        int jitterMs;
    };
    for (const Case& c : {Case{200, 100}, Case{1000, 0}}) {
        SCOPED_TRACE(c.delayMs);
        DelayWire wire(c.delayMs, c.jitterMs);
        if (!wire.ok())
            GTEST_SKIP() << wire.error().toStdString();
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--bind", DelayWire::address(DelayWire::Mixer), "--port", "5000", "--no-pty"},
                              wire.name(DelayWire::Mixer)))
            << sim.error().toStdString();
        Lib lib;
        CtlProcess ctl;
        ctl.netns = wire.name(DelayWire::Tool);
        QElapsedTimer took;
        took.start();
        ASSERT_EQ(ctl.run({"--device", DelayWire::address(DelayWire::Mixer), "update", "--lib", lib.path(),
                           "--delay", "1", "--yes"},
                          180000),
                  0)
            << ctl.err().toStdString();
        std::printf(
            "[ figure ] q50ctl updated the mixer through a wire of %d ms (+-%d) each way in %lld ms\n",
            c.delayMs, c.jitterMs, static_cast<long long>(took.elapsed()));
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(sim.firmwareStarts(t), 1) << "target " << t;
            EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)), expectedImage(lib.files[t]))
                << "target " << t;
        }
    }
}
