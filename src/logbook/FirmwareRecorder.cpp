/*
 * Records the update window's firmware runs in the logbook and reads the last one back. runStarted
 * opens a logbook::Run whose entry lists each target from the first one programmed to the last,
 * with its image file, SHA-256 and block count, and starts a timer. Every tick copies the update's
 * target and block under way into the run. targetDone writes each target's acknowledged blocks and
 * result word, and runFinished stops the timer and closes the run with a result and reason.
 * targetDone and runFinished do nothing before a runStarted, and the destructor closes a run still
 * open as stopped.
 */
#include "logbook/FirmwareRecorder.h"

#include "firmware/FirmwareStore.h"
#include "firmware/FirmwareTexts.h"
#include "link/MixerAnswer.h"

#include <QStringList>
#include <QTimer>

#include <vector>

namespace {
// How often the target and block under way are looked at; the run writes them far less often.
constexpr int kPollMs = 500;

QString targetName(int32_t target) {
    return QString::fromStdString(firmwareTargetName(target));
}

// Cancelled maps to the stopped word rather than failed, so a cancelled target is not logged as a
// failure.
QString resultWord(const FirmwareTargetOutcome& outcome) {
    if (outcome.state == FirmwareTargetState::Succeeded)
        return QLatin1String(logbook::kSucceeded);
    return QLatin1String(outcome.failure == FirmwareFailure::Cancelled ? logbook::kStopped
                                                                       : logbook::kFailed);
}

// Drops only a trailing ":" followed by kMixerTcpPort, so an address with the mixer's own port
// matches q50ctl's bare name; any other port is kept and still makes the names differ.
QString withoutMixerPort(const QString& name) {
    const QString suffix = QStringLiteral(":%1").arg(kMixerTcpPort);
    return name.endsWith(suffix) ? name.chopped(suffix.size()) : name;
}

// The targets the run set out to program: q50ctl lists all four, also those a resume of its own
// passed over, which were never reached.
std::vector<logbook::Target> runTargets(const logbook::Entry& e) {
    // The first target that has a real result (not empty, not "skipped") or is the entry's last
    // target marks where the run began; the earlier ones were passed over by a resume. For
    // example, with targets 1 and 2 skipped and 3 failed, first becomes 2 and targets 3 and 4 are
    // returned. If no target qualifies, first stays 0 and all are kept.
    std::size_t first = 0;
    for (std::size_t i = 0; i < e.targets.size(); ++i) {
        const logbook::Target& t = e.targets[i];
        if ((!t.result.isEmpty() && t.result != QLatin1String("skipped")) || t.number == e.lastTarget) {
            first = i;
            break;
        }
    }
    return {e.targets.begin() + std::ptrdiff_t(first), e.targets.end()};
}

// "Main controller programmed; key panel stopped at block 3 of 20; DSP 1 not started; ..."
QString targetsText(const logbook::Entry& e) {
    QStringList parts;
    for (const logbook::Target& t : runTargets(e)) {
        QString state;
        if (t.result == QLatin1String(logbook::kSucceeded))
            state = QStringLiteral("programmed");
        else if (!t.result.isEmpty())
            state = QStringLiteral("%1 at block %2 of %3").arg(t.result).arg(t.blocksDone).arg(t.blocks);
        else if (e.state == QLatin1String(logbook::kDidNotFinish) && t.number == e.lastTarget)
            state = QStringLiteral("cut off at block %1 of %2").arg(e.lastBlock).arg(t.blocks);
        else
            state = QStringLiteral("not started");
        parts << QStringLiteral("%1 %2").arg(t.name, state);
    }
    QString text = parts.join(QStringLiteral("; ")) + QLatin1Char('.');
    // Only the first letter is raised, so a target name stays as written in mid-sentence.
    return text.left(1).toUpper() + text.mid(1);
}
} // namespace

FirmwareRecorder::FirmwareRecorder(const FirmwareUpdate& update, const FirmwareStore& store, QString mixer,
                                   QString logbookPath, QObject* parent)
    : QObject(parent), update_(update), store_(store), mixer_(std::move(mixer)),
      book_(std::move(logbookPath)) {
    // The timer is created here but runs only from runStarted until the run finishes.
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, &FirmwareRecorder::poll);
}

FirmwareRecorder::~FirmwareRecorder() {
    // The run is finished with the update's summary so the logbook does not leave it running.
    if (run_ && !run_->finished())
        run_->finish(QLatin1String(logbook::kStopped),
                     QStringLiteral("the update window was closed during the run; ") +
                         QString::fromStdString(firmwareSummaryLine(update_.summary())));
}

bool FirmwareRecorder::sameMixer(const QString& a, const QString& b) {
    // An empty first name never matches, even against an empty second. The comparison ignores
    // case, after the mixer's port is removed from both names.
    return !a.isEmpty() && withoutMixerPort(a).compare(withoutMixerPort(b), Qt::CaseInsensitive) == 0;
}

void FirmwareRecorder::runStarted(int32_t firstTarget) {
    // A run still open is first closed as stopped, because the new Run replaces it in run_.
    if (run_ && !run_->finished())
        run_->finish(QLatin1String(logbook::kStopped), QStringLiteral("another run started"));
    logbook::Entry e;
    e.mixer = mixer_;
    // A colon means a host with a port, so the link reads as TCP. A name starting with "/" stays
    // serial even if it holds a colon.
    e.link = mixer_.contains(QLatin1Char(':')) && !mixer_.startsWith(QLatin1Char('/'))
                 ? QStringLiteral("tcp")
                 : QStringLiteral("serial");
    e.found = QStringLiteral("chosen");
    e.frontEnd = QStringLiteral("window");
    e.operation = QStringLiteral("update");
    e.detail = firstTarget == 0 ? QStringLiteral("all four targets")
                                : QStringLiteral("resumed from target %1 of 4, %2")
                                      .arg(firmwareTargetNumber(firstTarget))
                                      .arg(targetName(firstTarget));
    // Only targets from firstTarget on are listed. Their blocks done start at 0 and their result
    // empty until targetDone fills them.
    for (int32_t t = firstTarget; t < kFirmwareTargets; ++t) {
        const std::filesystem::path path = store_.filePath(t);
        e.targets.push_back({firmwareTargetNumber(t),
                             targetName(t),
                             QString::fromStdString(path.filename().string()),
                             logbook::fileSha256(QString::fromStdString(path.string())),
                             store_.blockCount(t),
                             0,
                             {}});
    }
    run_ = std::make_unique<logbook::Run>(book_, e);
    poll_->start();
}

void FirmwareRecorder::poll() {
    // The timer stops itself once there is no run or the run has finished, even if runFinished was
    // never called.
    if (!run_ || run_->finished()) {
        poll_->stop();
        return;
    }
    // A negative target means none is under way, and nothing is written. A negative block is
    // written as 0.
    const int32_t target = update_.targetUnderWay();
    if (target >= 0)
        run_->progress(firmwareTargetNumber(target), std::max(update_.progress().block, 0));
}

void FirmwareRecorder::targetDone(int32_t target, const FirmwareTargetOutcome& outcome) {
    if (run_)
        run_->targetDone(firmwareTargetNumber(target), outcome.blocksAcknowledged, resultWord(outcome));
}

void FirmwareRecorder::runFinished(const FirmwareRunSummary& summary) {
    if (!run_)
        return;
    poll_->stop();
    QStringList why;
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        const FirmwareTargetOutcome& o = summary.targets[std::size_t(t)];
        // Cancelled targets are left out of the reasons; the cancel itself is told once by the
        // summary's flags below.
        if (o.state == FirmwareTargetState::Failed && o.failure != FirmwareFailure::Cancelled)
            why << QString::fromStdString(firmwareFailureLine(t, o));
    }
    // Precedence: a cancel, then a stop after the target under way, then full success. Anything
    // else stays failed.
    QString result = QLatin1String(logbook::kFailed);
    if (summary.cancelled) {
        result = QLatin1String(logbook::kStopped);
        why << QStringLiteral("stopped at once by the user");
    } else if (summary.stoppedAfterTarget) {
        result = QLatin1String(logbook::kStopped);
        why << QStringLiteral("stopped by the user after the target under way");
    } else if (summary.allSucceeded()) {
        result = QLatin1String(logbook::kSucceeded);
    }
    // A succeeded run says what it did; any other says why it ended as it did.
    const QString reason = result == QLatin1String(logbook::kSucceeded)
                               ? QString::fromStdString(firmwareSummaryLine(summary))
                               : why.join(QStringLiteral("; "));
    run_->finish(result, reason);
}

std::optional<UnfinishedUpdate> FirmwareRecorder::lastUnfinished() {
    if (mixer_.isEmpty())
        return std::nullopt;
    logbook::Filter filter;
    filter.operation = QStringLiteral("update");
    // Enough to reach the newest of this mixer among a venue's consoles; q50ctl may spell it
    // without its port, so the mixer is matched here rather than in the query.
    filter.limit = 500;
    // The first entry of this mixer that the query yields decides the answer; later ones are not
    // looked at.
    for (const logbook::Entry& e : book_.entries(filter)) {
        if (!sameMixer(mixer_, e.mixer))
            continue;
        if (e.state == QLatin1String(logbook::kSucceeded) || e.state == QLatin1String(logbook::kRunning))
            return std::nullopt;
        UnfinishedUpdate u;
        // The resume target is one below the logbook number of the first run target that did not
        // succeed. If all succeeded it stays -1, and the range check below returns none.
        for (const logbook::Target& t : runTargets(e))
            if (t.result != QLatin1String(logbook::kSucceeded)) {
                u.resumeTarget = t.number - 1;
                break;
            }
        if (u.resumeTarget < 0 || u.resumeTarget >= kFirmwareTargets)
            return std::nullopt;
        // The time shown is the finish if one was recorded, otherwise the start.
        const QDateTime when = (e.finished.isValid() ? e.finished : e.started).toLocalTime();
        u.summary =
            QStringLiteral("Last update of this mixer (%1, %2): %3. %4")
                .arg(e.frontEnd, when.toString(QStringLiteral("yyyy-MM-dd HH:mm")), e.state, targetsText(e));
        // A did-not-finish entry gets the fixed sentence below instead of its reason. Any other
        // reason is capitalised and ends with a full stop, added only if missing.
        if (!e.reason.isEmpty() && e.state != QLatin1String(logbook::kDidNotFinish))
            u.summary += QLatin1Char(' ') + e.reason.left(1).toUpper() + e.reason.mid(1) +
                         (e.reason.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
        if (e.state == QLatin1String(logbook::kDidNotFinish))
            u.summary += QStringLiteral(" The tool ended before the run did.");
        u.entry = e;
        return u;
    }
    return std::nullopt;
}
