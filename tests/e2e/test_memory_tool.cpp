// The mixer's whole memory through the preset window of the real tool against the simulator,
// over TCP and a pseudo-terminal: "Memory Import" files it, "Memory Export" sends a file back
// packet by packet; files that are not memory exports, withheld packets and acknowledgements, and links that
// drop in the middle.
#include "PresetsToolRig.h"
#include "presets/PresetReports.h"
#include "presets/ReplyDeadline.h"
#include "protocol/BusyRun.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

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

// Answers the question that "Disconnect" or closing the main window put up, as a person does;
// false when none came.
bool answerQuestion(TMainForm& main, QMessageBox::StandardButton button, QString* text = nullptr) {
    QMessageBox* box = main.stopQuestion();
    if (!box || !QTest::qWaitForWindowExposed(box))
        return false;
    if (text)
        *text = box->text();
    QTest::mouseClick(box->button(button), Qt::LeftButton);
    return main.stopQuestion() == nullptr;
}

// Where a test keeps a picture of a window, at the scale it runs at.
QString picture(const char* name) {
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    return QStringLiteral(Q50_BUILD_DIR "/%1%2.png")
        .arg(QLatin1String(name), scale == QLatin1String("1") ? QString() : "-" + scale + "x");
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
        rig.tool.pump.now += kMemoryReplyTimeoutMs;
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

// A deadline never abandons an upload half-way: a withheld acknowledgement is waited for, and the
// wait shown, until the user stops it ("Disconnect" asks first; the second one stops it now).
TEST_P(MemoryTool, AWithheldAcknowledgementIsWaitedForUntilTheUserStopsTheUpload) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--withhold-ack", "7"}));
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    const QString file = QString::fromStdString(rig.path("mem.ept"));
    ASSERT_TRUE(exportInto(*w, rig.path("mem"), file));

    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.openNames = {file.toStdString()};
    w->memExptBtn->click();
    ASSERT_TRUE(rig.sim.waitForLog("acknowledgement of memory packet 7 withheld"));
    // The tool goes on serving events: the window still answers.
    const size_t before = rig.sim.receivedFrames().size();
    EXPECT_EQ(toBytes(rig.sim.receivedFrames().back()).at(10), 7);
    EXPECT_TRUE(waitUntil([&] { return w->pbar->value() == 6; }));
    // Long past its deadline: still waiting, and saying so.
    rig.tool.pump.now += kMemoryReplyTimeoutMs + 40000;
    ASSERT_TRUE(waitUntil([&] {
        return w->stsEd->text() == "waiting for the mixer to acknowledge packet 7 of 30 (100 s)";
    })) << w->stsEd->text().toStdString();
    EXPECT_FALSE(unlocked(*w));
    EXPECT_TRUE(w->pbar->isVisible());
    EXPECT_TRUE(BusyRun::active());
    EXPECT_TRUE(rig.sentNothingSince(before)) << "no packet 8 without its acknowledgement, no packet 7 again";

    // "Disconnect": asked, Yes lets the upload finish; pressed again, it offers to stop the upload
    // now, and Yes does.
    TMainForm& main = rig.tool.window();
    QTest::mouseClick(main.connectButton, Qt::LeftButton);
    ASSERT_TRUE(answerQuestion(main, QMessageBox::Yes));
    EXPECT_EQ(main.afterRun(), TMainForm::AfterRun::Disconnect);
    EXPECT_TRUE(rig.tool.bench().activeClient.isConnected());
    QTest::mouseClick(main.connectButton, Qt::LeftButton);
    QString stopNow;
    ASSERT_TRUE(answerQuestion(main, QMessageBox::Yes, &stopNow));
    EXPECT_TRUE(
        stopNow.startsWith("The link closes once the memory upload to the mixer has ended.\nDisconnect "
                           "now instead?"))
        << stopNow.toStdString();
    ASSERT_TRUE(waitUntil([&] { return unlocked(*w) && !rig.tool.bench().activeClient.isConnected(); }));
    EXPECT_EQ(w->stsEd->text().toStdString(), memoryUploadCutText(7));
    EXPECT_FALSE(w->pbar->isVisible());
    EXPECT_FALSE(BusyRun::active());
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
        // A closed TCP connection ends the upload at once. A pseudo-terminal that hangs up may go
        // unnoticed: the upload waits on until the user stops it ("Disconnect" twice).
        rig.tool.pump.now += kMemoryReplyTimeoutMs;
        ASSERT_TRUE(waitUntil([&] { return unlocked(*w) || w->stsEd->text().startsWith("waiting"); }));
        if (!unlocked(*w)) {
            EXPECT_EQ(GetParam(), Transport::Pty);
            TMainForm& main = rig.tool.window();
            QTest::mouseClick(main.connectButton, Qt::LeftButton);
            ASSERT_TRUE(answerQuestion(main, QMessageBox::Yes));
            QTest::mouseClick(main.connectButton, Qt::LeftButton);
            ASSERT_TRUE(answerQuestion(main, QMessageBox::Yes));
        }
        ASSERT_TRUE(waitUntil([&] { return unlocked(*w) && !BusyRun::active(); }));
        EXPECT_EQ(w->stsEd->text().toStdString(), memoryUploadCutText(10));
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

// ---------------------------------------------------------------------------------------------
// An upload in flight is never cut by a late acknowledgement, by closing its window, by another
// memory button, or by "Disconnect" and closing the tool unless the user asks twice.

class MemoryUpload : public MemoryTool {
  protected:
    QString file;
    QByteArray image;

    void prepare(TPrsetSaveLoadForm& w) {
        file = QString::fromStdString(rig.path("upload.ept"));
        ASSERT_TRUE(exportInto(w, rig.path("upload"), file));
        image = readFile(file);
        for (int n = 1; n <= 30; ++n)
            image[16 + slot(n).first + 40] = char(0x60 + n);
        ASSERT_TRUE(writeFile(file, image));
    }
    void startUpload(TPrsetSaveLoadForm& w) {
        rig.tool.prompts.yesNo = {true};
        rig.tool.prompts.openNames = {file.toStdString()};
        w.memExptBtn->click();
    }
    bool mixerHoldsTheFile() {
        return waitUntil([&] { return rig.sim.outFile("memory.bin") == image.mid(16); }, 30000);
    }
    // "Save/Load Presets" on the main window, as a person presses it; `body` runs inside the
    // modal window's own loop, and the window is closed when it returns.
    void inPresetWindow(const std::function<void(TPrsetSaveLoadForm&)>& body) {
        bool ran = false;
        QTimer::singleShot(0, &rig.tool.window(), [&] {
            auto* w = qobject_cast<TPrsetSaveLoadForm*>(QApplication::activeModalWidget());
            if (!w) {
                ADD_FAILURE() << "no preset window";
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
                return;
            }
            ran = true;
            body(*w);
            w->close();
        });
        QTest::mouseClick(rig.tool.window().saveloadBtn, Qt::LeftButton);
        EXPECT_TRUE(ran);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the preset window is still open";
    }
    // Export requests the mixer received since frame `from`.
    int exportRequestsSince(size_t from) {
        int n = 0;
        const auto frames = rig.sim.receivedFrames();
        for (size_t i = from; i < frames.size(); ++i)
            n += toHex(frames[i]) == "01 20 03 0B 00 01 00 01 2F 00 40";
        return n;
    }
};

TEST_P(MemoryUpload, AnAcknowledgementLatePastItsDeadlineIsWaitedForAndTheMixersMemoryEqualsTheFile) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--slow-ack", "12:3"}));
    ASSERT_TRUE(rig.open());
    auto w = rig.window();
    ASSERT_NO_FATAL_FAILURE(prepare(*w));
    startUpload(*w);
    ASSERT_TRUE(waitUntil([&] { return rig.tool.bench().presets.memory().awaitedAck() == 12; }));
    // 25 s past the deadline on the tool's clock, while the mixer still writes packet 12.
    rig.tool.pump.now += kMemoryReplyTimeoutMs + 25000;
    ASSERT_TRUE(waitUntil([&] {
        return w->stsEd->text() == "waiting for the mixer to acknowledge packet 12 of 30 (85 s)";
    })) << w->stsEd->text().toStdString();
    EXPECT_FALSE(unlocked(*w));
    ASSERT_TRUE(waitUntil([&] { return w->stsEd->text() == "Update Presets sucessfully ..~!"; }, 30000));
    EXPECT_TRUE(mixerHoldsTheFile());
    EXPECT_TRUE(unlocked(*w));
}

TEST_P(MemoryUpload, ClosedAndReopenedThePresetWindowShowsItUnderWayLockedAndItEndsWhole) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--delay", "150"}));
    ASSERT_TRUE(rig.open());
    {
        auto w = rig.window();
        ASSERT_NO_FATAL_FAILURE(prepare(*w));
        startUpload(*w);
        ASSERT_TRUE(waitUntil([&] { return w->pbar->value() >= 3; }));
        w->close();
    }
    const size_t uploadFrom = rig.sim.receivedFrames().size();
    rig.tool.bench().presetWindowClosed();
    EXPECT_TRUE(
        rig.tool.window().runStatus->text().startsWith("The memory upload to the mixer goes on: packet "))
        << rig.tool.window().runStatus->text().toStdString();
    EXPECT_TRUE(BusyRun::active());

    auto again = rig.window();
    EXPECT_TRUE(again->stsEd->text().startsWith("The memory upload to the mixer is under way: packet "))
        << again->stsEd->text().toStdString();
    EXPECT_TRUE(again->pbar->isVisible());
    for (QWidget* b : std::initializer_list<QWidget*>{again->memImptBtn, again->memExptBtn, again->loadBtn,
                                                      again->recallBtn, again->deleteBtn, again->saveBtn})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // "Memory Import" pressed as a person would: nothing, and no export request cuts in.
    rig.tool.prompts.messages.clear();
    QTest::mouseClick(again->memImptBtn, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return again->stsEd->text() == "Update Presets sucessfully ..~!"; }, 30000));
    EXPECT_TRUE(mixerHoldsTheFile());
    EXPECT_EQ(exportRequestsSince(uploadFrom), 0);
    EXPECT_TRUE(unlocked(*again));
    EXPECT_TRUE(
        rig.tool.window().runStatus->text().startsWith("The memory upload to the mixer ended whole at "))
        << rig.tool.window().runStatus->text().toStdString();
    EXPECT_EQ(rig.tool.prompts.messages, std::vector<std::string>{});
}

// "Disconnect" and closing the main window during an upload: asked, Yes lets it finish, and then
// the link closes or the tool does.
TEST_P(MemoryUpload, DisconnectAndClosingAskFirstAndYesLetsTheUploadFinish) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--delay", "150"}));
    ASSERT_TRUE(rig.open());
    TMainForm& main = rig.tool.window();
    {
        auto w = rig.window();
        ASSERT_NO_FATAL_FAILURE(prepare(*w));
        startUpload(*w);
        ASSERT_TRUE(waitUntil([&] { return w->pbar->value() >= 2; }));
        w->close();
    }
    rig.tool.bench().presetWindowClosed();
    const QString leaves = "The memory upload to the mixer is under way. Stopping it now would leave the "
                           "mixer's memory part old, part new, and it must be loaded again.\n\n";
    QTest::mouseClick(main.connectButton, Qt::LeftButton);
    QString asked;
    ASSERT_TRUE(answerQuestion(main, QMessageBox::Yes, &asked));
    EXPECT_EQ(main.stopQuestion(), nullptr);
    EXPECT_EQ(asked, leaves + "Disconnect once it has ended?\n(Pressing Disconnect again meanwhile offers to "
                              "stop it at once.)");
    EXPECT_TRUE(rig.tool.bench().activeClient.isConnected());
    EXPECT_TRUE(main.runStatus->text().startsWith("The memory upload to the mixer goes on: packet "));
    EXPECT_TRUE(main.runStatus->text().endsWith("\nThe link closes once it has ended."))
        << main.runStatus->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !rig.tool.bench().activeClient.isConnected(); }, 30000));
    EXPECT_TRUE(mixerHoldsTheFile());
    EXPECT_TRUE(main.runStatus->text().startsWith("The memory upload to the mixer ended whole at "));
    EXPECT_FALSE(main.runStatus->text().contains("closes")) << main.runStatus->text().toStdString();

    // Closing the tool: the same question, and the window closes once the upload has ended.
    ASSERT_TRUE(rig.connectAgainAndReadNames());
    image[16 + slot(30).first + 40] = 'Z';
    ASSERT_TRUE(writeFile(file, image));
    {
        auto w = rig.window();
        startUpload(*w);
        ASSERT_TRUE(waitUntil([&] { return w->pbar->value() >= 2; }));
        w->close();
    }
    rig.tool.bench().presetWindowClosed();
    EXPECT_FALSE(main.close());
    ASSERT_TRUE(answerQuestion(main, QMessageBox::Yes, &asked));
    EXPECT_EQ(asked,
              leaves +
                  "Close the tool once it has ended?\n(Closing again meanwhile offers to stop it at once.)");
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(rig.tool.bench().activeClient.isConnected());
    ASSERT_TRUE(waitUntil([&] { return !main.isVisible(); }, 30000));
    EXPECT_TRUE(mixerHoldsTheFile());
}

// The preset window as a person opens it (the main window's "Save/Load Presets", a modal window
// that records into the logbook), closed during an upload: "Disconnect" asks and Yes lets the
// upload finish; the main window's status says how it ended, and so does the preset window when
// it is opened again, once.
TEST_P(MemoryUpload, ClosedDuringTheUploadTheEndIsShownByTheMainWindowAndTheReopenedPresetWindow) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--delay", "100", "--slow-ack", "9:2"}));
    ASSERT_TRUE(rig.open());
    TMainForm& main = rig.tool.window();
    {
        auto w = rig.window();
        ASSERT_NO_FATAL_FAILURE(prepare(*w));
    }
    inPresetWindow([&](TPrsetSaveLoadForm& w) {
        startUpload(w);
        ASSERT_TRUE(waitUntil([&] { return rig.tool.bench().presets.memory().awaitedAck() == 9; }));
        // Overdue while the window is open: it names the packet the upload waits for.
        rig.tool.pump.now += kMemoryReplyTimeoutMs + 1000;
        ASSERT_TRUE(
            waitUntil([&] { return w.stsEd->text().startsWith("waiting for the mixer to acknowledge "); }));
        EXPECT_TRUE(w.stsEd->text().startsWith("waiting for the mixer to acknowledge packet 9 of 30 ("))
            << w.stsEd->text().toStdString();
    });
    EXPECT_TRUE(main.runStatus->text().startsWith("waiting for the mixer to acknowledge packet 9 of 30 (") ||
                main.runStatus->text().startsWith("The memory upload to the mixer goes on: packet "))
        << main.runStatus->text().toStdString();
    QTest::mouseClick(main.connectButton, Qt::LeftButton);
    ASSERT_TRUE(answerQuestion(main, QMessageBox::Yes));
    ASSERT_TRUE(waitUntil([&] { return !rig.tool.bench().activeClient.isConnected(); }, 30000));
    EXPECT_TRUE(mixerHoldsTheFile());
    const QString end = main.runStatus->text();
    EXPECT_TRUE(end.startsWith("The memory upload to the mixer ended whole at ")) << end.toStdString();
    main.grab().save(picture("main-window-upload-ended"));

    inPresetWindow([&](TPrsetSaveLoadForm& w) {
        EXPECT_EQ(w.stsEd->text().toStdString(), end.toStdString());
        EXPECT_TRUE(unlocked(w));
        w.grab().save(picture("preset-window-upload-ended-tool"));
    });
    inPresetWindow(
        [&](TPrsetSaveLoadForm& w) { EXPECT_EQ(w.stsEd->text().toStdString(), "Choose Mode Type: Scene"); });
}

// Stopped at once after the window was closed: both say what the stop left.
TEST_P(MemoryUpload, StoppedAfterItsWindowWasClosedTheStopIsShownByTheMainWindowAndTheReopenedPresetWindow) {
    ASSERT_NO_FATAL_FAILURE(rig.start({"--withhold-ack", "7"}));
    ASSERT_TRUE(rig.open());
    TMainForm& main = rig.tool.window();
    {
        auto w = rig.window();
        ASSERT_NO_FATAL_FAILURE(prepare(*w));
    }
    inPresetWindow([&](TPrsetSaveLoadForm& w) {
        startUpload(w);
        ASSERT_TRUE(rig.sim.waitForLog("acknowledgement of memory packet 7 withheld"));
    });
    QTest::mouseClick(main.connectButton, Qt::LeftButton);
    ASSERT_TRUE(answerQuestion(main, QMessageBox::Yes));
    QTest::mouseClick(main.connectButton, Qt::LeftButton);
    ASSERT_TRUE(answerQuestion(main, QMessageBox::Yes));
    ASSERT_TRUE(
        waitUntil([&] { return !rig.tool.bench().activeClient.isConnected() && !BusyRun::active(); }));
    const QString end = main.runStatus->text();
    EXPECT_TRUE(end.startsWith(QString::fromStdString(memoryUploadCutText(7)) + " (")) << end.toStdString();
    main.grab().save(picture("main-window-upload-stopped"));
    rig.tool.prompts.messages.clear();
    inPresetWindow([&](TPrsetSaveLoadForm& w) {
        EXPECT_EQ(w.stsEd->text().toStdString(), end.toStdString());
        EXPECT_TRUE(unlocked(w));
        // What the stop left, whole: the status line shows only its beginning.
        EXPECT_TRUE(waitUntil([&] { return !rig.tool.prompts.messages.empty(); }));
        EXPECT_EQ(rig.tool.prompts.messages, std::vector<std::string>{end.toStdString()});
    });
}

INSTANTIATE_TEST_SUITE_P(Links, MemoryUpload, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
