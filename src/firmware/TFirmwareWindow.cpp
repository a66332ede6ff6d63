#include "firmware/TFirmwareWindow.h"

#include "firmware/FirmwareTexts.h"
#include "firmware/ImageManifest.h"
#include "firmware/UpdateBackup.h"
#include "firmware/UpdateQuestion.h"
#include "logbook/FirmwareRecorder.h"
#include "logbook/Logbook.h"
#include "presets/TData.h"
#include "protocol/EventPump.h"
#include "protocol/Notices.h"
#include "protocol/UserPrompts.h"
#include "widgets/CSwitchButton.h"
#include "widgets/NoticeEvent.h"
#include "widgets/TextFit.h"
#include "widgets/Theme.h"
#include "widgets/XLed.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace {
const QString kSuccessText = QStringLiteral("Sucess to Program,Please Restart the Device~!");
const QString kFailText = QStringLiteral("Fail to Program~!");
const QString kCountdownText = QStringLiteral("Device is rooting now,wait... ");
constexpr int kLoadPollMs = 100;
// The progress line is redrawn at most this often (run time), so that a person can read it.
constexpr int64_t kProgressLineMs = 250;
// The gauge is drawn at most this often during a transfer: a synchronous repaint for every block
// costs several times a block's whole exchange on a fast link.
constexpr int kGaugePaintMs = 40;
// How often the window lets the run check its reply deadline.
constexpr int kDeadlineCheckMs = 250;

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

// The design's text colours are kept; the background behind them is chosen so that they read.
void setPlate(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}
} // namespace

TFirmwareWindow::TFirmwareWindow(QWidget* owner, FirmwareWindowSetup setup)
    : QDialog(owner), setup_(std::move(setup)),
      update_(FirmwareUpdateSetup{.transfer = setup_.transfer,
                                  .pump = setup_.pump,
                                  .rebootDelay = setup_.rebootDelay,
                                  .pauseSeconds = 3,
                                  .emptyRxQueue = setup_.emptyRxQueue,
                                  .discardInput = setup_.discardInput,
                                  // The window keeps its order: the next target after the pause.
                                  .stopAtFirstFailure = false,
                                  .linkOpen = setup_.linkConnected,
                                  .reopenLink = setup_.reopenLink,
                                  .replySeconds = setup_.replySeconds,
                                  .bytesHeard = setup_.bytesHeard},
              this) {
    buildControls();
    auto* deadline = new QTimer(this);
    deadline->setInterval(kDeadlineCheckMs);
    connect(deadline, &QTimer::timeout, this, [this] {
        update_.tick();
        showOverdueReply();
    });
    deadline->start();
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
    if (!setup_.mixer.isEmpty())
        recorder_ = std::make_unique<FirmwareRecorder>(
            update_, setup_.store, setup_.mixer,
            setup_.logbookPath.isEmpty() ? logbook::Logbook::defaultPath() : setup_.logbookPath);
}

TFirmwareWindow::~TFirmwareWindow() {
    // No frame of this run goes out once the window is gone.
    update_.setObserver(nullptr);
    update_.cancel();
}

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
    setPlate(stsLB, theme::kDarkPlate);
    theme::drawTextWhole(stsLB);
    stsLB->setGeometry(173, 68, 268, 13);
    stsLB->hide();

    pbar = new QProgressBar(this);
    pbar->setObjectName(QStringLiteral("pbar"));
    pbar->setGeometry(60, 88, 381, 30);
    pbar->setRange(0, 98);
    pbar->setValue(0);
    pbar->setFormat(QStringLiteral("%p%"));
    pbar->setTextVisible(true);
    pbar->setAlignment(Qt::AlignCenter);
    QPalette gauge = pbar->palette();
    gauge.setColor(QPalette::Highlight, QColor(0, 225, 0));
    // The percentage over the green part of the bar: white there would read at 1.4 to 1.
    gauge.setColor(QPalette::HighlightedText, Qt::black);
    pbar->setPalette(gauge);

    btnTotal = new CSwitchButton(this);
    btnTotal->setObjectName(QStringLiteral("btnTotal"));
    btnTotal->setText(QStringLiteral("Program"));
    btnTotal->setGeometry(184, 124, 117, 53);
    // Reachable with Tab like every other button; the button draws where the focus is.
    btnTotal->setFocusPolicy(Qt::StrongFocus);
    btnTotal->setSelectColor(QColor(0, 255, 0));
    btnTotal->setToolTip(
        QStringLiteral("Install the firmware images on the mixer, one part after the other (Alt+P)"));
    theme::setMnemonic(btnTotal, QLatin1Char('P'));
    theme::closeOnEscape(this);
    connect(btnTotal, &QPushButton::clicked, this, &TFirmwareWindow::btnTotalClick);

    // Beside "Program", only while a run has left targets to do.
    resumeBtn = new QPushButton(this);
    resumeBtn->setObjectName(QStringLiteral("resumeBtn"));
    resumeBtn->setGeometry(311, 124, 250, 53);
    resumeBtn->hide();
    connect(resumeBtn, &QPushButton::clicked, this, &TFirmwareWindow::resumeClick);
    resumeBtn->setToolTip(
        QStringLiteral("Program the targets this run left undone, from where it stopped (Alt+R)"));
    theme::setMnemonic(resumeBtn, QLatin1Char('R'));

    // Under the gauge and "Program", above the countdown: room for two lines of the window's font.
    progressLine = new QLabel(this);
    progressLine->setObjectName(QStringLiteral("progressLine"));
    progressLine->setGeometry(27, 181, 681, 27);
    progressLine->setWordWrap(true);
    progressLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);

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
    setPlate(txtSLB, theme::kDarkPlate);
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
        setPlate(l, theme::kLightPlate);
        return l;
    };
    DSPLB1 = version("DSPLB1", 96, 320);
    DSPLB2 = version("DSPLB2", 286, 319);
    mcuLb = version("mcuLb", 96, 340);
    keyLb = version("keyLb", 287, 339);

    const std::array<QPoint, kFirmwareTargets> ledPlaces = {QPoint(71, 341), QPoint(261, 341),
                                                            QPoint(71, 320), QPoint(261, 320)};
    for (int t = 0; t < kFirmwareTargets; ++t) {
        auto* led = new XLed(this);
        led->setObjectName(QStringLiteral("fled%1").arg(t));
        led->setProperty("Tag", t);
        led->setGeometry(QRect(ledPlaces[std::size_t(t)], QSize(19, 14)));
        led->setBrushColor(QColor(160, 160, 164));
        fleds[std::size_t(t)] = led;
    }

    // The places above are the design at its own font. Where the local font needs more room a
    // text grows, and what it would then cover moves aside: the status line keeps clear of its
    // caption, the right column of versions (with its LEDs) keeps clear of the left one.
    auto& fit = *new TextFit(this);
    fit.grow(noteLB)
        .grow(resumeBtn, {QStringLiteral("Reconnect and resume from target 4")})
        .grow(stsLB, {kSuccessText, kFailText})
        .rightOf(stsLB, noteLB, 6)
        .grow(progressLine)
        .below(txtSLB, progressLine, 1,
               {upLine, RzLabel1, DSPLB1, DSPLB2, mcuLb, keyLb, fleds[MCU], fleds[KEY], fleds[DSP1],
                fleds[DSP2]})
        .grow(txtSLB, {kCountdownText + QString::number(std::max(setup_.rebootDelay, 28))})
        .grow(RzLabel1)
        // The version texts come from Ver.ini: the left column may take up to half the free room
        // beside the right one, the right one the rest up to the window's edge; a longer text is
        // elided (whole in its tooltip) and the window keeps its size.
        .elide(DSPLB1, 409)
        .elide(mcuLb, 409)
        .rightOf(fleds[DSP2], DSPLB1, 12, {DSPLB2, fleds[KEY], keyLb})
        .rightOf(fleds[KEY], mcuLb, 12, {keyLb, fleds[DSP2], DSPLB2})
        .elide(DSPLB2, width() - 16)
        .elide(keyLb, width() - 16)
        .contain(this, 16, {Bevel1});
    fit.apply();
}

void TFirmwareWindow::showEvent(QShowEvent* e) {
    mcuLb->setText(QString::fromStdString(setup_.versions.mcuVersion));
    keyLb->setText(QString::fromStdString(setup_.versions.keyVersion));
    DSPLB1->setText(QString::fromStdString(setup_.versions.dsp1Version));
    DSPLB2->setText(QString::fromStdString(setup_.versions.dsp2Version));
    theme::centreWindow(this, parentWidget());
    if (!lastRunLooked_) {
        lastRunLooked_ = true;
        showLastRun();
    }
    QDialog::showEvent(e);
}

void TFirmwareWindow::showLastRun() {
    if (!recorder_ || update_.running())
        return;
    const std::optional<UnfinishedUpdate> last = recorder_->lastUnfinished();
    if (!last)
        return;
    // As the run's own end leaves the window: what it did, and the resume of what it left.
    showProgressLine(last->summary.toStdString());
    resumeTarget_ = last->resumeTarget;
    const bool linkUp = !setup_.linkConnected || setup_.linkConnected();
    resumeBtn->setText((linkUp ? QStringLiteral("Resume from target %1")
                               : QStringLiteral("Reconnect and resume from target %1"))
                           .arg(firmwareTargetNumber(resumeTarget_)));
    resumeBtn->show();
}

bool TFirmwareWindow::event(QEvent* e) {
    // The run hears the transfer itself and reports what the window draws; the notices that still
    // come by the class name are taken, so that their sender sees them handled, and nothing more.
    if (NoticeEvent::isNotice(e))
        return true;
    return QDialog::event(e);
}

void TFirmwareWindow::updateProgramEnabled() {
    btnTotal->setEnabled(!update_.running() && !backup_ && setup_.store.loadFinished());
}

void TFirmwareWindow::done(int result) {
    // Nothing was sent yet: a close during the backup ends it, unwritten, and the window.
    backup_.reset();
    if (!update_.running()) {
        if (update_.busy()) {
            closePending_ = true;
            return;
        }
        QDialog::done(result);
        return;
    }
    // Stopping now already: the window goes when the run's handlers have returned.
    if (update_.cancelled())
        return;
    askToStop();
}

void TFirmwareWindow::closeNow() {
    closePending_ = false;
    QDialog::done(QDialog::Rejected);
}

void TFirmwareWindow::askToStop() {
    if (stopQuestion_) {
        stopQuestion_->raise();
        stopQuestion_->activateWindow();
        return;
    }
    const bool stopNow = update_.stopRequested();
    // Asked without a nested event loop: the run goes on while the question is open, its replies
    // answered and its waits counted, and the answer acts at once wherever the run is by then.
    auto* box = new QMessageBox(QMessageBox::Question, windowTitle(), stopQuestionText(stopNow),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("stopQuestion"));
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    questionIsStopNow_ = stopNow;
    connect(box, &QMessageBox::finished, this, [this, stopNow](int answer) {
        // Answered: a close that comes before the box is gone asks anew.
        stopQuestion_ = nullptr;
        stopAnswered(answer == QMessageBox::Yes, stopNow);
    });
    stopQuestion_ = box;
    box->open();
}

QString TFirmwareWindow::stopQuestionText(bool stopNow) const {
    const int32_t underWay = update_.targetUnderWay();
    auto named = [](int32_t t) {
        return QStringLiteral("target %1 (%2)")
            .arg(firmwareTargetNumber(t))
            .arg(QString::fromStdString(firmwareTargetName(t)));
    };
    QStringList left;
    for (int32_t t = 0; t < kFirmwareTargets; ++t)
        if (t != underWay && update_.targetState(t) == FirmwareTargetState::Pending)
            left << named(t);
    const QString later = left.isEmpty()
                              ? QStringLiteral("No target is left after it.")
                              : QStringLiteral("The remaining targets (%1) will be left for later.")
                                    .arg(left.join(QStringLiteral(", ")));
    const FirmwareProgress p = update_.progress();
    if (underWay < 0 && p.waiting && p.wait == FirmwareWait::Reboot) {
        if (stopNow)
            return QStringLiteral("The update stops once the main controller has restarted.\nStop waiting "
                                  "now instead? A resume then waits for the rest of the restart.");
        return QStringLiteral("The main controller is restarting.\nStop the update once it has "
                              "restarted? %1")
            .arg(later);
    }
    if (underWay < 0)
        return QStringLiteral("The update is between targets: nothing is being programmed.\n"
                              "Stop the update now? %1")
            .arg(later);
    const QString target = named(underWay);
    if (stopNow)
        return QStringLiteral("The update stops once %1 is programmed.\nStop now instead? %2 is then left "
                              "half-written and must be programmed again.")
            .arg(target, target.left(1).toUpper() + target.mid(1));
    return QStringLiteral("%1 is being programmed.\nStop the update after it? It is completed first. %2")
        .arg(target.left(1).toUpper() + target.mid(1), later);
}

void TFirmwareWindow::refreshStopQuestion() {
    if (stopQuestion_ && !questionIsStopNow_)
        stopQuestion_->setText(stopQuestionText(false));
}

void TFirmwareWindow::stopAnswered(bool yes, bool stopNow) {
    if (!yes || !update_.running())
        return;
    // The window stays: once the run has ended it offers the resume of what the stop left.
    if (stopNow)
        update_.cancel();
    else
        update_.stopAfterTarget();
    // Still running: a target under way completes first; the line says so until it does.
    if (update_.running() && !update_.cancelled())
        showProgressLine(firmwareProgressLine(update_.progress()));
}

void TFirmwareWindow::resumeClick() {
    if (update_.running() || resumeTarget_ < 0 || closePending_)
        return;
    const int32_t from = resumeTarget_;
    update_.resume(from);
}

void TFirmwareWindow::btnTotalClick() {
    if (update_.running() || backup_ || !setup_.store.loadFinished())
        return;
    // One run at a time on the mixer (the memory upload, its window closed or not).
    if (const std::string refusal = BusyRun::refusalBeside(); !refusal.empty()) {
        if (setup_.prompts)
            setup_.prompts->showMessage(refusal);
        showStatus(QString::fromStdString(refusal));
        return;
    }
    const bool connected = setup_.linkConnected && setup_.linkConnected();
    if (setup_.prompts) {
        if (!checkBeforeProgramming(setup_.store, connected, *setup_.prompts))
            return;
    } else if (!allFirmwareAccepted(preflightFirmware(setup_.store))) {
        return;
    }
    if (closePending_ || !isVisible())
        return; // closed while the message was open
    if (!imagesMatchManifest())
        return;
    bool backupFirst = false;
    if (setup_.prompts) {
        const QString mixer = setup_.mixerName ? setup_.mixerName() : QString();
        const bool serial = !mixer.contains(QLatin1Char('.')) && !mixer.contains(QLatin1Char(':'));
        const bool offered = setup_.presets != nullptr;
        const int64_t estimate = firmwareUpdateEstimateMs(setup_.store, serial, setup_.rebootDelay, 3,
                                                          offered && backupFirstRemembered());
        const UserPrompts::ChoiceAnswer answer = setup_.prompts->askYesNoWithChoice(
            updateQuestionText(mixer.isEmpty() ? QStringLiteral("-") : mixer, setup_.store, estimate,
                               manifest_),
            windowTitle().toStdString(), offered ? kBackupChoice : std::string(),
            offered && backupFirstRemembered());
        if (offered)
            rememberBackupFirst(answer.choiceOn);
        if (!answer.yes || closePending_ || !isVisible() || update_.running())
            return;
        backupFirst = offered && answer.choiceOn;
        if (backupFirst) {
            const QString folder = logbook::Logbook::backupsFolder(
                setup_.logbookPath.isEmpty() ? logbook::Logbook::defaultPath() : setup_.logbookPath);
            const QString path = updateBackupPath(folder, mixer, QDateTime::currentDateTime());
            backup_ = std::make_unique<UpdateBackup>(
                UpdateBackup::Setup{*setup_.presets, mixer, path, setup_.logbookPath},
                [this, path](int packet) {
                    showProgressLine(QStringLiteral("Backing up the mixer's memory into %1: packet %2 of 30")
                                         .arg(QDir::toNativeSeparators(path))
                                         .arg(packet)
                                         .toStdString());
                },
                [this, connected](bool ok, const QString& reason) {
                    // The export's last report is still on the stack: the run starts after it.
                    QMetaObject::invokeMethod(
                        this, [this, ok, reason, connected] { backupEnded(ok, reason, connected); },
                        Qt::QueuedConnection);
                });
            updateProgramEnabled();
            showProgressLine(QStringLiteral("Backing up the mixer's memory into %1 before the update")
                                 .arg(QDir::toNativeSeparators(path))
                                 .toStdString());
            backup_->start();
            return;
        }
    }
    startRun(connected);
}

bool TFirmwareWindow::imagesMatchManifest() {
    manifest_.clear();
    const QString libDir = QString::fromStdU16String(setup_.store.filePath(MCU).parent_path().u16string());
    const QString manifest = folderManifest(libDir);
    if (manifest.isEmpty())
        return true;
    const ManifestCheck check = checkImagesAgainstManifest(libDir, manifest);
    if (check.passed) {
        manifest_ = manifest;
        showProgressLine(QStringLiteral("The four images were verified against %1.")
                             .arg(QDir::toNativeSeparators(manifest))
                             .toStdString());
        return true;
    }
    const QString text = QStringLiteral("%1 was refused: %2 (%3). Nothing was sent to the mixer.")
                             .arg(check.file, check.problem, QDir::toNativeSeparators(manifest));
    showProgressLine(text.toStdString());
    showStatus(QStringLiteral("Refused: %1").arg(check.file));
    if (setup_.prompts)
        setup_.prompts->showMessage(text.toStdString());
    return false;
}

void TFirmwareWindow::backupEnded(bool ok, const QString& reason, bool connected) {
    const QString path = backup_ ? backup_->path() : QString();
    backup_.reset();
    updateProgramEnabled();
    if (!isVisible())
        return; // closed meanwhile: the close ended the backup
    if (!ok) {
        const QString text =
            QStringLiteral(
                "The backup of the mixer's memory failed: %1. Nothing was sent to the mixer. Check the "
                "link and the folder %2, then press \"Program\" again; or clear \"%3\" in its question "
                "to program without a backup.")
                .arg(reason, QDir::toNativeSeparators(QFileInfo(path).absolutePath()),
                     QLatin1String(kBackupChoice));
        showProgressLine(text.toStdString());
        if (setup_.prompts)
            setup_.prompts->showMessage(text.toStdString());
        return;
    }
    showProgressLine(QStringLiteral("The mixer's memory was saved to %1.")
                         .arg(QDir::toNativeSeparators(path))
                         .toStdString());
    // The link may have gone meanwhile: the run then opens it again first, as without a backup.
    startRun(connected && (!setup_.linkConnected || setup_.linkConnected()));
}

void TFirmwareWindow::startRun(bool connected) {
    if (closePending_ || !isVisible() || update_.running())
        return;
    // Without a link the last one is opened first, and the main controller goes first whole
    // once it is open: nothing is sent when it does not open.
    if (connected)
        update_.start(0);
    else
        update_.resume(0);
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

void TFirmwareWindow::showStatus(const QString& text) {
    stsLB->show();
    setTextColour(stsLB, QColor(255, 0, 0));
    stsLB->setText(text);
}

void TFirmwareWindow::showProgressLine(const std::string& line) {
    progressLine->setText(QString::fromStdString(line));
}

void TFirmwareWindow::runStarted(int32_t firstTarget) {
    if (recorder_)
        recorder_->runStarted(firstTarget);
    resumeTarget_ = -1;
    resumeBtn->hide();
    pbar->setValue(0);
    stsLB->hide();
    failureLines_.clear();
    lastFailure_.clear();
    finalTotalMs_ = -1;
    lineShownMs_ = -1;
    showProgressLine({});
    updateProgramEnabled();
}

void TFirmwareWindow::targetStarted(int32_t target, int32_t blockCount) {
    lightTargetLed(target);
    setGaugeMaximum(blockCount);
    pbar->setValue(0);
    pbar->setUpdatesEnabled(true);
    lastFailure_.clear();
    const FirmwareProgress p = update_.progress();
    lineShownMs_ = p.elapsedMs;
    showProgressLine(firmwareProgressLine(p));
    refreshStopQuestion();
}

void TFirmwareWindow::blockProgress(const FirmwareProgress& p) {
    // The value is always current; only its drawing waits for the next paint slot.
    if (gaugePaint_->isActive())
        pbar->setUpdatesEnabled(false);
    else
        gaugePaint_->start();
    pbar->setValue(p.block);
    if (lineShownMs_ < 0 || p.elapsedMs - lineShownMs_ >= kProgressLineMs) {
        lineShownMs_ = p.elapsedMs;
        showProgressLine(firmwareProgressLine(p));
    }
}

void TFirmwareWindow::targetDone(int32_t target, const FirmwareTargetOutcome& outcome) {
    if (recorder_)
        recorder_->targetDone(target, outcome);
    pbar->setUpdatesEnabled(true);
    refreshStopQuestion();
    if (outcome.state == FirmwareTargetState::Succeeded) {
        pbar->setValue(pbar->maximum());
        // The restart request is only the right word when nothing failed on the way.
        if (target == DSP2) {
            bool othersSucceeded = true;
            // A resumed run skips the targets an earlier run programmed.
            for (int32_t t = 0; t < kFirmwareTargets; ++t)
                if (t != target && update_.targetState(t) != FirmwareTargetState::Succeeded &&
                    update_.targetState(t) != FirmwareTargetState::Skipped)
                    othersSucceeded = false;
            showStatus(othersSucceeded ? kSuccessText : kFailText);
        }
    } else {
        // A failed last target leaves "Fail to Program~!" standing: it is not a success.
        showStatus(kFailText);
        lastFailure_ = firmwareFailureLine(target, outcome);
        failureLines_ += lastFailure_ + ". ";
    }
    // Nothing starts after this one: the run is summed up now, not when the pause after it ends.
    bool more = !update_.stopRequested();
    if (more) {
        more = false;
        for (int32_t t = 0; t < kFirmwareTargets; ++t)
            if (update_.targetState(t) == FirmwareTargetState::Pending)
                more = true;
    }
    if (more)
        showProgressLine(firmwareTargetDoneLine(target, outcome));
    else
        showFinalLine(update_.summary());
}

void TFirmwareWindow::waitStarted(int32_t, FirmwareWait kind, int32_t) {
    // The countdown is shown after the main controller only; the pauses show no text.
    txtSLB->setVisible(kind == FirmwareWait::Reboot);
    refreshStopQuestion();
}

void TFirmwareWindow::countdownSecond(int32_t, FirmwareWait kind, int32_t secondsLeft) {
    if (kind == FirmwareWait::Reboot)
        txtSLB->setText(kCountdownText + QString::number(secondsLeft));
    if (finalTotalMs_ >= 0)
        return; // the pause after the last target: the sum stays
    const std::string line = firmwareProgressLine(update_.progress());
    // A failure stays in view through the pause that follows it.
    showProgressLine(lastFailure_.empty() ? line : lastFailure_ + ". " + line);
}

void TFirmwareWindow::waitEnded(int32_t, FirmwareWait) {
    txtSLB->hide();
}

void TFirmwareWindow::reconnecting(int32_t, int32_t) {
    showProgressLine(firmwareProgressLine(update_.progress()));
}

// A slow mixer is not a stuck one: the line says what it is waited for and since when, so that
// nobody closes the window on a console that is still erasing or writing.
void TFirmwareWindow::showOverdueReply() {
    if (!update_.running() || update_.targetUnderWay() < 0) {
        overdueShown_ = false; // whatever ended the target has put its own line up
        return;
    }
    const FirmwareProgress p = update_.progress();
    const std::string line = firmwareWaitingLine(p, update_.blockUnderWay());
    if (!line.empty())
        showProgressLine(line);
    else if (overdueShown_)
        showProgressLine(firmwareProgressLine(p)); // the reply came: the waiting is over
    overdueShown_ = !line.empty();
}

void TFirmwareWindow::probing(int32_t, int32_t) {
    showProgressLine(firmwareProgressLine(update_.progress()));
}

void TFirmwareWindow::reconnected(int32_t) {
    refreshStopQuestion();
}

void TFirmwareWindow::showFinalLine(FirmwareRunSummary summary) {
    if (finalTotalMs_ >= 0)
        summary.totalMs = finalTotalMs_;
    else
        finalTotalMs_ = summary.totalMs;
    // The failures stay in view, named with their reasons once, before the sum, and then what a
    // resume still has to program.
    std::string line = failureLines_ + firmwareSummaryLine(summary, false);
    if (summary.resumeTarget >= 0) {
        std::string left;
        for (int32_t t = summary.resumeTarget; t < kFirmwareTargets; ++t) {
            if (summary.targets[std::size_t(t)].state == FirmwareTargetState::Succeeded)
                continue;
            left += (left.empty() ? "" : ", ") + firmwareTargetName(t);
        }
        line += ". Left for later: " + left + ".";
    }
    showProgressLine(line);
}

void TFirmwareWindow::runFinished(const FirmwareRunSummary& summary) {
    if (recorder_)
        recorder_->runFinished(summary);
    pbar->setUpdatesEnabled(true);
    txtSLB->hide();
    // Nothing is left to ask about; the window stays for its last state to be read.
    if (stopQuestion_) {
        stopQuestion_->disconnect(this);
        stopQuestion_->close();
    }
    showFinalLine(summary);
    updateProgramEnabled();
    if (closePending_) {
        closeNow();
        return;
    }
    resumeTarget_ = summary.resumeTarget;
    if (resumeTarget_ >= 0) {
        const bool linkUp = !setup_.linkConnected || setup_.linkConnected();
        resumeBtn->setText((linkUp ? QStringLiteral("Resume from target %1")
                                   : QStringLiteral("Reconnect and resume from target %1"))
                               .arg(firmwareTargetNumber(resumeTarget_)));
        resumeBtn->show();
    }
}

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
