// The update window and the logbook: a run recorded with its targets, images and their SHA-256,
// and the window opened again after a run that left targets undone showing that run and its
// resume while the same mixer is connected (a blank window for another mixer).
#include "core/MixerCore.h"
#include "firmware/FirmwareTexts.h"
#include "firmware/TFirmwareWindow.h"
#include "logbook/Logbook.h"
#include "presets/TData.h"
#include "shell/QtNoticeSink.h"
#include "support/Fakes.h"
#include "support/FirmwareMixer.h"
#include "widgets/CSwitchButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <future>
#include <memory>

namespace fs = std::filesystem;

namespace {
// Blocks in each of the four images, in target order; the first test expects each target's
// recorded blocks and blocks done to equal these, for example 4 for target 3.
constexpr std::array<int32_t, 4> kBlocks = {3, 2, 4, 2};
// The mixer every window opens for unless a test names another; the first test expects it as the
// mixer of the logbook entry.
const QString kMixer = QStringLiteral("10.0.0.12:5000");

class FirmwareWindowLogbook : public testing::Test {
  protected:
    void SetUp() override {
        // The images are written into a folder under the temporary directory, which goes away with
        // the fixture.
        dir = fs::path(scratch.path().toStdString()) / "lib";
        writeFirmwareFiles(dir, {kBlocks.begin(), kBlocks.end()});
        store = std::make_unique<FirmwareStore>(dir);
        // The core gets the sink, prompts, pump and data by name and the store as its source of
        // images; each window built later is set up over the core's firmware part and the same
        // store.
        core = std::make_unique<MixerCore>(MixerCoreSetup{
            .notices = sink, .prompts = prompts, .pump = pump, .data = &data, .firmwareImages = store.get()});
        core->activeClient.attach(fakeClient);
        // Version strings held in the data that the core and every window are given.
        data.mcuVersion = "MCU_V4.7";
        data.keyVersion = "KEY_V2.1";
        data.dsp1Version = "DSP1_V1.0";
        data.dsp2Version = "DSP2_V1.1";
        // Every frame the core writes passes through here to the simulated mixer; a 15-byte write
        // is counted as a start frame and its byte at index 9 is kept as its target, which is how
        // the tests learn which targets a run began.
        fakeClient.onWrite = [this](const std::vector<uint8_t>& f) {
            if (f.size() == 15)
                starts.push_back(f[9]);
            mixer.onWrite(f);
        };
        // The store loads in the background; SetUp waits up to ten seconds for its report, and a
        // failed assertion here ends the test before its body runs.
        std::promise<void> done;
        store->startLoading([&](const FirmwareLoadReport&) { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    void TearDown() override {
        // The window is released before the core whose firmware part it was set up over.
        window.reset();
        core.reset();
    }
    // The one file every window and every entries() call opens, so a run written by one window is
    // seen by the next.
    QString logbookPath() const { return scratch.filePath(QStringLiteral("logbook.sqlite")); }

    // Opened as the main window opens it for the link `mixerName`: shown, activated.
    void openWindow(const QString& mixerName = kMixer) {
        // Only one window exists at a time: the earlier one is destroyed before the next is built
        // over the same logbook.
        window.reset();
        // The two hooks both empty the core's receive queue; the last two always report true and
        // do nothing.
        FirmwareWindowSetup setup{core->firmware,
                                  *store,
                                  pump,
                                  data,
                                  28,
                                  [this] { core->RxQueue.clear(); },
                                  [this] { core->RxQueue.clear(); },
                                  &prompts,
                                  [] { return true; },
                                  [] {}};
        setup.mixer = mixerName;
        setup.logbookPath = logbookPath();
        window = std::make_unique<TFirmwareWindow>(nullptr, setup);
        window->show();
        window->activateWindow();
        // An assertion failing here returns from this helper only; the test goes on with a window
        // that may not be shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }
    // Lets the simulated mixer answer what the core sent, up to the limit; a limit of 1 lets a
    // test look between steps.
    void runMixer(int limit = 100000) { mixer.run(core->RxQueue, pump, limit); }
    QPushButton* resume() const { return window->findChild<QPushButton*>(QStringLiteral("resumeBtn")); }
    QString progressLine() const {
        return window->findChild<QLabel*>(QStringLiteral("progressLine"))->text();
    }
    // A fresh logbook over the same file, read with an empty filter; the second test shows the
    // newest entry comes first.
    std::vector<logbook::Entry> entries() {
        logbook::Logbook book(logbookPath());
        return book.entries({});
    }

    QTemporaryDir scratch;
    fs::path dir;
    FakeClient fakeClient;
    TData data;
    ScriptedPrompts prompts;
    QtNoticeSink sink;
    FakePump pump;
    std::unique_ptr<FirmwareStore> store;
    std::unique_ptr<MixerCore> core;
    FirmwareMixer mixer;
    std::unique_ptr<TFirmwareWindow> window;
    std::vector<int> starts; // the target of each start frame sent
};
} // namespace

TEST_F(FirmwareWindowLogbook, AWholeRunIsRecordedWithEachTargetsImageSumAndBlocks) {
    openWindow();
    // Programs every target in one run.
    QTest::mouseClick(window->findChild<CSwitchButton*>(QStringLiteral("btnTotal")), Qt::LeftButton);
    runMixer();
    // The run has ended before the logbook is read.
    ASSERT_FALSE(window->firmwareUpdate().running());

    const auto list = entries();
    ASSERT_EQ(list.size(), 1u);
    const logbook::Entry& e = list.front();
    EXPECT_EQ(e.operation, QStringLiteral("update"));
    EXPECT_EQ(e.mixer, kMixer);
    EXPECT_EQ(e.link, QStringLiteral("tcp"));
    EXPECT_EQ(e.frontEnd, QStringLiteral("window"));
    EXPECT_FALSE(e.version.isEmpty());
    EXPECT_EQ(e.state, QStringLiteral("succeeded")) << e.reason.toStdString();
    // Only the start of the reason is compared, so anything the window adds after it goes
    // unchecked.
    EXPECT_TRUE(e.reason.startsWith(QStringLiteral("Done: 4 of 4 targets programmed")))
        << e.reason.toStdString();
    EXPECT_GE(e.ms, 0);
    ASSERT_EQ(e.targets.size(), 4u);
    for (int t = 0; t < 4; ++t) {
        const logbook::Target& target = e.targets[std::size_t(t)];
        // The image's path as the store read it, so the sum compared below is that of the file
        // actually sent.
        const QString file = QString::fromStdString((dir / firmwareFileNames[std::size_t(t)]).string());
        EXPECT_EQ(target.number, t + 1);
        EXPECT_EQ(target.image, QString::fromLatin1(firmwareFileNames[std::size_t(t)]));
        EXPECT_EQ(target.sha256, logbook::fileSha256(file));
        // SHA-256 written in hex is 64 characters: 32 bytes, two characters each.
        EXPECT_EQ(target.sha256.size(), 64);
        EXPECT_EQ(target.blocks, kBlocks[std::size_t(t)]);
        // Every block of every image was sent: for target 3, 4 of 4.
        EXPECT_EQ(target.blocksDone, kBlocks[std::size_t(t)]);
        EXPECT_EQ(target.result, QStringLiteral("succeeded"));
    }

    // Opening again over the finished run offers nothing.
    openWindow();
    EXPECT_FALSE(resume()->isVisible()) << "a run that succeeded leaves nothing to resume";
    EXPECT_TRUE(progressLine().isEmpty()) << progressLine().toStdString();
}

// Stopped with the close's question after the key panel: the window opened again shows the run
// and resumes from DSP 1, programming it and DSP 2 only; another mixer's window stays blank.
TEST_F(FirmwareWindowLogbook, AStoppedRunIsShownWhenTheWindowOpensAgainAndItsResumeCompletesIt) {
    openWindow();
    QTest::mouseClick(window->findChild<CSwitchButton*>(QStringLiteral("btnTotal")), Qt::LeftButton);
    // Steps the mixer with a limit of 1 until the key panel's start frame is seen, so the stop
    // below lands while that target is under way.
    while (std::find(starts.begin(), starts.end(), int(KEY)) == starts.end())
        runMixer(1);
    // Closing during a run asks first; the question is the window's stopQuestion box, answered Yes
    // to stop.
    window->reject();
    QMessageBox* box = window->stopQuestion();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    // Lets the mixer run out what is left so the run can end as stopped.
    runMixer();
    ASSERT_FALSE(window->firmwareUpdate().running());
    window.reset();

    auto list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().state, QStringLiteral("stopped"));
    // The key panel, target 2, still finished; DSP 1, target 3, has no result because it never
    // began.
    EXPECT_EQ(list.front().targets[1].result, QStringLiteral("succeeded"));
    EXPECT_TRUE(list.front().targets[2].result.isEmpty());

    // The same host on another port is another mixer: its window finds no run of its own.
    openWindow(QStringLiteral("10.0.0.13:5000"));
    EXPECT_FALSE(resume()->isVisible()) << "another mixer's window is blank";
    EXPECT_TRUE(progressLine().isEmpty()) << progressLine().toStdString();

    openWindow();
    ASSERT_TRUE(resume()->isVisible());
    // Targets are numbered from 1, so DSP 1 is target 3 of 4.
    EXPECT_EQ(resume()->text(), QStringLiteral("Resume from target 3"));
    EXPECT_EQ(window->resumeOffered(), DSP1);
    const QString line = progressLine();
    EXPECT_TRUE(line.startsWith(QStringLiteral("Last update of this mixer (window, "))) << line.toStdString();
    EXPECT_NE(
        line.indexOf(QStringLiteral(": stopped. Main controller programmed; key panel programmed; DSP 1 "
                                    "not started; DSP 2 not started. Stopped by the user")),
        -1)
        << line.toStdString();
    // The window opened again as a person sees it (docs/images/firmware-window-last-run*.png).
    window->grab().save(QStringLiteral(Q50_BUILD_DIR "/firmware-window-last-run.png"));

    // Only the start frames of the resume are kept.
    starts.clear();
    QTest::mouseClick(resume(), Qt::LeftButton);
    runMixer();
    ASSERT_FALSE(window->firmwareUpdate().running());
    // The resume begins no target before DSP 1.
    EXPECT_EQ(starts, (std::vector<int>{DSP1, DSP2}));
    EXPECT_EQ(window->targetState(DSP1), TFirmwareWindow::TargetState::Succeeded);
    EXPECT_EQ(window->targetState(DSP2), TFirmwareWindow::TargetState::Succeeded);
    EXPECT_FALSE(resume()->isVisible());

    list = entries();
    // The resume is a second entry, the newest and so the first; it holds only the two targets it
    // ran, numbered as in the full run.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().state, QStringLiteral("succeeded")) << list.front().reason.toStdString();
    EXPECT_EQ(list.front().detail, QStringLiteral("resumed from target 3 of 4, DSP 1"));
    ASSERT_EQ(list.front().targets.size(), 2u);
    EXPECT_EQ(list.front().targets[0].number, 3);

    openWindow();
    EXPECT_FALSE(resume()->isVisible()) << "the resume completed the update";
}

// A run whose process was killed (here q50ctl's, which names the mixer without its own port) counts
// as stopped at the target it reached: the window resumes from that target.
TEST_F(FirmwareWindowLogbook, ARunThatDidNotFinishResumesFromTheTargetItReached) {
    {
        // An entry as another front end writes it, with the mixer's host and no port.
        logbook::Logbook book(logbookPath());
        logbook::Entry e;
        e.mixer = QStringLiteral("10.0.0.12");
        e.link = QStringLiteral("tcp");
        e.found = QStringLiteral("given");
        e.frontEnd = QStringLiteral("q50ctl");
        e.operation = QStringLiteral("update");
        // Each target gets its name, its image, a sum given as text, its block count and no blocks
        // done yet.
        for (int t = 0; t < 4; ++t)
            e.targets.push_back({t + 1,
                                 QString::fromStdString(firmwareTargetName(t)),
                                 QString::fromLatin1(firmwareFileNames[std::size_t(t)]),
                                 QStringLiteral("00"),
                                 kBlocks[std::size_t(t)],
                                 0,
                                 {}});
        // The run is opened and never finished; leaving the block ends it the way a killed process
        // would leave it.
        logbook::Run run(book, e);
        // With progressEveryMs at zero, the progress calls below are expected in the logbook as
        // soon as they are made.
        run.progressEveryMs = 0;
        // Target 1 reaches its third and last block and succeeds; target 2 gets to block 1 of its
        // 2 and goes no further, which the progress line reports as cut off at block 1 of 2.
        run.progress(1, 3);
        run.targetDone(1, 3, QStringLiteral("succeeded"));
        run.progress(2, 1);
        // The run ends here unfinished, as a killed process leaves it.
    }
    // Host and port here, host only in the entry: the window still takes the run as this mixer's.
    openWindow(QStringLiteral("10.0.0.12:5000"));
    ASSERT_TRUE(resume()->isVisible());
    EXPECT_EQ(resume()->text(), QStringLiteral("Resume from target 2"));
    const QString line = progressLine();
    EXPECT_NE(line.indexOf(QStringLiteral("(q50ctl, ")), -1) << line.toStdString();
    EXPECT_NE(
        line.indexOf(QStringLiteral(": did not finish. Main controller programmed; key panel cut off at "
                                    "block 1 of 2; DSP 1 not started; DSP 2 not started.")),
        -1)
        << line.toStdString();

    starts.clear();
    QTest::mouseClick(resume(), Qt::LeftButton);
    runMixer();
    // The resume starts at the key panel, the target the killed run reached, and programs it and
    // the two after it.
    EXPECT_EQ(starts, (std::vector<int>{KEY, DSP1, DSP2}));
    // The resume's own entry is the newest and so comes first.
    EXPECT_EQ(entries().front().state, QStringLiteral("succeeded"));
}
