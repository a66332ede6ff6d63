#pragma once
// What a firmware run says to people, shared by the update window and q50ctl.
#include "firmware/FirmwareUpdate.h"

#include <cstdint>
#include <string>

// Targets are numbered as on the wire (0..3) in the arguments and from 1 in every text: the wire's
// numbers belong to traces and to q50ctl's JSON.

// "main controller", "key panel", "DSP 1", "DSP 2".
std::string firmwareTargetName(int32_t target);
// The number a person reads for a target: 1 for the main controller.
int32_t firmwareTargetNumber(int32_t target);
// "target 2 of 4, key panel".
std::string firmwareTargetOfFour(int32_t target);
// Why a target failed: "the mixer reported block 5 failed", "the mixer was not ready" (blocks as on
// the wire and in the trace).
std::string firmwareFailureText(const FirmwareTargetOutcome& outcome);
// What the run is doing now, and nothing that has stopped being true:
//   "Target 2 of 4, key panel: block 7 of 20 (35%), 12.5 blocks/s, 3 s left"
//   "Main controller restarting: 25 s, 48 s left in all"
//   "Pause before target 3 of 4, DSP 1: 2 s" (no blocks, no time left)
//   "Reconnecting before target 2 of 4, key panel: 58 s"
//   "Waiting for the mixer to answer before target 2 of 4, key panel: 58 s"
std::string firmwareProgressLine(const FirmwareProgress& p);
// A reply awaited longer than a mixer usually takes: "Target 2 of 4, key panel: waiting for the
// mixer to answer block 5 (12 s)" (or "... to answer the start", while it erases). Empty while the
// reply is not overdue.
inline constexpr int64_t kFirmwareReplyOverdueMs = 5000;
std::string firmwareWaitingLine(const FirmwareProgress& p, int32_t blockUnderWay);
// The moment a target ends: "Target 2 of 4, key panel: all 20 blocks programmed", or its failure line.
std::string firmwareTargetDoneLine(int32_t target, const FirmwareTargetOutcome& outcome);
// "Target 2 of 4, key panel: the mixer reported block 5 failed"; a target the mixer left
// unanswered or the link lost adds "; it may be half-written and must be programmed again".
std::string firmwareFailureLine(int32_t target, const FirmwareTargetOutcome& outcome);
// "Done: 4 of 4 targets programmed in 1 min 12 s"; with a failure "Done: 3 of 4 targets programmed
// in 1 min 12 s; key panel failed (the mixer was not ready)"; cut short "Stopped: 1 of 4 targets
// programmed in 40 s; key panel stopped, DSP 1 not started, DSP 2 not started". Targets an earlier
// run programmed (a resume) are not counted. Without reasons, for a shell that has shown each
// failure's line already: "... key panel failed".
std::string firmwareSummaryLine(const FirmwareRunSummary& summary, bool withReasons = true);
// "12 s", "1 min 5 s", "2 h 3 min".
std::string firmwareDurationText(int64_t ms);
