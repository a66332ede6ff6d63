// What a run says to people, from hand-made figures: numbered from 1, and nothing in a line that
// has stopped being true.
#include "firmware/FirmwareTexts.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Fixed speed and 83000 ms, which every transfer line below shows as "1 min 23 s left".
FirmwareProgress transferring(int32_t target, int32_t block, int32_t blockCount) {
    FirmwareProgress p;
    p.target = target;
    p.block = block;
    p.blockCount = blockCount;
    p.blocksPerSecond = 12.5;
    p.msLeft = 83000;
    return p;
}

FirmwareProgress waiting(int32_t target, FirmwareWait kind, int32_t seconds) {
    // The figures of the target before the wait stay in the data; the line must not show them.
    FirmwareProgress p = transferring(target, 20, 20);
    p.waiting = true;
    p.wait = kind;
    p.waitSecondsLeft = seconds;
    // 48000 ms reads as "48 s left in all" in the reboot line.
    p.msLeft = 48000;
    return p;
}

// Every outcome covers 20 blocks, which the success line repeats as "all 20 blocks".
FirmwareTargetOutcome outcome(FirmwareTargetState state, FirmwareFailure failure = FirmwareFailure::None) {
    FirmwareTargetOutcome o;
    o.state = state;
    o.failure = failure;
    o.blockCount = 20;
    return o;
}
} // namespace

// Targets are numbered from 1 in the lines, so the main controller is 1 and DSP 2 is 4. The
// percentage is block over blockCount: 19 of 20 gives 95%, 7 of 20 gives 35%, and 0 of 0 is shown
// as 100%.
TEST(FirmwareTexts, ProgressLineSaysWhatIsGoingOnNow) {
    FirmwareProgress stopping = transferring(KEY, 7, 20);
    stopping.stopping = true;
    // The reconnect line names reconnectTarget, not target, so this progress keeps MCU as its
    // target while the line names the key panel.
    FirmwareProgress reconnecting = waiting(MCU, FirmwareWait::Reboot, 0);
    reconnecting.waiting = false;
    reconnecting.reconnecting = true;
    reconnecting.reconnectTarget = KEY;
    reconnecting.reconnectSecondsLeft = 58;
    struct Case {
        FirmwareProgress p;
        std::string line;
    };
    for (const Case& c : {
             // A default progress gives an empty line.
             Case{FirmwareProgress{}, ""},
             Case{transferring(MCU, 0, 3),
                  "Target 1 of 4, main controller: block 0 of 3 (0%), 12.5 blocks/s, "
                  "1 min 23 s left"},
             Case{transferring(DSP2, 19, 20), "Target 4 of 4, DSP 2: block 19 of 20 (95%), 12.5 blocks/s, "
                                              "1 min 23 s left"},
             Case{transferring(DSP1, 0, 0), "Target 3 of 4, DSP 1: block 0 of 0 (100%), 12.5 blocks/s, "
                                            "1 min 23 s left"},
             Case{stopping, "Target 2 of 4, key panel: block 7 of 20 (35%), 12.5 blocks/s; stopping after "
                            "this target"},
             Case{waiting(MCU, FirmwareWait::Reboot, 25),
                  "Main controller restarting: 25 s, 48 s left in all"},
             Case{waiting(KEY, FirmwareWait::Pause, 2), "Pause before target 3 of 4, DSP 1: 2 s"},
             Case{waiting(DSP2, FirmwareWait::Pause, 1), "Pause after target 4 of 4, DSP 2: 1 s"},
             Case{reconnecting, "Reconnecting before target 2 of 4, key panel: 58 s"},
         }) {
        // A pause names the next target, so after the key panel it reads "before target 3 of 4,
        // DSP 1", while after the last target it turns to "after target 4 of 4". A stopping line
        // drops the time left.
        EXPECT_EQ(firmwareProgressLine(c.p), c.line);
    }
}

// Skipped targets drop out of the count, so a run resuming after two of them gives "2 of 2".
// Pending targets stay in it, giving "1 of 4" when the run is cut short. 72000 ms reads as "1 min
// 12 s".
TEST(FirmwareTexts, SummaryCountsTheTargetsOfThisRun) {
    FirmwareRunSummary all;
    all.totalMs = 72000;
    for (FirmwareTargetOutcome& o : all.targets)
        o = outcome(FirmwareTargetState::Succeeded);

    FirmwareRunSummary resumed = all;
    resumed.targets[MCU] = outcome(FirmwareTargetState::Skipped);
    resumed.targets[KEY] = outcome(FirmwareTargetState::Skipped);

    FirmwareRunSummary failed = all;
    failed.targets[KEY] = outcome(FirmwareTargetState::Failed, FirmwareFailure::NotReady);

    FirmwareRunSummary cut = all;
    cut.cancelled = true;
    // The pending target carrying the Cancelled failure is the one called "stopped"; the other
    // pending ones are "not started".
    cut.targets[KEY] = outcome(FirmwareTargetState::Pending, FirmwareFailure::Cancelled);
    cut.targets[DSP1] = outcome(FirmwareTargetState::Pending);
    cut.targets[DSP2] = outcome(FirmwareTargetState::Pending);

    struct Case {
        // A reference is enough here, since the summaries outlive the loop over the cases.
        const FirmwareRunSummary& summary;
        bool withReasons;
        std::string line;
    };
    for (const Case& c : {
             Case{all, true, "Done: 4 of 4 targets programmed in 1 min 12 s"},
             Case{resumed, true, "Done: 2 of 2 targets programmed in 1 min 12 s"},
             Case{failed, true,
                  "Done: 3 of 4 targets programmed in 1 min 12 s; key panel failed (the mixer was "
                  "not ready)"},
             Case{failed, false, "Done: 3 of 4 targets programmed in 1 min 12 s; key panel failed"},
             Case{cut, true,
                  "Stopped: 1 of 4 targets programmed in 1 min 12 s; key panel stopped, DSP 1 not "
                  "started, DSP 2 not started"},
         }) {
        // With withReasons false, the reason in brackets after "failed" is left out.
        EXPECT_EQ(firmwareSummaryLine(c.summary, c.withReasons), c.line);
    }
}

// A success names the block count, while a failure gives only its reason, without the word
// "failed".
TEST(FirmwareTexts, TargetDoneLineNamesTheBlocksOrTheFailure) {
    EXPECT_EQ(firmwareTargetDoneLine(KEY, outcome(FirmwareTargetState::Succeeded)),
              "Target 2 of 4, key panel: all 20 blocks programmed");
    EXPECT_EQ(firmwareTargetDoneLine(DSP2, outcome(FirmwareTargetState::Failed, FirmwareFailure::NotReady)),
              "Target 4 of 4, DSP 2: the mixer was not ready");
}
