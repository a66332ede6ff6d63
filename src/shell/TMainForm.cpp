#include "shell/TMainForm.h"

#include "logbook/HistoryWindow.h"
#include "presets/TData.h"
#include "protocol/BusyRun.h"
#include "shell/EndProcess.h"
#include "shell/LibFolder.h"
#include "shell/TfmAbout.h"
#include "shell/ToolApplication.h"
#include "widgets/TextFit.h"
#include "widgets/Theme.h"
#include "widgets/XLed.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

TMainForm* MainForm = nullptr;

namespace {
template <typename W> W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QFrame* rule(QWidget* parent, const char* name, int left, int top, int width) {
    auto* line = place(new QFrame(parent), name, left, top, width, 1);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    return line;
}

void setPixelFont(QWidget* w, int pixels) {
    QFont f = w->font();
    f.setPixelSize(pixels);
    w->setFont(f);
}

// The design's texts were measured in a narrow face; a wide default face would clip them.
void setNarrowFamily(QWidget* w) {
    QFont f = w->font();
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                   QStringLiteral("DejaVu Sans Condensed")});
    w->setFont(f);
}

} // namespace

TMainForm::TMainForm(TMainFormHooks h, QWidget* parent) : QMainWindow(parent), hooks(std::move(h)) {
    MainForm = this;
    // The process entry creates the data module first; a window made on its own still needs one.
    if (!Data)
        Data = new TData;
    libDir = defaultLibDir();
    buildControls();
    formCreate();
}

TMainForm::~TMainForm() {
    if (MainForm == this)
        MainForm = nullptr;
}

QString TMainForm::defaultLibDir() {
    return chooseLibFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/lib"),
                           QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

void TMainForm::buildControls() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("MainForm"));

    QMenu* about = menuBar()->addMenu(QStringLiteral("About"));
    Version1 = about->addAction(QStringLiteral("Version"));
    Version1->setObjectName(QStringLiteral("Version1"));
    connect(Version1, &QAction::triggered, this, &TMainForm::Version1Click);
    QMenu* trace = menuBar()->addMenu(QStringLiteral("Trace"));
    trace->setObjectName(QStringLiteral("traceMenu"));
    traceAction = trace->addAction(QString());
    traceAction->setObjectName(QStringLiteral("traceAction"));
    traceAction->setCheckable(true);
    connect(traceAction, &QAction::triggered, this, [this] { run(hooks.toggleTrace, *this); });
    setTraceRecording(false);
    QMenu* history = menuBar()->addMenu(QStringLiteral("History"));
    history->setObjectName(QStringLiteral("historyMenu"));
    QAction* logbookAction = history->addAction(QStringLiteral("What Was Done to Each Mixer..."));
    logbookAction->setObjectName(QStringLiteral("historyAction"));
    logbookAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(logbookAction, &QAction::triggered, this, [this] {
        HistoryWindow window(this);
        window.exec();
    });
    // The menus from the keyboard: Alt+letter opens one, F10 the first.
    theme::setMenuMnemonic(about, QLatin1Char('A'));
    theme::setMenuMnemonic(trace, QLatin1Char('T'));
    theme::setMenuMnemonic(history, QLatin1Char('H'));
    theme::addMenuBarKey(this);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    PageControl1 = new QTabWidget(client);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    clientLayout->addWidget(PageControl1);
    setCentralWidget(client);
    // The window is exactly as large as its client area and its menu; the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setClientSize(kDesignClientWidth, kDesignClientHeight);

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Firware Update"));
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Maintenance"));

    // A dark page, so that the white heading reads as the design meant it to.
    QPalette page = TabSheet1->palette();
    page.setColor(QPalette::Window, QColor(0x2d, 0x37, 0x43));
    page.setColor(QPalette::WindowText, QColor(0xe6, 0xe9, 0xed));
    TabSheet1->setPalette(page);
    TabSheet1->setAutoFillBackground(true);
    setNarrowFamily(TabSheet1);
    setPixelFont(TabSheet1, 11);

    QWidget* p = TabSheet1;
    libtitle = place(
        new QLabel(QStringLiteral("Save/Load Preset and Update Firmware (You should connect to mixer first)"),
                   p),
        "libtitle", 89, 22, 454, 27);
    setPixelFont(libtitle, 15);
    QPalette white = libtitle->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    libtitle->setPalette(white);

    upLine = rule(p, "upLine", 89, 58, 460);
    connectButton = place(new QPushButton(QStringLiteral("Connect"), p), "connectButton", 361, 75, 81, 50);
    xled = place(new XLed(p), "xled", 166, 111, 45, 23);
    xled->setBrushColor(XLed::clMedGray);
    Label3 = place(new QLabel(QStringLiteral("Status:"), p), "Label3", 120, 118, 40, 16);
    setPixelFont(Label3, 13);
    refleshBtn = place(new QPushButton(QStringLiteral("Reflesh"), p), "refleshBtn", 361, 151, 81, 50);
    // Enabled by the first show.
    refleshBtn->setEnabled(false);
    Label8 = place(new QLabel(QStringLiteral("SerialPort/IP:"), p), "Label8", 120, 173, 74, 13);
    ipLabel = place(new QLabel(QStringLiteral("127.0.0.1"), p), "ipLabel", 192, 173, 134, 13);
    // Under the address, where the eye looks for which mixer "Connect" will open; made here so
    // that Tab reaches it right after "Reflesh".
    mixerBox = place(new QComboBox(p), "mixerBox", 192, 191, 150, 22);
    mixerBox->setAccessibleName(QStringLiteral("Mixer"));
    mixerBox->setToolTip(
        QStringLiteral("Choose which mixer \"Connect\" opens when more than one has answered"));
    mixerBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    mixerBox->setEnabled(false);
    connect(mixerBox, &QComboBox::activated, this, [this](int index) {
        if (hooks.chooseMixer)
            hooks.chooseMixer(index);
    });
    bottomLine = rule(p, "bottomLine", 89, 233, 460);
    saveloadBtn =
        place(new QPushButton(QStringLiteral("Save/Load Presets"), p), "saveloadBtn", 131, 266, 132, 71);
    upateFirmwareBtn =
        place(new QPushButton(QStringLiteral("Update Firmware"), p), "upateFirmwareBtn", 372, 266, 132, 71);
    lineM = place(new QPlainTextEdit(p), "lineM", 700, 16, 230, 380);
    runStatus = place(new QLabel(p), "runStatus", 89, 343, 460, 60);
    runStatus->setWordWrap(true);
    runStatus->hide();
    runStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    runStatus->setAccessibleName(QStringLiteral("Run status"));
    runWatch_ = new QTimer(this);
    runWatch_->setInterval(200);
    connect(runWatch_, &QTimer::timeout, this, &TMainForm::watchRun);

    connect(connectButton, &QPushButton::clicked, this, &TMainForm::connectButtonClick);
    connect(refleshBtn, &QPushButton::clicked, this, &TMainForm::refleshBtnClick);
    connect(saveloadBtn, &QPushButton::clicked, this, &TMainForm::saveloadBtnClick);
    connect(upateFirmwareBtn, &QPushButton::clicked, this, &TMainForm::upateFirmwareBtnClick);
    connectButton->setToolTip(QStringLiteral("Connect to the mixer found, or disconnect from it (Alt+C)"));
    refleshBtn->setToolTip(
        QStringLiteral("Search the network and the serial ports for the mixer again (F5)"));
    saveloadBtn->setToolTip(
        QStringLiteral("Save, load, rename and delete presets; copy the mixer's whole memory (Alt+S)"));
    upateFirmwareBtn->setToolTip(QStringLiteral("Install new firmware on the mixer (Alt+U)"));
    theme::setMnemonic(connectButton, QLatin1Char('C'));
    theme::setMnemonic(refleshBtn, QLatin1Char('R'));
    theme::setMnemonic(saveloadBtn, QLatin1Char('S'));
    theme::setMnemonic(upateFirmwareBtn, QLatin1Char('U'));
    theme::addShortcut(refleshBtn, QKeySequence(Qt::Key_F5));

    // Discovery brings its own timer in its create step; this one stands in until then.
    IPSearchTimer = new QTimer(this);
    IPSearchTimer->setObjectName(QStringLiteral("IPSearchTimer"));
    IPSearchTimer->setInterval(1000);

    // The found device's name can be longer than the design's address: its caption, the name
    // and the buttons beside them keep clear of each other at any font. The heading and the
    // status caption were measured in a narrow face; in a wider one they grow like any text.
    // The mixer list sits under the address and is as wide as its longest entry.
    fit_ = new TextFit(this);
    auto& fit = *fit_;
    fit.grow(libtitle)
        .grow(Label3)
        .rightOf(xled, Label3, 6)
        .grow(Label8)
        .rightOf(ipLabel, Label8, 0)
        .grow(ipLabel)
        .below(mixerBox, ipLabel, 5)
        .then([this] { fitMixerBox(); })
        .rightOf(refleshBtn, ipLabel, 8, {connectButton})
        .rightOf(refleshBtn, mixerBox, 8, {connectButton})
        .grow(connectButton)
        .grow(refleshBtn)
        .grow(saveloadBtn)
        .grow(upateFirmwareBtn);
    fit.apply();
}

void TMainForm::fitMixerBox() {
    // Its size hint, by AdjustToContents, holds the longest entry in the present font.
    const QSize need = mixerBox->sizeHint();
    mixerBox->resize(std::max(mixerBox->width(), need.width()), std::max(mixerBox->height(), need.height()));
}

void TMainForm::centreOnScreen() {
    QScreen* s = screen();
    if (!s)
        return;
    // The size the first show settles on, not the wider design the window was built at.
    if (QLayout* l = layout())
        l->activate();
    const QRect avail = s->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(avail.center());
    // A window larger than the screen keeps its title bar and its left edge on it.
    frame.moveLeft(std::max(frame.left(), avail.left()));
    frame.moveTop(std::max(frame.top(), avail.top()));
    move(frame.topLeft());
}

void TMainForm::setClientSize(int width, int height) {
    centralWidget()->setFixedSize(width, height);
}

void TMainForm::run(const TMainFormHooks::Step& step, TMainForm& form) {
    if (step)
        step(form);
}

void TMainForm::formCreate() {
    run(hooks.setupSerialPorts, *this);
    // The platform's sockets need no start of ours: Qt Network starts them itself.
    run(hooks.startDiscovery, *this);
    // The skin of the classic desktop has no counterpart: the platform style draws the frame.
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_ || event->spontaneous())
        return;
    shown_ = true;
    formFirstShow();
}

void TMainForm::formFirstShow() {
    setWindowTitle(QLatin1String(kStartCaption));
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet2), false);
    lineM->hide();
    setClientSize(kShownClientWidth, kDesignClientHeight);
    centreOnScreen();
    run(hooks.onFirstShowLink, *this);
    if (IPSearchTimer)
        IPSearchTimer->start();
    refleshBtn->setEnabled(true);
    run(hooks.startFirmwareLoader, *this);
    loadConfig();
}

void TMainForm::loadConfig() {
    const QString path = QString::fromStdString(config::filePath(libDir.toStdString()));
    if (config::loadConfig(path.toStdString(), config, *Data) == config::LoadResult::WriteFailed) {
        // The caption and the title stay as they were; the window goes on working.
        showApplicationError(QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(path)));
        run(hooks.configLoaded, *this);
        return;
    }
    const QString caption =
        QString::fromStdString(config.appName) + QLatin1Char(' ') + QString::fromStdString(config.appVersion);
    setWindowTitle(caption);
    setApplicationTitle(caption);
    run(hooks.configLoaded, *this);
}

bool TMainForm::mayCutRun(AfterRun request) {
    if (cutNow_)
        return true;
    const std::optional<ExclusiveRun> run = BusyRun::exclusive();
    // A run whose stop leaves nothing behind (a memory download) is simply cut.
    if (!run || run->stopLeaves.empty())
        return true;
    askToCut(request, *run);
    return false;
}

namespace {
QString lowerFirst(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}
} // namespace

void TMainForm::askToCut(AfterRun request, const ExclusiveRun& run) {
    // One question at a time; asked for again, it is brought to the front.
    if (stopQuestion_) {
        stopQuestion_->raise();
        stopQuestion_->activateWindow();
        return;
    }
    const bool disconnect = request == AfterRun::Disconnect;
    const QString what = QString::fromStdString(run.what);
    const QString leaves = QString::fromStdString(run.stopLeaves);
    // Asked for again after a Yes: the run is waited for; what is left is to offer cutting it.
    const bool stopNow = afterRun_ == request;
    const QString text =
        stopNow
            ? QStringLiteral("%1 once %2 has ended.\n%3 now instead? That stops it at once and leaves %4.")
                  .arg(disconnect ? QStringLiteral("The link closes") : QStringLiteral("The tool closes"),
                       lowerFirst(what),
                       disconnect ? QStringLiteral("Disconnect") : QStringLiteral("Close the tool"), leaves)
            : QStringLiteral("%1 is under way. Stopping it now would leave %2.\n\n%3 once it has ended?\n"
                             "(%4 again meanwhile offers to stop it at once.)")
                  .arg(what, leaves,
                       disconnect ? QStringLiteral("Disconnect") : QStringLiteral("Close the tool"),
                       disconnect ? QStringLiteral("Pressing Disconnect") : QStringLiteral("Closing"));
    // Asked without a nested event loop: the run goes on while the question is open, and the
    // answer acts wherever the run is by then.
    auto* box = new QMessageBox(QMessageBox::Question,
                                disconnect ? QStringLiteral("Disconnect") : QStringLiteral("Close"), text,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("stopQuestion"));
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [this, request, stopNow](int answer) {
        stopQuestion_ = nullptr;
        if (answer == QMessageBox::Yes)
            cutAnswered(request, stopNow);
    });
    stopQuestion_ = box;
    // The run may end while the user reads: the question then goes, nothing left to ask about.
    runWatch_->start();
    box->open();
}

void TMainForm::cutAnswered(AfterRun request, bool stopNow) {
    if (!stopNow) {
        afterRun_ = request;
        showPending();
        watchRun();
        return;
    }
    afterRun_ = AfterRun::Nothing;
    showPending();
    runWatch_->stop();
    perform(request);
}

void TMainForm::watchRun() {
    if (BusyRun::exclusive()) {
        if (!stopQuestion_ && afterRun_ == AfterRun::Nothing)
            runWatch_->stop();
        return;
    }
    if (stopQuestion_) {
        // Nothing is left to ask about: the question goes without an answer.
        QMessageBox* box = stopQuestion_;
        stopQuestion_ = nullptr;
        box->disconnect(this);
        box->close();
    }
    doAfterRun();
}

void TMainForm::doAfterRun() {
    const AfterRun request = afterRun_;
    afterRun_ = AfterRun::Nothing;
    runWatch_->stop();
    showPending();
    perform(request);
}

void TMainForm::perform(AfterRun request) {
    if (request == AfterRun::Disconnect && linkOpen_) {
        run(hooks.connectClick, *this);
    } else if (request == AfterRun::Close) {
        cutNow_ = true;
        close();
        cutNow_ = false;
    }
}

void TMainForm::showRunStatus(const QString& text) {
    runText_ = text;
    showPending();
}

void TMainForm::showPending() {
    const std::optional<ExclusiveRun> run = BusyRun::exclusive();
    const QString what = run ? QString::fromStdString(run->what) : QString();
    switch (afterRun_) {
    case AfterRun::Nothing:
        pendingText_.clear();
        break;
    case AfterRun::Disconnect:
        // Under a line that names the run already, the short form.
        pendingText_ = runText_.isEmpty()
                           ? what + QStringLiteral(" goes on; the link closes once it has ended.")
                           : QStringLiteral("The link closes once it has ended.");
        break;
    case AfterRun::Close:
        pendingText_ = runText_.isEmpty()
                           ? what + QStringLiteral(" goes on; the tool closes once it has ended.")
                           : QStringLiteral("The tool closes once it has ended.");
        break;
    }
    QStringList shown;
    for (const QString& line : {runText_, pendingText_})
        if (!line.isEmpty())
            shown << line;
    runStatus->setText(shown.join(QLatin1Char('\n')));
    runStatus->setVisible(!shown.isEmpty());
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // During a run that must not be cut, closing waits for the user's answer to a question.
    if (!mayCutRun(AfterRun::Close)) {
        event->ignore();
        return;
    }
    try {
        if (IPSearchTimer)
            IPSearchTimer->stop();
        run(hooks.stopDiscovery, *this);
        closeAllLinks();
    } catch (...) {
        // Whatever failed, the process still ends below.
    }
    if (hooks.endProcess)
        hooks.endProcess(ownExecutableName());
    event->accept();
}

void TMainForm::closeAllLinks() {
    run(hooks.closeLinks, *this);
}

void TMainForm::setLinkLed(bool on) {
    xled->setActive(on);
    // While a link is open, another choice would open nothing: a disconnect searches afresh.
    linkOpen_ = on;
    updateMixerBoxEnabled();
}

QString TMainForm::mixerText(const FoundDevice& mixer) {
    return mixer.kind == LinkNetwork ? QStringLiteral("%1 (network)").arg(mixer.address)
                                     : QStringLiteral("%1 (serial port)").arg(mixer.address);
}

void TMainForm::setMixers(const QList<FoundDevice>& mixers, int chosen) {
    QStringList texts;
    for (const FoundDevice& m : mixers)
        texts << mixerText(m);
    QStringList shown;
    for (int i = 0; i < mixerBox->count(); ++i)
        shown << mixerBox->itemText(i);
    if (shown != texts) {
        const QSignalBlocker quiet(mixerBox);
        mixerBox->clear();
        mixerBox->addItems(texts);
    }
    mixerBox->setCurrentIndex(chosen);
    updateMixerBoxEnabled();
    if (fit_)
        fit_->apply();
}

void TMainForm::updateMixerBoxEnabled() {
    mixerBox->setEnabled(!linkOpen_ && mixerBox->count() > 0);
}

void TMainForm::setRefreshEnabled(bool on) {
    refleshBtn->setEnabled(on);
}

void TMainForm::setTraceRecording(bool on) {
    traceAction->setChecked(on);
    traceAction->setText(on ? QStringLiteral("Stop recording the trace")
                            : QStringLiteral("Record a trace of the link..."));
    traceAction->setToolTip(QStringLiteral("Every frame to and from the mixer, time-stamped, in a file for a "
                                           "bug report (q50ctl decode reads it)"));
}

void TMainForm::connectButtonClick() {
    if (linkOpen_ && !mayCutRun(AfterRun::Disconnect))
        return;
    run(hooks.connectClick, *this);
}

void TMainForm::refleshBtnClick() {
    run(hooks.refreshClick, *this);
}

void TMainForm::upateFirmwareBtnClick() {
    run(hooks.openFirmwareWindow, *this);
}

void TMainForm::saveloadBtnClick() {
    run(hooks.openPresetWindow, *this);
}

void TMainForm::Version1Click() {
    TfmAbout about(config, this);
    about.exec();
}
