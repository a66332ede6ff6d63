// A firmware update from the real main window and update window against the simulator, over TCP
// and over a pseudo-terminal: the frames on the wire, the images the mixer ends up holding, what
// the window shows on the way, the faults a console produces, and getting going again after the
// mixer dropped the link or fell silent.
#include "firmware/TFirmwareWindow.h"
#include "presets/TData.h"
#include "protocol/BusyRun.h"
#include "protocol/Commands.h"
#include "shell/TMainForm.h"
#include "support/ToolHarness.h"
#include "widgets/CSwitchButton.h"
#include "widgets/NoticeEvent.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <numeric>
#include <thread>
#include <vector>

namespace {
const QString kSuccess = QStringLiteral("Sucess to Program,Please Restart the Device~!");
const QString kFail = QStringLiteral("Fail to Program~!");
const QString kCountdown = QStringLiteral("Device is rooting now,wait... ");
constexpr int kUpdateTimeoutMs = 60000;

using Frame = std::vector<uint8_t>;

// Image bytes that trip a careless sender or receiver: start marks, terminators, END_OF_IMAGE.
QByteArray imageFile(int target, int length) {
    static const std::map<int, char> marks = {{0, 0x01}, {1, 0x20}, {2, 0x03}, {7, 0x40}, {11, 0x04}};
    QByteArray b(length, '\0');
    for (int i = 0; i < length; ++i) {
        const auto mark = marks.find(i % 53);
        b[i] = mark != marks.end() ? mark->second : char((i * 7 + target * 31 + i / 1024) & 0xFF);
    }
    // The two trailing bytes of a file are not firmware and must never reach the mixer.
    if (length >= 2)
        b[length - 2] = b[length - 1] = char(0xEE);
    return b;
}

// What the mixer holds after programming `file`: all but its last two bytes, 0xFF to whole blocks.
QByteArray expectedImage(const QByteArray& file) {
    QByteArray image = file.left(std::max<qsizetype>(file.size() - 2, 0));
    const qsizetype blocks = (image.size() + 1023) / 1024;
    image.append(QByteArray(blocks * 1024 - image.size(), char(0xFF)));
    return image;
}

bool isStart(const Frame& f) {
    return f.size() == 15 && (f[8] == FIRMWARE_START || f[8] == FIRMWARE_START_MAIN);
}
bool isData(const Frame& f) {
    return f.size() == 1040 && (f[8] == FIRMWARE_DATA || f[8] == FIRMWARE_DATA_MAIN);
}
int blockOf(const Frame& f) {
    return f[10] << 8 | f[11];
}

// The firmware part of what the mixer received, per target: its start frames' block counts, the
// blocks asked of it in order, and how many END_OF_IMAGE bytes followed its start.
struct TargetWire {
    std::vector<int> announced;
    std::vector<int> blocks;
    int endOfImage = 0;
};
std::array<TargetWire, 4> firmwareWire(const std::vector<Frame>& frames) {
    std::array<TargetWire, 4> wire;
    int current = -1;
    for (const Frame& f : frames) {
        if (isStart(f) && f[9] < 4) {
            current = f[9];
            wire[current].announced.push_back(f[10] << 8 | f[11]);
        } else if (isData(f) && f[9] < 4) {
            wire[f[9]].blocks.push_back(blockOf(f));
        } else if (f == Frame{0x04} && current >= 0) {
            ++wire[current].endOfImage;
        }
    }
    return wire;
}

// Everything the tool lets through while it works, so that the countdown and the status line
// can be watched as the user sees them.
class RecordingPump : public FastPump {
  public:
    void processEvents() override {
        if (onProcessEvents)
            onProcessEvents();
        FastPump::processEvents();
    }
    // While `realTime` holds, time also passes for real, kTimeScale times faster than the clock
    // says: a mixer's restart takes its real second or so while the tool waits 28 s of its own.
    void sleepMs(int ms) override {
        FastPump::sleepMs(ms);
        if (realTime && realTime())
            std::this_thread::sleep_for(std::chrono::microseconds(int64_t(ms) * 1000 / kTimeScale));
    }
    static constexpr int kTimeScale = 25;
    std::function<void()> onProcessEvents;
    std::function<bool()> realTime;
};

// Closes the update window as a person does, answering Yes to what the close asks: stop after the
// target under way, and when that target never ends (a silent mixer), stop now.
void closeAnsweringYes(TFirmwareWindow& w) {
    for (int i = 0; i < 3 && w.isVisible(); ++i) {
        w.reject();
        if (QMessageBox* box = w.stopQuestion())
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
}

// One thing the window showed, with the window's state at that moment.
struct Seen {
    enum Kind { Progress, Result, Countdown, Status } kind;
    int value = 0;  // the block of a progress notice, the target of a result
    int result = 0; // the FirmwareResult of a result notice
    int led = -1;   // the one lit LED; -1 for none or several
    int gaugeMax = 0;
    QString text;
};

// Watches the notices reaching the window (an event filter sees them before the window does) and
// its countdown and status line.
class WindowWatch : public QObject {
  public:
    explicit WindowWatch(TFirmwareWindow& w) : w_(w) { w_.installEventFilter(this); }
    ~WindowWatch() override { w_.removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* e) override {
        if (NoticeEvent::isNotice(e)) {
            const auto* n = static_cast<const NoticeEvent*>(e);
            if (n->message() == 1423)
                add(Seen::Progress, int(n->wParam));
            else
                add(Seen::Result, int(n->wParam), int(n->lParam));
            poll();
        }
        return false;
    }
    void poll() {
        const auto* countdown = w_.findChild<QLabel*>(QStringLiteral("txtSLB"));
        if (countdown->isVisible() && countdown->text() != lastCountdown_) {
            lastCountdown_ = countdown->text();
            add(Seen::Countdown, 0, 0, lastCountdown_);
        }
        const auto* status = w_.findChild<QLabel*>(QStringLiteral("stsLB"));
        const QString text = status->isVisible() ? status->text() : QString();
        if (text != lastStatus_) {
            lastStatus_ = text;
            if (!text.isEmpty())
                add(Seen::Status, 0, 0, text);
        }
    }
    int litLed() const {
        int lit = -1;
        for (int t = 0; t < 4; ++t) {
            if (w_.findChild<XLed*>(QStringLiteral("fled%1").arg(t))->isActive())
                lit = lit == -1 ? t : -2;
        }
        return lit < 0 ? -1 : lit;
    }
    std::vector<Seen> of(Seen::Kind kind) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.kind == kind)
                out.push_back(s);
        return out;
    }
    // The LEDs in the order they were lit while notices came in.
    std::vector<int> ledOrder() const {
        std::vector<int> order;
        for (const Seen& s : seen)
            if ((s.kind == Seen::Progress || s.kind == Seen::Result) &&
                (order.empty() || order.back() != s.led))
                order.push_back(s.led);
        return order;
    }

    std::vector<Seen> seen;

  private:
    void add(Seen::Kind kind, int value, int result = 0, const QString& text = {}) {
        seen.push_back({kind, value, result, litLed(),
                        w_.findChild<QProgressBar*>(QStringLiteral("pbar"))->maximum(), text});
    }
    TFirmwareWindow& w_;
    QString lastCountdown_, lastStatus_;
};

std::string targetStates(const TFirmwareWindow& w) {
    std::string s;
    for (int t = 0; t < 4; ++t)
        s += std::to_string(int(w.targetState(t)));
    return s;
}

} // namespace

class FirmwareTool : public testing::TestWithParam<Transport> {
  protected:
    static Workbench::Options withPump(RecordingPump& pump) {
        Workbench::Options o = ToolHarness::quietOptions();
        o.pump = &pump;
        return o;
    }

    Transport transport() const { return GetParam(); }

    void writeImages(const std::array<int, 4>& lengths) {
        for (int t = 0; t < 4; ++t) {
            files[std::size_t(t)] = imageFile(t, lengths[std::size_t(t)]);
            tool.writeLibFile(firmwareFileNames[std::size_t(t)], files[std::size_t(t)]);
        }
    }

    // The pseudo-terminal is reached through a fixed link, so that the mixer's new terminal after
    // a hang-up is found where the old one was.
    QString ptyLink() const { return scratch.filePath(QStringLiteral("ttyQ50")); }

    // A fresh mixer: nothing left of an earlier run in its output folder.
    bool startSim(QStringList args = {}) {
        sim.stop();
        QDir(sim.outDir()).removeRecursively();
        if (transport() == Transport::Pty)
            args << QStringLiteral("--pty-link") << ptyLink();
        else if (simPort)
            args << QStringLiteral("--port")
                 << QString::number(simPort); // a restarted mixer keeps its address
        if (!sim.start(args))
            return false;
        simPort = sim.tcpPort();
        return true;
    }

    // Opens the link with "Connect" and waits until the name lists it asks for have all arrived,
    // so that nothing of them is still on its way when "Program" empties the receive queue.
    bool connectTool() {
        Data->resetPresetNames(Scene);
        if (transport() == Transport::Tcp) {
            if (!tool.connect(sim, Transport::Tcp))
                return false;
        } else {
            tool.bench().discovery.addFoundDevice(ptyLink(), LinkSerial);
            tool.window().connectButton->click();
            if (!waitUntil([&] { return tool.bench().activeClient.isConnected(); }))
                return false;
        }
        return waitUntil(
            [&] { return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos; });
    }

    // "Update Firmware" on the main window, then `body` inside the modal window's own loop; the
    // window is closed when the body returns, however it returns.
    void inFirmwareWindow(const std::function<void(TFirmwareWindow&, WindowWatch&)>& body) {
        bool ran = false;
        QTimer::singleShot(0, &tool.window(), [&] {
            TFirmwareWindow* w = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<TFirmwareWindow*>(top); f && f->isVisible())
                    w = f;
            if (!w) {
                ADD_FAILURE() << "no update window";
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
                return;
            }
            ran = true;
            {
                WindowWatch watch(*w);
                pump.onProcessEvents = [&watch] { watch.poll(); };
                body(*w, watch);
                pump.onProcessEvents = nullptr;
                pump.realTime = nullptr;
            }
            closeAnsweringYes(*w);
        });
        tool.window().upateFirmwareBtn->click();
        EXPECT_TRUE(ran);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the update window is still open";
    }

    // "Program", then waits until the sequence has been through all four targets.
    static bool program(TFirmwareWindow& w) {
        w.findChild<CSwitchButton*>(QStringLiteral("btnTotal"))->click();
        return waitUntil(
            [&] {
                for (int t = 0; t < 4; ++t)
                    if (w.targetState(t) == TFirmwareWindow::TargetState::Pending)
                        return false;
                return !w.sequenceBusy();
            },
            kUpdateTimeoutMs);
    }

    void expectMixerHoldsAllImages() {
        for (int t = 0; t < 4; ++t) {
            const QString name = QStringLiteral("target%1.bin").arg(t);
            EXPECT_EQ(sim.outFile(name), expectedImage(files[std::size_t(t)])) << name.toStdString();
        }
    }

    RecordingPump pump;
    ToolHarness tool{withPump(pump)};
    QTemporaryDir scratch;
    SimProcess sim;
    quint16 simPort = 0;
    std::array<QByteArray, 4> files;
};

TEST_P(FirmwareTool, AllFourTargetsSucceedInOrderWithTheRebootCountdownAfterTheMainController) {
    // Blocks: 3 (last one partial), 2 (exact), 1 (partial), 4 (partial).
    writeImages({2 * 1024 + 300 + 2, 2 * 1024 + 2, 500 + 2, 3 * 1024 + 1 + 2});
    tool.writeLibFile("Ver.ini", "[ver]\r\nMCU_VER=MCU_V4.7\r\nKEY_VER=KEY_V2.1\r\nDSP1_VER=DSP1_V1.0\r\n"
                                 "DSP2_VER=DSP2_V1.1\r\n[App-config]\r\nDelay=28\r\n");
    tool.show();
    ASSERT_TRUE(startSim()) << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    const size_t framesBefore = sim.receivedFrames().size();

    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
        EXPECT_EQ(w.findChild<QLabel*>("mcuLb")->text(), "MCU_V4.7");
        EXPECT_EQ(w.findChild<QLabel*>("DSPLB2")->text(), "DSP2_V1.1");
        ASSERT_TRUE(program(w)) << targetStates(w);
        EXPECT_EQ(targetStates(w), "1111");
        EXPECT_TRUE(tool.prompts.messages.empty()) << tool.prompts.messages.front();

        EXPECT_EQ(watch.ledOrder(), (std::vector<int>{0, 1, 2, 3}));
        // Progress per target against that target's gauge, then its success.
        const std::array<int, 4> blocks = {3, 2, 1, 4};
        std::vector<std::string> notices, expected;
        for (const Seen& s : watch.seen) {
            if (s.kind == Seen::Progress)
                notices.push_back("led" + std::to_string(s.led) + " block " + std::to_string(s.value) + "/" +
                                  std::to_string(s.gaugeMax));
            else if (s.kind == Seen::Result)
                notices.push_back("led" + std::to_string(s.led) + " result " + std::to_string(s.value) + ":" +
                                  std::to_string(s.result));
        }
        for (int t = 0; t < 4; ++t) {
            for (int b = 1; b < blocks[std::size_t(t)]; ++b)
                expected.push_back("led" + std::to_string(t) + " block " + std::to_string(b) + "/" +
                                   std::to_string(blocks[std::size_t(t)]));
            expected.push_back("led" + std::to_string(t) + " result " + std::to_string(t) + ":1");
        }
        EXPECT_EQ(notices, expected);

        // The countdown runs from the configured delay down to 1, after target 0 and before target 1.
        std::vector<QString> countdown, expectedCountdown;
        size_t first = watch.seen.size(), last = 0;
        for (size_t i = 0; i < watch.seen.size(); ++i) {
            if (watch.seen[i].kind != Seen::Countdown)
                continue;
            countdown.push_back(watch.seen[i].text);
            EXPECT_EQ(watch.seen[i].led, 0);
            first = std::min(first, i);
            last = i;
        }
        for (int r = 28; r >= 1; --r)
            expectedCountdown.push_back(kCountdown + QString::number(r));
        EXPECT_EQ(countdown, expectedCountdown);
        ASSERT_LT(first, watch.seen.size());
        ASSERT_GT(first, 0u);
        EXPECT_EQ(watch.seen[first - 1].kind, Seen::Result);
        EXPECT_EQ(watch.seen[first - 1].value, 0);
        for (size_t i = last + 1; i < watch.seen.size(); ++i)
            EXPECT_NE(watch.seen[i].led, 0) << "target 0 again after its countdown";
        EXPECT_FALSE(w.findChild<QLabel*>("txtSLB")->isVisible());

        const auto* status = w.findChild<QLabel*>("stsLB");
        EXPECT_TRUE(status->isVisible());
        EXPECT_EQ(status->text(), kSuccess);
        EXPECT_TRUE(w.findChild<XLed*>("fled3")->isActive());
        const QString line = w.findChild<QLabel*>("progressLine")->text();
        EXPECT_TRUE(line.startsWith(QStringLiteral("Done: 4 of 4 targets programmed in ")))
            << line.toStdString();
    });

    // The wire: one FIRMWARE_BEGIN right before target 0's start, every block once and in order.
    const auto frames = sim.receivedFrames();
    std::vector<Frame> firmware(frames.begin() + std::ptrdiff_t(framesBefore), frames.end());
    ASSERT_GE(firmware.size(), 2u);
    EXPECT_EQ(toHex(firmware[0]), "01 20 03 0B 00 01 00 01 F8 00 40");
    EXPECT_EQ(toHex(firmware[1]), "01 20 03 0F 00 01 00 01 FA 00 00 03 01 01 40");
    EXPECT_EQ(std::count_if(firmware.begin(), firmware.end(),
                            [](const Frame& f) { return f[8] == FIRMWARE_BEGIN; }),
              1);
    const auto wire = firmwareWire(firmware);
    EXPECT_EQ(wire[0].blocks, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(wire[1].blocks, (std::vector<int>{0, 1}));
    EXPECT_EQ(wire[2].blocks, (std::vector<int>{0}));
    EXPECT_EQ(wire[3].blocks, (std::vector<int>{0, 1, 2, 3}));
    for (const Frame& f : firmware) {
        if (isData(f) || isStart(f)) {
            EXPECT_EQ(f[8], f[9] == 0 ? (isData(f) ? FIRMWARE_DATA_MAIN : FIRMWARE_START_MAIN)
                                      : (isData(f) ? FIRMWARE_DATA : FIRMWARE_START))
                << toHex(f).substr(0, 40);
        }
    }
    expectMixerHoldsAllImages();
}

// The image sizes at the edges of a block: the trailing two bytes decide the block count.
TEST_P(FirmwareTool, ImageSizesAtABlockEdgeGiveTheirBlockCountsAndAnEmptyImageStillSucceeds) {
    struct Case {
        int target;
        int fileLength;
        int blocks;
    };
    const std::array<Case, 3> cases = {{{1, 1027, 2}, {2, 1026, 1}, {3, 2, 0}}};
    writeImages({1024 + 2, 1027, 1026, 2});
    tool.show();
    ASSERT_TRUE(startSim()) << sim.error().toStdString();
    ASSERT_TRUE(connectTool());

    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch&) {
        ASSERT_TRUE(program(w)) << targetStates(w);
        EXPECT_EQ(targetStates(w), "1111");
        EXPECT_EQ(w.findChild<QLabel*>("stsLB")->text(), kSuccess);
    });

    const auto wire = firmwareWire(sim.receivedFrames());
    for (const Case& c : cases) {
        SCOPED_TRACE("file of " + std::to_string(c.fileLength) + " bytes");
        const TargetWire& t = wire[std::size_t(c.target)];
        EXPECT_EQ(t.announced, std::vector<int>{c.blocks});
        std::vector<int> expected(std::size_t(c.blocks));
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(t.blocks, expected);
        // Nothing to send: the start reply is answered with END_OF_IMAGE, and only then.
        EXPECT_EQ(t.endOfImage, c.blocks == 0 ? 1 : 0);
    }
    // The second block of the 1027-byte file: its byte 1024, then 0xFF.
    const QByteArray second = sim.outFile("target1.bin").mid(1024);
    ASSERT_EQ(second.size(), 1024);
    EXPECT_EQ(second[0], files[1][1024]);
    EXPECT_EQ(second.mid(1), QByteArray(1023, char(0xFF)));
    expectMixerHoldsAllImages();
}

// A target the mixer refuses or fails does not stop the update: the next one starts.
struct FailureCase {
    const char* name;
    QStringList simArgs;
    int failedTarget;
};

class FirmwareToolFailure : public FirmwareTool {};

TEST_P(FirmwareToolFailure, AFailedTargetShowsFailToProgramAndTheNextTargetStarts) {
    const std::array<FailureCase, 2> cases = {{
        {"failed block", {"--fail-block", "1:1"}, 1},
        {"not ready", {"--not-ready", "2"}, 2},
    }};
    writeImages({2 * 1024 + 2, 3 * 1024 + 2, 2 * 1024 + 2, 2 * 1024 + 2});
    tool.show();
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startSim(c.simArgs)) << sim.error().toStdString();
        ASSERT_TRUE(connectTool());
        inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
            ASSERT_TRUE(program(w)) << targetStates(w);
            std::string states = "1111";
            states[std::size_t(c.failedTarget)] = '2';
            EXPECT_EQ(targetStates(w), states);
            EXPECT_EQ(watch.ledOrder(), (std::vector<int>{0, 1, 2, 3}));

            // The failure is shown while its target's LED is lit; then the next target runs
            // from 0 on a gauge of its own block count.
            const int next = c.failedTarget + 1;
            bool failShown = false, nextStarted = false;
            for (const Seen& s : watch.seen) {
                if (s.kind == Seen::Status && s.text == kFail && s.led == c.failedTarget)
                    failShown = true;
                if (s.kind == Seen::Progress && s.led == next) {
                    EXPECT_TRUE(failShown) << "target " << next << " ran before the failure was shown";
                    EXPECT_EQ(s.gaugeMax, files[std::size_t(next)].size() / 1024);
                    nextStarted = true;
                }
            }
            EXPECT_TRUE(failShown);
            EXPECT_TRUE(nextStarted);
            // Not a success: the restart request is kept for an update where every target succeeded.
            EXPECT_EQ(w.findChild<QLabel*>("stsLB")->text(), kFail);
        });
        const auto wire = firmwareWire(sim.receivedFrames());
        EXPECT_EQ(wire[std::size_t(c.failedTarget + 1)].announced.size(), 1u);
        ASSERT_TRUE(tool.disconnect());
        sim.stop();
    }
}

TEST_P(FirmwareTool, ARepeatedBlockIsSentAgainAndABlockPastTheCountIsIgnored) {
    writeImages({3 * 1024 + 2, 3 * 1024 + 2, 1024 + 2, 2 * 1024 + 2});
    tool.show();
    ASSERT_TRUE(startSim({"--repeat-block", "0:1", "--ask-past", "1"})) << sim.error().toStdString();
    ASSERT_TRUE(connectTool());

    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
        ASSERT_TRUE(program(w)) << targetStates(w);
        EXPECT_EQ(targetStates(w), "1111");
        // Target 0's progress names block 1 twice; target 1's never goes past its count.
        std::vector<int> progress0;
        for (const Seen& s : watch.of(Seen::Progress)) {
            if (s.led == 0)
                progress0.push_back(s.value);
            if (s.led == 1) {
                EXPECT_LT(s.value, 3);
            }
        }
        EXPECT_EQ(progress0, (std::vector<int>{1, 1, 2}));
    });

    ASSERT_TRUE(sim.waitForLog("asking for block 4 past the count 3"));
    const auto wire = firmwareWire(sim.receivedFrames());
    EXPECT_EQ(wire[0].blocks, (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(wire[1].blocks, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(wire[1].endOfImage, 0);
    EXPECT_TRUE(sim.logLines("NOTE").filter("beyond the count").isEmpty());
    expectMixerHoldsAllImages();
}

// The mixer lost in the middle of a target. A dropped link ends the run there, naming target and
// block; the window offers to reconnect and resume from that target, and the resume programs it and
// the rest. A mixer that falls silent leaves the window waiting with the tool usable; closing it
// (stop after the target, then stop now) and opening the link again lets a new update run through.
struct LostMixerCase {
    const char* name;
    QStringList simArgs;
    QString logged;
    bool linkDrops; // otherwise the link stays open and the mixer has to be restarted
};

class FirmwareToolLostMixer : public FirmwareTool {};

TEST_P(FirmwareToolLostMixer, TheToolStaysUsableAndAnUpdateRunsAfterTheLinkIsOpenedAgain) {
    const std::array<LostMixerCase, 2> cases = {{
        {"link dropped", {"--drop-at", "1:1"}, "dropped (fault)", true},
        {"mixer silent", {"--silent-from", "2:1"}, "silent from now on", false},
    }};
    writeImages({2 * 1024 + 2, 3 * 1024 + 2, 2 * 1024 + 2, 1024 + 2});
    tool.show();
    for (const LostMixerCase& c : cases) {
        SCOPED_TRACE(c.name);
        simPort = 0;
        ASSERT_TRUE(startSim(c.simArgs)) << sim.error().toStdString();
        ASSERT_TRUE(connectTool());
        const QString firstPty = sim.ptyPath();

        inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
            w.findChild<CSwitchButton*>(QStringLiteral("btnTotal"))->click();
            ASSERT_TRUE(sim.waitForLog(c.logged, kUpdateTimeoutMs));
            if (c.linkDrops) {
                ASSERT_TRUE(waitUntil([&] { return !w.firmwareUpdate().running(); }))
                    << "the run waits on a closed link";
                EXPECT_EQ(targetStates(w), "1200");
                EXPECT_FALSE(BusyRun::active());
                const QString line = w.findChild<QLabel*>(QStringLiteral("progressLine"))->text();
                EXPECT_TRUE(line.startsWith("Target 2 of 4, key panel: the link closed at block 1; it may be "
                                            "half-written and must be "
                                            "programmed again. Stopped: 1 of 4 targets "))
                    << line.toStdString();
                EXPECT_TRUE(line.endsWith("Left for later: key panel, DSP 1, DSP 2.")) << line.toStdString();
                auto* resume = w.findChild<QPushButton*>(QStringLiteral("resumeBtn"));
                ASSERT_TRUE(resume->isVisible());
                EXPECT_EQ(resume->text(), "Reconnect and resume from target 2");
                if (transport() == Transport::Pty) {
                    ASSERT_TRUE(sim.waitForNewPty(firstPty));
                }
                pump.realTime = [&w] { return w.firmwareUpdate().progress().reconnecting; };
                QTest::mouseClick(resume, Qt::LeftButton);
                ASSERT_TRUE(program(w)) << targetStates(w);
                EXPECT_EQ(targetStates(w), "3111");
                EXPECT_EQ(watch.ledOrder().back(), 3);
                EXPECT_EQ(w.findChild<QLabel*>("stsLB")->text(), kSuccess);
                return;
            }
            // Responsive: the event loop turns and no handler of the sequence is left running. The
            // stalled run still holds "Program" (one update at a time); closing the window, which
            // inFirmwareWindow does next, stops it: after the target, then, asked again, at once.
            bool turned = false;
            QTimer::singleShot(0, [&] { turned = true; });
            EXPECT_TRUE(waitUntil([&] { return turned; }, 1000));
            EXPECT_FALSE(w.sequenceBusy());
            EXPECT_FALSE(w.findChild<CSwitchButton*>(QStringLiteral("btnTotal"))->isEnabled());
            EXPECT_EQ(targetStates(w).substr(0, 1), "1");
        });

        if (c.linkDrops) {
            // The resume opened the same link again and programmed what the drop had left.
            EXPECT_EQ(tool.window().connectButton->text(), "Disconnect");
            expectMixerHoldsAllImages();
            ASSERT_TRUE(tool.disconnect());
            sim.stop();
            continue;
        }
        // Still open as far as the tool can tell: the user closes it and restarts the mixer.
        EXPECT_EQ(tool.window().connectButton->text(), "Disconnect");
        ASSERT_TRUE(tool.disconnect());
        ASSERT_TRUE(startSim()) << sim.error().toStdString();
        ASSERT_TRUE(connectTool());
        EXPECT_EQ(tool.window().connectButton->text(), "Disconnect");

        inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
            ASSERT_TRUE(program(w)) << targetStates(w);
            EXPECT_EQ(targetStates(w), "1111");
            EXPECT_EQ(watch.ledOrder(), (std::vector<int>{0, 1, 2, 3}));
            EXPECT_EQ(w.findChild<QLabel*>("stsLB")->text(), kSuccess);
        });
        expectMixerHoldsAllImages();
        ASSERT_TRUE(tool.disconnect());
        sim.stop();
    }
}

// A mixer that falls silent in the middle of target 2 for good: at the reply deadline the run ends
// there, naming the target and the block, and offers the resume; no later target ever starts.
TEST_P(FirmwareTool, ASilentMixerEndsTheRunAtThatTargetWithTheResumeOffered) {
    writeImages({2 * 1024 + 2, 3 * 1024 + 2, 2 * 1024 + 2, 1024 + 2});
    tool.show();
    ASSERT_TRUE(startSim({"--silent-from", "1:1"})) << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch&) {
        w.findChild<CSwitchButton*>(QStringLiteral("btnTotal"))->click();
        ASSERT_TRUE(sim.waitForLog("silent from now on", kUpdateTimeoutMs));
        EXPECT_TRUE(w.firmwareUpdate().running());
        // The window's own clock: the deadline (60 s by default) passes.
        pump.now += 60'000;
        ASSERT_TRUE(waitUntil([&] { return !w.firmwareUpdate().running(); }));
        EXPECT_EQ(targetStates(w), "1200");
        const QString line = w.findChild<QLabel*>(QStringLiteral("progressLine"))->text();
        EXPECT_TRUE(line.startsWith("Target 2 of 4, key panel: the mixer did not answer block 1; it may be "
                                    "half-written and must be programmed again. Stopped: "))
            << line.toStdString();
        auto* resume = w.findChild<QPushButton*>(QStringLiteral("resumeBtn"));
        ASSERT_TRUE(resume->isVisible());
        EXPECT_EQ(resume->text(), "Resume from target 2");
    });
    QTest::qWait(100);
    const auto wire = firmwareWire(sim.receivedFrames());
    EXPECT_TRUE(wire[2].announced.empty()) << "no later target after a silence";
    EXPECT_TRUE(wire[3].announced.empty());
    ASSERT_TRUE(tool.disconnect());
    sim.stop();
}

// Closing the window (Escape) while target 0's blocks go out asks first. Yes: target 0 is
// completed, the mixer holds its whole image, its restart is waited out, no later target starts,
// and the window stays with the resume from target 2. No: the update goes on to the end.
TEST_P(FirmwareTool, ClosingMidTargetAsksAndYesCompletesThatTargetOnly) {
    writeImages({6 * 1024 + 2, 2 * 1024 + 2, 1024 + 2, 1024 + 2});
    tool.show();
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        // A reply every 40 ms: the close comes while target 0 is under way even on a loaded machine.
        ASSERT_TRUE(startSim({QStringLiteral("--delay"), QStringLiteral("40")})) << sim.error().toStdString();
        ASSERT_TRUE(connectTool());
        const size_t framesBefore = sim.receivedFrames().size();
        inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
            w.activateWindow();
            QTest::mouseClick(w.findChild<CSwitchButton*>(QStringLiteral("btnTotal")), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] {
                const auto frames = sim.receivedFrames();
                return std::any_of(frames.begin() + std::ptrdiff_t(framesBefore), frames.end(),
                                   [](const Frame& f) { return isData(f) && f[9] == 0 && blockOf(f) >= 1; });
            }));
            QTest::keyClick(&w, Qt::Key_Escape);
            QMessageBox* box = w.stopQuestion();
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->text().startsWith("Target 1 (main controller) is being programmed."))
                << box->text().toStdString();
            QTest::mouseClick(box->button(yes ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
            if (yes) {
                EXPECT_TRUE(w.isVisible()) << "open until target 0 is done";
                EXPECT_TRUE(BusyRun::active());
                ASSERT_TRUE(waitUntil([&] { return !w.firmwareUpdate().running(); }, kUpdateTimeoutMs));
                EXPECT_TRUE(w.isVisible()) << "the window stays after a stop";
                EXPECT_FALSE(BusyRun::active());
                EXPECT_EQ(targetStates(w), "1000");
                EXPECT_TRUE(std::any_of(watch.seen.begin(), watch.seen.end(), [](const Seen& s) {
                    return s.kind == Seen::Countdown;
                })) << "the reboot countdown ran after the stop";
                auto* resume = w.findChild<QPushButton*>(QStringLiteral("resumeBtn"));
                ASSERT_TRUE(resume->isVisible());
                EXPECT_EQ(resume->text(), "Resume from target 2");
            } else {
                ASSERT_TRUE(program(w)) << targetStates(w);
                EXPECT_EQ(targetStates(w), "1111");
            }
        });
        QTest::qWait(100);
        const auto frames = sim.receivedFrames();
        const auto wire = firmwareWire({frames.begin() + std::ptrdiff_t(framesBefore), frames.end()});
        EXPECT_EQ(wire[0].blocks, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(sim.outFile("target0.bin"), expectedImage(files[0]));
        if (yes)
            EXPECT_TRUE(wire[1].announced.empty()) << "target 1 started after the close";
        else
            expectMixerHoldsAllImages();
        ASSERT_TRUE(tool.disconnect());
        sim.stop();
    }
}

// A console whose main controller restarts after target 0: over the network its link goes down
// for a while (the tool opens the same link again when the reboot wait ends, saying so, and goes
// on); over a serial line the link stays and the mixer is only silent for a while.
TEST_P(FirmwareTool, AMixerThatRestartsAfterTheMainControllerIsReachedAgain) {
    writeImages({2 * 1024 + 2, 2 * 1024 + 2, 1024 + 2, 1024 + 2});
    tool.show();
    const bool tcp = transport() == Transport::Tcp;
    ASSERT_TRUE(startSim(
        {tcp ? QStringLiteral("--reboot-drop") : QStringLiteral("--reboot-silent"), QStringLiteral("0.8")}))
        << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    QStringList reconnectLines;
    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
        pump.realTime = [&w] {
            const FirmwareProgress p = w.firmwareUpdate().progress();
            return (p.waiting && p.wait == FirmwareWait::Reboot) || p.reconnecting;
        };
        pump.onProcessEvents = [&] {
            watch.poll();
            const QString line = w.findChild<QLabel*>(QStringLiteral("progressLine"))->text();
            if (line.startsWith("Reconnecting") && !reconnectLines.contains(line))
                reconnectLines << line;
        };
        ASSERT_TRUE(program(w)) << targetStates(w);
        EXPECT_EQ(targetStates(w), "1111");
        EXPECT_EQ(w.findChild<QLabel*>("stsLB")->text(), kSuccess);
    });
    expectMixerHoldsAllImages();
    if (tcp) {
        ASSERT_FALSE(reconnectLines.isEmpty());
        EXPECT_TRUE(reconnectLines.front().startsWith("Reconnecting before target 2 of 4, key panel: "))
            << reconnectLines.front().toStdString();
        EXPECT_EQ(sim.logLines("LINK").filter("connect ").size(), 2)
            << sim.logLines("LINK").join('\n').toStdString();
        EXPECT_EQ(tool.window().connectButton->text(), "Disconnect");
    } else {
        EXPECT_TRUE(reconnectLines.isEmpty()) << "the serial line stayed open";
        ASSERT_TRUE(sim.waitForLog("restarting: silent"));
    }
}

// A mixer that answers target 0's start with "done" before any block: a failure in words that say
// what the mixer did, never the success, and the update goes on in the window's order.
TEST_P(FirmwareTool, ACompletionClaimedWithoutTheImageIsAFailure) {
    writeImages({2 * 1024 + 2, 1024 + 2, 1024 + 2, 1024 + 2});
    tool.show();
    ASSERT_TRUE(startSim({QStringLiteral("--end-at-start"), QStringLiteral("0")}))
        << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
        ASSERT_TRUE(program(w)) << targetStates(w);
        EXPECT_EQ(targetStates(w), "2111");
        EXPECT_TRUE(watch.of(Seen::Countdown).empty())
            << "no reboot countdown after a failed main controller";
        EXPECT_EQ(w.findChild<QLabel*>("stsLB")->text(), kFail);
        const QString line = w.findChild<QLabel*>(QStringLiteral("progressLine"))->text();
        EXPECT_TRUE(line.startsWith("Target 1 of 4, main controller: the mixer reported completion without "
                                    "having been sent the image. "))
            << line.toStdString();
    });
    const auto wire = firmwareWire(sim.receivedFrames());
    EXPECT_TRUE(wire[0].blocks.empty()) << "no block answers a completion";
    EXPECT_NE(sim.outFile("target0.bin"), expectedImage(files[0]));
}

// A person clicking "Program" again while the blocks are going out: the second click sends nothing,
// and the mixer receives one begin frame and every block once, in order.
TEST_P(FirmwareTool, ASecondProgramClickMidTransferSendsNothing) {
    writeImages({6 * 1024 + 2, 3 * 1024 + 2, 2 * 1024 + 2, 1024 + 2});
    tool.show();
    ASSERT_TRUE(startSim({QStringLiteral("--delay"), QStringLiteral("20")})) << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    const size_t framesBefore = sim.receivedFrames().size();

    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch&) {
        auto* program = w.findChild<CSwitchButton*>(QStringLiteral("btnTotal"));
        w.activateWindow();
        QTest::mouseClick(program, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            const auto frames = sim.receivedFrames();
            return std::any_of(frames.begin() + std::ptrdiff_t(framesBefore), frames.end(),
                               [](const Frame& f) { return isData(f) && f[9] == 0 && blockOf(f) >= 2; });
        }));
        EXPECT_FALSE(program->isEnabled());
        QTest::mouseClick(program, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !w.firmwareUpdate().running(); }, kUpdateTimeoutMs))
            << targetStates(w);
        EXPECT_EQ(targetStates(w), "1111");
        EXPECT_TRUE(program->isEnabled());
    });

    const auto frames = sim.receivedFrames();
    std::vector<Frame> firmware(frames.begin() + std::ptrdiff_t(framesBefore), frames.end());
    EXPECT_EQ(std::count_if(firmware.begin(), firmware.end(),
                            [](const Frame& f) { return f[8] == FIRMWARE_BEGIN; }),
              1);
    const auto wire = firmwareWire(firmware);
    EXPECT_EQ(wire[0].blocks, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(wire[0].announced, (std::vector<int>{6}));
    EXPECT_EQ(wire[3].blocks, (std::vector<int>{0}));
    expectMixerHoldsAllImages();
}

// With one image missing, "Program" names it and the mixer receives nothing at all: the missing
// target is not sent as an empty image, and neither are the others.
TEST_P(FirmwareTool, AMissingImageSendsNothing) {
    writeImages({2 * 1024 + 2, 1024 + 2, 1024 + 2, 1024 + 2});
    QFile::remove(QDir(tool.libDir()).filePath(QStringLiteral("DA0120001505")));
    tool.show();
    ASSERT_TRUE(startSim()) << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    const size_t framesBefore = sim.receivedFrames().size();
    tool.prompts.messages.clear();

    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch&) {
        auto* program = w.findChild<CSwitchButton*>(QStringLiteral("btnTotal"));
        ASSERT_TRUE(waitUntil([&] { return program->isEnabled(); })) << "the loader never finished";
        w.activateWindow();
        QTest::mouseClick(program, Qt::LeftButton);
        QTest::qWait(300);
        EXPECT_FALSE(w.firmwareUpdate().running());
        EXPECT_EQ(targetStates(w), "0000");
    });
    ASSERT_FALSE(tool.prompts.messages.empty());
    EXPECT_EQ(tool.prompts.messages.back().rfind(
                  "Please check the firware of DA0120001505,We found the file has lost!", 0),
              0u)
        << tool.prompts.messages.back();
    EXPECT_EQ(sim.receivedFrames().size(), framesBefore);
}

// The longest reboot wait Ver.ini can ask for: closing the window in its countdown, confirmed
// twice (the first Yes would wait out the restart), ends the wait and the update at once, the main
// window is free again, and the mixer hears nothing more.
TEST_P(FirmwareTool, ClosingTheWindowInTheLongestCountdownEndsTheUpdateAtOnce) {
    writeImages({2 * 1024 + 2, 1024 + 2, 1024 + 2, 1024 + 2});
    tool.writeLibFile("Ver.ini", "[App-config]\r\nDelay=2147483647\r\n");
    tool.show();
    ASSERT_TRUE(startSim()) << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    size_t framesAtClose = 0;
    QString countdownAtClose;

    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch&) {
        ASSERT_EQ(tool.window().config.rebootDelay, INT32_MAX);
        // The user's close comes through the event loop that the countdown keeps turning.
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            const auto* countdown = w.findChild<QLabel*>(QStringLiteral("txtSLB"));
            if (countdown->isVisible() && countdownAtClose.isEmpty()) {
                countdownAtClose = countdown->text();
                framesAtClose = sim.receivedFrames().size();
                // The first Yes waits out the main controller's restart; closed again, Yes ends
                // the wait at once.
                for (int i = 0; i < 2; ++i) {
                    w.close();
                    if (QMessageBox* box = w.stopQuestion())
                        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                    else
                        ADD_FAILURE() << "the close asked nothing";
                }
            }
        });
        closer.start();
        QTest::mouseClick(w.findChild<CSwitchButton*>(QStringLiteral("btnTotal")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !w.firmwareUpdate().running(); }, kUpdateTimeoutMs))
            << targetStates(w);
        EXPECT_TRUE(w.isVisible()) << "the window stays with the resume";
        EXPECT_FALSE(w.sequenceBusy());
    });
    EXPECT_EQ(countdownAtClose.left(kCountdown.size()), kCountdown);
    QTest::qWait(200);
    const auto frames = sim.receivedFrames();
    EXPECT_EQ(frames.size(), framesAtClose) << "a frame of the closed run reached the mixer";
    EXPECT_TRUE(firmwareWire(frames)[1].announced.empty()) << "target 1 started after the close";
    EXPECT_TRUE(tool.window().isEnabled());
}

// The sample images the build puts in the demo's lib folder, as a user rehearsing an update would.
TEST_P(FirmwareTool, TheDemoSampleImagesProgramCompletely) {
    const QDir demoLib(QStringLiteral(Q50_DEMO_DIR "/lib"));
    for (int t = 0; t < 4; ++t) {
        QFile f(demoLib.filePath(firmwareFileNames[std::size_t(t)]));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        files[std::size_t(t)] = f.readAll();
        tool.writeLibFile(firmwareFileNames[std::size_t(t)], files[std::size_t(t)]);
    }
    tool.show();
    ASSERT_TRUE(startSim()) << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
        ASSERT_TRUE(program(w)) << targetStates(w);
        EXPECT_EQ(targetStates(w), "1111");
        EXPECT_EQ(watch.ledOrder(), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(w.findChild<QLabel*>("stsLB")->text(), kSuccess);
        // The default reboot wait, counted down after the main controller.
        const auto countdown = watch.of(Seen::Countdown);
        ASSERT_FALSE(countdown.empty());
        EXPECT_EQ(countdown.front().text, kCountdown + "30");
        EXPECT_EQ(countdown.back().text, kCountdown + "1");
    });
    expectMixerHoldsAllImages();
}

// A real console on a busy network: each start reply after an erase, each block at its own pace,
// every reply late by a varying amount. Nothing of that is a failure, and nothing is sent twice.
TEST_P(FirmwareTool, AWholeUpdateCompletesAtASlowConsolesPaceOnABusyNetwork) {
    writeImages({5000, 2048, 3000, 1500});
    tool.show();
    ASSERT_TRUE(startSim({"--erase", "0.5", "--block-time", "20", "--latency", "60", "--jitter", "30"}))
        << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch&) {
        ASSERT_TRUE(program(w)) << targetStates(w);
        EXPECT_EQ(targetStates(w), "1111");
        EXPECT_EQ(w.findChild<QLabel*>("stsLB")->text(), kSuccess);
    });
    expectMixerHoldsAllImages();
    // One start frame a target: a late reply was waited for, never asked again.
    const auto frames = sim.receivedFrames();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const auto& f) {
                                return f.size() > 8 &&
                                       (f[8] == FIRMWARE_START || f[8] == FIRMWARE_START_MAIN);
                            }),
              4);
}

// The mixer restarts while the window is open and the link up: its link drops with it. "Program"
// then opens the last link again, waits until the mixer answers, and programs the main controller
// first and whole; no later target goes out before it.
TEST_P(FirmwareTool, ProgramAfterTheMixerRestartedUnderAnOpenLinkProgramsTheMainControllerFirstAndWhole) {
    writeImages({3 * 1024 + 2, 2 * 1024 + 2, 1024 + 2, 1024 + 2});
    tool.show();
    ASSERT_TRUE(startSim()) << sim.error().toStdString();
    ASSERT_TRUE(connectTool());
    inFirmwareWindow([&](TFirmwareWindow& w, WindowWatch& watch) {
        ASSERT_TRUE(startSim()) << sim.error().toStdString(); // the restart: same address, same port
        ASSERT_TRUE(waitUntil([&] { return !tool.bench().activeClient.isConnected(); }))
            << "the tool heard the link drop";
        pump.realTime = [&w] {
            const FirmwareProgress p = w.firmwareUpdate().progress();
            return p.reconnecting || p.probing;
        };
        ASSERT_TRUE(program(w)) << targetStates(w);
        EXPECT_EQ(targetStates(w), "1111");
        EXPECT_EQ(watch.ledOrder(), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(w.findChild<QLabel*>("stsLB")->text(), kSuccess);
    });
    EXPECT_EQ(sim.outFile("target0.bin"), expectedImage(files[0])) << "the main controller whole";
    expectMixerHoldsAllImages();
    // On the restarted mixer's wire: a probe before anything of the update, then each target's
    // start once, in order, and every block of a target before the next target's start.
    const auto frames = sim.receivedFrames();
    const auto probe = std::find_if(frames.begin(), frames.end(),
                                    [](const Frame& f) { return f.size() > 8 && f[8] == LINK_PROBE; });
    const auto firstStart = std::find_if(frames.begin(), frames.end(), isStart);
    EXPECT_LT(probe - frames.begin(), firstStart - frames.begin()) << "the mixer was asked first";
    std::vector<int> starts;
    std::array<int, 4> blocksBeforeNextStart{};
    for (const auto& f : frames) {
        if (isStart(f))
            starts.push_back(f[9]);
        else if (isData(f) && !starts.empty() && f[9] == starts.back())
            ++blocksBeforeNextStart[std::size_t(f[9])];
        else if (isData(f))
            ADD_FAILURE() << "a block of target " << int(f[9]) << " outside its own target";
    }
    EXPECT_EQ(starts, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(blocksBeforeNextStart[0], 3) << "target 0 whole before target 1's start";
}

INSTANTIATE_TEST_SUITE_P(Links, FirmwareTool, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
INSTANTIATE_TEST_SUITE_P(Links, FirmwareToolFailure, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
INSTANTIATE_TEST_SUITE_P(Links, FirmwareToolLostMixer, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
