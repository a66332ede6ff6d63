// The four-target update run headless: the fake client and mixer, the fake clock, and an observer
// that records what a window or the command line would be told.
#include "core/MixerCore.h"
#include "firmware/FirmwareTexts.h"
#include "firmware/FirmwareUpdate.h"
#include "support/Fakes.h"
#include "support/FirmwareMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr std::array<int32_t, 4> kBlocks = {3, 2, 4, 2};

// Everything the run reports, as short texts in order, with the clock and the frames written so far.
struct RecordingObserver : FirmwareUpdateObserver {
    void runStarted(int32_t first) override { add("run " + std::to_string(first)); }
    void targetStarted(int32_t t, int32_t blocks) override {
        add("start " + std::to_string(t) + " of " + std::to_string(blocks));
    }
    void blockProgress(const FirmwareProgress& p) override {
        progress.push_back(p);
        lines.push_back(firmwareProgressLine(p));
    }
    void targetDone(int32_t t, const FirmwareTargetOutcome& o) override {
        add("done " + std::to_string(t) + (o.state == FirmwareTargetState::Succeeded ? " ok" : " failed"));
        outcomes.push_back(o);
    }
    void waitStarted(int32_t t, FirmwareWait kind, int32_t seconds) override {
        add(std::string(kind == FirmwareWait::Reboot ? "reboot " : "pause ") + std::to_string(t) + " " +
            std::to_string(seconds));
    }
    void countdownSecond(int32_t, FirmwareWait kind, int32_t left) override {
        if (kind == FirmwareWait::Reboot)
            countdown.push_back(left);
        else
            ++pauseSeconds;
        if (onCountdown)
            onCountdown(kind, left);
    }
    void waitEnded(int32_t t, FirmwareWait) override { add("waited " + std::to_string(t)); }
    void reconnecting(int32_t next, int32_t left) override {
        if (reconnectSeconds.empty())
            add("reconnecting " + std::to_string(next));
        reconnectSeconds.push_back(left);
        if (onReconnecting)
            onReconnecting(left);
    }
    void reconnected(int32_t next) override { add("reconnected " + std::to_string(next)); }
    void runFinished(const FirmwareRunSummary& s) override {
        add("finished");
        summaries.push_back(s);
    }
    void add(std::string e) { events.push_back(std::move(e)); }

    std::vector<std::string> events;
    std::vector<FirmwareProgress> progress;
    std::vector<std::string> lines;
    std::vector<FirmwareTargetOutcome> outcomes;
    std::vector<int32_t> countdown;
    int pauseSeconds = 0;
    std::vector<FirmwareRunSummary> summaries;
    std::vector<int32_t> reconnectSeconds;
    std::function<void(FirmwareWait, int32_t)> onCountdown;
    std::function<void(int32_t)> onReconnecting;
};

struct Write {
    std::vector<uint8_t> bytes;
    int64_t at;
};

class FirmwareUpdateTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("q50_fwupd_" + std::to_string(std::random_device{}()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        writeFirmwareFiles(dir, {kBlocks.begin(), kBlocks.end()});
        client->onWrite = [this](const std::vector<uint8_t>& f) {
            writes.push_back({f, pump.now});
            mixer.onWrite(f);
        };
        makeRun();
    }
    void TearDown() override {
        update.reset();
        core.reset();
        store.reset();
        fs::remove_all(dir);
    }
    // A fresh store, transfer and run, as at the start of the tool.
    void makeRun(int32_t rebootDelay = 28) {
        update.reset();
        core.reset();
        store = std::make_unique<FirmwareStore>(dir);
        store->loadFirmwareImages();
        core = std::make_unique<MixerCore>(MixerCoreSetup{
            .notices = notices, .prompts = prompts, .pump = pump, .firmwareImages = store.get()});
        core->activeClient.attach(fakeClient);
        FirmwareUpdateSetup setup{.transfer = core->firmware,
                                  .pump = pump,
                                  .rebootDelay = rebootDelay,
                                  .pauseSeconds = 3,
                                  .emptyRxQueue = [this] { core->RxQueue.clear(); },
                                  .discardInput =
                                      [this] {
                                          core->RxQueue.clear();
                                          mixer.outbox.clear();
                                          ++discards;
                                      }};
        if (tweak)
            tweak(setup);
        update = std::make_unique<FirmwareUpdate>(std::move(setup), &observer);
    }
    // The link as the front ends report it: up while the fake client is connected, opened again
    // when asked once the clock has reached `reopensAt`.
    void watchLink(int64_t reopensAt) {
        tweak = [this, reopensAt](FirmwareUpdateSetup& s) {
            s.linkOpen = [this] { return client->connected; };
            s.reopenLink = [this, reopensAt] {
                reopenAsks.push_back(pump.now);
                if (pump.now >= reopensAt)
                    client->open();
            };
        };
        makeRun();
    }
    // The mixer drops the link (its replies still in flight are lost) and the front end says so.
    void dropLink() {
        client->connected = false;
        mixer.outbox.clear();
        update->linkClosed();
    }
    void runMixer(int limit = 100000) { mixer.run(core->RxQueue, pump, limit); }
    void feed(const Frame& f) { core->RxQueue.feed(f.data(), f.size()); }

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
    std::string states() const {
        std::string s;
        for (int t = 0; t < kFirmwareTargets; ++t)
            s += std::to_string(int(update->targetState(t)));
        return s;
    }

    fs::path dir;
    FakeClient fakeClient;
    FakeClient* client = &fakeClient;
    // Nothing hands these on: the run hears the transfer itself.
    RecordingNoticeSink notices;
    ScriptedPrompts prompts;
    FakePump pump;
    std::unique_ptr<FirmwareStore> store;
    std::unique_ptr<MixerCore> core;
    FirmwareMixer mixer;
    RecordingObserver observer;
    std::unique_ptr<FirmwareUpdate> update;
    std::vector<Write> writes;
    int discards = 0;
    std::function<void(FirmwareUpdateSetup&)> tweak;
    std::vector<int64_t> reopenAsks;
};
} // namespace

TEST_F(FirmwareUpdateTest, AllFourTargetsSucceed) {
    ASSERT_TRUE(update->start());
    EXPECT_TRUE(update->running());
    runMixer();

    const std::vector<Write> starts = startsAndBegins();
    ASSERT_EQ(starts.size(), 5u);
    EXPECT_EQ(toHex(starts[0].bytes), "01 20 03 0B 00 01 00 01 F8 00 40");
    EXPECT_EQ(toHex(starts[1].bytes), "01 20 03 0F 00 01 00 01 FA 00 00 03 01 01 40");
    EXPECT_GE(starts[1].at - starts[0].at, 10);
    for (int t = 0; t < kFirmwareTargets; ++t)
        EXPECT_EQ(starts[std::size_t(t) + 1].bytes[9], t);
    EXPECT_EQ(writes.size(), 5u + 3 + 2 + 4 + 2);
    EXPECT_EQ(states(), "1111");

    EXPECT_EQ(observer.events,
              (std::vector<std::string>{"run 0", "start 0 of 3", "done 0 ok", "reboot 0 28", "waited 0",
                                        "start 1 of 2", "done 1 ok", "pause 1 3", "waited 1", "start 2 of 4",
                                        "done 2 ok", "pause 2 3", "waited 2", "start 3 of 2", "done 3 ok",
                                        "pause 3 3", "waited 3", "finished"}));
    // The reboot wait follows the main controller only, counting every second down to 1.
    ASSERT_EQ(observer.countdown.size(), 28u);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(observer.countdown[std::size_t(i)], 28 - i);
    EXPECT_GE(startOf(KEY)->at - lastDataOf(MCU)->at, 28000);
    EXPECT_LT(startOf(KEY)->at - lastDataOf(MCU)->at, 28100);
    EXPECT_GE(startOf(DSP1)->at - lastDataOf(KEY)->at, 3000);
    EXPECT_LT(startOf(DSP1)->at - lastDataOf(KEY)->at, 3100);
    EXPECT_GT(discards, 0);

    ASSERT_GE(observer.progress.size(), 2u);
    EXPECT_EQ(observer.progress[0].block, 1);
    EXPECT_EQ(observer.progress[1].block, 2);
    ASSERT_EQ(observer.summaries.size(), 1u);
    EXPECT_TRUE(observer.summaries[0].allSucceeded());
    EXPECT_FALSE(observer.summaries[0].cancelled);
    EXPECT_FALSE(update->running());
    EXPECT_EQ(core->firmware.currentTarget(), DSP2) << "the last target selected stays current";
    EXPECT_EQ(core->firmware.targetUnderWay(), -1);
}

// The run hears the transfer itself; the update window's notices still go out, one per reply
// acted on, to the window's class name, for whoever shows them.
TEST_F(FirmwareUpdateTest, WindowNoticesGoOutWhileTheRunHearsTheTransfer) {
    mixer.failAtBlock[KEY] = 1;
    ASSERT_TRUE(update->start());
    runMixer();
    EXPECT_EQ(states(), "1211");

    std::vector<RecordedNotice> expected;
    auto blocks = [&](int from, int to) {
        for (int b = from; b <= to; ++b)
            expected.push_back({"TFirmwareWindow", 1423, b, 412});
    };
    blocks(1, 2);
    expected.push_back({"TFirmwareWindow", 1424, MCU, Succeeded});
    blocks(1, 1);
    expected.push_back({"TFirmwareWindow", 1424, KEY, Failed});
    blocks(1, 3);
    expected.push_back({"TFirmwareWindow", 1424, DSP1, Succeeded});
    blocks(1, 1);
    expected.push_back({"TFirmwareWindow", 1424, DSP2, Succeeded});
    EXPECT_EQ(notices.notices, expected);
    EXPECT_EQ(core->firmware.listener(), nullptr) << "the run listens for its own length only";
}

TEST_F(FirmwareUpdateTest, FailedOrNotReadyTargetMovesOn) {
    struct Case {
        int target;
        bool notReady; // else block 1 fails
        std::string why;
    };
    for (const Case& c :
         {Case{MCU, true, "the mixer was not ready"}, Case{KEY, false, "the mixer reported block 1 failed"},
          Case{DSP1, true, "the mixer was not ready"},
          Case{DSP2, false, "the mixer reported block 1 failed"}}) {
        SCOPED_TRACE(c.target);
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        if (c.notReady)
            mixer.notReady.insert(c.target);
        else
            mixer.failAtBlock[c.target] = 1;
        makeRun();
        ASSERT_TRUE(update->start());
        runMixer();

        for (int t = 0; t < kFirmwareTargets; ++t)
            EXPECT_EQ(update->targetState(t),
                      t == c.target ? FirmwareTargetState::Failed : FirmwareTargetState::Succeeded);
        const FirmwareTargetOutcome& failed = update->outcome(c.target);
        EXPECT_EQ(failed.failure, c.notReady ? FirmwareFailure::NotReady : FirmwareFailure::BlockFailed);
        EXPECT_EQ(firmwareFailureText(failed), c.why);
        if (c.target < DSP2) {
            const Write* next = startOf(c.target + 1);
            ASSERT_NE(next, nullptr);
            const Write& before = *(next - 1);
            EXPECT_GE(next->at - before.at, 3000);
            EXPECT_LT(next->at - before.at, 3100)
                << "a failure is followed by the 3 s pause, not the reboot wait";
        }
        EXPECT_EQ(observer.countdown.empty(), c.target == MCU);
        EXPECT_EQ(
            std::count_if(writes.begin(), writes.end(), [](const Write& w) { return w.bytes.size() == 11; }),
            1);
        ASSERT_EQ(observer.summaries.size(), 1u);
        EXPECT_FALSE(observer.summaries[0].allSucceeded());
    }
}

// One run at a time: a second start while a run is going sends nothing, in every phase of it.
TEST_F(FirmwareUpdateTest, SecondStartDuringARunSendsNothing) {
    struct Phase {
        const char* what;
        std::function<bool()> here; // true in the phase, checked at each pass of a wait
    };
    ASSERT_TRUE(update->start());
    runMixer(2); // start reply and the first block's reply: block 1 is out
    const std::size_t before = writes.size();
    EXPECT_FALSE(update->start());
    EXPECT_FALSE(update->start(KEY));
    EXPECT_EQ(writes.size(), before) << "block transfer";

    int refusedInWaits = 0;
    observer.onCountdown = [&](FirmwareWait, int32_t) {
        const std::size_t n = writes.size();
        if (!update->start() && writes.size() == n)
            ++refusedInWaits;
    };
    runMixer();
    EXPECT_EQ(refusedInWaits, 28 + 3 * 3) << "reboot countdown and every pause";
    EXPECT_EQ(startsAndBegins().size(), 5u);
    EXPECT_EQ(states(), "1111");

    // Once it has ended, the next run starts over with the begin frame and target 0.
    writes.clear();
    observer.onCountdown = nullptr;
    ASSERT_TRUE(update->start());
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].bytes[8], FIRMWARE_BEGIN);
    EXPECT_EQ(states(), "0000");
}

TEST_F(FirmwareUpdateTest, MissingImageRefusesTheRunAndATwoByteFileIsAnEmptyTarget) {
    fs::remove(dir / "DA0120001505");
    makeRun();
    EXPECT_FALSE(update->start());
    EXPECT_FALSE(update->start(DSP1));
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(observer.events.empty());

    // Present with only its two trailing bytes: a target of 0 blocks that still succeeds.
    writeFirmwareFiles(dir, {3, 0, 4, 2});
    makeRun();
    ASSERT_TRUE(update->start());
    runMixer();
    EXPECT_EQ(states(), "1111");
    EXPECT_EQ(toHex(startOf(KEY)->bytes), "01 20 03 0F 00 01 00 01 F0 01 00 00 01 01 40");
}

TEST_F(FirmwareUpdateTest, ResumeFromALaterTarget) {
    ASSERT_TRUE(update->start(DSP1));
    runMixer();
    const std::vector<Write> starts = startsAndBegins();
    ASSERT_EQ(starts.size(), 2u) << "no begin frame, no earlier target";
    EXPECT_EQ(starts[0].bytes[9], DSP1);
    EXPECT_EQ(starts[1].bytes[9], DSP2);
    EXPECT_EQ(states(), "3311");
    EXPECT_TRUE(observer.countdown.empty());
    ASSERT_EQ(observer.summaries.size(), 1u);
    EXPECT_TRUE(observer.summaries[0].allSucceeded());
    EXPECT_FALSE(update->start(4));
    EXPECT_FALSE(update->start(-1));
}

// Replies nobody asked for: outside a run, and for a target other than the one under way, the
// mixer's start and data replies send nothing, start nothing and wait for nothing.
TEST_F(FirmwareUpdateTest, UnrequestedRepliesDoNothing) {
    const std::vector<Frame> replies = {
        firmwareReply({FIRMWARE_START_MAIN, MCU, 0, 3, 0}),   firmwareReply({FIRMWARE_START, KEY, 0, 2, 1}),
        firmwareReply({FIRMWARE_DATA_MAIN, MCU, 0, 1, 0, 0}), firmwareReply({FIRMWARE_DATA, KEY, 0, 2, 0, 0}),
        firmwareReply({FIRMWARE_DATA, DSP1, 0, 3, 1, 0}),
    };
    for (const Frame& f : replies)
        feed(f);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(observer.events.empty());
    EXPECT_EQ(pump.slept, 0);

    // During a run, while target 0 is under way: the others' replies are not answered either.
    mixer.silent = true;
    ASSERT_TRUE(update->start());
    const std::size_t before = writes.size();
    const int64_t slept = pump.slept;
    feed(replies[3]);
    feed(replies[4]);
    feed(firmwareReply({FIRMWARE_DATA, DSP2, 0, 2, 0, 0})); // DSP2's end
    EXPECT_EQ(writes.size(), before);
    EXPECT_EQ(pump.slept, slept);
    EXPECT_EQ(states(), "0000");

    // After the run has ended, a reply of its last target is no longer asked for.
    update->cancel();
    feed(firmwareReply({FIRMWARE_START_MAIN, MCU, 0, 3, 0}));
    EXPECT_EQ(writes.size(), before);
}

TEST_F(FirmwareUpdateTest, LateResultMarksItsTargetAndStartsFirstPending) {
    mixer.silent = true;
    ASSERT_TRUE(update->start()); // target 0 running, nothing answers
    writes.clear();
    core->firmware.listener()->targetResult(DSP1, Succeeded);
    EXPECT_EQ(update->targetState(DSP1), FirmwareTargetState::Succeeded);
    ASSERT_EQ(startsAndBegins().size(), 2u);
    EXPECT_EQ(startsAndBegins()[1].bytes[9], MCU);

    writes.clear();
    core->firmware.listener()->targetResult(4, Succeeded);
    core->firmware.listener()->targetResult(MCU, FirmwareResult(7));
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(update->targetState(MCU), FirmwareTargetState::Pending);
}

TEST_F(FirmwareUpdateTest, ResultInsideTheWaitStartsNoSecondSequence) {
    bool injected = false;
    observer.onCountdown = [&](FirmwareWait kind, int32_t) {
        if (!injected && kind == FirmwareWait::Reboot) {
            injected = true;
            core->firmware.listener()->targetResult(MCU, Succeeded);
            feed(firmwareReply({FIRMWARE_START, KEY, 0, 2, 0}));
        }
    };
    ASSERT_TRUE(update->start());
    runMixer();
    ASSERT_TRUE(injected);
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                            [](const Write& w) { return w.bytes.size() == 15 && w.bytes[9] == KEY; }),
              1);
    EXPECT_EQ(states(), "1111");
}

// cancel() in each phase: no frame of the run goes out after it, a running wait ends at once, and
// the run reports its end exactly once. Also with the longest reboot delay a Ver.ini can hold.
TEST_F(FirmwareUpdateTest, CancelEndsTheRunAtOnceInEveryPhase) {
    enum Phase { Transfer, Countdown, Pause, PauseAfterFailure };
    struct Case {
        const char* what;
        Phase phase;
        int32_t rebootDelay;
    };
    for (const Case& c :
         {Case{"block transfer", Transfer, 28}, Case{"reboot countdown", Countdown, 28},
          Case{"countdown of 2147483647 s", Countdown, INT32_MAX}, Case{"pause after a target", Pause, 28},
          Case{"pause after a failure", PauseAfterFailure, 28}}) {
        SCOPED_TRACE(c.what);
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        if (c.phase == PauseAfterFailure)
            mixer.failAtBlock[MCU] = 1;
        makeRun(c.rebootDelay);
        int64_t cancelledAt = -1;
        std::size_t writesAtCancel = 0;
        observer.onCountdown = [&](FirmwareWait kind, int32_t) {
            const bool here =
                c.phase == Countdown ? kind == FirmwareWait::Reboot : kind == FirmwareWait::Pause;
            if (cancelledAt < 0 && here) {
                cancelledAt = pump.now;
                writesAtCancel = writes.size();
                update->cancel();
                EXPECT_TRUE(update->running()) << "ends when the wait has returned";
            }
        };
        ASSERT_TRUE(update->start());
        if (c.phase == Transfer) {
            runMixer(2);
            cancelledAt = pump.now;
            writesAtCancel = writes.size();
            update->cancel();
            EXPECT_FALSE(update->running());
        }
        runMixer();
        ASSERT_GE(cancelledAt, 0);
        EXPECT_EQ(writes.size(), writesAtCancel) << "no frame after the cancel";
        EXPECT_LE(pump.now - cancelledAt, 10) << "the wait ended at once";
        EXPECT_FALSE(update->running());
        ASSERT_EQ(observer.summaries.size(), 1u);
        EXPECT_TRUE(observer.summaries[0].cancelled);
        EXPECT_EQ(core->firmware.targetUnderWay(), -1);
        // The mixer's late replies of the cancelled run are not answered.
        feed(firmwareReply({FIRMWARE_DATA_MAIN, MCU, 0, 2, 0, 0}));
        EXPECT_EQ(writes.size(), writesAtCancel);
    }
}

// The progress a person reads: with every reply taking 100 ms, the figures are known exactly.
// Target 0 starts at 0 (begin, 10 ms, start frame), its start reply comes at 110, the reply asking
// block 1 at 210, block 2 at 310, the end at 410; the reboot wait runs to 28410; target 1's replies
// come at 28510, 28610 (block 1), 28710 (end); then the pauses.
// A run marks the process busy from its first frame to its end, finished or cancelled, so that
// closing another copy of the tool leaves this one programming.
TEST_F(FirmwareUpdateTest, TheRunHoldsTheProcessBusyUntilItEnds) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "finished");
        writes.clear();
        mixer = FirmwareMixer{};
        makeRun(28);
        ASSERT_FALSE(BusyRun::active());
        ASSERT_TRUE(update->start());
        EXPECT_TRUE(BusyRun::active());
        if (cancel) {
            runMixer(2);
            EXPECT_TRUE(BusyRun::active());
            update->cancel();
        } else {
            runMixer();
        }
        EXPECT_FALSE(update->running());
        EXPECT_FALSE(BusyRun::active());
    }
}

TEST_F(FirmwareUpdateTest, ProgressFiguresFromTheClock) {
    mixer.replyMs = 100;
    const int64_t t0 = pump.now;
    std::vector<std::string> countdownLines;
    observer.onCountdown = [&](FirmwareWait kind, int32_t left) {
        if (kind == FirmwareWait::Reboot && (left == 28 || left == 1))
            countdownLines.push_back(firmwareProgressLine(update->progress()));
    };
    ASSERT_TRUE(update->start());
    runMixer();

    struct Expected {
        int32_t target, block, blockCount;
        int64_t runDone, elapsed, msLeft;
        double rate;
        std::string line;
    };
    const Expected expected[] = {
        // 1 of 11 blocks in 210 ms; 10 left at that pace, then 28 s + 3 × 3 s of waits.
        {MCU, 1, 3, 1, 210, 2100 + 37000, 1000.0 / 210,
         "Target 1 of 4, main controller: block 1 of 3 (33%), 4.8 blocks/s, 40 s left"},
        {MCU, 2, 3, 2, 310, 9 * 310 / 2 + 37000, 2000.0 / 310,
         "Target 1 of 4, main controller: block 2 of 3 (66%), 6.5 blocks/s, 39 s left"},
        // 4 blocks in 410 + 200 ms of transfer (the reboot wait does not count); 7 blocks and 9 s ahead.
        {KEY, 1, 2, 4, 28610, 7 * 610 / 4 + 9000, 4000.0 / 610,
         "Target 2 of 4, key panel: block 1 of 2 (50%), 6.6 blocks/s, 11 s left"},
    };
    ASSERT_GE(observer.progress.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const FirmwareProgress& p = observer.progress[i];
        const Expected& e = expected[i];
        EXPECT_EQ(p.target, e.target);
        EXPECT_EQ(p.block, e.block);
        EXPECT_EQ(p.blockCount, e.blockCount);
        EXPECT_EQ(p.runBlocksDone, e.runDone);
        EXPECT_EQ(p.runBlocksTotal, 11);
        EXPECT_EQ(p.elapsedMs, e.elapsed);
        EXPECT_EQ(p.msLeft, e.msLeft);
        EXPECT_DOUBLE_EQ(p.blocksPerSecond, e.rate);
        EXPECT_EQ(observer.lines[i], e.line);
    }
    // In the reboot wait: 8 blocks at 3 per 410 ms, the rest of the wait, three pauses.
    EXPECT_EQ(countdownLines,
              (std::vector<std::string>{"Main controller restarting: 28 s, 39 s left in all",
                                        "Main controller restarting: 1 s, 12 s left in all"}));

    ASSERT_EQ(observer.summaries.size(), 1u);
    const FirmwareRunSummary& s = observer.summaries[0];
    // Target 1 ends at 28710, DSP 1 runs 31710..32210, DSP 2 35210..35510, and its pause ends at 38510.
    EXPECT_EQ(s.totalMs, 38510);
    EXPECT_EQ(pump.now - t0, 38510);
    EXPECT_EQ(firmwareSummaryLine(s), "Done: 4 of 4 targets programmed in 39 s");
    const FirmwareProgress end = update->progress();
    EXPECT_EQ(end.runBlocksDone, 11);
    EXPECT_EQ(end.msLeft, 0);
}

TEST_F(FirmwareUpdateTest, FailureLineAndSummaryNameTheTargetAndWhy) {
    mixer.failAtBlock[KEY] = 5;
    writeFirmwareFiles(dir, {3, 8, 4, 2});
    mixer.notReady.insert(DSP2);
    makeRun();
    ASSERT_TRUE(update->start());
    runMixer();
    EXPECT_EQ(firmwareFailureLine(KEY, update->outcome(KEY)),
              "Target 2 of 4, key panel: the mixer reported block 5 failed");
    EXPECT_EQ(firmwareFailureLine(DSP2, update->outcome(DSP2)),
              "Target 4 of 4, DSP 2: the mixer was not ready");
    EXPECT_EQ(update->outcome(KEY).blocksAcknowledged, 5);
    ASSERT_EQ(observer.summaries.size(), 1u);
    const std::string summary = firmwareSummaryLine(observer.summaries[0]);
    EXPECT_EQ(summary.rfind("Done: 2 of 4 targets programmed in ", 0), 0u) << summary;
    EXPECT_EQ(
        summary.substr(summary.find(';')),
        "; key panel failed (the mixer reported block 5 failed), DSP 2 failed (the mixer was not ready)");
}

// What a front end with a time-out of its own reads, and the frame it may send again.
TEST_F(FirmwareUpdateTest, TargetAndBlockUnderWayAndSendingTheLastFrameAgain) {
    EXPECT_EQ(update->targetUnderWay(), -1);
    EXPECT_FALSE(update->resendLast());
    ASSERT_TRUE(update->start());
    EXPECT_EQ(update->targetUnderWay(), MCU);
    EXPECT_EQ(update->lastRequestedBlock(), -1);
    mixer.outbox.clear(); // the start frame was lost
    ASSERT_TRUE(update->resendLast());
    EXPECT_EQ(writes.back().bytes, startOf(MCU)->bytes);
    const int64_t resentAt = pump.now;
    EXPECT_EQ(update->lastActivityMs(), resentAt);
    mixer.replyMs = 40;
    runMixer(3); // the start reply and two data replies: block 2 asked for
    EXPECT_EQ(update->lastRequestedBlock(), 2);
    EXPECT_EQ(update->lastActivityMs(), resentAt + 120) << "the reply asking block 2";
    const std::vector<uint8_t> block2 = writes.back().bytes;
    mixer.outbox.clear();
    ASSERT_TRUE(update->resendLast());
    EXPECT_EQ(writes.back().bytes, block2);
    runMixer();
    EXPECT_EQ(states(), "1111");
    EXPECT_FALSE(update->resendLast());
}

TEST(FirmwareWords, DurationsAndNames) {
    EXPECT_EQ(firmwareDurationText(0), "0 s");
    EXPECT_EQ(firmwareDurationText(1), "1 s");
    EXPECT_EQ(firmwareDurationText(59000), "59 s");
    EXPECT_EQ(firmwareDurationText(65000), "1 min 5 s");
    EXPECT_EQ(firmwareDurationText(int64_t(INT32_MAX) * 1000), "596523 h 14 min");
    EXPECT_EQ(firmwareTargetName(MCU), "main controller");
    EXPECT_EQ(firmwareTargetName(DSP2), "DSP 2");
}

// A stop asked for while a target is under way lets that target complete: its replies are still
// answered, nothing starts after it, and the process stays busy until its last reply. After the
// main controller the reboot wait still runs to its end (a second stop in it ends it at once);
// in a pause the run ends at once.
TEST_F(FirmwareUpdateTest, StopAfterTargetCompletesTheTargetUnderWayOnly) {
    enum Phase { Transfer, TransferEndingInFailure, Countdown, CountdownTwice, Pause };
    struct Case {
        const char* what;
        Phase phase;
        std::string states;   // of the four targets at the end
        int32_t resumeTarget; // what a resume starts with
        std::size_t starts;   // start frames written in all
    };
    for (const Case& c : {Case{"during target 0", Transfer, "1000", KEY, 1},
                          Case{"during target 1, which then fails", TransferEndingInFailure, "1200", KEY, 2},
                          Case{"in the reboot countdown", Countdown, "1000", KEY, 1},
                          Case{"twice in the reboot countdown", CountdownTwice, "1000", KEY, 1},
                          Case{"in the pause after target 1", Pause, "1100", DSP1, 2}}) {
        SCOPED_TRACE(c.what);
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        if (c.phase == TransferEndingInFailure)
            mixer.failAtBlock[KEY] = 1;
        makeRun();
        bool asked = false;
        std::size_t writesAtStop = 0;
        int64_t stoppedAt = -1;
        int64_t secondAt = -1;
        observer.onCountdown = [&](FirmwareWait kind, int32_t left) {
            const bool reboot = c.phase == Countdown || c.phase == CountdownTwice;
            const bool here =
                reboot ? kind == FirmwareWait::Reboot : c.phase == Pause && kind == FirmwareWait::Pause;
            if (!asked && here) {
                asked = true;
                stoppedAt = pump.now;
                update->stopAfterTarget();
                EXPECT_TRUE(update->stopRequested());
            } else if (c.phase == CountdownTwice && asked && secondAt < 0 && left == 20) {
                secondAt = pump.now;
                update->stopAfterTarget();
            }
        };
        ASSERT_TRUE(update->start());
        if (c.phase == Transfer || c.phase == TransferEndingInFailure) {
            if (c.phase == TransferEndingInFailure) {
                // Through target 0 and its wait, to target 1's start reply.
                while (startsAndBegins().size() < 3)
                    runMixer(1);
            }
            runMixer(2);
            ASSERT_GE(update->targetUnderWay(), 0);
            asked = true;
            writesAtStop = writes.size();
            update->stopAfterTarget();
            EXPECT_TRUE(update->running()) << "the target under way goes on";
            EXPECT_TRUE(BusyRun::active());
            EXPECT_NE(firmwareProgressLine(update->progress()).find("; stopping after this target"),
                      std::string::npos);
            runMixer();
            if (c.phase == Transfer) {
                EXPECT_GT(writes.size(), writesAtStop) << "its replies are still answered";
            }
        } else if (c.phase == Countdown) {
            runMixer();
            EXPECT_GE(pump.now - stoppedAt, 27000) << "the restart was waited out";
            EXPECT_EQ(observer.countdown.size(), 28u);
        } else if (c.phase == CountdownTwice) {
            runMixer();
            ASSERT_GE(secondAt, 0);
            EXPECT_LE(pump.now - secondAt, 10) << "the second stop ended the wait at once";
        } else {
            runMixer();
            EXPECT_LE(pump.now - stoppedAt, 10) << "the wait ended at once";
        }
        ASSERT_TRUE(asked);
        EXPECT_FALSE(update->running());
        EXPECT_FALSE(BusyRun::active());
        EXPECT_EQ(states(), c.states);
        EXPECT_EQ(startsAndBegins().size() - 1, c.starts) << "no target started after the stop";
        if (c.phase == Transfer) {
            const Write* last = lastDataOf(MCU);
            ASSERT_NE(last, nullptr);
            EXPECT_EQ((last->bytes[10] << 8 | last->bytes[11]), kBlocks[MCU] - 1)
                << "the image went out whole";
            EXPECT_EQ(observer.countdown.size(), 28u) << "the reboot wait still runs after a stop";
            EXPECT_GE(pump.now - last->at, 28000) << "the run ended once the mixer had restarted";
        }
        ASSERT_EQ(observer.summaries.size(), 1u);
        const FirmwareRunSummary& sum = observer.summaries[0];
        EXPECT_FALSE(sum.cancelled);
        EXPECT_TRUE(sum.stoppedAfterTarget);
        EXPECT_EQ(sum.resumeTarget, c.resumeTarget);
        EXPECT_EQ(firmwareSummaryLine(sum).rfind("Stopped: ", 0), 0u);
    }
}

// With stopAtFirstFailure the run ends at the failed target, without the pause and without a later
// target; the resume starts with the failed one. Without it the window's order goes on (above).
TEST_F(FirmwareUpdateTest, StopAtFirstFailureEndsAtTheFailedTarget) {
    for (int32_t failing = MCU; failing < kFirmwareTargets; ++failing) {
        SCOPED_TRACE(failing);
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        mixer.failAtBlock[failing] = 1;
        tweak = [](FirmwareUpdateSetup& s) { s.stopAtFirstFailure = true; };
        makeRun();
        ASSERT_TRUE(update->start());
        runMixer();
        EXPECT_FALSE(update->running());
        EXPECT_EQ(startOf(failing + 1), nullptr);
        EXPECT_EQ(observer.events.back(), "finished");
        EXPECT_EQ(observer.events[observer.events.size() - 2], "done " + std::to_string(failing) + " failed")
            << "no pause after the failure";
        ASSERT_EQ(observer.summaries.size(), 1u);
        EXPECT_TRUE(observer.summaries[0].stoppedAfterTarget);
        EXPECT_EQ(observer.summaries[0].resumeTarget, failing);
    }
    // Nothing failed: nothing left to resume.
    mixer = FirmwareMixer{};
    observer = RecordingObserver{};
    makeRun();
    ASSERT_TRUE(update->start(DSP1));
    runMixer();
    ASSERT_EQ(observer.summaries.size(), 1u);
    EXPECT_FALSE(observer.summaries[0].stoppedAfterTarget);
    EXPECT_EQ(observer.summaries[0].resumeTarget, -1);
}

// A link that closes while a target is under way ends the run there, naming the target and the
// block; no frame goes out after it and the process is no longer busy.
TEST_F(FirmwareUpdateTest, LinkLostDuringATargetEndsTheRunNamingTargetAndBlock) {
    struct Case {
        const char* what;
        int repliesBefore; // of target 1, before the link drops
        std::string line;
    };
    for (const Case& c :
         {Case{"before the start reply", 0,
               "Target 2 of 4, key panel: the link closed before the "
               "mixer answered the start; it may be half-written and must be programmed again"},
          Case{"at block 1", 2,
               "Target 2 of 4, key panel: the link closed at block 1; it may be half-written "
               "and must be programmed again"}}) {
        SCOPED_TRACE(c.what);
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        client->connected = true;
        watchLink(0);
        ASSERT_TRUE(update->start());
        while (startOf(KEY) == nullptr)
            runMixer(1);
        runMixer(c.repliesBefore);
        ASSERT_EQ(update->targetUnderWay(), KEY);
        dropLink();
        EXPECT_FALSE(update->running());
        EXPECT_FALSE(BusyRun::active());
        const FirmwareTargetOutcome& o = update->outcome(KEY);
        EXPECT_EQ(o.failure, FirmwareFailure::LinkLost);
        EXPECT_EQ(firmwareFailureLine(KEY, o), c.line);
        ASSERT_EQ(observer.summaries.size(), 1u);
        EXPECT_EQ(observer.summaries[0].resumeTarget, KEY);
        EXPECT_FALSE(observer.summaries[0].cancelled);
        EXPECT_EQ(states(), "1200");
        EXPECT_TRUE(reopenAsks.empty()) << "a link lost mid-target is not reopened behind the user's back";
        client->connected = true;
        const std::size_t n = writes.size();
        feed(firmwareReply({FIRMWARE_DATA, KEY, 0, 1, 0, 0}));
        EXPECT_EQ(writes.size(), n) << "a late reply is not answered";
    }
}

// The main controller's restart takes the link down: when the reboot wait ends the link is asked to
// open again (at once, then every 3 s) and target 1 starts as soon as it is up. If it stays down for
// reconnectSeconds, the run ends naming target 1, with nothing sent into the closed link.
TEST_F(FirmwareUpdateTest, LinkClosedInTheRebootWaitIsOpenedAgain) {
    struct Case {
        const char* what;
        int64_t opensAfterMs; // after the wait ends; -1: never
        std::size_t asks;
    };
    for (const Case& c : {Case{"at once", 0, 1}, Case{"after 7 s", 7000, 4}, Case{"never", -1, 20}}) {
        SCOPED_TRACE(c.what);
        writes.clear();
        reopenAsks.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        client->connected = true;
        int64_t waitEnd = -1;
        bool dropped = false;
        observer.onCountdown = [&](FirmwareWait kind, int32_t left) {
            if (kind == FirmwareWait::Reboot && left == 20 && !dropped) {
                dropped = true;
                dropLink();
                EXPECT_TRUE(update->running()) << "the wait goes on";
                waitEnd = pump.now + 20000;
            }
        };
        // The clock is only known once the wait runs: open from that moment on.
        tweak = [&](FirmwareUpdateSetup& s) {
            s.linkOpen = [this] { return client->connected; };
            s.reopenLink = [&, this] {
                reopenAsks.push_back(pump.now);
                if (c.opensAfterMs >= 0 && waitEnd >= 0 && pump.now >= waitEnd - 10 + c.opensAfterMs)
                    client->open();
            };
        };
        makeRun();
        ASSERT_TRUE(update->start());
        runMixer();
        ASSERT_TRUE(dropped);
        EXPECT_EQ(reopenAsks.size(), c.asks);
        ASSERT_FALSE(reopenAsks.empty());
        EXPECT_GE(reopenAsks[0], waitEnd - 10) << "not before the wait is over";
        for (std::size_t i = 1; i < reopenAsks.size(); ++i)
            EXPECT_EQ(reopenAsks[i] - reopenAsks[i - 1], kFirmwareReopenEveryMs);
        ASSERT_EQ(observer.summaries.size(), 1u);
        const FirmwareRunSummary& sum = observer.summaries[0];
        if (c.opensAfterMs >= 0) {
            EXPECT_EQ(states(), "1111");
            EXPECT_NE(std::find(observer.events.begin(), observer.events.end(), "reconnected 1"),
                      observer.events.end());
            EXPECT_EQ(sum.resumeTarget, -1);
            if (c.opensAfterMs > 0) {
                ASSERT_FALSE(observer.reconnectSeconds.empty());
                EXPECT_EQ(observer.reconnectSeconds.front(), 60);
            }
        } else {
            EXPECT_EQ(states(), "1200");
            EXPECT_EQ(startOf(KEY), nullptr) << "nothing went into the closed link";
            EXPECT_EQ(firmwareFailureLine(KEY, update->outcome(KEY)),
                      "Target 2 of 4, key panel: the link could not be opened again");
            EXPECT_EQ(sum.resumeTarget, KEY);
            ASSERT_EQ(observer.reconnectSeconds.size(), 60u);
            EXPECT_EQ(observer.reconnectSeconds.back(), 1);
            EXPECT_GE(pump.now - waitEnd, 60000);
            EXPECT_LT(pump.now - waitEnd, 60100);
            EXPECT_FALSE(BusyRun::active());
        }
    }
}

// A stop or a cancel while the link is being opened again ends the run at once.
TEST_F(FirmwareUpdateTest, StopWhileReconnectingEndsAtOnce) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "stop after target");
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        client->connected = true;
        watchLink(INT64_MAX);
        observer.onCountdown = [&](FirmwareWait kind, int32_t left) {
            if (kind == FirmwareWait::Reboot && left == 28)
                dropLink();
        };
        int64_t stoppedAt = -1;
        observer.onReconnecting = [&](int32_t left) {
            EXPECT_EQ(firmwareProgressLine(update->progress()),
                      "Reconnecting before target 2 of 4, key panel: " + std::to_string(left) + " s");
            if (left == 50 && stoppedAt < 0) {
                stoppedAt = pump.now;
                cancel ? update->cancel() : update->stopAfterTarget();
            }
        };
        ASSERT_TRUE(update->start());
        runMixer();
        EXPECT_FALSE(update->running());
        EXPECT_LE(pump.now - stoppedAt, 10);
        ASSERT_EQ(observer.summaries.size(), 1u);
        EXPECT_EQ(observer.summaries[0].resumeTarget, KEY);
        EXPECT_EQ(update->targetState(KEY), FirmwareTargetState::Pending);
    }
}

// A mixer (or a late reply of an earlier run) that answers a start with the request for the block
// after the last, before or after the start reply: the target fails in words that say so, and is
// never counted a success. A data reply asking an ordinary block before the start reply sends nothing.
TEST_F(FirmwareUpdateTest, CompletionWithoutTheImageIsAFailure) {
    for (const bool afterStartReply : {false, true}) {
        SCOPED_TRACE(afterStartReply ? "after the start reply" : "instead of the start reply");
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        mixer.silent = true;
        makeRun();
        ASSERT_TRUE(update->start());
        const std::size_t sent = writes.size();
        feed(firmwareReply({FIRMWARE_DATA_MAIN, MCU, 0, 1, 0, 0}));
        EXPECT_EQ(writes.size(), sent) << "no block before the start reply";
        if (afterStartReply)
            feed(firmwareReply({FIRMWARE_START_MAIN, MCU, 0, 3, 0}));
        feed(firmwareReply({FIRMWARE_DATA_MAIN, MCU, 0, 3, 0, 0}));
        EXPECT_EQ(update->targetState(MCU), FirmwareTargetState::Failed);
        const FirmwareTargetOutcome& o = update->outcome(MCU);
        EXPECT_EQ(o.failure, FirmwareFailure::CompletionWithoutImage);
        EXPECT_EQ(firmwareFailureLine(MCU, o),
                  "Target 1 of 4, main controller: the mixer reported completion without "
                  "having been sent the image");
        EXPECT_TRUE(observer.countdown.empty()) << "no reboot wait after it";
        EXPECT_EQ(observer.events[2], "done 0 failed");
        EXPECT_NE(startOf(KEY), nullptr) << "the window's order goes on with target 1";
    }
}

// The reply deadline: a start or a block left unanswered for replySeconds ends the target, naming
// what was not answered. Sending the last frame again restarts the deadline.
TEST_F(FirmwareUpdateTest, UnansweredFrameEndsTheTargetAtTheDeadline) {
    tweak = [](FirmwareUpdateSetup& s) {
        s.replySeconds = 10;
        s.stopAtFirstFailure = true;
    };
    struct Case {
        const char* what;
        int replies; // before the mixer goes silent
        std::string line;
    };
    for (const Case& c :
         {Case{"the start", 0,
               "Target 1 of 4, main controller: the mixer did not answer the start; it may be half-written "
               "and must be programmed again"},
          Case{"block 2", 3,
               "Target 1 of 4, main controller: the mixer did not answer block 2; it may be half-written and "
               "must be programmed again"}}) {
        SCOPED_TRACE(c.what);
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        makeRun();
        ASSERT_TRUE(update->start());
        runMixer(c.replies);
        mixer.outbox.clear();
        const int64_t last = update->lastActivityMs();
        pump.now = last + 9999;
        update->tick();
        EXPECT_TRUE(update->running());
        ASSERT_TRUE(update->resendLast());
        mixer.outbox.clear();
        pump.now += 9999;
        update->tick();
        EXPECT_TRUE(update->running()) << "the frame sent again restarted the deadline";
        pump.now += 1;
        update->tick();
        EXPECT_FALSE(update->running());
        EXPECT_EQ(update->outcome(MCU).failure, FirmwareFailure::NoAnswer);
        EXPECT_EQ(firmwareFailureLine(MCU, update->outcome(MCU)), c.line);
    }
    // No deadline at all with 0.
    tweak = [](FirmwareUpdateSetup& s) { s.replySeconds = 0; };
    mixer = FirmwareMixer{};
    mixer.silent = true;
    makeRun();
    ASSERT_TRUE(update->start());
    pump.now += 3'600'000;
    update->tick();
    EXPECT_TRUE(update->running());
}

// The reply clock restarts at every awaited reply, the start reply included: a mixer that takes
// nearly the whole deadline to erase and as long again for every block completes, with one start
// frame per target. A mixer that stays silent past it stops the run at that target, whatever the
// failure rule: no later target starts, the target is named as possibly half-written, and a
// resume starts with it.
TEST_F(FirmwareUpdateTest, EveryAwaitedReplyRestartsTheClockAndSilenceStopsAtThatTarget) {
    tweak = [](FirmwareUpdateSetup& s) { s.replySeconds = 60; };
    makeRun();
    ASSERT_TRUE(update->start());
    while (!mixer.outbox.empty() || update->running()) {
        if (mixer.outbox.empty()) {
            pump.now += 1000; // a wait between targets passes without the mixer
            update->tick();
            continue;
        }
        pump.now += 59'000;
        update->tick();
        runMixer(1);
    }
    EXPECT_EQ(states(), "1111");
    for (int t = 0; t < kFirmwareTargets; ++t) {
        int starts = 0;
        for (const Write& w : writes)
            starts += w.bytes.size() == 15 && w.bytes[9] == t;
        EXPECT_EQ(starts, 1) << "target " << t;
    }

    struct Case {
        const char* what;
        int replies; // before the mixer goes silent in target 1
        std::string line;
    };
    for (const Case& c : {Case{"at target 1's start", 0,
                               "Target 2 of 4, key panel: the mixer did not answer the start; it may be "
                               "half-written and must be programmed again"},
                          Case{"at block 1 of target 1", 2,
                               "Target 2 of 4, key panel: the mixer did not answer block 1; it may be "
                               "half-written and must be programmed again"}}) {
        SCOPED_TRACE(c.what);
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        // The window's rule: the run would go on after a failure the mixer reports.
        tweak = [](FirmwareUpdateSetup& s) {
            s.replySeconds = 60;
            s.stopAtFirstFailure = false;
        };
        makeRun();
        ASSERT_TRUE(update->start());
        while (!startOf(KEY))
            runMixer(1);
        runMixer(c.replies);
        mixer.outbox.clear();
        mixer.silent = true;
        pump.now += 59'999;
        update->tick();
        EXPECT_TRUE(update->running());
        pump.now += 1;
        update->tick();
        EXPECT_FALSE(update->running());
        EXPECT_EQ(states(), "1200");
        EXPECT_EQ(startOf(DSP1), nullptr) << "no later target after a silence";
        EXPECT_EQ(firmwareFailureLine(KEY, update->outcome(KEY)), c.line);
        ASSERT_EQ(observer.summaries.size(), 1u);
        EXPECT_EQ(observer.summaries[0].resumeTarget, KEY);
        EXPECT_EQ(observer.pauseSeconds, 0) << "no pause: the run ends there";
    }
}

// Retries resend exactly the last awaited request, with a budget for each awaited reply: the start
// frame only while its reply has not come, then the block the mixer asked for last (block 0 right
// after the start reply), never a second start. When the mixer answers both copies, one chain of
// requests goes on: no later block goes out twice.
TEST_F(FirmwareUpdateTest, RetriesResendTheLastAwaitedRequestAndKeepOneChain) {
    struct Case {
        const char* what;
        int replies;           // of target 0 before the request that goes unanswered once
        bool bothCopiesAnswer; // the first copy was only slow: the mixer answers it too
        int32_t resentBlock;   // -1: the start frame
    };
    for (const Case& c : {Case{"the start, lost", 0, false, -1}, Case{"block 0, lost", 1, false, 0},
                          Case{"block 0, slow", 1, true, 0}, Case{"block 1, slow", 2, true, 1}}) {
        SCOPED_TRACE(c.what);
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        tweak = [](FirmwareUpdateSetup& s) {
            s.replySeconds = 10;
            s.retries = 1;
        };
        makeRun();
        ASSERT_TRUE(update->start());
        runMixer(c.replies);
        std::deque<Frame> held;
        held.swap(mixer.outbox); // the awaited reply does not come in time
        if (!c.bothCopiesAnswer)
            held.clear();
        pump.now += 10'000;
        update->tick();
        ASSERT_TRUE(update->running());
        // The copy's reply comes first when the original was lost, after the original's otherwise.
        std::deque<Frame> copy;
        copy.swap(mixer.outbox);
        for (Frame& f : held)
            mixer.outbox.push_back(std::move(f));
        for (Frame& f : copy)
            mixer.outbox.push_back(std::move(f));
        runMixer();
        EXPECT_EQ(states(), "1111");

        int mcuStarts = 0;
        std::map<int, int> blockSends;
        for (const Write& w : writes) {
            if (w.bytes.size() == 15 && w.bytes[9] == MCU)
                ++mcuStarts;
            if (w.bytes.size() == kFirmwareFrameSize && w.bytes[9] == MCU)
                ++blockSends[w.bytes[10] << 8 | w.bytes[11]];
        }
        EXPECT_EQ(mcuStarts, c.resentBlock < 0 ? 2 : 1) << "a second start only while its reply is owed";
        for (int b = 0; b < kBlocks[MCU]; ++b)
            EXPECT_EQ(blockSends[b], b == c.resentBlock ? 2 : 1) << "block " << b;
    }

    // The budget is per awaited reply: every block may be slow once and the run still completes;
    // a reply that stays away after its retry stops the run.
    writes.clear();
    observer = RecordingObserver{};
    mixer = FirmwareMixer{};
    makeRun();
    ASSERT_TRUE(update->start());
    int retriesSeen = 0;
    while (update->running() && update->targetUnderWay() == MCU) {
        mixer.outbox.clear(); // every first copy is lost
        pump.now += 10'000;
        update->tick();
        ++retriesSeen;
        runMixer(1);
    }
    EXPECT_EQ(retriesSeen, 1 + kBlocks[MCU]) << "the start and each block once";
    EXPECT_EQ(update->targetState(MCU), FirmwareTargetState::Succeeded);
    update->cancel();

    observer = RecordingObserver{};
    mixer = FirmwareMixer{};
    makeRun();
    ASSERT_TRUE(update->start());
    runMixer(2);
    mixer.silent = true;
    mixer.outbox.clear();
    pump.now += 10'000;
    update->tick();
    EXPECT_TRUE(update->running()) << "the retry went out";
    pump.now += 10'000;
    update->tick();
    EXPECT_FALSE(update->running());
    EXPECT_EQ(update->outcome(MCU).failure, FirmwareFailure::NoAnswer);
}

// A start reply of another target (a late answer to an earlier start) is ignored, as is a second
// start reply of the target under way: neither fails the target nor sends a block.
TEST_F(FirmwareUpdateTest, StartRepliesOfAnotherTargetAreIgnored) {
    ASSERT_TRUE(update->start(DSP1));
    ASSERT_EQ(update->targetUnderWay(), DSP1);
    const Frame lateStart = firmwareReply({FIRMWARE_START, KEY, 0, 2, 0});
    const Frame lateNotReady = firmwareReply({FIRMWARE_START, KEY, 0, 2, 1});
    feed(lateStart);
    feed(lateNotReady);
    EXPECT_EQ(writes.size(), 1u) << "nothing but the start of target 2 went out";
    runMixer(1); // target 2's own start reply: block 0 goes out
    EXPECT_EQ(writes.size(), 2u);
    feed(firmwareReply({FIRMWARE_START, DSP1, 0, 4, 0}));
    feed(lateStart);
    EXPECT_EQ(writes.size(), 2u) << "a second start reply sends no block";
    runMixer();
    EXPECT_EQ(states(), "3311");
}

// A resume after the main controller waits out its restart, counted from when it was programmed
// (this run object's record, or the moment the command line hands in); the link is opened again
// if it closed meanwhile. The command line's run ends the moment its last target does.
TEST_F(FirmwareUpdateTest, AResumeWaitsOutTheRestartAndTheLastTargetEndsTheRun) {
    tweak = [](FirmwareUpdateSetup& s) { s.pauseAfterLast = false; };
    makeRun();
    observer.onCountdown = [&](FirmwareWait, int32_t left) {
        if (left == 28)
            update->stopAfterTarget(); // in the reboot wait: it still runs out
    };
    ASSERT_TRUE(update->start());
    runMixer();
    EXPECT_FALSE(update->running());
    EXPECT_EQ(observer.countdown.size(), 28u);
    EXPECT_EQ(states(), "1000");
    const int64_t mainDone = update->outcome(MCU).endedMs;
    EXPECT_EQ(update->mainControllerDoneMs().value_or(-1), mainDone);

    // Stopped at once in the wait (a second stop), then resumed at once.
    observer = RecordingObserver{};
    int64_t stoppedAt = -1;
    makeRun();
    // As the command line hands it in: a moment before its own clock started.
    pump.now = 500;
    const int64_t done = pump.now - 1000;
    update->setMainControllerDoneMs(done);
    observer.onCountdown = [&](FirmwareWait, int32_t left) {
        if (left == 20 && stoppedAt < 0) {
            stoppedAt = pump.now;
            update->stopAfterTarget();
            update->stopAfterTarget();
        }
    };
    ASSERT_TRUE(update->resume(KEY));
    EXPECT_FALSE(update->running()) << "stopped in the wait before target 2 started";
    EXPECT_EQ(startOf(KEY), nullptr);
    observer.onCountdown = nullptr;
    writes.clear();
    ASSERT_TRUE(update->resume(KEY));
    runMixer();
    ASSERT_NE(startOf(KEY), nullptr);
    EXPECT_GE(startOf(KEY)->at - done, 28'000) << "no sooner than the reboot delay after target 1";
    EXPECT_LT(startOf(KEY)->at - done, 29'100) << "and no later than the wait's last second";
    EXPECT_EQ(states(), "3111");
    EXPECT_EQ(observer.events.back(), "finished");
    EXPECT_EQ(observer.events[observer.events.size() - 2], "done 3 ok") << "no pause after the last target";
}

// A resume meets a mixer that may still be restarting behind an open link: it asks with LINK_PROBE
// every two seconds and sends the start frame only after an answer; silence and a stop only ever
// end the run there, with nothing of the target sent and the resume offered again.
TEST_F(FirmwareUpdateTest, AResumeSendsNoStartFrameBeforeTheMixerAnswersALinkProbe) {
    struct Case {
        const char* what;
        int64_t answersAfterMs; // -1: never
        bool stop;              // the user stops while the mixer is silent
        std::size_t probes;
    };
    for (const Case& c : {Case{"at once", 0, false, 1}, Case{"after 7 s", 7000, false, 5},
                          Case{"never", -1, false, 10}, Case{"stopped while silent", -1, true, 3}}) {
        SCOPED_TRACE(c.what);
        writes.clear();
        observer = RecordingObserver{};
        mixer = FirmwareMixer{};
        std::vector<int64_t> probes;
        std::deque<Frame> answers;
        int64_t answeredAt = -1;
        client->onWrite = [&](const std::vector<uint8_t>& f) {
            writes.push_back({f, pump.now});
            if (f.size() == 11 && f[8] == LINK_PROBE) {
                probes.push_back(pump.now);
                if (c.answersAfterMs >= 0 && pump.now - probes.front() >= c.answersAfterMs) {
                    // Every probe so far is answered at once, and one answer more comes right
                    // before the start reply: none of them may pass for that reply.
                    for (std::size_t i = 0; i < probes.size(); ++i)
                        answers.push_back(replyFrame({LINK_PROBE, 1}));
                    answeredAt = pump.now;
                }
                return;
            }
            mixer.onWrite(f);
            if (f.size() == 15 && f[9] == KEY)
                mixer.outbox.push_front(replyFrame({LINK_PROBE, 1}));
        };
        pump.onProcessEvents = [&] {
            while (!answers.empty()) {
                feed(answers.front());
                answers.pop_front();
            }
            if (c.stop && probes.size() == c.probes && update->running())
                update->stopAfterTarget();
        };
        tweak = [this](FirmwareUpdateSetup& s) {
            s.pauseAfterLast = false;
            s.reconnectSeconds = 20;
            s.bytesHeard = [this] { return core->RxQueue.bytesFed(); };
        };
        makeRun();
        const int64_t from = pump.now;
        ASSERT_TRUE(update->resume(KEY));
        runMixer();
        pump.onProcessEvents = nullptr;

        EXPECT_EQ(probes.size(), c.probes);
        ASSERT_FALSE(probes.empty());
        EXPECT_EQ(probes.front(), from) << "the probe is the first frame of the resume";
        for (std::size_t i = 1; i < probes.size(); ++i)
            EXPECT_EQ(probes[i] - probes[i - 1], kFirmwareProbeEveryMs);
        ASSERT_EQ(observer.summaries.size(), 1u);
        const FirmwareRunSummary& sum = observer.summaries[0];
        if (c.answersAfterMs >= 0) {
            ASSERT_NE(startOf(KEY), nullptr);
            EXPECT_GE(startOf(KEY)->at, answeredAt) << "no start frame before the mixer answered";
            EXPECT_EQ(states(), "3111") << "the answers were not taken for a start reply";
            EXPECT_EQ(startsAndBegins().size(), c.probes + 3) << "one start frame a target";
            EXPECT_NE(std::find(observer.events.begin(), observer.events.end(), "start 1 of 2"),
                      observer.events.end());
            continue;
        }
        EXPECT_EQ(startsAndBegins().size(), c.probes) << "probes only: no start frame ever";
        EXPECT_EQ(sum.resumeTarget, KEY) << "the resume is offered again";
        EXPECT_FALSE(update->running());
        EXPECT_FALSE(BusyRun::active());
        if (c.stop) {
            EXPECT_TRUE(sum.stoppedAfterTarget);
            EXPECT_EQ(states(), "3000");
            EXPECT_LT(pump.now - from, 6000) << "the stop ends the wait at once";
        } else {
            EXPECT_EQ(states(), "3200");
            EXPECT_EQ(update->outcome(KEY).failure, FirmwareFailure::MixerSilent);
            EXPECT_EQ(firmwareFailureLine(KEY, update->outcome(KEY)),
                      "Target 2 of 4, key panel: the mixer never answered; nothing of it was sent");
            EXPECT_GE(pump.now - from, 20000);
            EXPECT_LT(pump.now - from, 20100);
        }
    }
}

// While the mixer stays silent, the waiting shows in the progress, counting down.
TEST_F(FirmwareUpdateTest, TheWaitForTheMixersAnswerShowsInTheProgress) {
    std::vector<std::string> lines;
    tweak = [this](FirmwareUpdateSetup& s) {
        s.reconnectSeconds = 5;
        s.bytesHeard = [this] { return core->RxQueue.bytesFed(); };
    };
    makeRun();
    struct ProbeWatcher : RecordingObserver {
        FirmwareUpdate* u = nullptr;
        std::vector<std::string>* lines = nullptr;
        void probing(int32_t, int32_t) override { lines->push_back(firmwareProgressLine(u->progress())); }
    } watcher;
    watcher.u = update.get();
    watcher.lines = &lines;
    update->setObserver(&watcher);
    ASSERT_TRUE(update->resume(DSP1));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Waiting for the mixer to answer before target 3 of 4, DSP 1: 5 s",
                                        "Waiting for the mixer to answer before target 3 of 4, DSP 1: 4 s",
                                        "Waiting for the mixer to answer before target 3 of 4, DSP 1: 3 s",
                                        "Waiting for the mixer to answer before target 3 of 4, DSP 1: 2 s",
                                        "Waiting for the mixer to answer before target 3 of 4, DSP 1: 1 s"}));
    EXPECT_FALSE(update->progress().probing);
    EXPECT_EQ(update->summary().resumeTarget, DSP1);
}

// The link drops while the resume waits for the mixer's answer: it is opened again, the mixer is
// asked anew, and only its answer on the new link lets the start go out.
TEST_F(FirmwareUpdateTest, ALinkLostWhileWaitingForTheMixerIsOpenedAgainBeforeTheProbe) {
    std::vector<int64_t> probes;
    bool dropped = false;
    client->onWrite = [&](const std::vector<uint8_t>& f) {
        writes.push_back({f, pump.now});
        if (f.size() == 11 && f[8] == LINK_PROBE) {
            probes.push_back(pump.now);
            if (dropped) // the mixer is back with its link
                mixer.outbox.push_back(replyFrame({LINK_PROBE, 1}));
            return;
        }
        mixer.onWrite(f);
    };
    pump.onProcessEvents = [&] {
        if (probes.size() == 2 && !dropped) {
            dropped = true;
            dropLink();
        }
        runMixer();
    };
    tweak = [this](FirmwareUpdateSetup& s) {
        s.pauseAfterLast = false;
        s.linkOpen = [this] { return client->connected; };
        s.reopenLink = [this] { client->open(); };
        s.bytesHeard = [this] { return core->RxQueue.bytesFed(); };
    };
    makeRun();
    ASSERT_TRUE(update->resume(KEY));
    runMixer();
    pump.onProcessEvents = nullptr;
    ASSERT_EQ(probes.size(), 3u) << "asked again on the new link";
    ASSERT_NE(startOf(KEY), nullptr);
    EXPECT_GT(startOf(KEY)->at, probes.back() - 1);
    EXPECT_NE(std::find(observer.events.begin(), observer.events.end(), "reconnected 1"),
              observer.events.end());
    EXPECT_EQ(states(), "3111");
}
