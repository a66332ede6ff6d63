// discover: every mixer that answers, or the one --device names.
#include "cli/Commands.h"
#include "cli/MixerScan.h"

int runDiscover(Context& ctx) {
    ScanOptions options = ctx.scan;
    options.seconds = ctx.scanSeconds;
    options.expect = ctx.expect;
    if (ctx.device) {
        options.only = *ctx.device;
        options.expect = 1;
    }
    const ScanResult found = scanForMixers(options);
    // The interrupt is checked before anything is printed, so a stopped scan lists no mixer and
    // gives no notes.
    if (found.interrupted)
        throw CliError(ExitInterrupted, "discovery interrupted");
    for (const QString& note : scanNotes(found, options))
        ctx.out.error(note);
    // The device as it was given (a host name stays a name), once it answered.
    const QList<DeviceAddress> mixers =
        ctx.device && !found.mixers.isEmpty() ? QList<DeviceAddress>{*ctx.device} : found.mixers;
    for (const DeviceAddress& a : mixers) {
        ctx.out.line(QStringLiteral("%1 %2").arg(a.kindName(), -7).arg(a.text()));
        ctx.out.event({{"event", "mixer"}, {"link", a.kindName()}, {"address", a.text()}});
    }
    // This is checked before the general no-mixer case, so that a named device that stays silent
    // gets a message naming it rather than the scan's wider explanation.
    if (ctx.device && mixers.isEmpty())
        throw CliError(ExitNoMixer, QStringLiteral("%1 did not answer the link probe within %2 s")
                                        .arg(ctx.device->text())
                                        .arg(ctx.scanSeconds)
                                        .toStdString());
    if (mixers.isEmpty())
        throw CliError(ExitNoMixer,
                       noMixerFoundText(found, ctx.scanSeconds,
                                        QStringLiteral("no mixer answered within %1 s").arg(ctx.scanSeconds))
                           .toStdString());
    // For example, with --expect 3 and two answers, this reads "2 of the 3 mixers expected
    // answered within …" and exits with ExitNoMixer.
    if (ctx.expect > 0 && mixers.size() < ctx.expect)
        throw CliError(ExitNoMixer, QStringLiteral("%1 of the %2 mixers expected answered within %3 s")
                                        .arg(mixers.size())
                                        .arg(ctx.expect)
                                        .arg(ctx.scanSeconds)
                                        .toStdString());
    return ExitDone;
}
