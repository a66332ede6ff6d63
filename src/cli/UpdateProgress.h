#pragma once
// One mixer's firmware update as people read it on q50ctl's progress row, and as scripts read it
// in its JSON events. People count targets from 1 ("Target 1 of 4, main controller"); the JSON
// `target` field keeps the wire's number (0..3), with `target_number` beside it.
#include "cli/Output.h"
#include "firmware/FirmwareUpdate.h"

#include <QJsonObject>
#include <QString>

// The row while the run goes on: the target with its percentage, blocks, rate and time left
// (which holds the waits still to come), or the pause or the reboot wait with its seconds, or
// the link being opened again.
Row updateProgressRow(const FirmwareProgress& p);
// The row when a target that is not the run's last has ended, until the wait after it is shown:
// complete, or failed and why. No time left: the waits to come are not in it yet.
Row updateTargetDoneRow(int target, const FirmwareTargetOutcome& outcome, const FirmwareProgress& p);
// The row once the run's last target has ended (the waits after it change nothing): what was
// programmed and in how long, or which target failed and why, or where it stopped.
Row updateEndRow(const FirmwareRunSummary& summary, int firstTarget);

// JSON words for a target's result and its failure's cause.
QString updateResultName(const FirmwareTargetOutcome& outcome);
QString updateCauseName(FirmwareFailure failure);
// "target", "target_number", "name" of a target.
QJsonObject updateTargetFields(int target);
// The result of a target, with "reason" (and "failure", its older name) and "cause" unless it
// succeeded, was skipped or never started.
QJsonObject updateOutcomeFields(const FirmwareTargetOutcome& outcome);
