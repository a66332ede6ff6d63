#pragma once
// The modal window that programs the four firmware targets one after the other. Progress and
// results come from the run it holds; the notices (NoticeEvent 1423/1424) that still reach it by
// the class name "TFirmwareWindow" are taken and left alone.
#include "firmware/FirmwareStore.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/FirmwareUpdate.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CSwitchButton;
class FirmwareRecorder;
class EventPump;
class QFrame;
class QLabel;
class QObject;
class QPushButton;
class QProgressBar;
class QTimer;
class TData;
class PresetService;
class UpdateBackup;
class UserPrompts;
class XLed;

// What the window needs from the main window.
struct FirmwareWindowSetup {
    FirmwareTransfer& transfer; // also holds currentTarget
    const FirmwareStore& store;
    EventPump& pump;
    const TData& versions;
    int32_t rebootDelay = 30;             // seconds of the reboot wait after the main controller
    std::function<void()> emptyRxQueue{}; // RxAssembler::clear of the link's assembler
    std::function<void()> discardInput{}; // the main window's discardInput: RxQueue and serial buffers
    UserPrompts* prompts = nullptr;       // the messages of the check before programming
    std::function<bool()> linkConnected{};
    // Opens the link that was connected last once more (same address and port, or serial port).
    std::function<void()> reopenLink{};
    // How long the mixer may take for each firmware reply before the run stops at that target.
    int32_t replySeconds = kFirmwareReplyTimeoutMs / 1000;
    // The bytes the link has delivered so far: a resume sends nothing until the mixer answers a
    // link probe. Null: the resume starts once the link is open.
    std::function<uint64_t()> bytesHeard{};
    // The logbook: the link's address or serial port the runs are recorded under (empty: no link
    // was opened, nothing is recorded), and the logbook's file (empty: the user's own).
    QString mixer{};
    // The question before "Program" and its backup first: the memory export of these services,
    // the mixer as the question and the logbook name it, the logbook (empty: the default one;
    // its backups folder takes the file). Without presets no backup is offered.
    PresetService* presets = nullptr;
    std::function<QString()> mixerName{};
    QString logbookPath{};
};

// Draws a FirmwareUpdate: LEDs, gauge, status and countdown texts and one progress line. The run
// itself, its waits and its guards live in FirmwareUpdate; the window hands it the user's
// "Program" and close.
//
// A close (the close box, Escape) during a run asks first, No the default. Yes while a target is
// under way: the window stays open and says it stops after that target, whose replies are still
// answered; it closes by itself at the target's last reply or when the link drops. Asked again
// then, the close offers to stop at once, naming the target that must be programmed again. In a
// wait nothing is under way: Yes ends the run and closes at once. A run that left targets (a lost
// link, a stop, a failure) offers to resume from the first of them, opening the link again first.
class TFirmwareWindow : public QDialog, private FirmwareUpdateObserver {
    Q_OBJECT
  public:
    using TargetState = FirmwareTargetState;

    TFirmwareWindow(QWidget* owner, FirmwareWindowSetup setup);
    ~TFirmwareWindow() override;

    // "Program": the check before programming, then a full update from target 0.
    void btnTotalClick();
    // "Resume from target N": the run again from the first target the last run left, with the link
    // opened again first when it is closed.
    void resumeClick();

    void lightTargetLed(int32_t target);
    void showStatus(const QString& text);

    TargetState targetState(int32_t target) const { return update_.targetState(target); }
    // True while the run's own handlers are on the stack (a wait, a target's start).
    bool sequenceBusy() const { return update_.busy(); }
    bool closePending() const { return closePending_; }
    // The run this window draws and drives.
    FirmwareUpdate& firmwareUpdate() { return update_; }
    // The question a close during a run asks, while it is open.
    QMessageBox* stopQuestion() const { return stopQuestion_; }
    // The target the resume button starts with, -1 while none is offered.
    int32_t resumeOffered() const { return resumeTarget_; }

    // Without a run the window closes at once. During a run the close asks first (see above); a
    // close agreed to while the run's handlers are on the stack is carried out once they return.
    void done(int result) override;

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void buildControls();
    void updateProgramEnabled();
    void setGaugeMaximum(int32_t blocks);
    void showProgressLine(const std::string& line);
    // The run's sum with the failures before it and what a resume has left; shown the moment the
    // last target ends and kept, with that moment's time, through the pause after it.
    void showFinalLine(FirmwareRunSummary summary);
    void askToStop();
    void stopAnswered(bool yes, bool stopNow);
    QString stopQuestionText(bool stopNow) const;
    void refreshStopQuestion();
    void closeNow();

    // What the run reports.
    void runStarted(int32_t firstTarget) override;
    void targetStarted(int32_t target, int32_t blockCount) override;
    void blockProgress(const FirmwareProgress& p) override;
    void targetDone(int32_t target, const FirmwareTargetOutcome& outcome) override;
    void waitStarted(int32_t target, FirmwareWait kind, int32_t seconds) override;
    void countdownSecond(int32_t target, FirmwareWait kind, int32_t secondsLeft) override;
    void waitEnded(int32_t target, FirmwareWait kind) override;
    void reconnecting(int32_t nextTarget, int32_t secondsLeft) override;
    void reconnected(int32_t nextTarget) override;
    void probing(int32_t nextTarget, int32_t secondsLeft) override;
    void showOverdueReply();
    void runFinished(const FirmwareRunSummary& summary) override;

    FirmwareWindowSetup setup_;
    FirmwareUpdate update_;
    QFrame* Bevel1 = nullptr;
    QLabel* noteLB = nullptr;
    QLabel* stsLB = nullptr;
    QProgressBar* pbar = nullptr;
    QLabel* progressLine = nullptr;
    CSwitchButton* btnTotal = nullptr;
    QPushButton* resumeBtn = nullptr;
    QLabel* txtSLB = nullptr;
    QFrame* upLine = nullptr;
    QLabel* RzLabel1 = nullptr;
    QLabel* mcuLb = nullptr;
    QLabel* keyLb = nullptr;
    QLabel* DSPLB1 = nullptr;
    QLabel* DSPLB2 = nullptr;
    std::array<XLed*, kFirmwareTargets> fleds{};
    QTimer* loadWatch_ = nullptr;
    QTimer* gaugePaint_ = nullptr;
    int64_t lineShownMs_ = -1;  // run time of the last progress line drawn
    std::string failureLines_;  // the failures of this run, kept for the final line
    std::string lastFailure_;   // the line of the target that just failed, kept through the pause
    int64_t finalTotalMs_ = -1; // run time when the last target ended, -1 before
    bool closePending_ = false;
    QPointer<QMessageBox> stopQuestion_;
    bool questionIsStopNow_ = false;
    int32_t resumeTarget_ = -1;
    // The overdue reply: its waiting line is up and goes once the reply comes.
    bool overdueShown_ = false;

    // The logbook: this window's runs recorded, and the last run on this mixer shown when the
    // window opens after it left targets undone.
    void showLastRun();
    std::unique_ptr<FirmwareRecorder> recorder_;
    bool lastRunLooked_ = false;

    // The question before "Program", the backup first and the images' manifest.
  public:
    // The backup under way before a run, or nullptr.
    const UpdateBackup* backup() const { return backup_.get(); }

  private:
    // The images against the lib folder's SHA256SUMS; false (the user told) when one differs.
    bool imagesMatchManifest();
    void backupEnded(bool ok, const QString& reason, bool connected);
    void startRun(bool connected);
    std::unique_ptr<UpdateBackup> backup_;
    QString manifest_; // the manifest the images were verified against; empty without one
};

// Starts the loader thread of the store and shows its message, if any, on the thread of
// `windowThreadContext` (the main window) once loading ends.
void startFirmwareLoading(FirmwareStore& store, QObject* windowThreadContext, UserPrompts& prompts);
