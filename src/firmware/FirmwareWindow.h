#pragma once
// The modal window that programs the four firmware targets one after the other. Progress and
// results arrive as notices (NoticeEvent 1423/1424) found by the class name "TFirmwareWindow".
#include "firmware/FirmwareStore.h"
#include "firmware/FirmwareTransfer.h"

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class CSwitchButton;
class EventPump;
class QFrame;
class QLabel;
class QObject;
class QProgressBar;
class QTimer;
class TData;
class XLed;

// What the window needs from the main window.
struct FirmwareWindowSetup {
    FirmwareTransfer& transfer; // also holds currentTarget
    const FirmwareStore& store;
    EventPump& pump;
    const TData& versions;
    int32_t rebootDelay = 30;               // seconds of the reboot wait after the main controller
    std::function<void()> emptyRxQueue;     // RxAssembler::clear of the link's assembler
    std::function<void()> discardInput;     // the main window's discardInput: RxQueue and serial buffers
    std::function<void()> programmingCheck; // btnTotalClick(store, currentTarget, connected, prompts)
};

class TFirmwareWindow : public QDialog {
    Q_OBJECT
  public:
    enum class TargetState : uint8_t { Pending = 0, Succeeded = 1, Failed = 2 };

    TFirmwareWindow(QWidget* owner, FirmwareWindowSetup setup);
    ~TFirmwareWindow() override;

    // "Program": the programming check, then a full update from target 0.
    void btnTotalClick();

    void resetSequence();
    void selectNextTarget();
    void lightTargetLed(int32_t target);
    void startTarget(int32_t target);
    void onProgressNotice(int32_t block);
    void onResultNotice(int32_t target, int32_t result);
    void onTargetSucceeded(int32_t target);
    void onTargetFailed(int32_t target);
    void waitAfterTarget(int32_t seconds);
    void rebootCountdown(int32_t secondsLeft);
    void discardInput();
    void showStatus(const QString& text);

    TargetState targetState(int32_t target) const { return targetStates[std::size_t(target)]; }
    // True while the sequence's own handlers run (a wait, a target's start): input is held off.
    bool sequenceBusy() const { return handlerDepth_ > 0; }
    bool closePending() const { return closePending_; }

    std::array<TargetState, kFirmwareTargets> targetStates{};

    // Closing while a handler of the sequence runs is remembered and done when it returns.
    void done(int result) override;

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    class SequenceGuard;
    void buildControls();
    void updateProgramEnabled();
    void setGaugeMaximum(int32_t blocks);
    bool allOtherTargetsSucceeded(int32_t target) const;

    FirmwareWindowSetup setup_;
    QFrame* Bevel1 = nullptr;
    QLabel* noteLB = nullptr;
    QLabel* stsLB = nullptr;
    QProgressBar* pbar = nullptr;
    CSwitchButton* btnTotal = nullptr;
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
    int handlerDepth_ = 0;
    bool closePending_ = false;
};

// Starts the loader thread of the store and shows its message, if any, on the thread of
// `windowThreadContext` (the main window) once loading ends.
void startFirmwareLoading(FirmwareStore& store, QObject* windowThreadContext, UserPrompts& prompts);
