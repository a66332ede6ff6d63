/*
 * Runs one firmware update over the targets from a chosen first one to the last. It starts each
 * target through FirmwareTransfer and, as that transfer's listener, hears the start answer, each
 * block request and the result; each result leads to the next pending target after a pause or the
 * main controller's restart wait. Before a target it can reopen a lost link and, on a resume,
 * probe until the mixer answers. Every handler holds a Depth: endRun and cancel only set
 * finishPending_, and the last Depth to leave calls finishRun. Reply timeouts and retries happen
 * only when the front end calls tick().
 */
#include "firmware/FirmwareUpdate.h"

#include "firmware/WaitWithProgress.h"
#include "protocol/EventPump.h"

#include <algorithm>

namespace {
// Milliseconds slept between the begin frame and the start frame, sent only for the main
// controller.
constexpr int kBeginToStartMs = 10;
} // namespace

// Marks a handler of the run on the stack. The last one to leave ends a run that finished or was
// cancelled meanwhile, so runFinished never comes while the run's own code is still running.
class FirmwareUpdate::Depth {
  public:
    // Counts run handlers on the stack; begin, tick, resendLast and targetResult refuse or ignore
    // input while it is above zero.
    explicit Depth(FirmwareUpdate& u) : u_(u) { ++u_.depth_; }
    // Only the outermost guard finishes the run, so runFinished reaches the observer after every
    // nested wait, reconnect and target start has returned.
    ~Depth() {
        if (--u_.depth_ == 0 && u_.finishPending_)
            u_.finishRun();
    }

  private:
    FirmwareUpdate& u_;
};

// A failure listed here ends the whole run, since no later target could be reached or the user
// asked to stop; any other failure lets the run go on with the next pending target, unless a stop
// was asked for or stopAtFirstFailure is set.
bool firmwareFailureEndsRun(FirmwareFailure failure) {
    switch (failure) {
    case FirmwareFailure::NoAnswer:
    case FirmwareFailure::LinkLost:
    case FirmwareFailure::ReconnectFailed:
    case FirmwareFailure::MixerSilent:
    case FirmwareFailure::Cancelled:
        return true;
    default:
        return false;
    }
}

// Targets skipped because the run began past them count as succeeded, so a resume whose own
// targets all succeeded reports success.
bool FirmwareRunSummary::allSucceeded() const {
    return std::all_of(targets.begin(), targets.end(), [](const FirmwareTargetOutcome& o) {
        return o.state == FirmwareTargetState::Succeeded || o.state == FirmwareTargetState::Skipped;
    });
}

FirmwareUpdate::FirmwareUpdate(FirmwareUpdateSetup setup, FirmwareUpdateObserver* observer)
    : setup_(std::move(setup)), observer_(observer) {
    // The deadline reads time from the pump; a negative replySeconds gives a timeout of 0, and
    // tick does nothing at all while replySeconds is 0 or less.
    deadline_.setClock(&setup_.pump);
    deadline_.setTimeoutMs(std::max(setup_.replySeconds, 0) * 1000);
}

FirmwareUpdate::~FirmwareUpdate() {
    // Cleared first, so that tearing down sends no callback and no runFinished to an observer that
    // may already be gone.
    observer_ = nullptr;
    if (running_) {
        cancelled_ = true;
        setup_.transfer.setTargetUnderWay(-1);
        running_ = false;
    }
    // Detaches only if this run is still the transfer's listener.
    listen(false);
    busy_.reset();
}

// Turning off leaves alone a listener that some other run set on the same transfer.
void FirmwareUpdate::listen(bool on) {
    FirmwareTransfer& transfer = setup_.transfer;
    if (on)
        transfer.setListener(this);
    else if (transfer.listener() == this)
        transfer.setListener(nullptr);
}

bool FirmwareUpdate::start(int32_t firstTarget) {
    return begin(firstTarget, false);
}

bool FirmwareUpdate::resume(int32_t firstTarget) {
    return begin(firstTarget, true);
}

bool FirmwareUpdate::begin(int32_t firstTarget, bool reopen) {
    // A run in progress, a call from inside one of the run's own handlers, or a target outside
    // 0..3 starts nothing.
    if (running_ || depth_ > 0 || !isFirmwareTarget(firstTarget))
        return false;
    const FirmwareStore& store = setup_.transfer.store();
    // Every target from the first to the last needs an image; one missing one refuses the run
    // before any state changes.
    for (int32_t t = firstTarget; t < kFirmwareTargets; ++t) {
        if (!store.present(t))
            return false;
    }
    // Held through the whole start, so a run that ends inside begin (a failed reconnect, a stop
    // during the wait) finishes only once begin returns.
    Depth depth(*this);
    firstTarget_ = firstTarget;
    resetRun();
    running_ = true;
    listen(true);
    busy_.emplace(ExclusiveRun{kFirmwareUpdateRun, kFirmwareUpdateStopLeaves});
    if (observer_)
        observer_->runStarted(firstTarget);
    // mainDoneMs_ survives resetRun, so a resume right after a run that programmed the main
    // controller waits out the rest of its restart. With the main controller done at 10000 ms,
    // rebootDelay 30 and now 25000 ms, 15000 ms are left, waited as 15 s; 15001 ms would round up
    // to 16 s.
    if (reopen && firstTarget > MCU && mainDoneMs_) {
        // The main controller may still be restarting: its first frames would go to nowhere, or
        // to a mixer that is not ready for them.
        const int64_t left = *mainDoneMs_ + int64_t(setup_.rebootDelay) * 1000 - setup_.pump.nowMs();
        if (left > 0)
            waitAfter(MCU, FirmwareWait::Reboot, int32_t((left + 999) / 1000));
        // A stop during that wait ends the run as stopped after a target, before anything is sent.
        if (stopRequested_ && !ending()) {
            stoppedAfterTarget_ = true;
            endRun();
        }
        // The run did begin: true even when it is already ending, and finishRun comes when the
        // guard leaves.
        if (ending())
            return true;
    }
    // A resume that finds the link closed goes through the reconnect below before its first frame.
    if (reopen && setup_.linkOpen && !setup_.linkOpen())
        linkLost_ = true;
    // linkReady has already recorded the failure and ended the run.
    if (linkLost_ && !linkReady(firstTarget))
        return true;
    // An open link says nothing of the mixer behind it: a console's network interface may come
    // up before the rest of it, and a serial port is open whether anyone listens or not.
    if (reopen && setup_.bytesHeard && !mixerAnswers(firstTarget))
        return true;
    startTarget(firstTarget);
    return true;
}

void FirmwareUpdate::resetRun() {
    const FirmwareStore& store = setup_.transfer.store();
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        FirmwareTargetOutcome& o = outcomes_[std::size_t(t)];
        o = FirmwareTargetOutcome{};
        // Targets before the first are Skipped, so they count neither in progress totals nor in
        // the summary's resume target.
        o.state = t < firstTarget_ ? FirmwareTargetState::Skipped : FirmwareTargetState::Pending;
        o.blockCount = store.blockCount(t);
    }
    cancelled_ = false;
    finishPending_ = false;
    stopRequested_ = false;
    stoppedAfterTarget_ = false;
    ended_ = false;
    linkLost_ = false;
    reconnectTarget_ = -1;
    reconnectEndMs_ = -1;
    probeTarget_ = -1;
    probeEndMs_ = -1;
    current_ = -1;
    acknowledged_ = 0;
    waitEndMs_ = -1;
    runStartMs_ = setup_.pump.nowMs();
    runEndMs_ = -1;
    lastActivityMs_ = runStartMs_;
    deadline_.clear();
    // The transfer's current target points at the first target before any frame is sent.
    setup_.transfer.setCurrentTarget(firstTarget_);
}

// Outside a run nothing happens; inside one, the transfer forgets its target so no late reply is
// answered.
void FirmwareUpdate::cancel() {
    if (!running_)
        return;
    cancelled_ = true;
    setup_.transfer.setTargetUnderWay(-1);
    deadline_.clear();
    if (isFirmwareTarget(current_)) {
        FirmwareTargetOutcome& o = outcomes_[std::size_t(current_)];
        // Only a target already started gets the Cancelled failure with its acknowledged blocks
        // and end time; its state is left as it was.
        if (o.state == FirmwareTargetState::Pending && o.startedMs >= 0) {
            o.failure = FirmwareFailure::Cancelled;
            o.blocksAcknowledged = acknowledged_;
            o.endedMs = setup_.pump.nowMs();
        }
    }
    // Inside a handler the finish waits for the last Depth to leave; otherwise it happens at once.
    finishPending_ = true;
    if (depth_ == 0)
        finishRun();
}

// Clearing the transfer's target makes it ignore every later reply, so nothing more is sent while
// the run winds down.
void FirmwareUpdate::endRun() {
    ended_ = true;
    setup_.transfer.setTargetUnderWay(-1);
    finishPending_ = true;
    if (depth_ == 0)
        finishRun();
}

void FirmwareUpdate::stopAfterTarget() {
    if (!running_ || ending())
        return;
    // The main controller's restart is waited out before the run ends; a second stop ends it now.
    if (waitEndMs_ >= 0 && waitKind_ == FirmwareWait::Reboot && !stopRequested_) {
        stopRequested_ = true;
        return;
    }
    stopRequested_ = true;
    // Nothing under way (a wait, a pause, a reconnect): nothing to complete.
    if (targetUnderWay() < 0) {
        stoppedAfterTarget_ = true;
        endRun();
    }
}

void FirmwareUpdate::linkClosed() {
    if (!running_ || ending())
        return;
    const int32_t target = targetUnderWay();
    // Between targets only the flag is set: linkReady reconnects before the next target starts.
    if (target < 0) {
        linkLost_ = true;
        return;
    }
    // No reply can come any more: the target ends here, and with it the run, since every later
    // frame would go into a closed link.
    Depth depth(*this);
    // Read before setTargetUnderWay(-1), which resets the transfer's block state.
    const int32_t block = setup_.transfer.blockUnderWay();
    setup_.transfer.setTargetUnderWay(-1);
    deadline_.clear();
    FirmwareTargetOutcome& o = outcomes_[std::size_t(target)];
    o.state = FirmwareTargetState::Failed;
    o.failure = FirmwareFailure::LinkLost;
    o.failedBlock = block;
    // acknowledged_ belongs only to the current target; any other target reports 0.
    o.blocksAcknowledged = target == current_ ? acknowledged_ : 0;
    o.endedMs = setup_.pump.nowMs();
    if (observer_)
        observer_->targetDone(target, o);
    endRun();
}

void FirmwareUpdate::tick() {
    // Skipped while a run handler or the transfer's reply handler is on the stack, so a resend
    // never interleaves with a reply being answered.
    if (!running_ || ending() || depth_ > 0 || setup_.replySeconds <= 0)
        return;
    const int32_t target = targetUnderWay();
    if (target < 0 || setup_.transfer.handlingReply() || !deadline_.passed())
        return;
    if (retriesLeft_ > 0) {
        // -1 while the start reply is awaited, because then the resend is the start frame and not
        // a block.
        const int32_t block = setup_.transfer.startAnswered() ? setup_.transfer.blockUnderWay() : -1;
        // With retries set to 3, the first timeout leaves 2 and is reported as retry 1 of 3; the
        // fourth timeout fails the target with NoAnswer, which ends the run.
        --retriesLeft_;
        lastActivityMs_ = setup_.pump.nowMs();
        deadline_.arm();
        setup_.transfer.resendLast();
        if (observer_)
            observer_->retried(target, block, setup_.retries - retriesLeft_, setup_.retries);
        return;
    }
    onTargetFailed(target, FirmwareFailure::NoAnswer, setup_.transfer.blockUnderWay());
}

// A new awaited request restarts the clock and the retries it is allowed; a request sent again
// restarts the clock only.
void FirmwareUpdate::awaitReply(bool newRequest) {
    // Also the reference point for the reply-awaited time that progress reports.
    lastActivityMs_ = setup_.pump.nowMs();
    deadline_.arm();
    if (newRequest)
        retriesLeft_ = std::max(setup_.retries, 0);
}

bool FirmwareUpdate::pendingLeft() const {
    return std::any_of(outcomes_.begin(), outcomes_.end(), [](const FirmwareTargetOutcome& o) {
        return o.state == FirmwareTargetState::Pending;
    });
}

// running_ goes false before the callbacks, so a runFinished observer sees the run over and can
// start another.
void FirmwareUpdate::finishRun() {
    if (!running_)
        return;
    finishPending_ = false;
    running_ = false;
    deadline_.clear();
    listen(false);
    busy_.reset();
    setup_.transfer.setTargetUnderWay(-1);
    // Set before summary(), so the summary's total time is final.
    runEndMs_ = setup_.pump.nowMs();
    if (observer_)
        observer_->runFinished(summary());
}

void FirmwareUpdate::blockRequested(int32_t block) {
    if (!running_ || ending() || targetUnderWay() < 0)
        return;
    // The mixer asks for block n once it holds blocks 0..n-1.
    acknowledged_ = std::clamp(block, 0, outcomes_[std::size_t(current_)].blockCount);
    // A new block request restarts the reply clock and the full set of retries.
    awaitReply(true);
    if (observer_) {
        FirmwareProgress p = progress();
        // The raw requested block replaces the clamped count that progress() filled in.
        p.block = block;
        observer_->blockProgress(p);
    }
}

void FirmwareUpdate::startAnswered() {
    if (!running_ || ending() || targetUnderWay() < 0)
        return;
    // Block 0 went out with the start answer: it is the new awaited request.
    awaitReply(true);
}

void FirmwareUpdate::targetResult(int32_t target, FirmwareResult result) {
    if (!isFirmwareTarget(target) || !running_ || ending())
        return;
    // A result that comes while the run's own handlers are on the stack (inside a wait) belongs to
    // the input the wait throws away: it must not start a second sequence inside the running one.
    if (depth_ > 0)
        return;
    switch (result) {
    case Succeeded:
        onTargetSucceeded(target);
        break;
    case Failed:
        // The transfer's flags are read as the arguments are evaluated, before onTargetFailed
        // clears them through setTargetUnderWay(-1).
        if (target == setup_.transfer.targetUnderWay() && setup_.transfer.completionWithoutImage())
            onTargetFailed(target, FirmwareFailure::CompletionWithoutImage);
        else
            onTargetFailed(target, FirmwareFailure::BlockFailed, setup_.transfer.failedBlock());
        break;
    case NotReady:
        onTargetFailed(target, FirmwareFailure::NotReady);
        break;
    }
}

int32_t FirmwareUpdate::targetUnderWay() const {
    // A stopped run reports no target even if the transfer still holds one.
    return running_ ? setup_.transfer.targetUnderWay() : -1;
}

int32_t FirmwareUpdate::lastRequestedBlock() const {
    return targetUnderWay() < 0 ? -1 : setup_.transfer.lastRequestedBlock();
}

int32_t FirmwareUpdate::blockUnderWay() const {
    return targetUnderWay() < 0 ? -1 : setup_.transfer.blockUnderWay();
}

// A resend asked for from outside: it restarts the reply clock but keeps the retries left.
bool FirmwareUpdate::resendLast() {
    if (targetUnderWay() < 0 || depth_ > 0)
        return false;
    awaitReply(false);
    return setup_.transfer.resendLast();
}

FirmwareTargetState FirmwareUpdate::targetState(int32_t target) const {
    // Numbers outside 0..3 read as Pending.
    return isFirmwareTarget(target) ? outcomes_[std::size_t(target)].state : FirmwareTargetState::Pending;
}

void FirmwareUpdate::emptyRxQueue() {
    if (setup_.emptyRxQueue)
        setup_.emptyRxQueue();
}

void FirmwareUpdate::startTarget(int32_t target) {
    Depth depth(*this);
    // Input left from before is thrown away before the start frame, so it cannot be taken for the
    // start reply.
    emptyRxQueue();
    if (!isFirmwareTarget(target) || outcomes_[std::size_t(target)].state != FirmwareTargetState::Pending) {
        // A target that is not pending ends the run instead; finishRun comes when the guard
        // leaves.
        finishPending_ = true;
        return;
    }
    FirmwareTransfer& transfer = setup_.transfer;
    current_ = target;
    acknowledged_ = 0;
    FirmwareTargetOutcome& o = outcomes_[std::size_t(target)];
    o.blockCount = transfer.store().blockCount(target);
    o.startedMs = setup_.pump.nowMs();
    transfer.setCurrentTarget(target);
    // Resets the transfer's per-target state and sizes its sent-block record from the store's
    // block count.
    transfer.setTargetUnderWay(target);
    if (observer_)
        observer_->targetStarted(target, o.blockCount);
    if (target == MCU) {
        transfer.sendFirmwareBegin();
        setup_.pump.sleepMs(kBeginToStartMs);
    }
    transfer.sendFirmwareStart(target);
    // The reply clock starts only after the start frame is sent.
    awaitReply(true);
}

void FirmwareUpdate::onTargetSucceeded(int32_t target) {
    Depth depth(*this);
    setup_.transfer.setTargetUnderWay(-1);
    deadline_.clear();
    FirmwareTargetOutcome& o = outcomes_[std::size_t(target)];
    if (target == current_)
        acknowledged_ = o.blockCount;
    o.state = FirmwareTargetState::Succeeded;
    o.failure = FirmwareFailure::None;
    o.blocksAcknowledged = o.blockCount;
    if (o.startedMs < 0)
        o.startedMs = setup_.pump.nowMs();
    o.endedMs = setup_.pump.nowMs();
    if (target == MCU)
        mainDoneMs_ = o.endedMs;
    if (observer_)
        observer_->targetDone(target, o);
    // Pending events get a turn before the wait, so the window shows the target's result and a
    // stop can arrive.
    setup_.pump.processEvents();
    if (target == MCU) {
        // Also before a stop: the run ends once the main controller is back, so that what comes
        // next (a resume, another tool) does not meet it restarting. A second stop ends the wait.
        waitAfter(target, FirmwareWait::Reboot, setup_.rebootDelay);
    } else if (!stopRequested_ && (setup_.pauseAfterLast || pendingLeft())) {
        // After any other target the pause comes only if more targets are pending or
        // pauseAfterLast asks for it, and never once a stop was asked for.
        waitAfter(target, FirmwareWait::Pause, setup_.pauseSeconds);
    }
    if (stopRequested_) {
        stoppedAfterTarget_ = true;
        endRun();
        return;
    }
    // Drops whatever arrived during the wait, so the next start frame meets an empty receive side.
    emptyRxQueue();
    goOn();
}

void FirmwareUpdate::onTargetFailed(int32_t target, FirmwareFailure failure, int32_t block) {
    Depth depth(*this);
    FirmwareTransfer& transfer = setup_.transfer;
    transfer.setTargetUnderWay(-1);
    deadline_.clear();
    FirmwareTargetOutcome& o = outcomes_[std::size_t(target)];
    o.state = FirmwareTargetState::Failed;
    o.failure = failure;
    o.failedBlock = block;
    o.blocksAcknowledged = target == current_ ? acknowledged_ : 0;
    if (o.startedMs < 0)
        o.startedMs = setup_.pump.nowMs();
    o.endedMs = setup_.pump.nowMs();
    if (observer_)
        observer_->targetDone(target, o);
    setup_.pump.processEvents();
    // The order decides the summary: failures that end the run leave stoppedAfterTarget_ false,
    // while a stop or stopAtFirstFailure marks the run as stopped after a target.
    if (firmwareFailureEndsRun(failure)) {
        endRun();
        return;
    }
    if (stopRequested_ || setup_.stopAtFirstFailure) {
        stoppedAfterTarget_ = true;
        endRun();
        return;
    }
    // A failure is followed by the short pause, never by the reboot wait.
    if (setup_.pauseAfterLast || pendingLeft())
        waitAfter(target, FirmwareWait::Pause, setup_.pauseSeconds);
    emptyRxQueue();
    goOn();
}

// Takes the lowest-numbered pending target; if linkReady fails it has ended the run, and in both
// cases nothing further is looked at.
void FirmwareUpdate::goOn() {
    if (ending())
        return;
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        if (outcomes_[std::size_t(t)].state == FirmwareTargetState::Pending) {
            if (linkReady(t))
                startTarget(t);
            return;
        }
    }
    // Nothing left: the last target selected stays the current one.
    emptyRxQueue();
    // No pending target is left: the caller's Depth finishes the run.
    finishPending_ = true;
}

void FirmwareUpdate::waitAfter(int32_t target, FirmwareWait kind, int32_t seconds) {
    Depth depth(*this);
    EventPump& pump = setup_.pump;
    // Negative seconds become no wait at all, though the observer still hears of it.
    const int64_t total = int64_t(std::max(seconds, 0)) * 1000;
    waitKind_ = kind;
    // Kept while waiting, so progress can report the seconds left and include them in the time
    // left.
    waitEndMs_ = pump.nowMs() + total;
    if (observer_)
        observer_->waitStarted(target, kind, seconds);
    int32_t shown = -1;
    waitWithProgress(
        pump, std::max(seconds, 0),
        [&](int32_t left) {
            // The countdown is reported only when the shown second changes, not on every pass.
            if (left != shown) {
                shown = left;
                if (observer_)
                    observer_->countdownSecond(target, kind, left);
            }
            // Lets the user close the window (or the command line stop) in any wait, at once.
            pump.processEvents();
        },
        [&](int32_t) {
            // Input that arrives during the wait is thrown away through discardInput.
            if (setup_.discardInput)
                setup_.discardInput();
        },
        [this] { return ending(); }, passMs());
    waitEndMs_ = -1;
    if (observer_)
        observer_->waitEnded(target, kind);
}

bool FirmwareUpdate::linkReady(int32_t nextTarget) {
    // Without a linkOpen callback the link always counts as open.
    const bool open = !setup_.linkOpen || setup_.linkOpen();
    if (open && !linkLost_)
        return true;
    Depth depth(*this);
    linkLost_ = false;
    if (!setup_.linkOpen) {
        // Nothing to watch: ask once and go on.
        if (setup_.reopenLink)
            setup_.reopenLink();
        if (observer_)
            observer_->reconnected(nextTarget);
        return true;
    }
    EventPump& pump = setup_.pump;
    const int64_t start = pump.nowMs();
    const int64_t total = int64_t(std::max(setup_.reconnectSeconds, 0)) * 1000;
    reconnectTarget_ = nextTarget;
    reconnectEndMs_ = start + total;
    int64_t askedAt = -1;
    int64_t shown = -1;
    bool opened = false;
    for (;;) {
        if (ending())
            break;
        if (setup_.linkOpen()) {
            opened = true;
            break;
        }
        const int64_t now = pump.nowMs();
        const int64_t elapsed = now - start;
        if (elapsed >= total)
            break;
        // The first reopen goes out at once and then again every kFirmwareReopenEveryMs.
        if (askedAt < 0 || now - askedAt >= kFirmwareReopenEveryMs) {
            askedAt = now;
            if (setup_.reopenLink)
                setup_.reopenLink();
            continue; // a link that opens at once is taken at once
        }
        // Rounds up: with 60000 ms allowed and 2500 ms elapsed, 57500 ms show as 58 s.
        const int64_t left = (total - elapsed + 999) / 1000;
        if (left != shown) {
            shown = left;
            if (observer_)
                observer_->reconnecting(nextTarget, int32_t(left));
        }
        pump.processEvents();
        pump.sleepMs(passMs());
    }
    reconnectTarget_ = -1;
    reconnectEndMs_ = -1;
    if (opened) {
        lastActivityMs_ = pump.nowMs();
        if (observer_)
            observer_->reconnected(nextTarget);
        return true;
    }
    if (ending())
        return false;
    FirmwareTargetOutcome& o = outcomes_[std::size_t(nextTarget)];
    o.state = FirmwareTargetState::Failed;
    o.failure = FirmwareFailure::ReconnectFailed;
    o.failedBlock = -1;
    // The target never started, so its start and end times are equal and it adds no transfer time.
    o.endedMs = o.startedMs = pump.nowMs();
    if (observer_)
        observer_->targetDone(nextTarget, o);
    endRun();
    return false;
}

bool FirmwareUpdate::mixerAnswers(int32_t nextTarget) {
    Depth depth(*this);
    EventPump& pump = setup_.pump;
    FirmwareTransfer& transfer = setup_.transfer;
    const int64_t start = pump.nowMs();
    const int64_t total = int64_t(std::max(setup_.reconnectSeconds, 0)) * 1000;
    probeTarget_ = nextTarget;
    probeEndMs_ = start + total;
    // Whatever came before the first probe (a late reply of the run that stopped) is no answer.
    if (setup_.discardInput)
        setup_.discardInput();
    const uint64_t before = setup_.bytesHeard();
    int64_t askedAt = -1;
    int64_t shown = -1;
    bool answered = false;
    for (;;) {
        if (ending())
            break;
        // The same rule as the search's: anything at all after LINK_PROBE is the mixer answering.
        if (setup_.bytesHeard() > before) {
            answered = true;
            break;
        }
        // The restart took the link down after all: open it again, then ask anew.
        if (linkLost_ || (setup_.linkOpen && !setup_.linkOpen())) {
            linkLost_ = true;
            if (!linkReady(nextTarget))
                break;
            askedAt = -1;
            continue;
        }
        const int64_t now = pump.nowMs();
        const int64_t elapsed = now - start;
        if (elapsed >= total)
            break;
        if (askedAt < 0 || now - askedAt >= kFirmwareProbeEveryMs) {
            askedAt = now;
            transfer.sendLinkProbe();
        }
        const int64_t left = (total - elapsed + 999) / 1000;
        if (left != shown) {
            shown = left;
            if (observer_)
                observer_->probing(nextTarget, int32_t(left));
        }
        pump.processEvents();
        pump.sleepMs(passMs());
    }
    probeTarget_ = -1;
    probeEndMs_ = -1;
    if (answered) {
        // The answer (and a second one to an earlier probe, should it follow at once) must not be
        // taken for the start reply: the start frame goes out into an empty receive side.
        pump.processEvents();
        if (setup_.discardInput)
            setup_.discardInput();
        lastActivityMs_ = pump.nowMs();
        if (observer_)
            observer_->mixerAnswered(nextTarget);
        // A run that ended during that event pass does not start the target.
        return !ending();
    }
    if (ending())
        return false;
    FirmwareTargetOutcome& o = outcomes_[std::size_t(nextTarget)];
    o.state = FirmwareTargetState::Failed;
    o.failure = FirmwareFailure::MixerSilent;
    o.failedBlock = -1;
    o.endedMs = o.startedMs = pump.nowMs();
    if (observer_)
        observer_->targetDone(nextTarget, o);
    endRun();
    return false;
}

// Sums each started target's time from start to end, a running target up to now; waits between
// targets fall outside, so the block rate counts transfer time only.
int64_t FirmwareUpdate::transferMs() const {
    const int64_t now = setup_.pump.nowMs();
    int64_t ms = 0;
    for (const FirmwareTargetOutcome& o : outcomes_) {
        if (o.startedMs < 0)
            continue;
        ms += (o.endedMs >= 0 ? o.endedMs : now) - o.startedMs;
    }
    return ms;
}

int64_t FirmwareUpdate::waitsAheadMs() const {
    int64_t ms = 0;
    // What is left of the wait now running.
    if (waitEndMs_ >= 0)
        ms += std::max<int64_t>(0, waitEndMs_ - setup_.pump.nowMs());
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        if (outcomes_[std::size_t(t)].state != FirmwareTargetState::Pending)
            continue;
        // Each pending target adds the wait that follows it: the restart delay for the main
        // controller, the pause for the others. The last target's wait counts only with
        // pauseAfterLast; with targets 2 and 3 pending, pauseSeconds 2 and no wait running, this
        // gives 2000 ms.
        if (t == kFirmwareTargets - 1 && !setup_.pauseAfterLast)
            continue;
        ms += int64_t(t == MCU ? setup_.rebootDelay : setup_.pauseSeconds) * 1000;
    }
    return ms;
}

FirmwareProgress FirmwareUpdate::progress() const {
    FirmwareProgress p;
    const int64_t now = setup_.pump.nowMs();
    p.elapsedMs = (runEndMs_ >= 0 ? runEndMs_ : now) - runStartMs_;
    // A resume's wait for the main controller comes before any target of its own.
    p.target = current_ < 0 && waitEndMs_ >= 0 ? MCU : current_;
    if (isFirmwareTarget(current_)) {
        const FirmwareTargetOutcome& o = outcomes_[std::size_t(current_)];
        p.blockCount = o.blockCount;
        p.block = o.state == FirmwareTargetState::Pending ? acknowledged_ : o.blocksAcknowledged;
    }
    int64_t blocksLeft = 0;
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        const FirmwareTargetOutcome& o = outcomes_[std::size_t(t)];
        if (o.state == FirmwareTargetState::Skipped)
            continue;
        p.runBlocksTotal += o.blockCount;
        if (o.state == FirmwareTargetState::Pending) {
            // Only the current pending target has blocks done; the other pending targets count all
            // of their blocks as still to send.
            const int32_t done = t == current_ ? acknowledged_ : 0;
            p.runBlocksDone += done;
            blocksLeft += o.blockCount - done;
        } else {
            p.runBlocksDone += o.blocksAcknowledged;
        }
    }
    const int64_t spent = transferMs();
    if (p.runBlocksDone > 0 && spent > 0)
        p.blocksPerSecond = double(p.runBlocksDone) * 1000.0 / double(spent);
    if (!running_)
        p.msLeft = 0;
    else if (blocksLeft == 0)
        p.msLeft = waitsAheadMs();
    else if (p.runBlocksDone > 0 && spent > 0)
        p.msLeft = blocksLeft * spent / p.runBlocksDone + waitsAheadMs();
    p.waiting = waitEndMs_ >= 0;
    p.wait = waitKind_;
    if (p.waiting)
        p.waitSecondsLeft = int32_t((std::max<int64_t>(0, waitEndMs_ - now) + 999) / 1000);
    p.reconnecting = reconnectEndMs_ >= 0;
    if (p.reconnecting) {
        p.reconnectTarget = reconnectTarget_;
        p.reconnectSecondsLeft = int32_t((std::max<int64_t>(0, reconnectEndMs_ - now) + 999) / 1000);
    }
    p.stopping = running_ && stopRequested_;
    // Reported only while a target is under way, counted from the last request, resend, reconnect
    // or probe answer.
    if (targetUnderWay() >= 0 && lastActivityMs_ >= 0)
        p.replyAwaitedMs = std::max<int64_t>(0, now - lastActivityMs_);
    p.probing = probeEndMs_ >= 0;
    if (p.probing) {
        p.probeTarget = probeTarget_;
        p.probeSecondsLeft = int32_t((std::max<int64_t>(0, probeEndMs_ - now) + 999) / 1000);
    }
    return p;
}

FirmwareRunSummary FirmwareUpdate::summary() const {
    FirmwareRunSummary s;
    s.targets = outcomes_;
    s.cancelled = cancelled_;
    s.stoppedAfterTarget = stoppedAfterTarget_;
    // The first target from this run's first one that did not succeed; a resume starts there. If
    // all succeeded the field keeps its default.
    for (int32_t t = firstTarget_; t < kFirmwareTargets; ++t) {
        if (outcomes_[std::size_t(t)].state != FirmwareTargetState::Succeeded) {
            s.resumeTarget = t;
            break;
        }
    }
    // Includes every wait, reconnect and probe, unlike the block rate's transfer time.
    s.totalMs = (runEndMs_ >= 0 ? runEndMs_ : setup_.pump.nowMs()) - runStartMs_;
    return s;
}
