#pragma once
// What every subcommand shares: the options given before or after it, the output, the trace,
// and the way to the mixers it works on.
#include "cli/DeviceAddress.h"
#include "cli/Exit.h"
#include "cli/MixerScan.h"
#include "cli/Output.h"
#include "link/FrameTrace.h"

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
    int timeoutMs = 10000;
    int scanSeconds = 3;
    QString libDir; // "Ver.ini" and the firmware images
    bool utype = false;
    int rebootDelay = 30;
    ScanOptions scan;

    // --device, or the one mixer discovery finds (every one with --all). Throws
    // CliError(ExitNoMixer) when none answers, or several without --all.
    QList<DeviceAddress> mixers();

    // Runs `body` on each mixer, each on its own thread when there are several, and prints a
    // summary table for several. `body` returns the text of its summary cell. The exit code is
    // that of the first mixer (in the listed order) that failed, or 0.
    using Body = std::function<QString(Session& session, int row)>;
    int runOnMixers(const QList<DeviceAddress>& mixers, const QString& verb, const Body& body);
};
