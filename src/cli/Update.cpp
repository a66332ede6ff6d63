// update: the four-target firmware sequence of FirmwareUpdate, shown as progress lines or JSON
// events, with the time-out, the retries, Ctrl+C and the resume command of the command line
// around it.
#include "cli/Commands.h"
#include "cli/Images.h"
#include "cli/Record.h"
#include "cli/Session.h"
#include "cli/UpdateProgress.h"
#include "firmware/FirmwareTexts.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/FirmwareUpdate.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>

QString backupMemory(Context& ctx, Session& s, int row, const QString& path);

namespace {

// The pause after every target but the main controller, as the update window makes it.
constexpr int kPauseSeconds = 3;
// How far apart the looks of a wait are (the clock, Ctrl+C, the countdown).
constexpr int32_t kCliWaitPassMs = 50;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A target as people count it, with its name: "target 2 (key panel)".
QString targetText(int target) {
    return QStringLiteral("target %1 (%2)")
        .arg(firmwareTargetNumber(target))
        .arg(q(firmwareTargetName(target)));
}

// Turns the run's reports into progress rows and JSON events for one mixer. Every target that
// started gets exactly one "target_done", a cut or timed-out one included, before "finished".
class Reporter : public FirmwareUpdateObserver {
  public:
    Reporter(Context& ctx, Session& s, int row, bool keepGoing)
        : ctx_(ctx), s_(s), row_(row), keepGoing_(keepGoing) {}
    FirmwareUpdate* update = nullptr;
    bool finished = false;
    FirmwareRunSummary summary;
    // Whether the run's end was drawn as a progress row: then it is the one summary shown.
    bool endShown() const { return endShown_; }

    void runStarted(int32_t first) override {
        first_ = first;
        ctx_.out.event(
            {{"event", "started"}, {"mixer", s_.name()}, {"operation", "update"}, {"from_target", first}});
        show(true);
    }
    void targetStarted(int32_t target, int32_t blocks) override {
        s_.touch();
        QJsonObject e = common("target_started", target);
        e.insert("blocks", blocks);
        ctx_.out.event(e);
        show(true);
    }
    void blockProgress(const FirmwareProgress& p) override {
        record::progress(p.target, p.block);
        if (ctx_.out.progressEventDue(s_.name()))
            progressEvent(p, false);
        if (ctx_.out.progressDue(row_))
            show(false);
    }
    void targetDone(int32_t target, const FirmwareTargetOutcome& o) override {
        s_.touch();
        if (o.state == FirmwareTargetState::Succeeded && update) {
            // The mixer's last request names the block after the image: no block request
            // reports the whole count, so the count complete is reported here.
            FirmwareProgress p = update->progress();
            p.target = target;
            p.block = p.blockCount = o.blockCount;
            progressEvent(p, true);
        }
        targetDoneEvent(target, o);
        record::targetDone(target, o.blocksAcknowledged, updateOutcomeFields(o).value("result").toString());
        if (!update)
            return;
        if (lastOfRun(o)) {
            ended_ = true;
            // The run's time is taken once, here: the row and the result line give one figure.
            const FirmwareRunSummary now = update->summary();
            endTotalMs_ = now.totalMs;
            endShown_ = showRow(updateEndRow(now, first_), true);
        } else {
            showRow(updateTargetDoneRow(target, o, update->progress()), true);
        }
    }
    void waitStarted(int32_t, FirmwareWait, int32_t) override {
        s_.touch();
        waitShown_ = false;
    }
    void countdownSecond(int32_t target, FirmwareWait kind, int32_t left) override {
        s_.touch();
        QJsonObject e = common("countdown", target);
        e.insert("wait", kind == FirmwareWait::Reboot ? "reboot" : "pause");
        e.insert("seconds_left", left);
        ctx_.out.event(e);
        // The wait's first second comes right after the target's end was drawn, too soon for
        // a redraw that is not forced; off a terminal the rest of it comes every few seconds.
        show(!waitShown_);
        waitShown_ = true;
    }
    void waitEnded(int32_t, FirmwareWait) override { s_.touch(); }
    void reconnecting(int32_t next, int32_t left) override {
        s_.touch();
        QJsonObject e = common("reconnecting", next);
        e.insert("seconds_left", left);
        ctx_.out.event(e);
        show(true);
    }
    void reconnected(int32_t next) override {
        s_.touch();
        ctx_.out.event(common("reconnected", next));
        show(true);
    }
    void probing(int32_t next, int32_t left) override {
        s_.touch();
        QJsonObject e = common("waiting_for_mixer", next);
        e.insert("seconds_left", left);
        ctx_.out.event(e);
        show(true);
    }
    void mixerAnswered(int32_t next) override {
        s_.touch();
        ctx_.out.event(common("mixer_answered", next));
        show(true);
    }
    void retried(int32_t target, int32_t block, int32_t attempt, int32_t retries) override {
        s_.touch();
        const QString what = block < 0 ? QStringLiteral("the start of %1").arg(targetText(target))
                                       : QStringLiteral("block %1 of %2").arg(block).arg(targetText(target));
        s_.note(QStringLiteral("retry: %1 sent again").arg(what));
        ctx_.out.error(QStringLiteral("%1: no answer for %2 s; %3 sent again (%4 of %5)")
                           .arg(s_.name())
                           .arg(ctx_.timeoutMs / 1000.0)
                           .arg(what)
                           .arg(attempt)
                           .arg(retries));
        QJsonObject e = updateTargetFields(target);
        e.insert("event", "retry");
        e.insert("mixer", s_.name());
        e.insert("block", block);
        ctx_.out.event(e);
    }
    void runFinished(const FirmwareRunSummary& sum) override {
        summary = sum;
        if (endTotalMs_ >= 0)
            summary.totalMs = endTotalMs_;
        // A target cut short never had its result reported.
        for (int t = 0; t < kFirmwareTargets; ++t) {
            const FirmwareTargetOutcome& o = summary.targets[std::size_t(t)];
            if (o.startedMs >= 0 && !doneReported_[std::size_t(t)])
                targetDoneEvent(t, o);
        }
        finished = true;
        QJsonArray targets;
        for (int t = 0; t < kFirmwareTargets; ++t) {
            QJsonObject r = updateTargetFields(t);
            const QJsonObject outcome = updateOutcomeFields(summary.targets[std::size_t(t)]);
            for (auto it = outcome.begin(); it != outcome.end(); ++it)
                r.insert(it.key(), it.value());
            targets.append(r);
        }
        ctx_.out.event({{"event", "finished"},
                        {"mixer", s_.name()},
                        {"operation", "update"},
                        {"ok", summary.allSucceeded() && !summary.cancelled},
                        {"cancelled", summary.cancelled},
                        {"stopped_after_target", summary.stoppedAfterTarget},
                        {"resume_target", summary.resumeTarget},
                        {"ms", double(summary.totalMs)},
                        {"targets", targets}});
        if (!ended_) {
            ended_ = true;
            endShown_ = showRow(updateEndRow(summary, first_), true);
        }
    }

  private:
    QJsonObject common(const char* event, int32_t target) const {
        QJsonObject e = updateTargetFields(target);
        e.insert("event", event);
        e.insert("mixer", s_.name());
        return e;
    }
    void progressEvent(const FirmwareProgress& p, bool last) {
        QJsonObject e = common("progress", p.target);
        e.insert("operation", "update");
        e.insert("block", p.block);
        e.insert("blocks", p.blockCount);
        e.insert("run_blocks_done", double(p.runBlocksDone));
        e.insert("run_blocks_total", double(p.runBlocksTotal));
        e.insert("blocks_per_second", p.blocksPerSecond);
        e.insert("ms_left", double(p.msLeft));
        ctx_.out.progressEvent(e, last);
    }
    void targetDoneEvent(int32_t target, const FirmwareTargetOutcome& o) {
        doneReported_[std::size_t(target)] = true;
        QJsonObject e = common("target_done", target);
        const QJsonObject outcome = updateOutcomeFields(o);
        for (auto it = outcome.begin(); it != outcome.end(); ++it)
            e.insert(it.key(), it.value());
        e.insert("blocks_acknowledged", o.blocksAcknowledged);
        e.insert("ms", double(o.endedMs >= 0 && o.startedMs >= 0 ? o.endedMs - o.startedMs : -1));
        ctx_.out.event(e);
    }
    // No target follows this one: the last, a stop asked for, a failure that ends the run.
    bool lastOfRun(const FirmwareTargetOutcome& o) const {
        bool later = false;
        const FirmwareRunSummary now = update->summary();
        for (const FirmwareTargetOutcome& t : now.targets)
            later = later || (t.state == FirmwareTargetState::Pending && t.startedMs < 0);
        if (!later || update->stopRequested())
            return true;
        return o.state == FirmwareTargetState::Failed && (!keepGoing_ || firmwareFailureEndsRun(o.failure));
    }
    void show(bool force) {
        if (update && !ended_)
            showRow(updateProgressRow(update->progress()), force);
    }
    // Whether anything of it is shown (not with --quiet or --json).
    bool showRow(Row row, bool force) {
        const bool several = ctx_.out.rows() > 1;
        row.insert(row.begin(), RowPart{several ? s_.name().leftJustified(15) : s_.name(), 0});
        ctx_.out.progress(row_, row, force);
        return !ctx_.out.quiet && !ctx_.out.json;
    }
    Context& ctx_;
    Session& s_;
    int row_;
    bool keepGoing_;
    int first_ = 0;
    bool ended_ = false;
    bool endShown_ = false;
    bool waitShown_ = false;
    int64_t endTotalMs_ = -1;
    std::array<bool, kFirmwareTargets> doneReported_{};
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
// A resume after the main controller carries the moment it was programmed, so that it waits out
// the mixer's restart even when run at once.
QString resumeCommand(const Context& ctx, const UpdateOptions& u, const Session& s, int target,
                      const QDateTime& mainDoneAt) {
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
    if (target > MCU && mainDoneAt.isValid())
        words << QStringLiteral("--main-done-at") << mainDoneAt.toUTC().toString(Qt::ISODateWithMs);
    words << QStringLiteral("--from-target") << QString::number(firmwareTargetNumber(target));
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
    bool endShown() const { return endShown_; }

  private:
    void backUp(const QString& path);
    QString where(const FirmwareUpdate& update) const;
    // The wall-clock moment the main controller was last programmed whole, if known.
    QDateTime mainDoneAt() const;
    [[noreturn]] void stop(ExitCode code, const QString& text, int resume);
    QString outcome(const FirmwareRunSummary& sum);

    Context& ctx_;
    const UpdateOptions& u_;
    const FirmwareStore& store_;
    Session& s_;
    int row_;
    const FirmwareUpdate* update_ = nullptr;
    bool endShown_ = false;
};

QDateTime UpdateRun::mainDoneAt() const {
    if (!update_ || !update_->mainControllerDoneMs())
        return {};
    return QDateTime::currentDateTimeUtc().addMSecs(*update_->mainControllerDoneMs() - s_.pump.nowMs());
}

void UpdateRun::backUp(const QString& path) {
    // Checked before anything was sent too; a file that appeared since is still not overwritten.
    if (QFileInfo::exists(path))
        throw CliError(ExitFile, existingBackupText(path).toStdString());
    try {
        const QString text = record::recorded(ctx_, s_, QStringLiteral("backup"), {}, {},
                                              [&] { return backupMemory(ctx_, s_, row_, path); });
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
    return block < 0 ? QStringLiteral("%1, waiting for its start reply").arg(targetText(target))
                     : QStringLiteral("%1, block %2 of %3")
                           .arg(targetText(target))
                           .arg(block)
                           .arg(store_.blockCount(target));
}

void UpdateRun::stop(ExitCode code, const QString& text, int resume) {
    if (resume < 0)
        throw CliError(code, QStringLiteral("%1: %2").arg(s_.name(), text).toStdString());
    const QString command = resumeCommand(ctx_, u_, s_, resume, mainDoneAt());
    QJsonObject e = updateTargetFields(resume);
    e.insert("event", "resume");
    e.insert("mixer", s_.name());
    e.insert("command", command);
    ctx_.out.event(e);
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
                     QStringLiteral("stopped at once; %1 was left incomplete (%2 of %3 blocks "
                                    "taken) and must be programmed again")
                         .arg(targetText(t))
                         .arg(o.blocksAcknowledged)
                         .arg(o.blockCount),
                     t);
        }
        if (resume == KEY && sum.targets[MCU].state == FirmwareTargetState::Succeeded)
            stop(ExitInterrupted,
                 QStringLiteral("stopped in the main controller's restart, which is programmed whole; the "
                                "resume waits for the rest of the restart"),
                 resume);
        if (resume >= 0)
            stop(ExitInterrupted, QStringLiteral("stopped between targets"), resume);
    }
    QStringList failures;
    bool lost = false;
    bool silent = false;
    for (int t = 0; t < kFirmwareTargets; ++t) {
        const FirmwareTargetOutcome& o = sum.targets[std::size_t(t)];
        if (o.state != FirmwareTargetState::Failed)
            continue;
        failures << q(firmwareFailureLine(t, o));
        lost =
            lost || o.failure == FirmwareFailure::LinkLost || o.failure == FirmwareFailure::ReconnectFailed;
        silent =
            silent || o.failure == FirmwareFailure::NoAnswer || o.failure == FirmwareFailure::MixerSilent;
    }
    // A lost link and a mixer silent past the time-out leave the target's state unknown: exit 4.
    if (!failures.isEmpty())
        stop(lost || silent ? ExitLink : ExitMixerFailed,
             (lost ? QStringLiteral("link lost: ") : QString()) + failures.join(QStringLiteral("; ")),
             resume);
    if (sum.stoppedAfterTarget && resume >= 0) {
        int last = -1;
        for (int t = 0; t < kFirmwareTargets; ++t)
            if (sum.targets[std::size_t(t)].state == FirmwareTargetState::Succeeded)
                last = t;
        stop(ExitInterrupted,
             last < 0 ? QStringLiteral("stopped before the first target")
                      : QStringLiteral("stopped after %1, which is complete").arg(targetText(last)),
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
    Reporter reporter(ctx_, s_, row_, u_.keepGoing);
    const FirmwareUpdateSetup setup{
        .transfer = transfer,
        .pump = s_.pump,
        .rebootDelay = u_.delaySeconds >= 0 ? u_.delaySeconds : ctx_.rebootDelay,
        .pauseSeconds = kPauseSeconds,
        .emptyRxQueue = [this] { s_.RxQueue.clear(); },
        .discardInput = [this] { s_.discardInput(); },
        .stopAtFirstFailure = !u_.keepGoing,
        .linkOpen = [this] { return s_.isUp(); },
        .reopenLink = [this] { s_.reopen(); },
        .reconnectSeconds = u_.reconnectSeconds,
        .replySeconds = std::max(ctx_.timeoutMs / 1000, 1),
        .retries = u_.retries,
        .bytesHeard = [this] { return s_.RxQueue.bytesFed(); },
        // The command returns the moment the last target ends.
        .pauseAfterLast = false,
        // Whole seconds are shown and Ctrl+C is a flag: a few looks a second are enough, and
        // every mixer of --all waits on its own thread.
        .waitPassMs = kCliWaitPassMs,
    };
    FirmwareUpdate update(setup, &reporter);
    reporter.update = &update;
    update_ = &update;
    if (u_.mainDoneAt.isValid())
        update.setMainControllerDoneMs(s_.pump.nowMs() -
                                       u_.mainDoneAt.msecsTo(QDateTime::currentDateTimeUtc()));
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
        const bool rebootWait = update.progress().waiting && update.progress().wait == FirmwareWait::Reboot;
        update.stopAfterTarget();
        if (target < 0 && rebootWait && update.running()) {
            ctx_.out.error(QStringLiteral("%1: stopping once the main controller has restarted; Ctrl+C again "
                                          "stops at once")
                               .arg(s_.name()));
        }
        if (target >= 0 && update.running()) {
            ctx_.out.error(
                QStringLiteral("%1: stopping once %2 is complete%3; Ctrl+C again stops at "
                               "once and leaves it incomplete")
                    .arg(s_.name())
                    .arg(targetText(target))
                    .arg(target == MCU ? QStringLiteral(" and the mixer has restarted") : QString()));
            QJsonObject e = updateTargetFields(target);
            e.insert("event", "stopping");
            e.insert("mixer", s_.name());
            ctx_.out.event(e);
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
        update.tick();
    };
    // The run keeps the one reply clock of the core (with its retries): the session's own
    // silence time-out rests while it runs.
    s_.onSilence = [] { return true; };
    struct Detach {
        Session& s;
        ~Detach() {
            s.firmware.setEventPassAfterBlock(true);
            s.pump.onPump = nullptr;
            s.onInterrupt = nullptr;
            s.onLinkLost = nullptr;
            s.onSilence = nullptr;
            s.progressMark = nullptr;
        }
    } detach{s_};
    // The wait below turns this thread's events between two replies and looks at Ctrl+C, the link
    // and the reply deadline every 20 ms: a pass after each block would add only a poll a block.
    transfer.setEventPassAfterBlock(false);

    // A resume from a later target first waits out the main controller's restart (when its
    // command names the moment) and opens the link again if it closed.
    const bool started = u_.fromTarget > MCU ? update.resume(u_.fromTarget) : update.start(u_.fromTarget);
    if (!started)
        throw CliError(ExitFile, "the firmware images are not loaded");
    try {
        s_.waitFor(
            [&] {
                update.tick();
                return reporter.finished;
            },
            QStringLiteral("updating the firmware"),
            [&] { return QStringLiteral("waiting at ") + where(update); });
    } catch (const CliError& e) {
        const QString at = where(update);
        const int resume = update.targetUnderWay() >= 0 ? update.targetUnderWay()
                                                        : resumeTarget(update.summary(), u_.fromTarget);
        if (update.running())
            update.cancel();
        if (e.code() == ExitLink) {
            // The wait's message leads with the mixer, as stop() does, and a silence already
            // names the place: each is said once.
            QString text = QString::fromStdString(e.what());
            if (text.startsWith(s_.name() + QStringLiteral(": ")))
                text = text.mid(s_.name().size() + 2);
            if (!text.contains(at))
                text += QStringLiteral(" (at %1)").arg(at);
            stop(ExitLink, text, resume);
        }
        throw;
    }
    endShown_ = reporter.endShown();
    return outcome(reporter.summary);
}

} // namespace

int runUpdate(Context& ctx, const UpdateOptions& given) {
    UpdateOptions u = given;
    // The lib folder's own SHA256SUMS stands when no manifest is named; a resume names it.
    if (u.manifest.isEmpty())
        u.manifest = defaultManifest(ctx);
    const Preflight preflight = runPreflight(ctx.libDir, u.manifest);
    if (!preflight.passed) {
        printPreflight(ctx, preflight);
        for (const ImageCheck& c : preflight.images)
            if (!c.accepted)
                ctx.out.error(QStringLiteral("%1: %2").arg(c.path, c.problem));
        throw CliError(ExitFile, "update refused: the firmware images did not pass the preflight");
    }
    // Said once for the whole run (every mixer of --all at once), on standard error so that
    // --json's output stays the events alone; --quiet leaves it out. It fits 80 columns: a
    // terminal's progress block is drawn below it.
    if (u.backup.trimmed().isEmpty() && !ctx.out.quiet)
        ctx.out.error(
            QStringLiteral("hint: --backup FILE saves the mixer's memory first (q50ctl help update)"));
    if (u.dryRun)
        return printUpdatePlan(ctx, u, preflight);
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
        // Refused before the preflight is shown, so that a script learns at once what it lacks.
        ctx.needConsent(QStringLiteral("update"));
        printPreflight(ctx, preflight);
        QStringList names;
        for (const DeviceAddress& a : list)
            names << a.text();
        ctx.confirm(QStringLiteral("update"),
                    QStringLiteral("Update %1 from %2?")
                        .arg(names.join(QStringLiteral(", ")),
                             QString::fromStdString(firmwareTargetOfFour(u.fromTarget))));
    }
    if (g_interrupted)
        throw CliError(ExitInterrupted, "interrupted; nothing was sent to a mixer");
    const FirmwareStore& store = *preflight.store;
    QString last;
    const record::Plan plan(QStringLiteral("update"));
    bool endShown = false;
    const int code = ctx.runOnMixers(list, QStringLiteral("update"), [&](Session& s, int row) {
        record::targets(preflight);
        UpdateRun run(ctx, u, store, s, row);
        last = run.run(backups.isEmpty() ? QString() : backups.at(row));
        endShown = run.endShown();
        return last;
    });
    // The run's end row is its one summary; without it (--quiet) the result line is.
    if (list.size() == 1 && code == ExitDone)
        ctx.out.line(endShown ? QStringLiteral("%1: restart the mixer.").arg(list.first().text())
                              : QStringLiteral("%1: %2. Restart the mixer.").arg(list.first().text(), last));
    return code;
}

namespace {

// What the plan's times rest on. Over the serial line the wire decides: every byte both ways at
// 19200 baud, ten bits a byte. Over TCP the link adds next to nothing and the mixer's own pace
// decides (it writes a block before it asks for the next); this is a generous figure for it.
constexpr double kSerialBytesPerSecond = 19200.0 / 10.0;
constexpr double kTcpBlockMs = 10.0;
constexpr int kBeginFrameSize = 11;
constexpr int kStartFrameSize = 15;
constexpr int kFirmwareReplySize = 15; // the mixer's start and data replies
constexpr int kMemoryRequestSize = 11;

struct Estimate {
    qint64 tcpMs = 0;
    qint64 serialMs = 0;
    Estimate& operator+=(const Estimate& o) {
        tcpMs += o.tcpMs;
        serialMs += o.serialMs;
        return *this;
    }
};

qint64 serialMs(double bytes) {
    return qint64(bytes * 1000.0 / kSerialBytesPerSecond + 0.5);
}

Estimate targetEstimate(int target, int blocks) {
    const double bytes = (target == 0 ? kBeginFrameSize : 0) + kStartFrameSize + kFirmwareReplySize +
                         double(blocks) * double(kFirmwareFrameSize + kFirmwareReplySize);
    // The main controller's start follows the begin frame after 10 ms.
    return {qint64(blocks * kTcpBlockMs + 0.5), serialMs(bytes) + (target == 0 ? 10 : 0)};
}

Estimate waitEstimate(int seconds) {
    return {qint64(seconds) * 1000, qint64(seconds) * 1000};
}

} // namespace

int printUpdatePlan(Context& ctx, const UpdateOptions& u, const Preflight& preflight) {
    // The same refusal the update would meet before sending anything.
    if (ctx.device && !u.backup.trimmed().isEmpty()) {
        const QString path = backupPathFor(u.backup, *ctx.device);
        if (QFileInfo::exists(path))
            throw CliError(ExitFile, existingBackupText(path).toStdString());
    }
    printPreflight(ctx, preflight);
    const bool known = ctx.device.has_value();
    const bool tcp = known && ctx.device->kind == DeviceAddress::Network;
    auto duration = [&](const Estimate& e) {
        if (known)
            return q(firmwareDurationText(tcp ? e.tcpMs : e.serialMs));
        return QStringLiteral("%1 over TCP, %2 over serial")
            .arg(q(firmwareDurationText(e.tcpMs)), q(firmwareDurationText(e.serialMs)));
    };
    auto times = [&](QJsonObject e, const Estimate& est) {
        if (known)
            e.insert("link", ctx.device->kindName());
        e.insert("tcp_ms", double(est.tcpMs));
        e.insert("serial_ms", double(est.serialMs));
        return e;
    };

    // On a terminal each line is broken at blanks to fit it; the continuation goes under the text.
    const int columns = ctx.out.terminal && ctx.out.columns ? ctx.out.columns() : 0;
    auto say = [&](const QString& text) {
        qsizetype lead = 0;
        while (lead < text.size() && text[lead] == QLatin1Char(' '))
            ++lead;
        for (const QString& l : wrappedText(text, columns, int(lead) + 4))
            ctx.out.line(l);
    };
    ctx.out.line(QString());
    say(known ? QStringLiteral("Plan for %1 (%2); nothing is sent:")
                    .arg(ctx.device->text(), ctx.device->kindName())
              : QStringLiteral("Plan for any mixer (--device names the link); nothing is sent:"));
    Estimate total;
    if (!u.backup.trimmed().isEmpty()) {
        const Estimate backup{qint64(MemoryImage::kPackets * kTcpBlockMs + 0.5),
                              serialMs(kMemoryRequestSize + MemoryImage::kSize)};
        total += backup;
        say(QStringLiteral("  The memory saved to %1 first: %2")
                .arg(known ? backupPathFor(u.backup, *ctx.device) : u.backup, duration(backup)));
        ctx.out.event(times({{"event", "plan"}, {"step", "backup"}, {"file", u.backup}}, backup));
    }
    const int rebootSeconds = u.delaySeconds >= 0 ? u.delaySeconds : ctx.rebootDelay;
    for (int t = u.fromTarget; t < kFirmwareTargets; ++t) {
        const int blocks = preflight.images[std::size_t(t)].blocks;
        const Estimate send = targetEstimate(t, blocks);
        const bool reboot = t == 0;
        const int waitSeconds = reboot ? rebootSeconds : kPauseSeconds;
        total += send;
        total += waitEstimate(waitSeconds);
        say(QStringLiteral("  Target %1 of %2, %3 (target %4 on the wire): %5 %6, %7")
                .arg(t + 1)
                .arg(kFirmwareTargets)
                .arg(q(firmwareTargetName(t)))
                .arg(t)
                .arg(blocks)
                .arg(blocks == 1 ? QStringLiteral("block") : QStringLiteral("blocks"))
                .arg(duration(send)));
        say(reboot ? QStringLiteral("    then the reboot wait, %1 s").arg(waitSeconds)
                   : QStringLiteral("    then a pause, %1 s").arg(waitSeconds));
        ctx.out.event(times({{"event", "plan"},
                             {"step", "target"},
                             {"target", t},
                             {"target_number", t + 1},
                             {"name", q(firmwareTargetName(t))},
                             {"blocks", blocks},
                             {"wait", reboot ? "reboot" : "pause"},
                             {"wait_seconds", waitSeconds}},
                            send));
    }
    say(QStringLiteral("Expected time: about %1").arg(duration(total)));
    ctx.out.event(times({{"event", "plan"}, {"step", "total"}, {"from_target", u.fromTarget}}, total));
    return ExitDone;
}
