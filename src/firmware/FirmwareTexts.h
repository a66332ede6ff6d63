#pragma once
// What a firmware run says to people, shared by the update window and q50ctl.
#include "firmware/FirmwareUpdate.h"

#include <cstdint>
#include <string>

// Words for people, shared by the front ends. Targets are numbered as on the wire (0..3).
// "main controller", "key panel", "DSP 1", "DSP 2".
std::string firmwareTargetName(int32_t target);
// Why a target failed: "the mixer reported block 5 failed", "the mixer was not ready".
std::string firmwareFailureText(const FirmwareTargetOutcome& outcome);
// "Target 2 of 4, DSP 1: block 340 of 1024, 12.5 blocks/s, 1 min 23 s left"; during a wait
// "Target 0 of 4, main controller: done, the mixer restarts, 25 s; 48 s left".
std::string firmwareProgressLine(const FirmwareProgress& p);
// "Target 1, key panel: the mixer reported block 5 failed".
std::string firmwareFailureLine(int32_t target, const FirmwareTargetOutcome& outcome);
// "Finished in 1 min 2 s: main controller ok, key panel failed (the mixer ...), DSP 1 ok, DSP 2 ok".
// Without reasons, for a shell that has shown each failure's line already: "... key panel failed, ...".
std::string firmwareSummaryLine(const FirmwareRunSummary& summary, bool withReasons = true);
// "12 s", "1 min 5 s", "2 h 3 min".
std::string firmwareDurationText(int64_t ms);
