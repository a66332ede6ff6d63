/*
 * Builds the English texts shown during a firmware update: target names, failure reasons,
 * durations, the live progress line, a line for an overdue reply, per-target results and the run
 * summary. Every function only reads the progress, outcome or summary it is given and returns a
 * new string. firmwareTargetOfFour, passed through capitalised, gives most lines their "Target n
 * of 4, name" opening. firmwareFailureText supplies the reason wording shared by the per-target
 * lines and the summary.
 */
#include "firmware/FirmwareTexts.h"

#include <algorithm>
#include <cstdio>

std::string firmwareTargetName(int32_t target) {
    switch (target) {
    case MCU:
        return "main controller";
    case KEY:
        return "key panel";
    case DSP1:
        return "DSP 1";
    case DSP2:
        return "DSP 2";
    // Values outside the four targets are numbered as given, so 7 gives "target 7".
    default:
        return "target " + std::to_string(target);
    }
}

std::string firmwareFailureText(const FirmwareTargetOutcome& outcome) {
    switch (outcome.failure) {
    case FirmwareFailure::NotReady:
        return "the mixer was not ready";
    case FirmwareFailure::BlockFailed:
        // A failedBlock below 0 means no block is known, so the text falls back to wording about
        // the start or an unnamed block.
        if (outcome.failedBlock >= 0)
            return "the mixer reported block " + std::to_string(outcome.failedBlock) + " failed";
        return "the mixer reported a block failed";
    case FirmwareFailure::Cancelled:
        return "stopped before it was done";
    case FirmwareFailure::LinkLost:
        if (outcome.failedBlock >= 0)
            return "the link closed at block " + std::to_string(outcome.failedBlock);
        return "the link closed before the mixer answered the start";
    case FirmwareFailure::ReconnectFailed:
        return "the link could not be opened again";
    case FirmwareFailure::CompletionWithoutImage:
        return "the mixer reported completion without having been sent the image";
    case FirmwareFailure::NoAnswer:
        if (outcome.failedBlock >= 0)
            return "the mixer did not answer block " + std::to_string(outcome.failedBlock);
        return "the mixer did not answer the start";
    case FirmwareFailure::MixerSilent:
        return "the mixer never answered; nothing of it was sent";
    case FirmwareFailure::None:
        break;
    }
    // None, or any value no case returns for, gives an empty text.
    return {};
}

std::string firmwareDurationText(int64_t ms) {
    // Rounds up to whole seconds and clamps negatives to 0. Example: 61 001 ms gives 62 s, "1 min
    // 2 s"; 3 723 000 ms gives "1 h 2 min", dropping the seconds; -5000 ms gives "0 s".
    const int64_t s = std::max<int64_t>(0, (ms + 999) / 1000);
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

int32_t firmwareTargetNumber(int32_t target) {
    // Targets are counted from 0 inside and from 1 on screen: DSP2 (3) reads "target 4 of 4".
    return target + 1;
}

std::string firmwareTargetOfFour(int32_t target) {
    return "target " + std::to_string(firmwareTargetNumber(target)) + " of " +
           std::to_string(kFirmwareTargets) + ", " + firmwareTargetName(target);
}

namespace {
std::string capitalised(std::string text) {
    // Only an ASCII lowercase first letter changes; any other first character is kept.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = char(text[0] - 'a' + 'A');
    return text;
}

std::string rateText(double blocksPerSecond) {
    char buf[32];
    // One decimal place: 12.34 gives "12.3 blocks/s".
    std::snprintf(buf, sizeof buf, "%.1f blocks/s", blocksPerSecond);
    return buf;
}

std::string percentText(int32_t block, int32_t blockCount) {
    if (blockCount <= 0)
        return "100%";
    // The block is clamped into 0..blockCount and multiplied in 64 bits, rounding down: block 1 of
    // 3 gives 33%. A blockCount of 0 or less shows 100%.
    return std::to_string(int64_t(std::clamp(block, 0, blockCount)) * 100 / blockCount) + "%";
}
} // namespace

std::string firmwareProgressLine(const FirmwareProgress& p) {
    // Also before the first target: "Program" with no link open opens the last one first.
    if (p.reconnecting && isFirmwareTarget(p.reconnectTarget))
        return "Reconnecting before " + firmwareTargetOfFour(p.reconnectTarget) + ": " +
               std::to_string(p.reconnectSecondsLeft) + " s";
    // The first matching state decides the line: reconnecting, then probing, then a restart wait,
    // a pause, and finally block progress.
    if (p.probing && isFirmwareTarget(p.probeTarget))
        return "Waiting for the mixer to answer before " + firmwareTargetOfFour(p.probeTarget) + ": " +
               std::to_string(p.probeSecondsLeft) + " s";
    if (!isFirmwareTarget(p.target))
        return {};
    std::string line;
    if (p.waiting && p.wait == FirmwareWait::Reboot) {
        line = capitalised(firmwareTargetName(p.target)) +
               " restarting: " + std::to_string(p.waitSecondsLeft) + " s";
        // The restart is most of what is left; the whole run's end is what a person waits for.
        if (p.msLeft >= 0 && !p.stopping)
            line += ", " + firmwareDurationText(p.msLeft) + " left in all";
        return line;
    }
    if (p.waiting) {
        // The target before the pause is over: its blocks and its time left are no longer news.
        const int32_t next = p.target + 1;
        // After DSP2 there is no next target, so the line reads "Pause after target 4 of 4, DSP
        // 2".
        line = isFirmwareTarget(next) ? "Pause before " + firmwareTargetOfFour(next)
                                      : "Pause after " + firmwareTargetOfFour(p.target);
        return line + ": " + std::to_string(p.waitSecondsLeft) + " s";
    }
    // Example: block 120 of 480 on KEY gives "Target 2 of 4, key panel: block 120 of 480 (25%)".
    line = capitalised(firmwareTargetOfFour(p.target)) + ": block " + std::to_string(p.block) + " of " +
           std::to_string(p.blockCount) + " (" + percentText(p.block, p.blockCount) + ")";
    if (p.blocksPerSecond > 0)
        line += ", " + rateText(p.blocksPerSecond);
    // A negative msLeft means no estimate. While stopping, the time left is dropped in favour of
    // the stopping note.
    if (p.msLeft >= 0 && !p.stopping)
        line += ", " + firmwareDurationText(p.msLeft) + " left";
    if (p.stopping)
        line += "; stopping after this target";
    return line;
}

std::string firmwareWaitingLine(const FirmwareProgress& p, int32_t blockUnderWay) {
    // Nothing is shown until a reply has been awaited for at least kFirmwareReplyOverdueMs, or
    // while a wait, reconnect or probe already fills the line. The seconds shown are rounded down.
    if (!isFirmwareTarget(p.target) || p.waiting || p.reconnecting || p.probing ||
        p.replyAwaitedMs < kFirmwareReplyOverdueMs)
        return {};
    const std::string what = blockUnderWay < 0 ? "the start" : "block " + std::to_string(blockUnderWay);
    return capitalised(firmwareTargetOfFour(p.target)) + ": waiting for the mixer to answer " + what + " (" +
           std::to_string(p.replyAwaitedMs / 1000) + " s)";
}

std::string firmwareFailureLine(int32_t target, const FirmwareTargetOutcome& outcome) {
    std::string line = capitalised(firmwareTargetOfFour(target)) + ": " + firmwareFailureText(outcome);
    // Nobody knows how far the mixer got: the target was erased at its start at the latest.
    if (outcome.failure == FirmwareFailure::NoAnswer || outcome.failure == FirmwareFailure::LinkLost)
        line += "; it may be half-written and must be programmed again";
    return line;
}

std::string firmwareTargetDoneLine(int32_t target, const FirmwareTargetOutcome& outcome) {
    // Every state other than Succeeded is reported as a failure line. One block is written in the
    // singular.
    if (outcome.state != FirmwareTargetState::Succeeded)
        return firmwareFailureLine(target, outcome);
    return capitalised(firmwareTargetOfFour(target)) + ": all " + std::to_string(outcome.blockCount) +
           (outcome.blockCount == 1 ? " block" : " blocks") + " programmed";
}

std::string firmwareSummaryLine(const FirmwareRunSummary& summary, bool withReasons) {
    int32_t inRun = 0;
    int32_t programmed = 0;
    // A Pending target marks the run as cut even without a cancel.
    bool cut = summary.cancelled;
    std::string rest;
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        const FirmwareTargetOutcome& o = summary.targets[std::size_t(t)];
        std::string result;
        switch (o.state) {
        case FirmwareTargetState::Skipped:
            continue; // programmed by an earlier run
        case FirmwareTargetState::Succeeded:
            ++programmed;
            break;
        case FirmwareTargetState::Failed:
            result = withReasons ? "failed (" + firmwareFailureText(o) + ")" : "failed";
            break;
        case FirmwareTargetState::Pending:
            cut = true;
            result = o.failure == FirmwareFailure::Cancelled ? "stopped" : "not started";
            break;
        }
        ++inRun;
        if (!result.empty())
            rest += (rest.empty() ? "; " : ", ") + firmwareTargetName(t) + " " + result;
    }
    return (cut ? "Stopped: " : "Done: ") + std::to_string(programmed) + " of " + std::to_string(inRun) +
           " targets programmed in " + firmwareDurationText(summary.totalMs) + rest;
}
