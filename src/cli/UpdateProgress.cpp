/*
 * Turns firmware-update progress, per-target outcomes and the run summary into Rows of text cells,
 * and per-target outcomes into JSON fields. updateProgressRow builds the live row.
 * updateTargetDoneRow reuses it on a copy of the progress that is forced to a finished target.
 * updateEndRow reads the summary from firstTarget onward. The helper cut marks a target that is
 * still Pending but carries the Cancelled failure, and both the rows and the JSON report such a
 * target as stopped rather than pending.
 */
#include "cli/UpdateProgress.h"

#include "firmware/FirmwareTexts.h"

#include <algorithm>

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Shifts the 0-based index by one, so target 0 reads "1 of N", where N is kFirmwareTargets.
QString ofFour(int target) {
    return QStringLiteral("%1 of %2").arg(target + 1).arg(kFirmwareTargets);
}

QString targetTitle(int target) {
    return QStringLiteral("Target %1, %2").arg(ofFour(target), q(firmwareTargetName(target)));
}

// For example, 2.34 gives "2.3 blocks/s", while 1234.6 has 0.5 added and is truncated to "1235
// blocks/s".
QString rateText(double blocksPerSecond) {
    // A serial link moves a block or two a second, a network thousands: a tenth matters only there.
    return blocksPerSecond < 100 ? QStringLiteral("%1 blocks/s").arg(blocksPerSecond, 0, 'f', 1)
                                 : QStringLiteral("%1 blocks/s").arg(qint64(blocksPerSecond + 0.5));
}

QString leftText(int64_t ms) {
    return q(firmwareDurationText(ms)) + QStringLiteral(" left");
}

// The target is Pending with Cancelled recorded as its failure; a Pending target without that
// failure reads as plain pending.
bool cut(const FirmwareTargetOutcome& o) {
    return o.state == FirmwareTargetState::Pending && o.failure == FirmwareFailure::Cancelled;
}

} // namespace

// The checks run in order, so a reconnect outranks a probe and both outrank a wait; an invalid
// p.target that reaches the third check shows only "Starting".
Row updateProgressRow(const FirmwareProgress& p) {
    if (p.reconnecting && isFirmwareTarget(p.reconnectTarget))
        return {{QStringLiteral("Opening the link again for target %1: up to %2 s")
                     .arg(ofFour(p.reconnectTarget))
                     .arg(p.reconnectSecondsLeft)}};
    if (p.probing && isFirmwareTarget(p.probeTarget))
        return {{QStringLiteral("Waiting for the mixer to answer before target %1: up to %2 s")
                     .arg(ofFour(p.probeTarget))
                     .arg(p.probeSecondsLeft)}};
    if (!isFirmwareTarget(p.target))
        return {{QStringLiteral("Starting")}};
    // A negative msLeft means there is no estimate, so the time cell stays empty.
    const QString left = p.msLeft >= 0 ? leftText(p.msLeft) : QString();
    if (p.waiting) {
        const QString wait = p.wait == FirmwareWait::Reboot
                                 ? QStringLiteral("Main controller restarting: %1 s").arg(p.waitSecondsLeft)
                                 : QStringLiteral("Pause before target %1: %2 s")
                                       .arg(ofFour(std::min(p.target + 1, kFirmwareTargets - 1)))
                                       .arg(p.waitSecondsLeft);
        return {{wait}, {left, 2}};
    }
    Row row{{targetTitle(p.target)}};
    if (p.blockCount > 0) {
        // Widening before multiplying keeps block*100 from overflowing int, and the division
        // truncates, so 37 of 120 blocks shows 30%.
        const int64_t percent = int64_t(p.block) * 100 / p.blockCount;
        row.push_back({QStringLiteral("%1%").arg(percent), 1});
        row.push_back({QStringLiteral("%1/%2 blocks").arg(p.block).arg(p.blockCount), 3});
    }
    if (p.blocksPerSecond > 0)
        row.push_back({rateText(p.blocksPerSecond), 4});
    // While stopping, the note takes the place of the time-left cell instead of sitting beside it.
    if (p.stopping)
        row.push_back({QStringLiteral("stopping after this target")});
    else
        row.push_back({left, 2});
    return row;
}

// A failed target gets a single cell with its failure text; otherwise the live row is rebuilt on a
// copy of p with every block counted, so it shows 100% and the last rate from p.
Row updateTargetDoneRow(int target, const FirmwareTargetOutcome& o, const FirmwareProgress& p) {
    if (o.state == FirmwareTargetState::Failed)
        return {{QStringLiteral("%1 failed: %2").arg(targetTitle(target), q(firmwareFailureText(o)))}};
    FirmwareProgress done = p;
    done.target = target;
    done.block = done.blockCount = o.blockCount;
    done.waiting = done.reconnecting = false;
    // With waiting and reconnecting cleared and msLeft at -1, the copy reaches the target branch
    // and leaves the time cell empty.
    done.msLeft = -1;
    return updateProgressRow(done);
}

// programmed counts Succeeded targets; last ends as the highest target that left Pending or
// recorded a start time, or firstTarget if none did.
Row updateEndRow(const FirmwareRunSummary& s, int firstTarget) {
    int programmed = 0;
    int last = firstTarget;
    for (int t = firstTarget; t < kFirmwareTargets; ++t) {
        const FirmwareTargetOutcome& o = s.targets[std::size_t(t)];
        programmed += o.state == FirmwareTargetState::Succeeded;
        if (o.state != FirmwareTargetState::Pending || o.startedMs >= 0)
            last = t;
    }
    const int inRun = kFirmwareTargets - firstTarget;
    const QString took = QStringLiteral("in ") + q(firmwareDurationText(s.totalMs));
    // All targets from firstTarget on succeeded; for example, firstTarget 1 with four targets
    // gives inRun 3 and reads "Done: targets 2 to 4 of 4 programmed in ...".
    if (programmed == inRun) {
        const QString which = inRun == 1 ? QStringLiteral("target %1").arg(ofFour(firstTarget))
                                         : QStringLiteral("targets %1 to %2 of %3")
                                               .arg(firstTarget + 1)
                                               .arg(kFirmwareTargets)
                                               .arg(kFirmwareTargets);
        return {{QStringLiteral("Done: %1 programmed %2").arg(which, took)}};
    }
    const QString count = QStringLiteral("%1 of %2 programmed %3").arg(programmed).arg(inRun).arg(took);
    // The first failed or cut target in index order names the row; if there is neither, the run
    // stopped between targets, after last.
    for (int t = firstTarget; t < kFirmwareTargets; ++t) {
        const FirmwareTargetOutcome& o = s.targets[std::size_t(t)];
        if (o.state == FirmwareTargetState::Failed)
            return {{QStringLiteral("Failed: %1: %2").arg(targetTitle(t), q(firmwareFailureText(o)))},
                    {count, 1}};
        if (cut(o))
            return {{QStringLiteral("Stopped: %1 left incomplete").arg(targetTitle(t))}, {count, 1}};
    }
    return {{QStringLiteral("Stopped after target %1, %2").arg(ofFour(last), q(firmwareTargetName(last)))},
            {count, 1}};
}

// Pending falls out of the switch, so cut decides between "stopped" and "pending".
QString updateResultName(const FirmwareTargetOutcome& o) {
    switch (o.state) {
    case FirmwareTargetState::Succeeded:
        return QStringLiteral("succeeded");
    case FirmwareTargetState::Failed:
        return QStringLiteral("failed");
    case FirmwareTargetState::Skipped:
        return QStringLiteral("skipped");
    case FirmwareTargetState::Pending:
        break;
    }
    return cut(o) ? QStringLiteral("stopped") : QStringLiteral("pending");
}

// None yields an empty string, since there is no cause to name.
QString updateCauseName(FirmwareFailure failure) {
    switch (failure) {
    case FirmwareFailure::NotReady:
        return QStringLiteral("not_ready");
    case FirmwareFailure::BlockFailed:
        return QStringLiteral("block_failed");
    case FirmwareFailure::Cancelled:
        return QStringLiteral("stopped");
    case FirmwareFailure::LinkLost:
        return QStringLiteral("link_lost");
    case FirmwareFailure::ReconnectFailed:
        return QStringLiteral("reconnect_failed");
    case FirmwareFailure::CompletionWithoutImage:
        return QStringLiteral("completion_without_image");
    case FirmwareFailure::NoAnswer:
        return QStringLiteral("no_answer");
    case FirmwareFailure::MixerSilent:
        return QStringLiteral("mixer_silent");
    case FirmwareFailure::None:
        break;
    }
    return {};
}

// The 0-based index and its 1-based number go side by side.
QJsonObject updateTargetFields(int target) {
    return {{"target", target}, {"target_number", target + 1}, {"name", q(firmwareTargetName(target))}};
}

// A cut target gets the cause "stopped" through its Cancelled failure, the same word its result
// shows.
QJsonObject updateOutcomeFields(const FirmwareTargetOutcome& o) {
    QJsonObject fields{{"result", updateResultName(o)}};
    if (o.state == FirmwareTargetState::Failed || cut(o)) {
        const QString reason = q(firmwareFailureText(o));
        fields.insert("reason", reason);
        fields.insert("failure", reason);
        fields.insert("cause", updateCauseName(o.failure));
    }
    return fields;
}
