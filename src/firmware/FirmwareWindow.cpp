/*
 * A modal Qt dialog that runs the firmware sequence itself. A Program click resets every target to
 * Pending, picks the first Pending one and sends its start frame. The mixer's replies arrive as
 * notice events. A result starts a success or failure handler, which shows status, waits (the
 * reboot countdown or a pause), marks the target and starts the next Pending one. SequenceGuard's
 * depth counter is the shared state: it keeps Program off, defers a close and drops result notices
 * while any handler is on the stack. A free function at the end starts the image loader and sends
 * its problems to the window thread.
 */
#include "firmware/FirmwareWindow.h"

#include "presets/TData.h"
#include "protocol/EventPump.h"
#include "protocol/Notices.h"
#include "protocol/UserPrompts.h"
#include "protocol/Wxcomm.h"
#include "widgets/CSwitchButton.h"
#include "widgets/NoticeEvent.h"
#include "widgets/XLed.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

namespace {
const QString kSuccessText = QStringLiteral("Sucess to Program,Please Restart the Device~!");
const QString kFailText = QStringLiteral("Fail to Program~!");
const QString kCountdownText = QStringLiteral("Device is rooting now,wait... ");
// Seconds of the pause after a successful target other than MCU, whose wait uses the setup's
// rebootDelay instead.
constexpr int kPauseAfterTargetSeconds = 3;
constexpr int kPauseAfterFailureMs = 3000;
// Milliseconds slept between the begin frame and the first start frame; the begin frame goes out
// only when target 0 is the one starting.
constexpr int kBeginToStartMs = 10;
// How often the constructor's timer asks the store whether loading has finished.
constexpr int kLoadPollMs = 100;
// The gauge is drawn at most this often during a transfer: a synchronous repaint for every block
// costs several times a block's whole exchange on a fast link.
constexpr int kGaugePaintMs = 40;

QFont pixelFont(const QFont& base, int pixels, bool bold = false) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}
} // namespace

// Holds off "Program" and closing while a handler of the sequence is on the stack; the last one
// to leave carries out a close that was asked for meanwhile.
class TFirmwareWindow::SequenceGuard {
  public:
    // Only the outermost guard refreshes the button, so nested handlers keep Program disabled
    // through the whole chain without touching it again.
    explicit SequenceGuard(TFirmwareWindow& w) : w_(w) {
        if (w_.handlerDepth_++ == 0)
            w_.updateProgramEnabled();
    }
    // The last guard to leave re-enables Program and carries out a close asked for meanwhile. It
    // calls QDialog::done with Rejected directly, whatever result the deferred request carried,
    // because the override here would defer again.
    ~SequenceGuard() {
        if (--w_.handlerDepth_ != 0)
            return;
        w_.updateProgramEnabled();
        if (w_.closePending_)
            w_.QDialog::done(QDialog::Rejected);
    }

  private:
    TFirmwareWindow& w_;
};

TFirmwareWindow::TFirmwareWindow(QWidget* owner, FirmwareWindowSetup setup)
    : QDialog(owner), setup_(std::move(setup)) {
    targetStates.fill(TargetState::Pending);
    buildControls();
    // Program stays disabled until this poll sees the load finished, then it stops and refreshes
    // the button once.
    if (!setup_.store.loadFinished()) {
        // The loader still writes the images: no transfer may read them before it ends.
        loadWatch_ = new QTimer(this);
        loadWatch_->setInterval(kLoadPollMs);
        connect(loadWatch_, &QTimer::timeout, this, [this] {
            if (setup_.store.loadFinished()) {
                loadWatch_->stop();
                updateProgramEnabled();
            }
        });
        loadWatch_->start();
    }
    updateProgramEnabled();
}

TFirmwareWindow::~TFirmwareWindow() = default;

void TFirmwareWindow::buildControls() {
    setWindowTitle(QStringLiteral("FirmwareWindow"));
    setModal(true);
    setFixedSize(735, 518);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(0, 0, 735, 518);

    auto label = [this](const char* name, const QString& text, int x, int y) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->move(x, y);
        l->adjustSize();
        return l;
    };

    noteLB = label("noteLB", QStringLiteral("Firmware Update:"), 64, 66);
    noteLB->setFont(pixelFont(font(), 15));
    noteLB->adjustSize();

    stsLB = label("stsLB", QStringLiteral("Sucess to Program,Please Restart the Device~"), 173, 68);
    stsLB->setFont(pixelFont(font(), 11, true));
    setTextColour(stsLB, QColor(255, 0, 0));
    stsLB->setGeometry(173, 68, 268, 13);
    stsLB->hide();

    pbar = new QProgressBar(this);
    pbar->setObjectName(QStringLiteral("pbar"));
    pbar->setGeometry(60, 88, 381, 30);
    // A provisional range only; setGaugeMaximum replaces it with the block count before each
    // target's transfer.
    pbar->setRange(0, 98);
    pbar->setValue(0);
    pbar->setFormat(QStringLiteral("%p%"));
    pbar->setTextVisible(true);
    pbar->setAlignment(Qt::AlignCenter);
    QPalette gauge = pbar->palette();
    gauge.setColor(QPalette::Highlight, QColor(0, 225, 0));
    pbar->setPalette(gauge);

    btnTotal = new CSwitchButton(this);
    btnTotal->setObjectName(QStringLiteral("btnTotal"));
    btnTotal->setText(QStringLiteral("Program"));
    btnTotal->setGeometry(184, 124, 117, 53);
    btnTotal->setFocusPolicy(Qt::NoFocus);
    btnTotal->setSelectColor(QColor(0, 255, 0));
    connect(btnTotal, &QPushButton::clicked, this, &TFirmwareWindow::btnTotalClick);

    // A single-shot paint slot: while it runs, gauge values are stored but not drawn (see
    // onProgressNotice); its timeout turns drawing back on.
    gaugePaint_ = new QTimer(this);
    gaugePaint_->setSingleShot(true);
    gaugePaint_->setInterval(kGaugePaintMs);
    // Draws whatever value the blocks in between left behind.
    connect(gaugePaint_, &QTimer::timeout, pbar, [this] { pbar->setUpdatesEnabled(true); });

    txtSLB = new QLabel(QStringLiteral("Device is Rebooting now,Wait...."), this);
    txtSLB->setObjectName(QStringLiteral("txtSLB"));
    txtSLB->setGeometry(27, 209, 577, 52);
    txtSLB->setFont(pixelFont(font(), 40));
    setTextColour(txtSLB, QColor(255, 0, 0));
    txtSLB->hide();

    upLine = new QFrame(this);
    upLine->setObjectName(QStringLiteral("upLine"));
    upLine->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    upLine->setGeometry(27, 267, 605, 1);

    RzLabel1 = label("RzLabel1", QStringLiteral("Firmware Version:"), 54, 286);

    auto version = [&](const char* name, int x, int y) {
        QLabel* l = label(name, QStringLiteral("MCU_Firmware_1_V4.5"), x, y);
        l->setGeometry(x, y, 112, 13);
        setTextColour(l, QColor(67, 76, 88));
        return l;
    };
    DSPLB1 = version("DSPLB1", 96, 320);
    DSPLB2 = version("DSPLB2", 286, 319);
    mcuLb = version("mcuLb", 96, 340);
    keyLb = version("keyLb", 287, 339);

    // Each LED sits beside a version label: target 0 by mcuLb, 1 by keyLb, 2 by DSPLB1, 3 by
    // DSPLB2.
    const std::array<QPoint, kFirmwareTargets> ledPlaces = {QPoint(71, 341), QPoint(261, 341),
                                                            QPoint(71, 320), QPoint(261, 320)};
    for (int t = 0; t < kFirmwareTargets; ++t) {
        auto* led = new XLed(this);
        led->setObjectName(QStringLiteral("fled%1").arg(t));
        // The Tag property holds the target index that lightTargetLed compares against.
        led->setProperty("Tag", t);
        led->setGeometry(QRect(ledPlaces[std::size_t(t)], QSize(19, 14)));
        led->setBrushColor(QColor(160, 160, 164));
        fleds[std::size_t(t)] = led;
    }
}

void TFirmwareWindow::showEvent(QShowEvent* e) {
    // The version texts are read again on every show, so a reopened window shows the setup's
    // current strings.
    mcuLb->setText(QString::fromStdString(setup_.versions.mcuVersion));
    keyLb->setText(QString::fromStdString(setup_.versions.keyVersion));
    DSPLB1->setText(QString::fromStdString(setup_.versions.dsp1Version));
    DSPLB2->setText(QString::fromStdString(setup_.versions.dsp2Version));
    QDialog::showEvent(e);
}

bool TFirmwareWindow::event(QEvent* e) {
    if (!NoticeEvent::isNotice(e))
        return QDialog::event(e);
    const auto* notice = static_cast<const NoticeEvent*>(e);
    // A progress notice carries the block in wParam; any other notice is taken as a result, with
    // the target in wParam and the result in lParam.
    if (notice->message() == kNoticeMessage)
        onProgressNotice(int32_t(notice->wParam));
    else
        onResultNotice(int32_t(notice->wParam), int32_t(notice->lParam));
    // Every notice is consumed here and never reaches QDialog's own handling.
    return true;
}

void TFirmwareWindow::updateProgramEnabled() {
    // Enabled only with no handler on the stack and the images fully loaded, so a transfer never
    // reads an image the loader is still writing.
    btnTotal->setEnabled(handlerDepth_ == 0 && setup_.store.loadFinished());
}

void TFirmwareWindow::done(int result) {
    // A close during a handler is only recorded; the last SequenceGuard performs it when the stack
    // unwinds.
    if (handlerDepth_ > 0) {
        closePending_ = true;
        return;
    }
    QDialog::done(result);
}

void TFirmwareWindow::btnTotalClick() {
    // Checked again because a click can arrive while a handler pumps events or before loading
    // ends.
    if (handlerDepth_ > 0 || !setup_.store.loadFinished())
        return;
    SequenceGuard guard(*this);
    if (setup_.programmingCheck)
        setup_.programmingCheck();
    // The check may pump events, and a close asked for during it wins: nothing is sent.
    if (closePending_)
        return;
    // After the reset every target is Pending, so selectNextTarget picks target 0, lights its LED
    // and makes it current.
    resetSequence();
    selectNextTarget();
    startTarget(setup_.transfer.currentTarget());
}

void TFirmwareWindow::resetSequence() {
    targetStates.fill(TargetState::Pending);
    setup_.transfer.setCurrentTarget(0);
    pbar->setValue(0);
    stsLB->hide();
}

void TFirmwareWindow::selectNextTarget() {
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        if (targetStates[std::size_t(t)] == TargetState::Pending) {
            setup_.transfer.setCurrentTarget(t);
            lightTargetLed(t);
            return;
        }
    }
}

void TFirmwareWindow::lightTargetLed(int32_t target) {
    for (int i = 0; i < kFirmwareTargets; ++i) {
        if (auto* led = findChild<XLed*>(QStringLiteral("fled%1").arg(i)))
            led->setActive(led->property("Tag").toInt() == target);
    }
}

void TFirmwareWindow::setGaugeMaximum(int32_t blocks) {
    // An image without blocks still gets a gauge that can read 0 % and 100 %.
    pbar->setRange(0, std::max(blocks, 1));
}

void TFirmwareWindow::startTarget(int32_t target) {
    SequenceGuard guard(*this);
    // Emptied before the checks, so stale input is dropped even when nothing starts.
    if (setup_.emptyRxQueue)
        setup_.emptyRxQueue();
    // This is how the sequence ends. After target 3 is marked, selectNextTarget finds no Pending
    // target and leaves 3 current; here its state is no longer Pending, so nothing is sent.
    if (!isFirmwareTarget(target) || targetStates[std::size_t(target)] != TargetState::Pending)
        return;
    lightTargetLed(target);
    setGaugeMaximum(setup_.store.blockCount(target));
    pbar->setValue(0);
    FirmwareTransfer& transfer = setup_.transfer;
    // Only a sequence beginning at target 0 is preceded by the begin frame and the short pause.
    if (transfer.currentTarget() == 0) {
        transfer.sendFirmwareBegin();
        setup_.pump.sleepMs(kBeginToStartMs);
    }
    transfer.sendFirmwareStart(transfer.currentTarget());
}

void TFirmwareWindow::onProgressNotice(int32_t block) {
    // The value is always current; only its drawing waits for the next paint slot.
    if (gaugePaint_->isActive())
        pbar->setUpdatesEnabled(false);
    else
        gaugePaint_->start();
    pbar->setValue(block);
}

void TFirmwareWindow::onResultNotice(int32_t target, int32_t result) {
    if (!isFirmwareTarget(target))
        return;
    // Frames received inside a wait belong to the input the wait throws away; a result among
    // them must not start a second sequence inside the running one.
    if (handlerDepth_ > 0)
        return;
    // Any result value other than these three is ignored and starts nothing.
    switch (result) {
    case Succeeded:
        onTargetSucceeded(target);
        break;
    case Failed:
    case NotReady:
        onTargetFailed(target);
        break;
    default:
        break;
    }
}

// Called for DSP2 before DSP2 itself is marked, so it checks only the other three. One Failed
// target makes the final text the failure one.
bool TFirmwareWindow::allOtherTargetsSucceeded(int32_t target) const {
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        if (t != target && targetStates[std::size_t(t)] != TargetState::Succeeded)
            return false;
    }
    return true;
}

void TFirmwareWindow::onTargetSucceeded(int32_t target) {
    if (!isFirmwareTarget(target))
        return;
    SequenceGuard guard(*this);
    // The gauge is filled to its maximum whatever block the last progress notice reached.
    pbar->setValue(pbar->maximum());
    // The restart request is only the right word when nothing failed on the way.
    if (target == DSP2)
        showStatus(allOtherTargetsSucceeded(target) ? kSuccessText : kFailText);
    // Lets the full gauge and status text draw before the blocking wait begins.
    setup_.pump.processEvents();
    waitAfterTarget(target == MCU ? setup_.rebootDelay : kPauseAfterTargetSeconds);
    if (setup_.emptyRxQueue)
        setup_.emptyRxQueue();
    // Marked only after the wait, so selectNextTarget now skips it and picks the next Pending
    // target.
    targetStates[std::size_t(target)] = TargetState::Succeeded;
    if (closePending_)
        return; // the user closed the window during the wait: no further target starts
    selectNextTarget();
    startTarget(setup_.transfer.currentTarget());
}

void TFirmwareWindow::onTargetFailed(int32_t target) {
    if (!isFirmwareTarget(target))
        return;
    SequenceGuard guard(*this);
    showStatus(kFailText);
    setup_.pump.processEvents();
    // Blocks for the failure pause through the pump; the processEvents calls around it draw the
    // status before and handle queued events after.
    setup_.pump.sleepMs(kPauseAfterFailureMs);
    setup_.pump.processEvents();
    // A failed last target leaves "Fail to Program~!" standing: it is not a success.
    if (setup_.emptyRxQueue)
        setup_.emptyRxQueue();
    targetStates[std::size_t(target)] = TargetState::Failed;
    if (closePending_)
        return;
    selectNextTarget();
    startTarget(setup_.transfer.currentTarget());
}

void TFirmwareWindow::waitAfterTarget(int32_t seconds) {
    SequenceGuard guard(*this);
    // The rebooting banner is shown only for target 0's wait, the one still current at this point.
    txtSLB->setVisible(setup_.transfer.currentTarget() == 0);
    // The countdown callback fires once per remaining second; the other callback throws away input
    // on each pass, so replies heard during the wait cannot start anything.
    waitWithProgress(
        setup_.pump, seconds, [this](int32_t left) { rebootCountdown(left); },
        [this](int32_t) { discardInput(); });
    txtSLB->hide();
}

void TFirmwareWindow::rebootCountdown(int32_t secondsLeft) {
    // The countdown text is written only during target 0's wait; other pauses count down silently.
    if (setup_.transfer.currentTarget() != 0)
        return;
    txtSLB->setText(kCountdownText + QString::number(secondsLeft));
    setup_.pump.processEvents();
}

void TFirmwareWindow::discardInput() {
    if (setup_.discardInput)
        setup_.discardInput();
}

void TFirmwareWindow::showStatus(const QString& text) {
    stsLB->show();
    setTextColour(stsLB, QColor(255, 0, 0));
    stsLB->setText(text);
}

// Starts loading the images; a report with any status other than Loaded is shown to the user on
// the window thread, and nothing is shown when no context was given.
void startFirmwareLoading(FirmwareStore& store, QObject* windowThreadContext, UserPrompts& prompts) {
    store.startLoading([windowThreadContext, &prompts](const FirmwareLoadReport& report) {
        if (report.status == FirmwareFileStatus::Loaded || !windowThreadContext)
            return;
        // A message box belongs to the window thread: hand the report over through its queue.
        QMetaObject::invokeMethod(
            windowThreadContext, [report, &prompts] { showFirmwareLoadProblem(report, prompts); },
            Qt::QueuedConnection);
    });
}
