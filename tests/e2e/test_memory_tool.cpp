// The mixer's whole memory through the preset window of the real tool against the simulator,
// over TCP and a pseudo-terminal: "Memory Import" files it, "Memory Export" sends a file back
// packet by packet; files that are not memory exports, withheld packets and acknowledgements, and links that
// drop in the middle.
#include "PresetsToolRig.h"
#include "presets/ReplyDeadline.h"
#include "protocol/BusyRun.h"

#include <QDir>
#include <QProgressBar>

namespace {

constexpr int kFileSize = 113784;
const char* const kExportDone = "Memory export from device over .....~!";

// Offset and size of packet n (1..30) inside the memory image.
std::pair<int, int> slot(int n) {
    int at = 0;
    for (int k = 1; k <= 30; ++k) {
        const int size = k <= 24 || k == 30 ? 4012 : k <= 26 ? 2796 : k <= 28 ? 2300 : 3276;
        if (k == n)
            return {at, size};
        at += size;
    }
    return {-1, 0};
}

bool unlocked(const TPrsetSaveLoadForm& w) {
    return w.chooseGp->isEnabled() && w.choosetypeP->isEnabled() && w.memImptBtn->isEnabled() &&
           w.memExptBtn->isEnabled();
}

} // namespace

class MemoryTool : public PresetsToolTest {
  protected:
    // "Memory Import" with Yes and `name` answered; true once the file exists and the window is
    // unlocked again.
    bool exportInto(TPrsetSaveLoadForm& w, const std::string& name, const QString& file) {
        rig.tool.prompts.yesNo = {true};
        rig.tool.prompts.saveNames = {name};
        w.memImptBtn->click();
        return waitUntil(
            [&] { return QFile::exists(file) && w.stsEd->text() == kExportDone && unlocked(w); });
    }

    // A transfer that waits for the mixer ends either way: the tool sees the link close, or the
    // answer's time runs out (moved on here, on the tool's clock). The window is unlocked, says
    // which, and the process is no longer busy.
    bool gaveUp(TPrsetSaveLoadForm& w, const QString& what) {
        // A closed TCP connection is seen at once; no time has to pass.
        if (GetParam() == Transport::Tcp && rig.sim.logLines().join('\n').contains("dropped (fault)"))
            return waitUntil([&] {
                return unlocked(w) && !w.pbar->isVisible() && !BusyRun::active() &&
                       w.stsEd->text() == "The link closed before the mixer answered the " + what;
            });
        rig.tool.pump.now += kDefaultReplyTimeoutMs;
        return waitUntil([&] {
            const QString status = w.stsEd->text();
            return unlocked(w) && !w.pbar->isVisible() && !BusyRun::active() &&
                   (status == "The mixer did not answer the " + what + " in time" ||
                    status == "The link closed before the mixer answered the " + what);
        });
    }
};

TEST_P(MemoryTool, ExportFilesTheMixersMemoryAndImportSendsAFileBackPacketByPacket) {
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.open());
    auto w = rig.window();

    // "Memory Import": the mixer's memory into a file; backup.ept keeps its name.
    const QString file = QString::fromStdString(rig.path("backup.ept"));
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.saveNames = {rig.path("backup.ept")};
    w->memImptBtn->click();
    EXPECT_FALSE(w->memExptBtn->isEnabled());
    EXPECT_FALSE(w->chooseGp->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file) && unlocked(*w); }));
    EXPECT_EQ(w->stsEd->text(), kExportDone);
    EXPECT_FALSE(w->pbar->isVisible());
    EXPECT_EQ(w->pbar->value(), 30);
    EXPECT_EQ(toHex(rig.sim.receivedFrames().back()), "01 20 03 0B 00 01 00 01 2F 00 40");
    EXPECT_EQ(rig.tool.prompts.questions.back(),
              "Save memory to file|Memory export receive finished,are you sure to save to file ?!");
    const QByteArray saved = readFile(file);
    ASSERT_EQ(saved.size(), kFileSize);
    EXPECT_TRUE(saved.startsWith("Q50MemoryExport-"));
    QByteArray packets;
    const auto sent = sentBySim(rig.sim);
    ASSERT_GE(sent.size(), 30u);
    for (size_t i = sent.size() - 30; i < sent.size(); ++i)
        packets += sent[i];
    EXPECT_EQ(saved.mid(16), packets) << "the packets exactly as the mixer sent them";
    EXPECT_EQ(saved.mid(16), rig.sim.outFile("memory.bin"));
    EXPECT_EQ(saved.at(16 + slot(25).first + 8), 0x2F);

    // Change the file so that its arrival shows: one byte of every packet's contents.
    QByteArray edited = saved;
    for (int n = 1; n <= 30; ++n)
        edited[16 + slot(n).first + 20] = char(n);
    const QString importFile = QString::fromStdString(rig.path("edited.ept"));
    ASSERT_TRUE(writeFile(importFile, edited));

    // "Memory Export": the file into the mixer, each packet after the last one's acknowledgement.
    const size_t before = rig.sim.receivedFrames().size();
    const int logBefore = int(rig.sim.logLines().size());
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.openNames = {importFile.toStdString()};
    w->stsEd->clear();
    w->memExptBtn->click();
    EXPECT_EQ(rig.tool.prompts.questions.back(),
              "load meory to device|are you sure to load memory file to device?");
    ASSERT_TRUE(waitUntil([&] { return w->stsEd->text() == "Update Presets sucessfully ..~!"; }));
    EXPECT_TRUE(unlocked(*w));
    EXPECT_EQ(rig.sim.outFile("memory.bin"), edited.mid(16));

    const auto frames = rig.sim.receivedFrames();
    ASSERT_EQ(frames.size(), before + 34) << "30 packets, then the four name lists";
    for (int n = 1; n <= 30; ++n) {
        QByteArray expected = edited.mid(16 + slot(n).first, slot(n).second);
        expected[8] = 0x31;
        EXPECT_EQ(toBytes(frames[before + size_t(n - 1)]), expected) << "packet " << n;
    }
    for (int list = 1; list <= 4; ++list)
        EXPECT_EQ(toHex(frames[before + 29 + size_t(list)]),
                  "01 20 03 0B 00 01 00 01 18 0" + std::to_string(list) + " 40");
    // Lock step: every packet after the acknowledgement of the one before, and the name lists
    // after the last acknowledgement.
    const QStringList log = rig.sim.logLines().mid(logBefore);
    QStringList order;
    for (const QString& line : log) {
        const QString tag = line.section(' ', 1, 1);
        const QByteArray bytes = QByteArray::fromHex(line.section(' ', 3, 3).toLatin1());
        if ((tag == "RX" || tag == "TX") && bytes.size() > 10)
            order << QString("%1 %2 %3").arg(tag).arg(int(uint8_t(bytes[8]))).arg(int(uint8_t(bytes[10])));
    }
    QStringList expectedOrder;
    for (int n = 1; n <= 30; ++n)
        expectedOrder << QString("RX 49 %1").arg(n) << QString("TX 48 %1").arg(n);
    EXPECT_EQ(order.mid(0, 60), expectedOrder);
    EXPECT_TRUE(order.value(60).startsWith("RX 24 "));
}

// A file that is not a memory export of the mixer (another length, zeros, a damaged header, a
// renumbered slot) is turned down with a message that says why, and nothing goes out.
TEST_P(MemoryTool, AFileThatIsNotAMemoryExportIsTurnedDownAndTheUserToldWhy) {
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    const QString good = QString::fromStdString(rig.path("good.ept"));
    ASSERT_TRUE(exportInto(*w, rig.path("good.ept"), good));
    const QByteArray saved = readFile(good);
    ASSERT_EQ(saved.size(), kFileSize);
    QByteArray renumbered = saved;
    renumbered[16 + slot(9).first + 10] = 10;
    QByteArray header = saved;
    header[3] = 'x';
    struct Case {
        const char* name;
        QByteArray bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"short", saved.left(kFileSize - 1), "it is 113783 bytes long; a memory export file is 113784 bytes"},
        {"long", saved + '\x40', "it is 113785 bytes long; a memory export file is 113784 bytes"},
        {"zeros", QByteArray(kFileSize, '\0'), "it does not begin with \"Q50MemoryExport-\""},
        {"header", header, "it does not begin with \"Q50MemoryExport-\""},
        {"renumbered", renumbered, "memory packet 9 (file offset 32112) is damaged: it is numbered 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QString::fromStdString(rig.path((std::string(c.name) + ".ept").c_str()));
        ASSERT_TRUE(writeFile(file, c.bytes));
        const size_t before = rig.sim.receivedFrames().size();
        rig.tool.prompts.messages.clear();
        rig.tool.prompts.yesNo = {true};
        rig.tool.prompts.openNames = {file.toStdString()};
        w->stsEd->clear();
        w->memExptBtn->click();
        EXPECT_TRUE(unlocked(*w));
        EXPECT_FALSE(w->pbar->isVisible());
        EXPECT_EQ(rig.tool.prompts.messages,
                  std::vector<std::string>{"The file \"" + file.toStdString() +
                                           "\" was not sent to the mixer: " + c.reason + "."});
        EXPECT_TRUE(rig.sentNothingSince(before));
        ASSERT_TRUE(waitUntil([&] { return w->stsEd->text() == "Update Presets sucessfully ..~!"; }));
    }
}

TEST_P(MemoryTool, AWithheldPacketIsNamedBeforeTheExportIsSaved) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--withhold-export", "12"}));
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    const QString file = QString::fromStdString(rig.path("partial.ept"));
    ASSERT_TRUE(exportInto(*w, rig.path("partial"), file));
    EXPECT_NE(rig.tool.prompts.questions.back().find("Packets not received in this export: 12."),
              std::string::npos)
        << rig.tool.prompts.questions.back();
    // Slot 12 keeps what it held before: nothing yet.
    const QByteArray saved = readFile(file);
    ASSERT_EQ(saved.size(), kFileSize);
    EXPECT_EQ(saved.mid(16 + slot(12).first, 4012), QByteArray(4012, '\0'));
    const QByteArray mixer = rig.sim.outFile("memory.bin");
    EXPECT_EQ(saved.mid(16, slot(12).first), mixer.left(slot(12).first));
    EXPECT_EQ(saved.mid(16 + slot(13).first), mixer.mid(slot(13).first));
}

TEST_P(MemoryTool, AnExportTheMixerNeverFinishesEndsAtItsDeadlineUnsaved) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--withhold-export", "30"}));
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.saveNames = {rig.path("never")};
    w->memImptBtn->click();
    ASSERT_TRUE(waitUntil([&] { return w->pbar->value() == 29; }));
    EXPECT_FALSE(unlocked(*w));
    EXPECT_TRUE(BusyRun::active());
    ASSERT_TRUE(gaveUp(*w, "memory download"));
    EXPECT_EQ(w->stsEd->text(), "The mixer did not answer the memory download in time");
    EXPECT_TRUE(rig.tool.prompts.questions.empty()) << "nothing offered for saving";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(rig.path("never.ept"))));
    // The window works on: the names read again.
    w->recallBtn->click();
    EXPECT_TRUE(waitUntil([&] { return w->stsEd->text() == "Update Presets sucessfully ..~!"; }));
}

TEST_P(MemoryTool, AWithheldAcknowledgementStallsTheImportUntilItsDeadline) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--withhold-ack", "7"}));
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    const QString file = QString::fromStdString(rig.path("mem.ept"));
    ASSERT_TRUE(exportInto(*w, rig.path("mem"), file));

    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.openNames = {file.toStdString()};
    w->memExptBtn->click();
    ASSERT_TRUE(rig.sim.waitForLog("acknowledgement of memory packet 7 withheld"));
    // The tool goes on serving events: the window still answers and closes.
    const size_t before = rig.sim.receivedFrames().size();
    EXPECT_EQ(toBytes(rig.sim.receivedFrames().back()).at(10), 7);
    EXPECT_FALSE(unlocked(*w));
    EXPECT_TRUE(waitUntil([&] { return w->pbar->value() == 6; }));
    EXPECT_TRUE(BusyRun::active());
    // Its time runs out: the window is unlocked and says what the mixer did not answer.
    rig.tool.pump.now += kDefaultReplyTimeoutMs;
    ASSERT_TRUE(waitUntil([&] { return unlocked(*w); }));
    EXPECT_EQ(w->stsEd->text(), "The mixer did not answer the memory upload in time");
    EXPECT_FALSE(w->pbar->isVisible());
    EXPECT_FALSE(BusyRun::active());
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(rig.sentNothingSince(before)) << "no packet 8 without its acknowledgement";

    // A new window works as usual.
    auto again = rig.window();
    EXPECT_TRUE(unlocked(*again));
    again->recallBtn->click();
    EXPECT_TRUE(waitUntil([&] { return again->stsEd->text() == "Update Presets sucessfully ..~!"; }));
}

// Drops that cut an export or an import: nothing half-written, and after "Connect" the same
// operation runs whole.
TEST_P(MemoryTool, AnExportCutByADroppedLinkLeavesTheOldFileAndRunsWholeOnceConnectedAgain) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--drop-export-after", "10"}));
    ASSERT_TRUE(rig.open());
    const QString file = QString::fromStdString(rig.path("kept.ept"));
    ASSERT_TRUE(writeFile(file, "an older backup"));
    {
        auto w = rig.window();
        rig.tool.prompts.yesNo = {true};
        rig.tool.prompts.saveNames = {rig.path("kept")};
        w->memImptBtn->click();
        ASSERT_TRUE(rig.sim.waitForLog("dropped (fault)"));
        ASSERT_TRUE(waitUntil([&] { return w->pbar->value() == 10; }));
        EXPECT_TRUE(gaveUp(*w, "memory download")) << w->stsEd->text().toStdString();
        EXPECT_EQ(readFile(file), "an older backup");
        EXPECT_EQ(QDir(rig.files.path()).entryList({"*kept*"}, QDir::Files | QDir::Hidden),
                  QStringList{"kept.ept"})
            << "no half-written file beside it";
        w->close();
    }
    ASSERT_TRUE(rig.connectAgainAndReadNames());
    auto w = rig.window();
    ASSERT_TRUE(exportInto(*w, rig.path("kept"), file));
    EXPECT_EQ(readFile(file).mid(16), rig.sim.outFile("memory.bin"));
}

TEST_P(MemoryTool, AnImportCutByADroppedLinkRunsWholeOnceConnectedAgain) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--drop-import-after", "10"}));
    ASSERT_TRUE(rig.open());
    const QString file = QString::fromStdString(rig.path("mem.ept"));
    QByteArray image;
    {
        auto w = rig.window();
        ASSERT_TRUE(exportInto(*w, rig.path("mem"), file));
        image = readFile(file);
        for (int n = 1; n <= 30; ++n)
            image[16 + slot(n).first + 30] = char(0xA0 + n);
        ASSERT_TRUE(writeFile(file, image));

        rig.tool.prompts.yesNo = {true};
        rig.tool.prompts.openNames = {file.toStdString()};
        w->memExptBtn->click();
        ASSERT_TRUE(rig.sim.waitForLog("dropped (fault)"));
        EXPECT_TRUE(gaveUp(*w, "memory upload")) << w->stsEd->text().toStdString();
        w->close();
    }
    EXPECT_NE(rig.sim.outFile("memory.bin"), image.mid(16));
    ASSERT_TRUE(rig.connectAgainAndReadNames());
    auto w = rig.window();
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.openNames = {file.toStdString()};
    w->memExptBtn->click();
    ASSERT_TRUE(waitUntil([&] { return w->stsEd->text() == "Update Presets sucessfully ..~!"; }));
    EXPECT_EQ(rig.sim.outFile("memory.bin"), image.mid(16));
    EXPECT_EQ(readFile(file), image) << "an import leaves its file alone";
}

TEST_P(MemoryTool, NoiseAndOversizeJunkBetweenPacketsDoNotStopAnExport) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--garbage", "--junk", "5000"}));
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    const QString file = QString::fromStdString(rig.path("noisy.ept"));
    ASSERT_TRUE(exportInto(*w, rig.path("noisy"), file));
    EXPECT_EQ(rig.tool.prompts.questions.back().find("not received"), std::string::npos);
    EXPECT_EQ(readFile(file).mid(16), rig.sim.outFile("memory.bin"));
}

INSTANTIATE_TEST_SUITE_P(Links, MemoryTool, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
