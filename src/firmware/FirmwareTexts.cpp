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
    default:
        return "target " + std::to_string(target);
    }
}

std::string firmwareFailureText(const FirmwareTargetOutcome& outcome) {
    switch (outcome.failure) {
    case FirmwareFailure::NotReady:
        return "the mixer was not ready";
    case FirmwareFailure::BlockFailed:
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
    case FirmwareFailure::None:
        break;
    }
    return {};
}

std::string firmwareDurationText(int64_t ms) {
    const int64_t s = std::max<int64_t>(0, (ms + 999) / 1000);
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

namespace {
std::string targetOfFour(int32_t target) {
    return "Target " + std::to_string(target) + " of " + std::to_string(kFirmwareTargets) + ", " +
           firmwareTargetName(target);
}

std::string rateText(double blocksPerSecond) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f blocks/s", blocksPerSecond);
    return buf;
}
} // namespace

std::string firmwareProgressLine(const FirmwareProgress& p) {
    if (!isFirmwareTarget(p.target))
        return {};
    if (p.reconnecting && isFirmwareTarget(p.reconnectTarget))
        return targetOfFour(p.reconnectTarget) + ": reconnecting, " + std::to_string(p.reconnectSecondsLeft) +
               " s";
    std::string line = targetOfFour(p.target) + ": ";
    if (p.waiting)
        line += std::string(p.wait == FirmwareWait::Reboot ? "the mixer restarts, " : "pause, ") +
                std::to_string(p.waitSecondsLeft) + " s";
    else
        line += "block " + std::to_string(p.block) + " of " + std::to_string(p.blockCount);
    if (p.blocksPerSecond > 0)
        line += ", " + rateText(p.blocksPerSecond);
    if (p.msLeft >= 0 && !p.stopping)
        line += ", " + firmwareDurationText(p.msLeft) + " left";
    if (p.stopping)
        line += "; stopping after this target";
    return line;
}

std::string firmwareFailureLine(int32_t target, const FirmwareTargetOutcome& outcome) {
    return "Target " + std::to_string(target) + ", " + firmwareTargetName(target) + ": " +
           firmwareFailureText(outcome);
}

std::string firmwareSummaryLine(const FirmwareRunSummary& summary, bool withReasons) {
    const bool cut = summary.cancelled || std::any_of(summary.targets.begin(), summary.targets.end(),
                                                      [](const FirmwareTargetOutcome& o) {
                                                          return o.state == FirmwareTargetState::Pending;
                                                      });
    std::string line =
        (cut ? "Stopped after " : "Finished in ") + firmwareDurationText(summary.totalMs) + ":";
    bool first = true;
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        const FirmwareTargetOutcome& o = summary.targets[std::size_t(t)];
        std::string result;
        switch (o.state) {
        case FirmwareTargetState::Succeeded:
            result = "ok";
            break;
        case FirmwareTargetState::Failed:
            result = withReasons ? "failed (" + firmwareFailureText(o) + ")" : "failed";
            break;
        case FirmwareTargetState::Skipped:
            result = "skipped";
            break;
        case FirmwareTargetState::Pending:
            result = o.failure == FirmwareFailure::Cancelled ? "stopped" : "not started";
            break;
        }
        line += std::string(first ? " " : ", ") + firmwareTargetName(t) + " " + result;
        first = false;
    }
    return line;
}
