#pragma once
// A full firmware update: the four targets one after the other, the reboot wait after the main
// controller, the pauses after the others, and what the user sees of it as data. It drives
// FirmwareTransfer and reports to an observer; it never touches a widget, so the update window and
// the command line show the same run, and tests run it headless with a fake clock.
//
// The mixer sets the pace of the blocks, but not without end: a front end that calls tick() now and
// then has the run stop when the mixer leaves its last awaited request unanswered for replySeconds
// (counted from the request, restarted by every awaited reply, the start reply included). With
// retries, the last awaited request goes out again first, up to `retries` times for each awaited
// reply: the start frame only while its reply has not come, else the block asked for last.
//
// A run never sends a later target while an earlier one may be half-written: a deadline, a lost
// link or a link that does not open again ends the run at that target, which a resume programs
// again. Only a failure the mixer itself reports (its status byte: not ready, a failed block) lets
// the run move on to the next target, since the mixer said what state it is in.
//
// A target under way is never abandoned by the tool's own choice: stopAfterTarget() (a close, a
// Ctrl+C) and stopAtFirstFailure take effect between targets; only cancel() cuts a target, and its
// outcome then says so. A stop after the main controller still waits out its restart, so that a
// resume never finds it restarting. A link that closes in a wait is opened again when the wait
// ends (the main controller's restart may take the mixer's network link down with it).
#include "firmware/FirmwareStore.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/WaitWithProgress.h"
#include "presets/ReplyDeadline.h"
#include "protocol/BusyRun.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class EventPump;

enum class FirmwareTargetState : uint8_t { Pending = 0, Succeeded = 1, Failed = 2, Skipped = 3 };

// Why a target did not succeed.
enum class FirmwareFailure : uint8_t {
    None,
    NotReady,        // the start reply said not ready, or named another target
    BlockFailed,     // a data reply reported a failed block
    Cancelled,       // the run was cancelled while this target was under way
    LinkLost,        // the link closed while the target was under way
    ReconnectFailed, // the link could not be opened again after the wait (reported for the next target)
    CompletionWithoutImage, // the mixer reported completion without having been sent the image
    NoAnswer,               // the mixer left the start or a block unanswered for replySeconds
    MixerSilent, // before a resumed target the mixer never answered the link probe: nothing of it was sent
};

// A failure that leaves the target in a state nobody knows (no answer, a lost link): the run stops
// there, and the target must be programmed again.
bool firmwareFailureEndsRun(FirmwareFailure failure);

enum class FirmwareWait : uint8_t {
    Reboot, // after the main controller succeeded: the mixer restarts
    Pause,  // after every other target, and after a failure
};

// One target's outcome in a run.
struct FirmwareTargetOutcome {
    FirmwareTargetState state = FirmwareTargetState::Pending;
    FirmwareFailure failure = FirmwareFailure::None;
    // The block the mixer reported failed (BlockFailed), or the block under way when the link closed
    // (LinkLost) or the mixer went silent (NoAnswer); -1 when the start reply was still awaited.
    int32_t failedBlock = -1;
    int32_t blockCount = 0;
    int32_t blocksAcknowledged = 0; // blocks the mixer took before the target ended
    int64_t startedMs = -1;         // clock readings (EventPump::nowMs), -1 when it never started
    int64_t endedMs = -1;
};

// What a person watching the run wants to know, computed from the clock and the blocks the mixer
// has acknowledged so far.
struct FirmwareProgress {
    int32_t target = -1;        // target under way (or waited after), -1 before the first start
    int32_t block = 0;          // blocks of that target the mixer has acknowledged
    int32_t blockCount = 0;     // blocks of that target
    int64_t runBlocksDone = 0;  // acknowledged blocks of all targets of this run
    int64_t runBlocksTotal = 0; // blocks of all targets this run programs
    // Blocks per second over the time spent transferring (waits excluded); 0 until a block has
    // been acknowledged.
    double blocksPerSecond = 0;
    // Time still to come: blocks left at the current rate, the rest of a running wait and every
    // wait still ahead (assuming the targets to come succeed). -1 while no rate is known.
    int64_t msLeft = -1;
    int64_t elapsedMs = 0; // since the run started
    bool waiting = false;
    FirmwareWait wait = FirmwareWait::Pause;
    int32_t waitSecondsLeft = 0; // whole seconds still to go in a running wait
    // After a wait the link is being opened again for reconnectTarget; whole seconds still allowed.
    bool reconnecting = false;
    int32_t reconnectTarget = -1;
    int32_t reconnectSecondsLeft = 0;
    // stopAfterTarget() was asked: the target under way is the last of this run.
    bool stopping = false;
    // A target under way: how long the mixer has left the awaited reply (the start reply, then the
    // block it asks for next) unanswered so far.
    int64_t replyAwaitedMs = 0;
    // Before probeTarget the mixer is asked whether it is back (LINK_PROBE) until it answers; whole
    // seconds still allowed.
    bool probing = false;
    int32_t probeTarget = -1;
    int32_t probeSecondsLeft = 0;
};

// Everything a run ended with.
struct FirmwareRunSummary {
    std::array<FirmwareTargetOutcome, kFirmwareTargets> targets{};
    bool cancelled = false;
    bool stoppedAfterTarget = false; // ended by stopAfterTarget() or stopAtFirstFailure
    int32_t resumeTarget = -1;       // the first target a resume must start with; -1 when nothing is left
    int64_t totalMs = 0;
    bool allSucceeded() const; // every target that was part of the run succeeded
};

class FirmwareUpdateObserver {
  public:
    virtual ~FirmwareUpdateObserver() = default;
    // start() accepted: every target to program is Pending again, nothing is sent yet.
    virtual void runStarted(int32_t firstTarget) { (void)firstTarget; }
    // The start frame of `target` is about to go out; the gauge starts at 0 of blockCount.
    virtual void targetStarted(int32_t target, int32_t blockCount) { (void)target, (void)blockCount; }
    // The mixer asked for block p.block of p.target (and it was sent).
    virtual void blockProgress(const FirmwareProgress& p) { (void)p; }
    // A target has its result; outcome.state is Succeeded or Failed. Comes before the wait after it.
    virtual void targetDone(int32_t target, const FirmwareTargetOutcome& outcome) {
        (void)target, (void)outcome;
    }
    virtual void waitStarted(int32_t target, FirmwareWait kind, int32_t seconds) {
        (void)target, (void)kind, (void)seconds;
    }
    // Once for each whole second still to go, counting down to 1.
    virtual void countdownSecond(int32_t target, FirmwareWait kind, int32_t secondsLeft) {
        (void)target, (void)kind, (void)secondsLeft;
    }
    virtual void waitEnded(int32_t target, FirmwareWait kind) { (void)target, (void)kind; }
    // After a wait the link was found closed: it is being opened again before nextTarget starts.
    // Once for each whole second still allowed, counting down to 1.
    virtual void reconnecting(int32_t nextTarget, int32_t secondsLeft) {
        (void)nextTarget, (void)secondsLeft;
    }
    // The link is open again; nextTarget starts next.
    virtual void reconnected(int32_t nextTarget) { (void)nextTarget; }
    // A resume asks the mixer whether it is back before nextTarget's start frame goes out: once for
    // each whole second still allowed while it stays silent, counting down to 1.
    virtual void probing(int32_t nextTarget, int32_t secondsLeft) { (void)nextTarget, (void)secondsLeft; }
    // The mixer answered the probe; nextTarget starts next.
    virtual void mixerAnswered(int32_t nextTarget) { (void)nextTarget; }
    // The mixer left the last awaited request of `target` unanswered for replySeconds and it was
    // sent again (`block` -1: the start frame); `attempt` of `retries`.
    virtual void retried(int32_t target, int32_t block, int32_t attempt, int32_t retries) {
        (void)target, (void)block, (void)attempt, (void)retries;
    }
    // The run is over: every target done, or cancelled. Reported exactly once per run.
    virtual void runFinished(const FirmwareRunSummary& summary) { (void)summary; }
};

struct FirmwareUpdateSetup {
    FirmwareTransfer& transfer;
    EventPump& pump;
    int32_t rebootDelay = 30;             // seconds of the reboot wait after the main controller
    int32_t pauseSeconds = 3;             // after every other target and after a failure
    std::function<void()> emptyRxQueue{}; // drops what the assembler holds
    // Throws away what the link delivers during a wait (the receive queue and serial buffers).
    std::function<void()> discardInput{};
    // End the run at the first failed target (no pause, no further target). Off: the next target
    // starts after the pause, as the update window does.
    bool stopAtFirstFailure = false;
    // Is the link up? Null: always.
    std::function<bool()> linkOpen{};
    // Asks the front end to open the same link again (same address and port, or serial port); the
    // link may open later. Called when a wait ends with the link closed, then again every
    // kFirmwareReopenEveryMs while it stays closed.
    std::function<void()> reopenLink{};
    // How long after a wait the update keeps trying to open the link again before it gives up
    // (ReconnectFailed for the next target). A console's network interface may take a while to
    // come up after the main controller's restart; a minute covers that with room to spare.
    int32_t reconnectSeconds = 60;
    // How long the mixer may leave the start frame or a block unanswered before the run stops at
    // that target (NoAnswer); checked by tick(). 0: no deadline.
    int32_t replySeconds = kFirmwareReplyTimeoutMs / 1000;
    // How often the last awaited request goes out again, for each awaited reply, before the
    // deadline stops the run.
    int32_t retries = 0;
    // How many bytes the link has delivered so far (the receive assembler's count). Set, a resume
    // asks the mixer with LINK_PROBE before the first start frame and sends it only once the mixer
    // answered (anything at all, as the search takes it), asking again every kFirmwareProbeEveryMs;
    // a mixer silent for reconnectSeconds ends the run there (MixerSilent) with nothing of the
    // target sent. Null: the resume starts once the link is open.
    std::function<uint64_t()> bytesHeard{};
    // The pause after the last target of a run (the window's, so that its last state can be read);
    // off, the run ends the moment the last target does.
    bool pauseAfterLast = true;
    // How far apart the passes of a wait (the reboot wait, a pause, a reconnect, a probe) are: a
    // window's countdown wants them a few milliseconds apart; a command line, which shows whole
    // seconds, wakes less often (a fleet of mixers waits at once, each on its own thread).
    int32_t waitPassMs = kWaitPassMs;
};

// While the link stays closed after a wait, it is asked to open again this often.
inline constexpr int32_t kFirmwareReopenEveryMs = 3000;
// While the mixer leaves the link probe before a resume unanswered, it is asked again this often.
inline constexpr int32_t kFirmwareProbeEveryMs = 2000;

// Hears the transfer's replies for the length of each run: from start() until runFinished.
class FirmwareUpdate : private FirmwareTransferListener {
  public:
    FirmwareUpdate(FirmwareUpdateSetup setup, FirmwareUpdateObserver* observer = nullptr);
    // Cancels a run still going: no frame goes out after this object is gone.
    ~FirmwareUpdate() override;
    FirmwareUpdate(const FirmwareUpdate&) = delete;
    FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

    void setObserver(FirmwareUpdateObserver* observer) { observer_ = observer; }

    // Starts a run at `firstTarget` (0 for a full update; a later one resumes, the targets before it
    // count as skipped). Refused (false, nothing sent) while a run is going, for a target outside
    // 0..3, or when an image of a target to program is not loaded: a missing file is never sent as
    // an empty image.
    bool start(int32_t firstTarget = 0);
    // start(), opening the link again first when it is closed (reconnecting and reconnected are
    // reported; a link that does not open within reconnectSeconds ends the run, ReconnectFailed):
    // the resume after a link was lost, and "Program" with no link open. A resume from a later
    // target first waits out what is left of the main controller's restart (a reboot wait with its
    // countdown) when its end is known (see mainControllerDoneMs). Then, with bytesHeard set, the
    // mixer must answer a link probe before the first start frame goes out (probing, mixerAnswered;
    // a stop in that wait ends the run at once, silence for reconnectSeconds ends it MixerSilent).
    bool resume(int32_t firstTarget);
    // Clock reading (EventPump::nowMs) when the main controller was last programmed whole, when
    // known (it may lie before the clock's start). A run records it; the command line hands in the
    // moment its resume command names.
    std::optional<int64_t> mainControllerDoneMs() const { return mainDoneMs_; }
    void setMainControllerDoneMs(int64_t ms) { mainDoneMs_ = ms; }
    // Stop now. Ends the run: no frame goes out after the one under way, a running wait ends at
    // once, and runFinished is reported (at once, or when the handler under way returns). The target
    // under way is cut and its outcome says so (Cancelled).
    void cancel();
    // The target under way completes (its replies are still answered), no further target starts;
    // outside a target (a pause, a reconnect) the run ends at once. The main controller's reboot
    // wait runs to its end first; a second stop in it ends the run at once.
    void stopAfterTarget();
    bool stopRequested() const { return stopRequested_; }
    // The front end reports that the link closed. During a target: the run ends naming the target
    // and the block (LinkLost). In a wait: the link is opened again when the wait ends.
    void linkClosed();
    // Checks the reply deadline; a front end calls it now and then (a timer, its wait loop). When
    // the last awaited request has gone unanswered for replySeconds it goes out again while retries
    // are left, else the run ends at that target (NoAnswer).
    void tick();
    // The clock of the awaited reply; not armed outside a target.
    const ReplyDeadline& deadline() const { return deadline_; }

    // From start() until runFinished.
    bool running() const { return running_; }
    // True while a handler of the run is on the stack (a wait, a target's start).
    bool busy() const { return depth_ > 0; }
    bool cancelled() const { return cancelled_; }

    // The target whose exchange is going on, -1 in a wait or outside a run.
    int32_t targetUnderWay() const;
    // The block the mixer asked for last in this target, -1 while the start reply is awaited.
    int32_t lastRequestedBlock() const;
    // Clock reading (EventPump::nowMs) of the last frame sent or reply acted on in this run: how
    // long the mixer has been silent, for a front end with a time-out of its own.
    int64_t lastActivityMs() const { return lastActivityMs_; }
    // Sends the last frame of the exchange again (the start frame while no block was asked for,
    // else the last block asked for). False when no exchange is going on.
    bool resendLast();

    // The block the target under way is at: the one asked for last, 0 once the start reply was
    // answered; -1 while the start reply is awaited and outside a target.
    int32_t blockUnderWay() const;

    FirmwareTargetState targetState(int32_t target) const;
    const FirmwareTargetOutcome& outcome(int32_t target) const { return outcomes_[std::size_t(target)]; }
    FirmwareProgress progress() const;
    FirmwareRunSummary summary() const;
    int32_t rebootDelay() const { return setup_.rebootDelay; }

  private:
    class Depth;
    // FirmwareTransferListener
    void startAnswered() override;
    void blockRequested(int32_t block) override;
    void targetResult(int32_t target, FirmwareResult result) override;
    void listen(bool on);
    bool begin(int32_t firstTarget, bool reopen);
    void resetRun();
    void startTarget(int32_t target);
    void onTargetSucceeded(int32_t target);
    void onTargetFailed(int32_t target, FirmwareFailure failure, int32_t block = -1);
    void awaitReply(bool newRequest);
    bool pendingLeft() const;
    void waitAfter(int32_t target, FirmwareWait kind, int32_t seconds);
    void goOn();
    bool linkReady(int32_t nextTarget);
    bool mixerAnswers(int32_t nextTarget);
    void endRun();
    void finishRun();
    bool ending() const { return cancelled_ || ended_; }
    int32_t passMs() const { return std::max(setup_.waitPassMs, 1); }
    void emptyRxQueue();
    int64_t transferMs() const;
    int64_t waitsAheadMs() const;

    FirmwareUpdateSetup setup_;
    FirmwareUpdateObserver* observer_ = nullptr;
    std::array<FirmwareTargetOutcome, kFirmwareTargets> outcomes_{};
    int32_t firstTarget_ = 0;
    int32_t current_ = -1;
    int32_t acknowledged_ = 0; // blocks of the current target the mixer acknowledged
    int64_t runStartMs_ = 0;
    int64_t runEndMs_ = -1;
    int64_t waitEndMs_ = -1; // end of the running wait, -1 when none runs
    int64_t lastActivityMs_ = -1;
    FirmwareWait waitKind_ = FirmwareWait::Pause;
    int depth_ = 0;
    bool running_ = false;
    // Held from the first frame to the end of the run: closing another copy leaves this one be.
    std::optional<BusyRun> busy_;
    bool cancelled_ = false;
    bool finishPending_ = false;
    bool stopRequested_ = false;
    bool stoppedAfterTarget_ = false;
    bool ended_ = false;    // the run is over by decision (a stop, a lost link), not by cancel()
    bool linkLost_ = false; // the link closed outside a target: open it again before the next one
    int32_t reconnectTarget_ = -1;
    int64_t reconnectEndMs_ = -1;
    int32_t probeTarget_ = -1;
    int64_t probeEndMs_ = -1;
    ReplyDeadline deadline_;
    int32_t retriesLeft_ = 0;
    std::optional<int64_t> mainDoneMs_;
};
