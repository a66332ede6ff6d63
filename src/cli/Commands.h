#pragma once
// The handlers of q50ctl's commands, each called by its entry in the command table
// (CommandTable.cpp), which turns the options into these arguments.
#include "cli/Context.h"

#include <QDateTime>
#include <QStringList>

// Each returns the exit code; failures that end the command are thrown as CliError.
int runDiscover(Context& ctx);
int runBackup(Context& ctx, const QString& file);
int runRestore(Context& ctx, const QString& file);
// args: the words after "presets": list | get K PLACE FILE | put K FILE | rename K PLACE NAME | delete K
// PLACE
int runPresets(Context& ctx, const QStringList& args, const QString& kindFilter, const QString& channel);
struct Preflight;
void printPreflight(Context& ctx, const Preflight& p);
int runImages(Context& ctx, const QString& manifest, const QString& writeManifest);
// The lib folder's SHA256SUMS when it holds one (and the output says that it is used); else empty.
QString defaultManifest(Context& ctx);
// The logbook, newest first: device filters by the mixer's address or port as recorded.
int runHistory(Context& ctx, const QString& device, const QString& since, const QString& operation,
               int limit);
// A trace file in words, a frame a line; exit 5 when it cannot be read or holds no trace line.
int runDecode(Context& ctx, const QString& path);

struct UpdateOptions {
    QString manifest;
    int fromTarget = 0; // as on the wire (0..3); the command line counts 1..4
    // When the main controller was programmed (a resume command names it): a resume from a later
    // target waits until the reboot wait since then has passed. Invalid: not known.
    QDateTime mainDoneAt;
    int delaySeconds = -1; // -1: the reboot wait of Ver.ini
    QString backup;
    bool yes = false;
    bool dryRun = false; // the preflight and the plan only; nothing is sent
    int retries = 0;
    bool keepGoing = false;    // on after a failed target; off: the first failure ends the run
    int reconnectSeconds = 60; // how long a link lost in the reboot wait is opened again
    // Which of these were given, so that the resume command repeats them.
    bool delayGiven = false;
    bool timeoutGiven = false;
    bool retriesGiven = false;
    bool reconnectGiven = false;
};
int runUpdate(Context& ctx, const UpdateOptions& options);
// update --dry-run after a passed preflight: each target with its blocks and time over TCP and the
// serial line, the waits, the whole time. Nothing is sent, not even discovery's probe.
int printUpdatePlan(Context& ctx, const UpdateOptions& options, const Preflight& preflight);
