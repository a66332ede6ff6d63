// update: the four-target firmware sequence of FirmwareUpdate, shown as progress lines or JSON
// events, with the time-out, the retries, Ctrl+C and the resume command of the command line
// around it.
#include "cli/Commands.h"
#include "cli/Images.h"
#include "cli/Session.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/FirmwareUpdate.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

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
    void reconnecting(int32_t next, int32_t left) override {
        s_.touch();
        ctx_.out.event(
            {{"event", "reconnecting"}, {"mixer", s_.name()}, {"target", next}, {"seconds_left", left}});
        show(true);
    }
    void reconnected(int32_t next) override {
        s_.touch();
        ctx_.out.event({{"event", "reconnected"}, {"mixer", s_.name()}, {"target", next}});
        show(true);
    }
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
                        {"stopped_after_target", sum.stoppedAfterTarget},
                        {"resume_target", sum.resumeTarget},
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

// One word of a command line as the shell reads it back unchanged.
QString shellWord(const QString& word) {
#ifdef _WIN32
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_.:\\/@+=,-]+$)"));
    if (plain.match(word).hasMatch())
        return word;
    QString w = word;
    return QLatin1Char('"') + w.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
#else
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_./:@%+=,-]+$)"));
    if (plain.match(word).hasMatch())
        return word;
    QString w = word;
    return QLatin1Char('\'') + w.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
#endif
}

// The command that goes on from `target` with everything that decides what reaches the mixer
// repeated: the same mixer, images, manifest, waits, time-out, retries and failure rule. Paths
// are absolute, so that it does the same from any folder.
QString resumeCommand(const Context& ctx, const UpdateOptions& u, const Session& s, int target) {
    QStringList words{QStringLiteral("--device"), s.name(), QStringLiteral("update"), QStringLiteral("--lib"),
                      QFileInfo(ctx.libDir).absoluteFilePath()};
    if (!u.manifest.isEmpty())
        words << QStringLiteral("--manifest") << QFileInfo(u.manifest).absoluteFilePath();
    if (u.delayGiven)
        words << QStringLiteral("--delay") << QString::number(u.delaySeconds);
    if (u.timeoutGiven)
        words << QStringLiteral("--timeout") << QString::number(ctx.timeoutMs / 1000);
    if (u.retriesGiven)
        words << QStringLiteral("--retries") << QString::number(u.retries);
    if (u.reconnectGiven)
        words << QStringLiteral("--reconnect") << QString::number(u.reconnectSeconds);
    if (u.keepGoing)
        words << QStringLiteral("--keep-going");
    // Already answered for this update: a script that printed it can run it as printed.
    if (u.yes)
        words << QStringLiteral("--yes");
    words << QStringLiteral("--from-target") << QString::number(target);
    QString line = QStringLiteral("q50ctl");
    for (const QString& w : std::as_const(words))
        line += QLatin1Char(' ') + shellWord(w);
    return line;
}

// Where a run that did not end at its first target resumes: the target the run names, else the
// first one that did not succeed.
int resumeTarget(const FirmwareRunSummary& sum, int first) {
    if (sum.resumeTarget >= 0)
        return sum.resumeTarget;
    for (int t = first; t < kFirmwareTargets; ++t)
        if (sum.targets[std::size_t(t)].state != FirmwareTargetState::Succeeded &&
            sum.targets[std::size_t(t)].state != FirmwareTargetState::Skipped)
            return t;
    return -1;
}

// The file --backup writes for this mixer (".ept" added when missing, %m its address).
QString backupPathFor(const QString& pattern, const DeviceAddress& a) {
    QString path = pattern.trimmed();
    QString tag = a.text();
    tag.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
    path.replace(QStringLiteral("%m"), tag);
    return path.endsWith(QStringLiteral(".ept")) ? path : path + QStringLiteral(".ept");
}

QString existingBackupText(const QString& path) {
    return QStringLiteral("%1: the file exists; --backup never overwrites a file (choose another name, or "
                          "move the old backup away)")
        .arg(path);
}

class UpdateRun {
  public:
    UpdateRun(Context& ctx, const UpdateOptions& u, const FirmwareStore& store, Session& s, int row)
        : ctx_(ctx), u_(u), store_(store), s_(s), row_(row) {}

    QString run(const QString& backupPath);

  private:
    void backUp(const QString& path);
    QString where(const FirmwareUpdate& update) const;
    [[noreturn]] void stop(ExitCode code, const QString& text, int resume);
    QString outcome(const FirmwareRunSummary& sum);

    Context& ctx_;
    const UpdateOptions& u_;
    const FirmwareStore& store_;
    Session& s_;
    int row_;
};

void UpdateRun::backUp(const QString& path) {
    // Checked before anything was sent too; a file that appeared since is still not overwritten.
    if (QFileInfo::exists(path))
        throw CliError(ExitFile, existingBackupText(path).toStdString());
    try {
        const QString text = backupMemory(ctx_, s_, row_, path);
        ctx_.out.line(QStringLiteral("%1: %2").arg(s_.name(), text));
    } catch (const CliError& e) {
        if (e.code() != ExitInterrupted)
            throw;
        throw CliError(ExitInterrupted,
                       QStringLiteral("%1: interrupted during the backup; %2 was not written "
                                      "and no firmware target was started")
                           .arg(s_.name(), path)
                           .toStdString());
    }
    s_.presets.setListener(nullptr);
    s_.prompts.answer = nullptr;
}

QString UpdateRun::where(const FirmwareUpdate& update) const {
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
                           .arg(store_.blockCount(target));
}

void UpdateRun::stop(ExitCode code, const QString& text, int resume) {
    if (resume < 0)
        throw CliError(code, QStringLiteral("%1: %2").arg(s_.name(), text).toStdString());
    const QString command = resumeCommand(ctx_, u_, s_, resume);
    ctx_.out.event({{"event", "resume"}, {"mixer", s_.name()}, {"target", resume}, {"command", command}});
    throw CliError(code,
                   QStringLiteral("%1: %2; resume with: %3").arg(s_.name(), text, command).toStdString());
}

// The run's end in words; throws unless every target of the run succeeded.
QString UpdateRun::outcome(const FirmwareRunSummary& sum) {
    const int resume = resumeTarget(sum, u_.fromTarget);
    if (sum.cancelled) {
        for (int t = 0; t < kFirmwareTargets; ++t) {
            const FirmwareTargetOutcome& o = sum.targets[std::size_t(t)];
            if (o.failure == FirmwareFailure::Cancelled)
                stop(ExitInterrupted,
                     QStringLiteral("stopped at once; target %1 (%2) was left incomplete (%3 of %4 blocks "
                                    "taken) and must be programmed again")
                         .arg(t)
                         .arg(q(firmwareTargetName(t)))
                         .arg(o.blocksAcknowledged)
                         .arg(o.blockCount),
                     t);
        }
        if (resume >= 0)
            stop(ExitInterrupted, QStringLiteral("stopped between targets"), resume);
    }
    QStringList failures;
    bool linkFailure = false;
    for (int t = 0; t < kFirmwareTargets; ++t) {
        const FirmwareTargetOutcome& o = sum.targets[std::size_t(t)];
        if (o.state != FirmwareTargetState::Failed)
            continue;
        failures << q(firmwareFailureLine(t, o));
        linkFailure = linkFailure || o.failure == FirmwareFailure::LinkLost ||
                      o.failure == FirmwareFailure::ReconnectFailed;
    }
    if (!failures.isEmpty())
        stop(linkFailure ? ExitLink : ExitMixerFailed,
             (linkFailure ? QStringLiteral("link lost: ") : QString()) + failures.join(QStringLiteral("; ")),
             resume);
    if (sum.stoppedAfterTarget && resume >= 0) {
        int last = -1;
        for (int t = 0; t < kFirmwareTargets; ++t)
            if (sum.targets[std::size_t(t)].state == FirmwareTargetState::Succeeded)
                last = t;
        stop(ExitInterrupted,
             last < 0 ? QStringLiteral("stopped before the first target")
                      : QStringLiteral("stopped after target %1 (%2), which is complete")
                            .arg(last)
                            .arg(q(firmwareTargetName(last))),
             resume);
    }
    if (!sum.allSucceeded())
        stop(ExitMixerFailed, q(firmwareSummaryLine(sum)), resume);
    return q(firmwareSummaryLine(sum));
}

QString UpdateRun::run(const QString& backupPath) {
    if (!backupPath.isEmpty())
        backUp(backupPath);
    if (g_interrupted)
        throw CliError(
            ExitInterrupted,
            QStringLiteral("%1: interrupted; no firmware target was started").arg(s_.name()).toStdString());

    FirmwareTransfer& transfer = s_.firmware;
    transfer.setStore(store_);
    Reporter reporter(ctx_, s_, row_);
    const FirmwareUpdateSetup setup{
        .transfer = transfer,
        .pump = s_.pump,
        .rebootDelay = u_.delaySeconds >= 0 ? u_.delaySeconds : ctx_.rebootDelay,
        .pauseSeconds = 3,
        .emptyRxQueue = [this] { s_.RxQueue.clear(); },
        .discardInput = [this] { s_.discardInput(); },
        .stopAtFirstFailure = !u_.keepGoing,
        .linkOpen = [this] { return s_.isUp(); },
        .reopenLink = [this] { s_.reopen(); },
        .reconnectSeconds = u_.reconnectSeconds,
        // The command line keeps its own time-out, with the retries and the place named.
        .replySeconds = 0,
    };
    FirmwareUpdate update(setup, &reporter);
    reporter.update = &update;
    // Silence counts from the last reply the run acted on: frames it does not await are silence.
    s_.progressMark = [&update] { return update.lastActivityMs(); };

    // The first interrupt lets the target under way finish, a second one cuts it.
    int interruptsSeen = 0;
    auto onInterrupt = [&] {
        const int n = g_interrupts.load();
        if (n == interruptsSeen || !update.running())
            return;
        interruptsSeen = n;
        if (n >= 2 || update.stopRequested()) {
            if (!update.cancelled())
                update.cancel();
            return;
        }
        const int target = update.targetUnderWay();
        update.stopAfterTarget();
        if (target >= 0 && update.running()) {
            ctx_.out.error(
                QStringLiteral("%1: stopping once target %2 (%3) is complete; Ctrl+C again stops at "
                               "once and leaves it incomplete")
                    .arg(s_.name())
                    .arg(target)
                    .arg(q(firmwareTargetName(target))));
            ctx_.out.event({{"event", "stopping"}, {"mixer", s_.name()}, {"target", target}});
        }
    };
    s_.onInterrupt = onInterrupt;
    s_.onLinkLost = [&update] {
        if (update.running())
            update.linkClosed();
    };
    // The run's own waits (the reboot wait, the pauses, the reconnect) turn events through the pump.
    s_.pump.onPump = [&] {
        if (g_interrupted)
            onInterrupt();
        s_.checkLink();
    };
    int retriesLeft = u_.retries;
    s_.onSilence = [&]() -> bool {
        // Waits and the reconnect after them are timed by the run itself.
        if (update.running() && update.targetUnderWay() < 0)
            return true;
        if (retriesLeft <= 0 || update.targetUnderWay() < 0)
            return false;
        const int target = update.targetUnderWay();
        const int block = update.lastRequestedBlock();
        if (!update.resendLast())
            return false;
        --retriesLeft;
        const QString what = block < 0 ? QStringLiteral("the start of target %1").arg(target)
                                       : QStringLiteral("block %1 of target %2").arg(block).arg(target);
        s_.note(QStringLiteral("retry: %1 sent again").arg(what));
        ctx_.out.error(QStringLiteral("%1: no answer for %2 s; %3 sent again (%4 of %5)")
                           .arg(s_.name())
                           .arg(ctx_.timeoutMs / 1000.0)
                           .arg(what)
                           .arg(u_.retries - retriesLeft)
                           .arg(u_.retries));
        ctx_.out.event({{"event", "retry"}, {"mixer", s_.name()}, {"target", target}, {"block", block}});
        return true;
    };
    struct Detach {
        Session& s;
        ~Detach() {
            s.pump.onPump = nullptr;
            s.onInterrupt = nullptr;
            s.onLinkLost = nullptr;
            s.onSilence = nullptr;
            s.progressMark = nullptr;
        }
    } detach{s_};

    if (!update.start(u_.fromTarget))
        throw CliError(ExitFile, "the firmware images are not loaded");
    try {
        s_.waitFor([&] { return reporter.finished; }, QStringLiteral("updating the firmware"),
                   [&] { return QStringLiteral("waiting at ") + where(update); });
    } catch (const CliError& e) {
        const QString at = where(update);
        const int resume = update.targetUnderWay() >= 0 ? update.targetUnderWay()
                                                        : resumeTarget(update.summary(), u_.fromTarget);
        if (update.running())
            update.cancel();
        if (e.code() == ExitLink)
            stop(ExitLink, QStringLiteral("%1 (at %2)").arg(QString::fromStdString(e.what()), at), resume);
        throw;
    }
    return outcome(reporter.summary);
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
    if (g_interrupted)
        throw CliError(ExitInterrupted, "interrupted; nothing was sent to a mixer");
    const QList<DeviceAddress> list = ctx.mixers();

    // Every backup has a file of its own that does not exist yet, or nothing is sent.
    QList<QString> backups;
    if (!u.backup.trimmed().isEmpty()) {
        if (list.size() > 1 && !u.backup.contains(QStringLiteral("%m")))
            throw CliError(ExitUsage,
                           "update --backup with several mixers: put %m in the file name; it becomes "
                           "each mixer's address (--backup before-%m.ept)");
        QSet<QString> seen;
        for (const DeviceAddress& a : list) {
            const QString path = backupPathFor(u.backup, a);
            const QString key = QFileInfo(path).absoluteFilePath();
            if (seen.contains(key))
                throw CliError(ExitUsage, QStringLiteral("update --backup: two mixers would write %1; give "
                                                         "each its own file with %m")
                                              .arg(path)
                                              .toStdString());
            seen.insert(key);
            if (QFileInfo::exists(path))
                throw CliError(ExitFile, existingBackupText(path).toStdString());
            backups << path;
        }
    }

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
        const std::optional<QString> answer = readAnswerLine();
        if (!answer) {
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (g_interrupted)
            throw CliError(ExitInterrupted, "update not started: interrupted at the question");
        const QString a = answer.value_or(QString()).trimmed().toLower();
        if (a != QLatin1String("y") && a != QLatin1String("yes"))
            throw CliError(ExitInterrupted, "update not started");
    }
    if (g_interrupted)
        throw CliError(ExitInterrupted, "interrupted; nothing was sent to a mixer");
    const FirmwareStore& store = *preflight.store;
    QString last;
    const int code = ctx.runOnMixers(list, QStringLiteral("update"), [&](Session& s, int row) {
        UpdateRun run(ctx, u, store, s, row);
        return last = run.run(backups.isEmpty() ? QString() : backups.at(row));
    });
    if (list.size() == 1 && code == ExitDone)
        ctx.out.line(QStringLiteral("%1: %2. Restart the mixer.").arg(list.first().text(), last));
    return code;
}
