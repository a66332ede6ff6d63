#include "core/MixerCore.h"
#include "firmware/FirmwareTexts.h"
#include "firmware/TFirmwareWindow.h"
#include "presets/TData.h"
#include "protocol/BusyRun.h"
#include "protocol/CmdFrame.h"
#include "protocol/Commands.h"
#include "shell/QtNoticeSink.h"
#include "support/Fakes.h"
#include "support/FirmwareMixer.h"
#include "support/XServer.h"
#include "widgets/CSwitchButton.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <array>
#include <chrono>
#include <climits>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
const std::string kSuccess = "Sucess to Program,Please Restart the Device~!";
const std::string kFail = "Fail to Program~!";
constexpr std::array<int32_t, 4> kBlocks = {3, 2, 4, 2};

struct Write {
    std::vector<uint8_t> bytes;
    int64_t at;
    int litLed; // the one lit LED when it was written, -1 for none or several
    int gaugeMax;
    int gaugeValue;
    std::string status; // stsLB text when visible
};

class FirmwareWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("q50_fwwin_" + std::to_string(std::random_device{}()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        writeFirmwareFiles(dir, {kBlocks.begin(), kBlocks.end()});
        makeStore();
        client->onWrite = [this](const std::vector<uint8_t>& f) {
            writes.push_back({f, pump.now, litLed(), pbar() ? pbar()->maximum() : -1,
                              pbar() ? pbar()->value() : -1, statusText()});
            mixer.onWrite(f);
        };
        data.mcuVersion = "MCU_V4.7";
        data.keyVersion = "KEY_V2.1";
        data.dsp1Version = "DSP1_V1.0";
        data.dsp2Version = "DSP2_V1.1";
    }
    void TearDown() override {
        window.reset();
        core.reset();
        store.reset();
        fs::remove_all(dir);
    }

    void makeStore() {
        window.reset();
        core.reset();
        store = std::make_unique<FirmwareStore>(dir);
        core = std::make_unique<MixerCore>(MixerCoreSetup{
            .notices = sink, .prompts = prompts, .pump = pump, .data = &data, .firmwareImages = store.get()});
        core->activeClient.attach(fakeClient);
    }
    void loadImages() {
        std::promise<void> done;
        store->startLoading([&](const FirmwareLoadReport&) { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // Opened as a person meets it: shown, activated, its first events handled.
    void openWindow(int32_t rebootDelay = 28) {
        FirmwareWindowSetup setup{core->firmware,
                                  *store,
                                  pump,
                                  data,
                                  rebootDelay,
                                  [this] { core->RxQueue.clear(); },
                                  [this] {
                                      core->RxQueue.clear();
                                      mixer.outbox.clear();
                                      ++discards;
                                  },
                                  &prompts,
                                  [this] { return connected; },
                                  [this] {
                                      if (reopenLink)
                                          reopenLink();
                                  }};
        if (probeTheMixer)
            setup.bytesHeard = [this] { return core->RxQueue.bytesFed(); };
        window = std::make_unique<TFirmwareWindow>(nullptr, setup);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }
    void runMixer(int limit = 100000) { mixer.run(core->RxQueue, pump, limit); }
    // A left click in the middle of "Program", as the user gives it.
    void clickProgram() { QTest::mouseClick(button(), Qt::LeftButton); }

    template <class T> T* child(const char* name) const {
        return window ? window->findChild<T*>(name) : nullptr;
    }
    QProgressBar* pbar() const { return child<QProgressBar>("pbar"); }
    CSwitchButton* button() const { return child<CSwitchButton>("btnTotal"); }
    QLabel* label(const char* name) const { return child<QLabel>(name); }
    std::string statusText() const {
        QLabel* s = label("stsLB");
        return s && s->isVisible() ? s->text().toStdString() : "";
    }
    std::string progressLine() const { return label("progressLine")->text().toStdString(); }
    int litLed() const {
        int lit = -1;
        for (int t = 0; t < kFirmwareTargets; ++t) {
            auto* led = child<XLed>(("fled" + std::to_string(t)).c_str());
            if (led && led->isActive()) {
                if (lit != -1)
                    return -1;
                lit = t;
            }
        }
        return lit;
    }
    std::vector<Write> startsAndBegins() const {
        std::vector<Write> out;
        for (const Write& w : writes)
            if (w.bytes.size() == 11 || w.bytes.size() == 15)
                out.push_back(w);
        return out;
    }
    const Write* startOf(int target) const {
        for (const Write& w : writes)
            if (w.bytes.size() == 15 && w.bytes[9] == target)
                return &w;
        return nullptr;
    }

    fs::path dir;
    FakeClient fakeClient;
    FakeClient* client = &fakeClient;
    TData data;
    ScriptedPrompts prompts;
    QtNoticeSink sink;
    FakePump pump;
    std::unique_ptr<FirmwareStore> store;
    std::unique_ptr<MixerCore> core;
    FirmwareMixer mixer;
    bool connected = true;
    std::function<void()> reopenLink;
    bool probeTheMixer = false; // a resume asks the mixer with LINK_PROBE first, as the tool's does
    std::unique_ptr<TFirmwareWindow> window;
    std::vector<Write> writes;
    int discards = 0;
};
} // namespace

TEST_F(FirmwareWindowTest, DesignAndVersionTexts) {
    loadImages();
    openWindow();
    EXPECT_STREQ(window->metaObject()->className(), "TFirmwareWindow");
    EXPECT_EQ(window->windowTitle(), "FirmwareWindow");
    EXPECT_EQ(window->size(), QSize(735, 518));
    EXPECT_EQ(label("mcuLb")->text(), "MCU_V4.7");
    EXPECT_EQ(label("keyLb")->text(), "KEY_V2.1");
    EXPECT_EQ(label("DSPLB1")->text(), "DSP1_V1.0");
    EXPECT_EQ(label("DSPLB2")->text(), "DSP2_V1.1");
    EXPECT_EQ(button()->text(), "Program");
    EXPECT_EQ(button()->geometry(), QRect(184, 124, 117, 53));
    EXPECT_EQ(pbar()->maximum(), 98);
    EXPECT_FALSE(label("stsLB")->isVisible());
    EXPECT_FALSE(label("txtSLB")->isVisible());
    for (int t = 0; t < kFirmwareTargets; ++t) {
        auto* led = child<XLed>(("fled" + std::to_string(t)).c_str());
        ASSERT_NE(led, nullptr);
        EXPECT_EQ(led->property("Tag").toInt(), t);
        EXPECT_EQ(led->brushColor(), QColor(160, 160, 164));
    }
    // The progress line sits under the gauge and "Program", clear of every other control.
    QLabel* line = label("progressLine");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->text().isEmpty());
    EXPECT_GE(line->geometry().top(), pbar()->geometry().bottom());
    for (const char* other : {"noteLB", "stsLB", "pbar", "btnTotal", "txtSLB", "upLine", "RzLabel1"}) {
        auto* w = child<QWidget>(other);
        ASSERT_NE(w, nullptr) << other;
        EXPECT_FALSE(line->geometry().intersects(w->geometry())) << other;
    }
}

TEST_F(FirmwareWindowTest, AllFourTargetsShowLedsGaugeCountdownAndSuccess) {
    loadImages();
    openWindow(28);
    std::vector<std::string> countdown;
    std::vector<int> progress;
    pump.onProcessEvents = [&] {
        QLabel* txt = label("txtSLB");
        if (txt->isVisible()) {
            const std::string text = txt->text().toStdString();
            if (countdown.empty() || countdown.back() != text)
                countdown.push_back(text);
            EXPECT_FALSE(button()->isEnabled()) << "Program must be held off during the wait";
        }
        if (core->firmware.handlingReply())
            progress.push_back(pbar()->value());
    };
    clickProgram();
    runMixer();

    const std::vector<Write> starts = startsAndBegins();
    ASSERT_EQ(starts.size(), 5u);
    for (int t = 0; t < kFirmwareTargets; ++t) {
        SCOPED_TRACE(t);
        const Write& start = starts[std::size_t(t) + 1];
        EXPECT_EQ(start.bytes[9], t);
        EXPECT_EQ(start.litLed, t);
        EXPECT_EQ(start.gaugeMax, kBlocks[std::size_t(t)]);
        EXPECT_EQ(start.gaugeValue, 0);
        EXPECT_EQ(window->targetState(t), TFirmwareWindow::TargetState::Succeeded);
    }
    ASSERT_EQ(countdown.size(), 28u);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(countdown[std::size_t(i)], "Device is rooting now,wait... " + std::to_string(28 - i));
    EXPECT_FALSE(label("txtSLB")->isVisible());
    EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(statusText(), kSuccess);
    EXPECT_EQ(pbar()->value(), pbar()->maximum());
    EXPECT_EQ(litLed(), DSP2);
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(progressLine().rfind("Done: 4 of 4 targets programmed in ", 0), 0u) << progressLine();
}

TEST_F(FirmwareWindowTest, FailedOrNotReadyTargetShowsFailAndNamesItInTheLine) {
    struct Case {
        int target;
        bool notReady; // else block 1 fails
        std::string line;
    };
    for (const Case& c : {Case{MCU, true, "Target 1 of 4, main controller: the mixer was not ready"},
                          Case{KEY, false, "Target 2 of 4, key panel: the mixer reported block 1 failed"},
                          Case{DSP2, false, "Target 4 of 4, DSP 2: the mixer reported block 1 failed"}}) {
        SCOPED_TRACE(c.target);
        writes.clear();
        mixer = FirmwareMixer{};
        if (c.notReady)
            mixer.notReady.insert(c.target);
        else
            mixer.failAtBlock[c.target] = 1;
        makeStore();
        loadImages();
        openWindow();
        std::string lineInPause;
        pump.onProcessEvents = [&] {
            if (lineInPause.empty() && statusText() == kFail)
                lineInPause = progressLine();
        };
        clickProgram();
        runMixer();

        EXPECT_EQ(lineInPause.rfind(c.line, 0), 0u) << lineInPause;
        if (c.target < DSP2) {
            const Write* next = startOf(c.target + 1);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->status, kFail);
            EXPECT_EQ(next->litLed, c.target + 1);
            EXPECT_EQ(next->gaugeMax, kBlocks[std::size_t(c.target) + 1]);
            EXPECT_EQ(next->gaugeValue, 0);
        }
        // Any failed target leaves the failure standing at the end, never the success text, and the
        // final line still names it before the summary.
        EXPECT_EQ(statusText(), kFail);
        EXPECT_EQ(progressLine().rfind(c.line + ". Done: 3 of 4 targets programmed in ", 0), 0u)
            << progressLine();
        EXPECT_NE(progressLine().find(firmwareTargetName(c.target) + " failed"), std::string::npos)
            << progressLine();
        EXPECT_EQ(progressLine().find("failed ("), std::string::npos) << "the reason is given once";
    }
}

// One update at a time: from the first frame until the run has ended, a click on "Program" sends
// nothing, in the block transfer, the reboot countdown and the pauses between targets.
TEST_F(FirmwareWindowTest, ProgramClickedInEveryPhaseOfARunSendsNothing) {
    loadImages();
    openWindow(28);
    clickProgram();
    runMixer(2); // block 1 is out, the mixer has not answered it yet
    ASSERT_FALSE(button()->isEnabled());
    std::size_t before = writes.size();
    clickProgram();
    QCoreApplication::processEvents();
    EXPECT_EQ(writes.size(), before) << "block transfer";

    std::set<std::string> phasesClicked;
    int clicksSentSomething = 0;
    pump.onProcessEvents = [&] {
        const FirmwareProgress p = window->firmwareUpdate().progress();
        if (!p.waiting)
            return; // the transfer phase, tried above
        const std::string phase = p.wait == FirmwareWait::Reboot ? "countdown" : "pause";
        if (!phasesClicked.insert(phase + std::to_string(p.target)).second)
            return;
        const std::size_t n = writes.size();
        clickProgram();
        if (writes.size() != n)
            ++clicksSentSomething;
    };
    runMixer();
    EXPECT_EQ(phasesClicked, (std::set<std::string>{"countdown0", "pause1", "pause2", "pause3"}));
    EXPECT_EQ(clicksSentSomething, 0);
    EXPECT_EQ(startsAndBegins().size(), 5u);
    EXPECT_EQ(statusText(), kSuccess);

    // Once the run has ended, "Program" is back and starts over with the begin frame and target 0.
    pump.onProcessEvents = nullptr;
    EXPECT_TRUE(button()->isEnabled());
    writes.clear();
    clickProgram();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].bytes[8], FIRMWARE_BEGIN);
    EXPECT_EQ(litLed(), MCU);
    EXPECT_FALSE(label("stsLB")->isVisible());
}

TEST_F(FirmwareWindowTest, ProgramWaitsForTheLoader) {
    openWindow();
    EXPECT_FALSE(button()->isEnabled());
    clickProgram();
    EXPECT_TRUE(writes.empty());
    loadImages();
    QElapsedTimer clock;
    clock.start();
    while (!button()->isEnabled() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(button()->isEnabled());
}

// "Program" with an image that is missing or was refused names each such file and sends nothing:
// a missing file is never programmed as an empty image.
TEST_F(FirmwareWindowTest, MissingOrRefusedImagesAreNamedAndNothingIsSent) {
    const std::string dspLost = "Please check the firware of DA0120001505,We found the file has lost!";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil; // applied to DA0120001505
        std::string firstLine;
    };
    const Case cases[] = {
        {"missing", [](const fs::path& f) { fs::remove(f); }, dspLost},
        {"too large", [](const fs::path& f) { fs::resize_file(f, kLargestFirmwareFile + 1); },
         "The firmware file DA0120001505 is too large (more than 1 MiB) and has not been loaded~!"},
        {"a folder",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         "The firmware file DA0120001505 is not a regular file."},
        {"a FIFO",
         [](const fs::path& f) {
             fs::remove(f);
             ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
         },
         "The firmware file DA0120001505 is not a regular file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFirmwareFiles(dir, {kBlocks.begin(), kBlocks.end()});
        c.spoil(dir / "DA0120001505");
        makeStore();
        loadImages(); // a FIFO must not block the loader
        openWindow();
        prompts.messages.clear();
        writes.clear();
        clickProgram();
        EXPECT_TRUE(writes.empty());
        ASSERT_EQ(prompts.messages.size(), 1u);
        const std::string& m = prompts.messages[0];
        EXPECT_EQ(m.substr(0, m.find('\n')), c.firstLine);
        EXPECT_NE(m.find("DB0120001505"), std::string::npos) << "the file after it was not loaded either";
        EXPECT_EQ(m.find("MB0126001505"), std::string::npos);
        EXPECT_EQ(window->targetState(MCU), TFirmwareWindow::TargetState::Pending);
        EXPECT_TRUE(button()->isEnabled());
        fs::remove_all(dir / "DA0120001505");
    }
}

// One run at a time on the mixer: "Program" during a memory upload (its window closed or not)
// names what runs and sends nothing; once it has ended, "Program" works.
TEST_F(FirmwareWindowTest, ProgramDuringAMemoryUploadRefusesNamingIt) {
    loadImages();
    openWindow();
    {
        BusyRun upload(ExclusiveRun{"The memory upload to the mixer", "its memory part old, part new"});
        clickProgram();
        EXPECT_EQ(prompts.messages,
                  std::vector<std::string>{
                      "The memory upload to the mixer is under way: wait until it has ended."});
        EXPECT_TRUE(writes.empty());
        EXPECT_TRUE(button()->isEnabled());
        EXPECT_FALSE(window->firmwareUpdate().running());
    }
    clickProgram();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].bytes[8], FIRMWARE_BEGIN);
    // The update is the run others now wait for.
    EXPECT_EQ(BusyRun::refusalBeside(), "The firmware update is under way: wait until it has ended.");
}

// Without a link the message comes first; then the window tries to open the last link, and sends
// nothing while none opens (see ProgramWithoutALinkOpensTheLastOneFirst).
TEST_F(FirmwareWindowTest, WithoutALinkTheRunStartsAfterTheMessage) {
    loadImages();
    openWindow();
    connected = false;
    mixer.silent = true;
    clickProgram();
    EXPECT_EQ(prompts.messages, std::vector<std::string>{"Please connect the Remote Device first~!"});
    EXPECT_EQ(startsAndBegins().size(), 0u);
    EXPECT_TRUE(button()->isEnabled()) << "the link did not open: the run is over";
}

// Closing the window during a pause asks first; answered Yes, it ends the pause and the run at
// once. In the reboot countdown the first Yes lets the main controller's restart be waited out, a
// second close ends it at once, however long the wait. No frame of the run goes out afterwards, and
// the window stays open offering the resume.
TEST_F(FirmwareWindowTest, CloseDuringAWaitEndsTheRunAtOnce) {
    struct Case {
        const char* what;
        int32_t rebootDelay;
        bool inPause; // else in the reboot countdown
    };
    for (const Case& c :
         {Case{"reboot countdown", 28, false}, Case{"countdown of 2147483647 s", INT32_MAX, false},
          Case{"pause after a target", 28, true}}) {
        SCOPED_TRACE(c.what);
        writes.clear();
        mixer = FirmwareMixer{};
        makeStore();
        loadImages();
        openWindow(c.rebootDelay);
        int64_t closedAt = -1;
        bool visibleAfterClose = false;
        std::size_t writesAtClose = 0;
        pump.onProcessEvents = [&] {
            const FirmwareProgress p = window->firmwareUpdate().progress();
            const bool here =
                p.waiting && (c.inPause ? p.wait == FirmwareWait::Pause : label("txtSLB")->isVisible());
            if (closedAt < 0 && here) {
                writesAtClose = writes.size();
                window->close();
                QMessageBox* box = window->stopQuestion();
                ASSERT_NE(box, nullptr) << "a close during a run asks first";
                if (!c.inPause && !window->firmwareUpdate().stopRequested()) {
                    EXPECT_TRUE(box->text().startsWith("The main controller is restarting.\nStop the update "
                                                       "once it has restarted?"))
                        << box->text().toStdString();
                    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                    EXPECT_TRUE(window->firmwareUpdate().running()) << "the restart is waited out";
                    window->close();
                    box = window->stopQuestion();
                    ASSERT_NE(box, nullptr);
                    EXPECT_TRUE(box->text().startsWith("The update stops once the main controller has "
                                                       "restarted.\nStop waiting now instead?"))
                        << box->text().toStdString();
                    closedAt = pump.now;
                    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                    visibleAfterClose = window->isVisible();
                    return;
                }
                closedAt = pump.now;
                EXPECT_TRUE(box->text().startsWith("The update is between targets"))
                    << box->text().toStdString();
                EXPECT_TRUE(box->text().contains(c.inPause
                                                     ? "(target 3 (DSP 1), target 4 (DSP 2)) will be left "
                                                       "for later"
                                                     : "(target 2 (key panel), target 3 (DSP 1), target 4 "
                                                       "(DSP 2)) will be left for later"))
                    << box->text().toStdString();
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                visibleAfterClose = window->isVisible();
            }
        };
        clickProgram();
        runMixer();
        ASSERT_GE(closedAt, 0);
        EXPECT_LE(pump.now - closedAt, 10) << "the wait ended at once";
        EXPECT_TRUE(visibleAfterClose);
        EXPECT_TRUE(window->isVisible()) << "the window stays with the resume it offers";
        auto* resume = child<QPushButton>("resumeBtn");
        ASSERT_NE(resume, nullptr);
        EXPECT_TRUE(resume->isVisible());
        EXPECT_EQ(resume->text(), c.inPause ? "Resume from target 3" : "Resume from target 2");
        EXPECT_EQ(writes.size(), writesAtClose) << "no frame after the close";
        EXPECT_FALSE(window->firmwareUpdate().running());
        pump.onProcessEvents = nullptr;
    }
}

// The line under the gauge, with every reply taking 100 ms: drawn at most every 250 ms of the run,
// counted from 1, and always about what is going on now. A pause shows the next target and its
// seconds, never the last target's blocks or a time left; the restart shows its seconds and the
// time left in all; the sum comes the moment the last target ends and stays through the pause
// after it.
TEST_F(FirmwareWindowTest, ProgressLineThroughPausesTheRestartAndTheEnd) {
    loadImages();
    openWindow(28);
    mixer.replyMs = 100;
    std::vector<std::string> shown;
    std::vector<std::string> inPauses;
    std::vector<std::string> inRestart;
    std::string afterLastTarget; // the first line once the last target has its result
    int64_t lastTargetEndedAt = -1;
    pump.onProcessEvents = [&] {
        const std::string line = progressLine();
        if (shown.empty() || shown.back() != line)
            shown.push_back(line);
        const FirmwareProgress p = window->firmwareUpdate().progress();
        if (p.waiting) {
            std::vector<std::string>& seen = p.wait == FirmwareWait::Pause ? inPauses : inRestart;
            if (seen.empty() || seen.back() != line)
                seen.push_back(line);
        }
        if (lastTargetEndedAt < 0 && window->targetState(DSP2) != TFirmwareWindow::TargetState::Pending) {
            lastTargetEndedAt = pump.now;
            afterLastTarget = line;
        }
    };
    clickProgram();
    EXPECT_EQ(progressLine(), "Target 1 of 4, main controller: block 0 of 3 (0%)");
    runMixer(3); // the start reply, then the replies asking blocks 1 (at 210 ms) and 2 (at 310 ms)
    EXPECT_EQ(progressLine(), "Target 1 of 4, main controller: block 2 of 3 (66%), 6.5 blocks/s, 39 s left");
    EXPECT_EQ(std::count(shown.begin(), shown.end(),
                         "Target 1 of 4, main controller: block 1 of 3 (33%), 4.8 blocks/s, 40 s left"),
              0)
        << "210 ms after the last drawing is too soon";
    runMixer();

    ASSERT_FALSE(inRestart.empty());
    EXPECT_EQ(inRestart.front(), "Main controller restarting: 28 s, 39 s left in all");
    EXPECT_EQ(inRestart.size(), 28u) << "one line for each second";
    for (const std::string& line : inRestart)
        EXPECT_EQ(line.find("block"), std::string::npos) << line;

    // The pauses after targets 2 and 3 count down; the one after the last target keeps the sum.
    const std::string sum = progressLine();
    EXPECT_EQ(sum.rfind("Done: 4 of 4 targets programmed in ", 0), 0u) << sum;
    std::vector<std::string> expectedPauses;
    for (const char* next : {"target 3 of 4, DSP 1", "target 4 of 4, DSP 2"})
        for (int left = 3; left >= 1; --left)
            expectedPauses.push_back(std::string("Pause before ") + next + ": " + std::to_string(left) +
                                     " s");
    expectedPauses.push_back(sum);
    EXPECT_EQ(inPauses, expectedPauses);
    for (const std::string& line : inPauses) {
        EXPECT_EQ(line.find("block"), std::string::npos) << line;
        EXPECT_EQ(line.find("left"), std::string::npos) << line;
    }
    EXPECT_EQ(afterLastTarget, sum) << "summed up the moment the last target ended";
    EXPECT_LT(lastTargetEndedAt, pump.now - 2900) << "before the pause after it";
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Target 2 of 4, key panel: all 2 blocks programmed"),
              shown.end());
}

// Closing while target 0's blocks go out asks first, No the default; Yes lets target 0 complete
// (the mixer's replies are still answered), starts nothing after it, and the window goes by itself
// at the target's last reply. Escape, the close box and each way of answering, as a person does.
class FirmwareWindowCloseTest : public FirmwareWindowTest {
  protected:
    enum class Close { Escape, CloseBox };
    enum class Answer { YesClicked, NoClicked, EscapeKey, ReturnKey };

    void closeAs(Close how) {
        if (how == Close::Escape)
            QTest::keyClick(window.get(), Qt::Key_Escape);
        else
            window->windowHandle()->close(); // what the window system's close box sends
        QCoreApplication::processEvents();
    }
    void answer(Answer a) {
        QMessageBox* box = window->stopQuestion();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        switch (a) {
        case Answer::YesClicked:
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            break;
        case Answer::NoClicked:
            QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            break;
        case Answer::EscapeKey:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Answer::ReturnKey:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        }
        QCoreApplication::processEvents();
    }
    int lastBlockSent(int target) const {
        int last = -1;
        for (const Write& w : writes)
            if (w.bytes.size() == kFirmwareFrameSize && w.bytes[9] == target)
                last = w.bytes[10] << 8 | w.bytes[11];
        return last;
    }
};

TEST_F(FirmwareWindowCloseTest, CloseDuringATargetAsksAndYesCompletesThatTargetOnly) {
    struct Case {
        const char* what;
        Close close;
        Answer answer;
        bool stops;
    };
    const Case cases[] = {
        {"Escape, Yes", Close::Escape, Answer::YesClicked, true},
        {"close box, Yes", Close::CloseBox, Answer::YesClicked, true},
        {"close box, No", Close::CloseBox, Answer::NoClicked, false},
        {"Escape, Escape on the question", Close::Escape, Answer::EscapeKey, false},
        {"close box, Return: No is the default", Close::CloseBox, Answer::ReturnKey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writes.clear();
        mixer = FirmwareMixer{};
        makeStore();
        loadImages();
        openWindow();
        clickProgram();
        runMixer(2); // block 1 of 3 is out, its reply on the way
        closeAs(c.close);
        ASSERT_TRUE(window->isVisible()) << "nothing is cut before the answer";
        QMessageBox* box = window->stopQuestion();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        EXPECT_EQ(
            box->text().toStdString(),
            "Target 1 (main controller) is being programmed.\nStop the update after it? It is completed "
            "first. The remaining targets (target 2 (key panel), target 3 (DSP 1), target 4 (DSP 2)) "
            "will be left for later.");
        // The run goes on while the question is open.
        runMixer(1);
        EXPECT_EQ(lastBlockSent(MCU), 2);
        answer(c.answer);
        EXPECT_EQ(window->stopQuestion(), nullptr);
        if (!c.stops) {
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(window->firmwareUpdate().stopRequested());
            runMixer();
            EXPECT_EQ(window->targetState(DSP2), TFirmwareWindow::TargetState::Succeeded)
                << "the run went on";
            EXPECT_TRUE(window->isVisible());
            continue;
        }
        EXPECT_TRUE(window->isVisible()) << "open until target 0 is done";
        EXPECT_NE(progressLine().find("; stopping after this target"), std::string::npos) << progressLine();
        EXPECT_TRUE(BusyRun::active());
        EXPECT_FALSE(button()->isEnabled());
        runMixer();
        EXPECT_TRUE(window->isVisible()) << "the window stays, offering the resume";
        EXPECT_TRUE(child<QPushButton>("resumeBtn")->isVisible());
        EXPECT_EQ(lastBlockSent(MCU), kBlocks[MCU] - 1) << "the image went out whole";
        EXPECT_EQ(window->targetState(MCU), TFirmwareWindow::TargetState::Succeeded);
        EXPECT_EQ(startOf(KEY), nullptr) << "no target started after it";
        EXPECT_FALSE(window->firmwareUpdate().running());
        EXPECT_FALSE(BusyRun::active());
    }
}

// Asked again while it stops after the target, the close offers to stop at once and names the
// target that must then be programmed again; Yes cuts it at once, and the window stays with the
// resume from that target.
TEST_F(FirmwareWindowCloseTest, ASecondCloseWhileStoppingOffersToStopNow) {
    loadImages();
    openWindow();
    clickProgram();
    runMixer(2);
    closeAs(Close::Escape);
    answer(Answer::YesClicked);
    ASSERT_TRUE(window->firmwareUpdate().stopRequested());
    closeAs(Close::CloseBox);
    QMessageBox* box = window->stopQuestion();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(),
              "The update stops once target 1 (main controller) is programmed.\nStop now instead? Target 1 "
              "(main controller) is then left half-written and must be programmed again.");
    const std::size_t before = writes.size();
    answer(Answer::YesClicked);
    EXPECT_TRUE(window->isVisible()) << "the window stays, offering the resume";
    runMixer();
    EXPECT_EQ(writes.size(), before) << "no frame after a stop now";
    EXPECT_EQ(window->firmwareUpdate().outcome(MCU).failure, FirmwareFailure::Cancelled);
    EXPECT_EQ(window->firmwareUpdate().summary().resumeTarget, MCU);
}

// Without a run the window closes at once, without a question.
TEST_F(FirmwareWindowCloseTest, WithoutARunTheCloseAsksNothing) {
    for (const Close how : {Close::Escape, Close::CloseBox}) {
        makeStore();
        loadImages();
        openWindow();
        closeAs(how);
        EXPECT_EQ(window->stopQuestion(), nullptr);
        EXPECT_FALSE(window->isVisible());
    }
}

// A link lost while a target is under way ends the run naming target and block; the window keeps
// its last state, says which targets are left, and offers to reconnect and resume from the target
// that was cut. The resume opens the link again and programs that target and the rest.
TEST_F(FirmwareWindowTest, LinkLostDuringATargetOffersToReconnectAndResume) {
    int reopens = 0;
    reopenLink = [&] {
        ++reopens;
        connected = true;
        client->open();
    };
    loadImages();
    openWindow();
    clickProgram();
    while (startOf(KEY) == nullptr)
        runMixer(1);
    runMixer(2); // target 1: the start reply, then the reply asking block 1
    client->hangUp();
    connected = false;
    mixer.outbox.clear();
    window->firmwareUpdate().linkClosed(); // as the connection manager reports it
    EXPECT_FALSE(window->firmwareUpdate().running());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(statusText(), kFail);
    EXPECT_EQ(progressLine().rfind(
                  "Target 2 of 4, key panel: the link closed at block 1; it may be half-written and must be "
                  "programmed again. Stopped: 1 of 4 targets ",
                  0),
              0u)
        << progressLine();
    EXPECT_NE(progressLine().find("Left for later: key panel, DSP 1, DSP 2."), std::string::npos)
        << progressLine();
    auto* resume = child<QPushButton>("resumeBtn");
    ASSERT_NE(resume, nullptr);
    ASSERT_TRUE(resume->isVisible());
    EXPECT_EQ(resume->text(), "Reconnect and resume from target 2");
    EXPECT_FALSE(resume->geometry().intersects(button()->geometry()));
    // The stopped state as a person sees it (docs/images/firmware-window-stopped*.png).
    window->grab().save(QStringLiteral(Q50_BUILD_DIR "/firmware-window-stopped.png"));

    writes.clear();
    QTest::mouseClick(resume, Qt::LeftButton);
    EXPECT_EQ(reopens, 1);
    runMixer();
    EXPECT_EQ(startsAndBegins().front().bytes[9], KEY) << "no begin frame, target 1 first";
    for (int t = KEY; t < kFirmwareTargets; ++t)
        EXPECT_EQ(window->targetState(t), TFirmwareWindow::TargetState::Succeeded) << t;
    EXPECT_FALSE(resume->isVisible());
    EXPECT_EQ(statusText(), kSuccess);
}

// The resume asks the mixer whether it is back before anything of the target goes out, and the
// line says so while it stays silent; its answer lets the key panel start.
TEST_F(FirmwareWindowTest, TheResumeSaysItWaitsForTheMixerAndStartsOnItsAnswer) {
    probeTheMixer = true;
    reopenLink = [&] {
        connected = true;
        client->open();
    };
    loadImages();
    openWindow();
    clickProgram();
    while (startOf(KEY) == nullptr)
        runMixer(1);
    runMixer(2);
    client->hangUp();
    connected = false;
    mixer.outbox.clear();
    window->firmwareUpdate().linkClosed();
    ASSERT_FALSE(window->firmwareUpdate().running());

    writes.clear();
    int probes = 0;
    std::vector<std::string> lines;
    pump.onProcessEvents = [&] {
        if (lines.empty() || lines.back() != progressLine())
            lines.push_back(progressLine());
        const int sent = int(std::count_if(writes.begin(), writes.end(), [](const Write& w) {
            return w.bytes.size() == 11 && w.bytes[8] == LINK_PROBE;
        }));
        if (sent == 3 && probes < 3) {
            EXPECT_EQ(startOf(KEY), nullptr) << "no start before the answer";
            const Frame answer = replyFrame({LINK_PROBE, 1});
            core->RxQueue.feed(answer.data(), answer.size());
        }
        probes = sent;
    };
    QTest::mouseClick(child<QPushButton>("resumeBtn"), Qt::LeftButton);
    runMixer();
    pump.onProcessEvents = nullptr;
    EXPECT_EQ(probes, 3);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Waiting for the mixer to answer before target 2 of 4, key panel: 56 s"),
              lines.end());
    for (int t = KEY; t < kFirmwareTargets; ++t)
        EXPECT_EQ(window->targetState(t), TFirmwareWindow::TargetState::Succeeded) << t;
    EXPECT_EQ(statusText(), kSuccess);
}

// A mixer slower than usual (erasing, writing a block at its own pace) is waited for, and the line
// says what for and since when, so that nobody takes it for a stuck window; the next reply puts the
// progress back.
TEST_F(FirmwareWindowTest, AnOverdueReplyShowsWhatTheWindowWaitsFor) {
    loadImages();
    openWindow();
    clickProgram();
    while (startOf(KEY) == nullptr)
        runMixer(1);
    auto waitedFor = [&](int64_t ms) {
        pump.now += ms;
        QTest::qWait(600); // the window looks at its reply clock a few times a second
        return progressLine();
    };
    EXPECT_EQ(waitedFor(7000), "Target 2 of 4, key panel: waiting for the mixer to answer the start (7 s)");
    runMixer(1); // the start reply: block 0 goes out
    EXPECT_EQ(waitedFor(3000).rfind("Target 2 of 4, key panel: block 0 of 2", 0), 0u)
        << "not overdue yet: " << progressLine();
    EXPECT_EQ(waitedFor(9000), "Target 2 of 4, key panel: waiting for the mixer to answer block 0 (12 s)");
    EXPECT_TRUE(window->firmwareUpdate().running());
    // The waiting state as a person sees it (docs/images/firmware-window-waiting*.png).
    window->grab().save(QStringLiteral(Q50_BUILD_DIR "/firmware-window-waiting.png"));
    runMixer();
    for (int t = 0; t < kFirmwareTargets; ++t)
        EXPECT_EQ(window->targetState(t), TFirmwareWindow::TargetState::Succeeded) << t;
    EXPECT_EQ(progressLine().find("waiting for the mixer"), std::string::npos) << progressLine();
}

// "Program" with no link open says so, then opens the last link first, showing that it does, and
// programs the main controller first, whole. A link that does not open sends nothing at all, and
// the line says why.
TEST_F(FirmwareWindowTest, ProgramWithoutALinkOpensTheLastOneFirst) {
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "the link opens" : "the link stays closed");
        writes.clear();
        mixer = FirmwareMixer{};
        makeStore();
        loadImages();
        connected = false;
        client->hangUp();
        int64_t opensAt = -1;
        reopenLink = [&] {
            if (opensAt < 0)
                opensAt = pump.now + 4000; // the second ask finds it
            if (opens && pump.now >= opensAt) {
                connected = true;
                client->open();
            }
        };
        openWindow();
        std::vector<std::string> lines;
        pump.onProcessEvents = [&] {
            if (lines.empty() || lines.back() != progressLine())
                lines.push_back(progressLine());
        };
        prompts.messages.clear();
        clickProgram();
        runMixer();
        pump.onProcessEvents = nullptr;
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0], "Please connect the Remote Device first~!");
        EXPECT_NE(
            std::find(lines.begin(), lines.end(), "Reconnecting before target 1 of 4, main controller: 60 s"),
            lines.end());
        EXPECT_FALSE(window->firmwareUpdate().running());
        if (opens) {
            ASSERT_FALSE(startsAndBegins().empty());
            EXPECT_EQ(startsAndBegins().front().bytes.size(), 11u)
                << "the begin frame: the main controller first";
            int mcuBlocks = 0;
            for (const Write& w : writes)
                mcuBlocks += w.bytes.size() == kFirmwareFrameSize && w.bytes[9] == MCU;
            EXPECT_EQ(mcuBlocks, kBlocks[MCU]) << "whole";
            for (int t = 0; t < kFirmwareTargets; ++t)
                EXPECT_EQ(window->targetState(t), TFirmwareWindow::TargetState::Succeeded) << t;
        } else {
            EXPECT_TRUE(writes.empty()) << "nothing sent without a link";
            EXPECT_EQ(window->targetState(KEY), TFirmwareWindow::TargetState::Pending);
            EXPECT_EQ(
                progressLine().rfind("Target 1 of 4, main controller: the link could not be opened again", 0),
                0u)
                << progressLine();
        }
    }
}

// The main controller's restart drops the link in the reboot wait: when the wait ends the window
// says it is reconnecting, the link is opened again and target 1 goes on.
TEST_F(FirmwareWindowTest, LinkDroppedInTheRebootWaitIsReopenedAndTheRunGoesOn) {
    int reopens = 0;
    int64_t reopensFrom = -1;
    reopenLink = [&] {
        ++reopens;
        if (pump.now >= reopensFrom) {
            connected = true;
            client->open();
        }
    };
    loadImages();
    openWindow(28);
    std::vector<std::string> lines;
    pump.onProcessEvents = [&] {
        if (reopensFrom < 0 && label("txtSLB")->isVisible()) {
            client->hangUp();
            connected = false;
            window->firmwareUpdate().linkClosed();
            reopensFrom = pump.now + 28000 + 5000; // the wait's end, and two asks
        }
        if (lines.empty() || lines.back() != progressLine())
            lines.push_back(progressLine());
    };
    clickProgram();
    runMixer();
    EXPECT_EQ(reopens, 3);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Reconnecting before target 2 of 4, key panel: 60 s"),
              lines.end());
    for (int t = 0; t < kFirmwareTargets; ++t)
        EXPECT_EQ(window->targetState(t), TFirmwareWindow::TargetState::Succeeded) << t;
    EXPECT_EQ(statusText(), kSuccess);
}

// A mixer that answers target 0's start with the request for the block after the last: never a
// success, the gauge does not fill, and the line says what the mixer did.
TEST_F(FirmwareWindowTest, CompletionWithoutTheImageIsShownAsAFailure) {
    loadImages();
    openWindow();
    mixer.silent = true;
    std::string lineInPause;
    pump.onProcessEvents = [&] {
        if (lineInPause.empty() && statusText() == kFail)
            lineInPause = progressLine();
    };
    clickProgram();
    const Frame ready = firmwareReply({FIRMWARE_START_MAIN, MCU, 0, 3, 0});
    core->RxQueue.feed(ready.data(), ready.size());
    const Frame done = firmwareReply({FIRMWARE_DATA_MAIN, MCU, 0, 3, 0, 0});
    core->RxQueue.feed(done.data(), done.size());
    EXPECT_EQ(window->targetState(MCU), TFirmwareWindow::TargetState::Failed);
    EXPECT_EQ(
        lineInPause,
        "Target 1 of 4, main controller: the mixer reported completion without having been sent the image");
    EXPECT_LT(window->firmwareUpdate().outcome(MCU).blocksAcknowledged, kBlocks[MCU]);
    EXPECT_FALSE(label("txtSLB")->isVisible()) << "no reboot countdown";
}

// The close cases once more on a virtual X server: there the close box comes through the window
// manager protocol, and Escape and Return through real key handling and focus.
TEST(FirmwareCloseOnX, TheCloseCasesPassOnARealXServer) {
#if defined(__SANITIZE_ADDRESS__)
    // libxkbcommon-x11 hands strndup a name that is not NUL-terminated, which the sanitizer's
    // strict string checks report on a real X server; the offscreen runs cover this build.
    GTEST_SKIP() << "a real X server under AddressSanitizer: reported inside libxkbcommon-x11";
#endif
    const XServerRun run = runCasesOnXServer(QStringLiteral("FirmwareWindowCloseTest.*"));
    if (!run.skipped.isEmpty())
        GTEST_SKIP() << run.skipped.toStdString() << ": the close cases ran on the offscreen platform only";
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 3 tests")) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("SKIPPED")) << run.output.toStdString();
}
