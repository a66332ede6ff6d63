#pragma once
// What every subcommand shares: the options given before or after it, the output, the trace,
// and the way to the mixers it works on.
#include "cli/DeviceAddress.h"
#include "cli/Exit.h"
#include "cli/MixerScan.h"
#include "cli/Output.h"
#include "cli/Terminal.h"
#include "link/FrameTrace.h"
#include "presets/ReplyDeadline.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Session;

struct Context {
    Output out;
    std::unique_ptr<FrameTrace> trace;
    std::optional<DeviceAddress> device;
    bool all = false;
    bool yes = false;   // no question before a command that changes the mixer
    bool quiet = false; // no progress line
    int expect = 0;     // with --all: discovery ends once this many mixers answered
    // --timeout: how long the mixer may leave a firmware reply or a memory acknowledgement owed.
    int timeoutMs = kFirmwareReplyTimeoutMs;
    int scanSeconds = 3;
    QString libDir; // "Ver.ini" and the firmware images
    bool utype = false;
    int rebootDelay = 30;
    ScanOptions scan;

    // -v: the trace on standard error, and every figure whole (no column left out).
    bool verbose = false;

    // --device, or the one mixer discovery finds (every one with --all). Throws
    // CliError(ExitNoMixer) when none answers, or several without --all.
    QList<DeviceAddress> mixers();

    // Off a terminal, or with --json, nothing can be asked: without --yes `command` is refused
    // (ExitUsage) before anything is sent.
    void needConsent(const QString& command) const;
    // On a terminal without --yes, asks `question` with [y/N]; anything but y or yes, Ctrl+C or
    // the end of the input ends `command` (ExitInterrupted) before anything is sent.
    void confirm(const QString& command, const QString& question) const;

    // Runs `body` on each mixer, each on its own thread when there are several, and prints a
    // summary table for several. `body` returns the text of its summary cell. The exit code is
    // that of the first mixer (in the listed order) that failed, or 0.
    using Body = std::function<QString(Session& session, int row)>;
    int runOnMixers(const QList<DeviceAddress>& mixers, const QString& verb, const Body& body);
};
