// update: the four-target firmware sequence of FirmwareUpdate, shown as progress lines or JSON
// events, with the time-out, the retries and Ctrl+C of the command line around it.
#include "cli/Commands.h"
#include "cli/Images.h"
#include "cli/Session.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/FirmwareUpdate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define q50_stdin_is_terminal() (_isatty(_fileno(stdin)) != 0)
#else
#include <unistd.h>
#define q50_stdin_is_terminal() (isatty(fileno(stdin)) != 0)
#endif

QString backupMemory(Context& ctx, Session& s, int row, const QString& path);

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

const char* stateName(FirmwareTargetState s) {
    switch (s) {
    case FirmwareTargetState::Succeeded:
        return "succeeded";
    case FirmwareTargetState::Failed:
        return "failed";
    case FirmwareTargetState::Skipped:
        return "skipped";
    default:
        return "pending";
    }
}

const char* waitName(FirmwareWait w) {
    return w == FirmwareWait::Reboot ? "reboot" : "pause";
}

// Turns the run's reports into progress lines and JSON events for one mixer.
class Reporter : public FirmwareUpdateObserver {
  public:
    Reporter(Context& ctx, Session& s, int row) : ctx_(ctx), s_(s), row_(row) {}
    FirmwareUpdate* update = nullptr;
    bool finished = false;
    FirmwareRunSummary summary;

    void runStarted(int32_t first) override {
        ctx_.out.event(
            {{"event", "started"}, {"mixer", s_.name()}, {"operation", "update"}, {"from_target", first}});
    }
    void targetStarted(int32_t target, int32_t blocks) override {
        s_.touch();
        ctx_.out.event({{"event", "target started"},
                        {"mixer", s_.name()},
                        {"target", target},
                        {"name", q(firmwareTargetName(target))},
                        {"blocks", blocks}});
        show(true);
    }
    void blockProgress(const FirmwareProgress& p) override {
        ctx_.out.event({{"event", "progress"},
                        {"mixer", s_.name()},
                        {"target", p.target},
                        {"block", p.block},
                        {"blocks", p.blockCount},
                        {"run_blocks_done", double(p.runBlocksDone)},
                        {"run_blocks_total", double(p.runBlocksTotal)},
                        {"blocks_per_second", p.blocksPerSecond},
                        {"ms_left", double(p.msLeft)}});
        show(false);
    }
    void targetDone(int32_t target, const FirmwareTargetOutcome& o) override {
        s_.touch();
        QJsonObject e{{"event", "target done"},
                      {"mixer", s_.name()},
                      {"target", target},
                      {"name", q(firmwareTargetName(target))},
                      {"result", stateName(o.state)},
                      {"blocks_acknowledged", o.blocksAcknowledged},
                      {"ms", double(o.endedMs >= 0 && o.startedMs >= 0 ? o.endedMs - o.startedMs : -1)}};
        if (o.state == FirmwareTargetState::Failed)
            e.insert("failure", q(firmwareFailureText(o)));
        ctx_.out.event(e);
        show(true);
    }
    void waitStarted(int32_t, FirmwareWait, int32_t) override { s_.touch(); }
    void countdownSecond(int32_t target, FirmwareWait kind, int32_t left) override {
        s_.touch();
        ctx_.out.event({{"event", "countdown"},
                        {"mixer", s_.name()},
                        {"target", target},
                        {"wait", waitName(kind)},
                        {"seconds_left", left}});
        show(false);
    }
    void waitEnded(int32_t, FirmwareWait) override { s_.touch(); }
    void runFinished(const FirmwareRunSummary& sum) override {
        summary = sum;
        finished = true;
        QJsonArray targets;
        for (int t = 0; t < kFirmwareTargets; ++t) {
            const FirmwareTargetOutcome& o = sum.targets[std::size_t(t)];
            QJsonObject r{{"target", t}, {"result", stateName(o.state)}};
            if (o.state == FirmwareTargetState::Failed)
                r.insert("failure", q(firmwareFailureText(o)));
            targets.append(r);
        }
        ctx_.out.event({{"event", "finished"},
                        {"mixer", s_.name()},
                        {"ok", sum.allSucceeded() && !sum.cancelled},
                        {"cancelled", sum.cancelled},
                        {"ms", double(sum.totalMs)},
                        {"targets", targets}});
    }

  private:
    void show(bool force) {
        if (!update)
            return;
        ctx_.out.progress(
            row_,
            QStringLiteral("%1  %2").arg(s_.name(), -18).arg(q(firmwareProgressLine(update->progress()))),
            force);
    }
    Context& ctx_;
    Session& s_;
    int row_;
};

// The first target of the run that did not succeed: where a new run resumes.
int resumeTarget(const FirmwareRunSummary& sum, int first) {
    for (int t = first; t < kFirmwareTargets; ++t)
        if (sum.targets[std::size_t(t)].state != FirmwareTargetState::Succeeded &&
            sum.targets[std::size_t(t)].state != FirmwareTargetState::Skipped)
            return t;
    return first;
}

QString resumeHint(const Session& s, int target) {
    return QStringLiteral("resume with: q50ctl --device %1 update --from-target %2")
        .arg(s.name())
        .arg(target);
}

QString updateMixer(Context& ctx, const UpdateOptions& u, const FirmwareStore& store, Session& s, int row) {
    if (!u.backup.isEmpty()) {
        QString path = u.backup;
        QString tag = s.name();
        tag.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
        path.replace(QStringLiteral("%m"), tag);
        const QString text = backupMemory(ctx, s, row, path);
        ctx.out.line(QStringLiteral("%1: %2").arg(s.name(), text));
        s.notices.onPresetNotice = nullptr;
    }

    FirmwareTransfer transfer(s.link, s.notices, s.pump, store);
    transfer.registerHandlers(s.dispatcher);
    Reporter reporter(ctx, s, row);
    const FirmwareUpdateSetup setup{
        transfer,
        s.pump,
        u.delaySeconds >= 0 ? u.delaySeconds : ctx.rebootDelay,
        3,
        [&s] { s.rx.clear(); },
        [&s] { s.discardInput(); },
    };
    FirmwareUpdate update(setup, &reporter);
    reporter.update = &update;
    s.notices.onFirmwareNotice = [&update](int message, intptr_t w, intptr_t l) -> intptr_t {
        update.handleNotice(message, w, l);
        return 0;
    };
    // Ctrl+C inside a wait the run makes itself (the reboot wait) ends that wait at once.
    s.pump.onPump = [&update] {
        if (g_interrupted && update.running() && !update.cancelled())
            update.cancel();
    };
    int retriesLeft = u.retries;
    s.onSilence = [&]() -> bool {
        if (retriesLeft <= 0 || update.targetUnderWay() < 0)
            return false;
        const int target = update.targetUnderWay();
        const int block = update.lastRequestedBlock();
        if (!update.resendLast())
            return false;
        --retriesLeft;
        const QString what = block < 0 ? QStringLiteral("the start of target %1").arg(target)
                                       : QStringLiteral("block %1 of target %2").arg(block).arg(target);
        s.note(QStringLiteral("retry: %1 sent again").arg(what));
        ctx.out.error(QStringLiteral("%1: no answer for %2 s; %3 sent again (%4 of %5)")
                          .arg(s.name())
                          .arg(ctx.timeoutMs / 1000.0)
                          .arg(what)
                          .arg(u.retries - retriesLeft)
                          .arg(u.retries));
        ctx.out.event({{"event", "retry"}, {"mixer", s.name()}, {"target", target}, {"block", block}});
        return true;
    };
    auto where = [&] {
        const int target = update.targetUnderWay();
        if (target < 0)
            return QStringLiteral("between targets");
        const int block = update.lastRequestedBlock();
        return block < 0 ? QStringLiteral("target %1 (%2), waiting for its start reply")
                               .arg(target)
                               .arg(q(firmwareTargetName(target)))
                         : QStringLiteral("target %1 (%2), block %3 of %4")
                               .arg(target)
                               .arg(q(firmwareTargetName(target)))
                               .arg(block)
                               .arg(store.blockCount(target));
    };

    if (!update.start(u.fromTarget))
        throw CliError(ExitFile, "the firmware images are not loaded");
    try {
        s.waitFor([&] { return reporter.finished; }, QStringLiteral("updating the firmware"),
                  [&] { return QStringLiteral("waiting at ") + where(); });
    } catch (const CliError& e) {
        const QString at = where();
        const int resume = update.targetUnderWay() >= 0 ? update.targetUnderWay()
                                                        : resumeTarget(update.summary(), u.fromTarget);
        if (update.running())
            update.cancel();
        s.pump.onPump = nullptr;
        if (e.code() == ExitInterrupted)
            throw CliError(ExitInterrupted, QStringLiteral("%1: stopped at %2; %3")
                                                .arg(s.name(), at, resumeHint(s, resume))
                                                .toStdString());
        if (e.code() == ExitLink) {
            const QString why = QString::fromStdString(e.what());
            throw CliError(
                ExitLink, QStringLiteral("%1 (at %2); %3").arg(why, at, resumeHint(s, resume)).toStdString());
        }
        throw;
    }
    s.pump.onPump = nullptr;
    const FirmwareRunSummary& sum = reporter.summary;
    if (sum.cancelled) {
        const int resume = resumeTarget(sum, u.fromTarget);
        throw CliError(ExitInterrupted,
                       QStringLiteral("%1: stopped; %2").arg(s.name(), resumeHint(s, resume)).toStdString());
    }
    if (!sum.allSucceeded()) {
        QStringList failures;
        for (int t = 0; t < kFirmwareTargets; ++t)
            if (sum.targets[std::size_t(t)].state == FirmwareTargetState::Failed)
                failures << q(firmwareFailureLine(t, sum.targets[std::size_t(t)]));
        throw CliError(ExitMixerFailed, QStringLiteral("%1: %2; %3")
                                            .arg(s.name(), failures.join(QStringLiteral("; ")),
                                                 resumeHint(s, resumeTarget(sum, u.fromTarget)))
                                            .toStdString());
    }
    return q(firmwareSummaryLine(sum));
}

} // namespace

int runUpdate(Context& ctx, const UpdateOptions& u) {
    const Preflight preflight = runPreflight(ctx.libDir, u.manifest);
    if (!preflight.passed) {
        printPreflight(ctx, preflight);
        for (const ImageCheck& c : preflight.images)
            if (!c.accepted)
                ctx.out.error(QStringLiteral("%1: %2").arg(c.path, c.problem));
        throw CliError(ExitFile, "update refused: the firmware images did not pass the preflight");
    }
    const QList<DeviceAddress> list = ctx.mixers();
    if (!u.yes) {
        if (!q50_stdin_is_terminal() || ctx.out.json)
            throw CliError(
                ExitUsage,
                "update: give --yes to update without a question (standard input is not a terminal)");
        printPreflight(ctx, preflight);
        QStringList names;
        for (const DeviceAddress& a : list)
            names << a.text();
        std::fprintf(stdout, "Update %s from target %d? [y/N] ",
                     names.join(QStringLiteral(", ")).toLocal8Bit().constData(), u.fromTarget);
        std::fflush(stdout);
        QTextStream in(stdin);
        const QString answer = in.readLine().trimmed().toLower();
        if (answer != QLatin1String("y") && answer != QLatin1String("yes"))
            throw CliError(ExitInterrupted, "update not started");
    }
    const FirmwareStore& store = *preflight.store;
    QString last;
    const int code = ctx.runOnMixers(list, QStringLiteral("update"), [&](Session& s, int row) {
        return last = updateMixer(ctx, u, store, s, row);
    });
    if (list.size() == 1 && code == ExitDone)
        ctx.out.line(QStringLiteral("%1: %2. Restart the mixer.").arg(list.first().text(), last));
    return code;
}
