#include "firmware/FirmwareWindow.h"
#include "presets/TData.h"
#include "protocol/CmdFrame.h"
#include "protocol/Commands.h"
#include "protocol/Dispatcher.h"
#include "protocol/RxAssembler.h"
#include "shell/QtNoticeSink.h"
#include "support/Fakes.h"
#include "widgets/CSwitchButton.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {
const std::string kSuccess = "Sucess to Program,Please Restart the Device~!";
const std::string kFail = "Fail to Program~!";
constexpr std::array<int32_t, 4> kBlocks = {3, 2, 4, 2};

Frame reply(std::initializer_list<int> body) {
    Frame f = {0x01, 0x20, 0x03, 0, 0x00, 0x01, 0x00, 0x01};
    for (int b : body)
        f.push_back(uint8_t(b));
    f.push_back(0x40);
    f[3] = uint8_t(f.size());
    return f;
}

// Answers every frame the tool writes the way the console does, one reply per frame, and holds
// its replies until the test lets them arrive: nothing reaches the tool inside its own write.
struct FakeMixer {
    void onWrite(const std::vector<uint8_t>& f) {
        if (silent)
            return;
        if (f.size() == 15 && (f[8] == FIRMWARE_START || f[8] == FIRMWARE_START_MAIN)) {
            const int t = f[9];
            outbox.push_back(reply({f[8], t, f[10], f[11], notReady.count(t) ? 1 : 0}));
        } else if (f.size() == kFirmwareFrameSize) {
            const int t = f[9];
            const int n = f[10] << 8 | f[11];
            const bool fail = failAtBlock.count(t) && failAtBlock.at(t) == n;
            const int next = fail ? n : n + 1;
            outbox.push_back(reply({f[8], t, next >> 8, next & 0xFF, fail ? 1 : 0, 0}));
        }
    }
    std::deque<Frame> outbox;
    std::set<int> notReady;
    std::map<int, int> failAtBlock;
    bool silent = false;
};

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
        fs::create_directories(dir);
        for (int t = 0; t < kFirmwareTargets; ++t) {
            std::ofstream f(dir / firmwareFileNames[std::size_t(t)], std::ios::binary);
            const std::vector<char> bytes(std::size_t(kBlocks[std::size_t(t)]) * 1024 + 2, char(0x30 + t));
            f.write(bytes.data(), std::streamsize(bytes.size()));
        }
        store = std::make_unique<FirmwareStore>(dir);
        transfer = std::make_unique<FirmwareTransfer>(link, sink, pump, *store);
        transfer->registerHandlers(dispatcher);
        auto c = std::make_unique<FakeClient>();
        client = c.get();
        link.adopt(std::move(c));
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
        store.reset();
        fs::remove_all(dir);
    }

    void loadImages() {
        std::promise<void> done;
        store->startLoading([&](const FirmwareLoadReport&) { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    void openWindow(int32_t rebootDelay = 28) {
        window = std::make_unique<TFirmwareWindow>(
            nullptr, FirmwareWindowSetup{*transfer, *store, pump, data, rebootDelay, [this] { rx.clear(); },
                                         [this] {
                                             rx.clear();
                                             mixer.outbox.clear();
                                             ++discards;
                                         },
                                         [this] { checks.push_back(transfer->currentTarget()); }});
        window->show();
    }
    // Lets the mixer's replies arrive, in order, until it has nothing more to say.
    void runMixer() {
        for (int guard = 0; !mixer.outbox.empty() && guard < 100000; ++guard) {
            Frame f = std::move(mixer.outbox.front());
            mixer.outbox.pop_front();
            rx.feed(f.data(), f.size());
        }
    }
    void clickProgram() { button()->click(); }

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
    const Write* lastDataOf(int target) const {
        const Write* last = nullptr;
        for (const Write& w : writes)
            if (w.bytes.size() == kFirmwareFrameSize && w.bytes[9] == target)
                last = &w;
        return last;
    }

    fs::path dir;
    ActiveLink link;
    FakeClient* client = nullptr;
    QtNoticeSink sink;
    FakePump pump;
    std::unique_ptr<FirmwareStore> store;
    std::unique_ptr<FirmwareTransfer> transfer;
    Dispatcher dispatcher;
    RxAssembler rx{[this](Frame f) { dispatcher.dispatchResponse(std::move(f)); }};
    FakeMixer mixer;
    TData data;
    std::unique_ptr<TFirmwareWindow> window;
    std::vector<Write> writes;
    std::vector<int32_t> checks;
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
}

TEST_F(FirmwareWindowTest, AllFourTargetsSucceed) {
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
        if (transfer->handlingReply())
            progress.push_back(pbar()->value());
    };
    clickProgram();
    runMixer();

    const std::vector<Write> starts = startsAndBegins();
    ASSERT_EQ(starts.size(), 5u);
    EXPECT_EQ(toHex(starts[0].bytes), "01 20 03 0B 00 01 00 01 F8 00 40");
    EXPECT_EQ(toHex(starts[1].bytes), "01 20 03 0F 00 01 00 01 FA 00 00 03 01 01 40");
    EXPECT_GE(starts[1].at - starts[0].at, 10);
    for (int t = 0; t < kFirmwareTargets; ++t) {
        SCOPED_TRACE(t);
        const Write& start = starts[std::size_t(t) + 1];
        EXPECT_EQ(start.bytes[9], t);
        EXPECT_EQ(start.litLed, t);
        EXPECT_EQ(start.gaugeMax, kBlocks[std::size_t(t)]);
        EXPECT_EQ(start.gaugeValue, 0);
        EXPECT_EQ(window->targetState(t), TFirmwareWindow::TargetState::Succeeded);
    }
    EXPECT_EQ(writes.size(), 5u + 3 + 2 + 4 + 2);

    // The reboot wait follows the main controller only, counting every second down to 1.
    ASSERT_EQ(countdown.size(), 28u);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(countdown[std::size_t(i)], "Device is rooting now,wait... " + std::to_string(28 - i));
    EXPECT_GE(startOf(KEY)->at - lastDataOf(MCU)->at, 28000);
    EXPECT_LT(startOf(KEY)->at - lastDataOf(MCU)->at, 28100);
    EXPECT_GE(startOf(DSP1)->at - lastDataOf(KEY)->at, 3000);
    EXPECT_LT(startOf(DSP1)->at - lastDataOf(KEY)->at, 3100);
    EXPECT_GT(discards, 0);
    EXPECT_FALSE(label("txtSLB")->isVisible());

    EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(statusText(), kSuccess);
    EXPECT_EQ(pbar()->value(), pbar()->maximum());
    EXPECT_EQ(litLed(), DSP2);
    EXPECT_EQ(transfer->currentTarget(), DSP2);
    EXPECT_TRUE(button()->isEnabled());
}

TEST_F(FirmwareWindowTest, FailedOrNotReadyTargetMovesOn) {
    struct Case {
        int target;
        bool notReady; // else a failed block
    };
    for (const Case& c : {Case{MCU, true}, Case{KEY, false}, Case{DSP1, true}, Case{DSP2, false}}) {
        SCOPED_TRACE(c.target);
        writes.clear();
        mixer = FakeMixer{};
        if (c.notReady)
            mixer.notReady.insert(c.target);
        else
            mixer.failAtBlock[c.target] = 1;
        loadImages();
        openWindow();
        std::vector<std::string> countdown;
        pump.onProcessEvents = [&] {
            if (label("txtSLB")->isVisible())
                countdown.push_back(label("txtSLB")->text().toStdString());
        };
        clickProgram();
        runMixer();

        for (int t = 0; t < kFirmwareTargets; ++t)
            EXPECT_EQ(window->targetState(t), t == c.target ? TFirmwareWindow::TargetState::Failed
                                                            : TFirmwareWindow::TargetState::Succeeded);
        if (c.target < DSP2) {
            const Write* next = startOf(c.target + 1);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->status, kFail);
            EXPECT_EQ(next->litLed, c.target + 1);
            EXPECT_EQ(next->gaugeMax, kBlocks[std::size_t(c.target) + 1]);
            EXPECT_EQ(next->gaugeValue, 0);
            const Write& before = *(next - 1);
            EXPECT_GE(next->at - before.at, 3000);
            EXPECT_LT(next->at - before.at, 3100)
                << "a failure is followed by the 3 s pause, not the reboot wait";
        }
        EXPECT_EQ(countdown.empty(), c.target == MCU);
        EXPECT_EQ(
            std::count_if(writes.begin(), writes.end(), [](const Write& w) { return w.bytes.size() == 11; }),
            1);
        // Any failed target leaves the failure standing at the end, never the success text.
        EXPECT_EQ(statusText(), kFail);
        window.reset();
        store = std::make_unique<FirmwareStore>(dir);
        transfer = std::make_unique<FirmwareTransfer>(link, sink, pump, *store);
        transfer->registerHandlers(dispatcher);
    }
}

TEST_F(FirmwareWindowTest, ProgramAgainRestartsWithBegin) {
    loadImages();
    openWindow();
    mixer.silent = true;
    clickProgram();
    window->lightTargetLed(KEY);
    clickProgram();
    const std::vector<Write> starts = startsAndBegins();
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(toHex(starts[2].bytes), "01 20 03 0B 00 01 00 01 F8 00 40");
    EXPECT_EQ(starts[3].bytes[8], FIRMWARE_START_MAIN);
    EXPECT_EQ(litLed(), MCU);

    // After a whole update the check sees the last target selected, and the next press starts over.
    mixer.silent = false;
    mixer.outbox.clear();
    clickProgram();
    runMixer();
    writes.clear();
    clickProgram();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].bytes[8], FIRMWARE_BEGIN);
    EXPECT_EQ(checks, (std::vector<int32_t>{0, 0, 0, DSP2}));
    EXPECT_FALSE(label("stsLB")->isVisible());
    EXPECT_EQ(window->targetState(MCU), TFirmwareWindow::TargetState::Pending);
}

TEST_F(FirmwareWindowTest, LateResultMarksItsTargetAndStartsFirstPending) {
    loadImages();
    openWindow();
    mixer.silent = true;
    clickProgram(); // target 0 running, nothing answers
    writes.clear();
    window->onResultNotice(DSP1, Succeeded);
    EXPECT_EQ(window->targetState(DSP1), TFirmwareWindow::TargetState::Succeeded);
    ASSERT_EQ(startsAndBegins().size(), 2u);
    EXPECT_EQ(startsAndBegins()[1].bytes[9], MCU);

    writes.clear();
    window->onResultNotice(4, Succeeded);
    window->onResultNotice(MCU, 7);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(window->targetState(MCU), TFirmwareWindow::TargetState::Pending);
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

TEST_F(FirmwareWindowTest, CloseDuringTheRebootWaitIsDeferred) {
    loadImages();
    openWindow(28);
    bool closeAsked = false;
    bool visibleAfterAsk = false;
    pump.onProcessEvents = [&] {
        if (!closeAsked && label("txtSLB")->isVisible()) {
            closeAsked = true;
            window->close();
            visibleAfterAsk = window->isVisible();
        }
    };
    clickProgram();
    runMixer();
    EXPECT_TRUE(closeAsked);
    EXPECT_TRUE(visibleAfterAsk);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(startOf(KEY), nullptr) << "no target starts after the user closed the window";
    EXPECT_EQ(window->targetState(MCU), TFirmwareWindow::TargetState::Succeeded);
}

TEST_F(FirmwareWindowTest, ResultInsideTheWaitStartsNoSecondSequence) {
    loadImages();
    openWindow(28);
    bool injected = false;
    pump.onProcessEvents = [&] {
        if (!injected && label("txtSLB")->isVisible()) {
            injected = true;
            window->onResultNotice(MCU, Succeeded);
        }
    };
    clickProgram();
    runMixer();
    ASSERT_TRUE(injected);
    const auto keyStarts = std::count_if(writes.begin(), writes.end(), [](const Write& w) {
        return w.bytes.size() == 15 && w.bytes[9] == KEY;
    });
    EXPECT_EQ(keyStarts, 1);
    EXPECT_EQ(statusText(), kSuccess);
}
