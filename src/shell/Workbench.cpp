#include "shell/Workbench.h"

#include "files/FileFlow.h"
#include "firmware/TFirmwareWindow.h"
#include "link/FrameTrace.h"
#include "logbook/PresetRecorder.h"
#include "presets/TData.h"
#include "presets/TFPresetNameSave.h"
#include "presets/TPrsetSaveLoadForm.h"
#include "shell/EndProcess.h"
#include "shell/TMainForm.h"
#include "widgets/XLed.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>

#include <algorithm>
#include <filesystem>

namespace {
QString resolvedLibDir(const QString& libDir) {
    return libDir.isEmpty() ? TMainForm::defaultLibDir() : libDir;
}
} // namespace

Workbench::Workbench(Options opts)
    : options(std::move(opts)), pump(options.pump ? *options.pump : static_cast<EventPump&>(ownPump)),
      prompts(options.prompts ? *options.prompts : static_cast<UserPrompts&>(ownPrompts)),
      // UTF-16 straight into the path: a narrow string would pass through Windows' ANSI code
      // page and lose every letter outside it.
      firmwareImages(std::filesystem::path(resolvedLibDir(options.libDir).toStdU16String())),
      core(MixerCoreSetup{.notices = notices,
                          .prompts = prompts,
                          .pump = pump,
                          .data = Data,
                          .firmwareImages = &firmwareImages}),
      activeClient(core.activeClient), dispatcher(core.dispatcher), RxQueue(core.RxQueue),
      presets(core.presets), firmware(core.firmware), Utype(core.utypeFlag()), discovery(options.discovery),
      link(activeClient, core.readLoop, discovery, *this) {
    core.onFrame = [this](const Frame& frame) {
        if (trace_)
            trace_->record(linkName(), "RX", frame.data(), frame.size());
    };
    link.setLinkOpenedHandler([this] {
        // A link opened again for an update run carries the update alone: the mixer that just
        // restarted is asked for nothing else before its next target starts.
        if (firmwareWindow_ && firmwareWindow_->firmwareUpdate().running())
            return;
        presets.requestPresetList(1);
    });
    // Every wait for the mixer learns of a closed link at once. An update run: during a target
    // nothing will answer any more, in a wait the link is opened again when the wait ends.
    link.setLinkClosedHandler([this] {
        presets.linkClosed();
        if (firmwareWindow_)
            firmwareWindow_->firmwareUpdate().linkClosed();
    });
    presets.setReplyTimeoutMs(options.replyTimeoutMs);
    // A received preset or memory image is saved (its question and dialog) once the reply's
    // handler has returned, from the event loop. The link is not read while the user answers:
    // what comes meanwhile waits in the transport, in order, and is read once the answer is in.
    presets.setLater([this](std::function<void()> step) {
        QTimer::singleShot(0, &replyDeadlines, [this, step = std::move(step)] {
            {
                const ReadLoop::Hold hold(core.readLoop);
                step();
            }
            if (Client* client = activeClient.client(); client && client->isConnected())
                core.readFrom(*client);
        });
    });
    replyDeadlines.setInterval(200);
    QObject::connect(&replyDeadlines, &QTimer::timeout, &replyDeadlines,
                     [this] { presets.checkDeadlines(); });
    replyDeadlines.start();
    discovery.setLinkSocketCloser([this] {
        if (link.ClientSocket1.isActive())
            link.ClientSocket1.close();
    });

    TMainFormHooks hooks;
    installHooks(hooks);
    window_ = std::make_unique<TMainForm>(std::move(hooks));
    window_->libDir = resolvedLibDir(options.libDir);
    // Created hidden at start; each save shows a fresh one of its own.
    nameDialog_ = new TFPresetNameSave(window_.get(), presets);
    nameDialog_->hide();
}

Workbench::~Workbench() {
    activeClient.setSentObserver({});
    discovery.stop();
    link.closeLinks();
    window_.reset();
}

void Workbench::installHooks(TMainFormHooks& hooks) {
    hooks.endProcess = [](const QString&) { EndProcess(); };
    hooks.setupSerialPorts = [this](TMainForm&) { link.m_port.setup(); };
    hooks.startDiscovery = [this](TMainForm& w) {
        delete w.IPSearchTimer;
        w.IPSearchTimer = &discovery.ipSearchTimer();
        QObject::connect(&discovery, &Discovery::ipLabelTextChanged, w.ipLabel, &QLabel::setText);
        QObject::connect(&discovery, &Discovery::refreshEnabledChanged, &w, &TMainForm::setRefreshEnabled);
        QObject::connect(&discovery, &Discovery::devicesChanged, &w,
                         [this, &w] { w.setMixers(discovery.devices(), discovery.chosenIndex()); });
        discovery.startDiscovery();
    };
    hooks.onFirstShowLink = [this](TMainForm&) { discovery.startNetworkProbing(); };
    hooks.startFirmwareLoader = [this](TMainForm& w) { startFirmwareLoading(firmwareImages, &w, prompts); };
    hooks.configLoaded = [this](TMainForm& w) {
        core.setUtype(w.config.Utype);
        if (w.config.replyTimeoutSeconds > 0) {
            options.replyTimeoutMs = w.config.replyTimeoutSeconds * 1000;
            presets.setReplyTimeoutMs(options.replyTimeoutMs);
        }
    };
    hooks.stopDiscovery = [this](TMainForm&) { discovery.stop(); };
    hooks.closeLinks = [this](TMainForm&) {
        link.closeLinks();
        discovery.closeProbes();
    };
    hooks.connectClick = [this](TMainForm&) { link.connectOrDisconnect(); };
    hooks.refreshClick = [this](TMainForm&) { link.refreshDiscovery(); };
    hooks.chooseMixer = [this](int index) { discovery.chooseDevice(index); };
    hooks.openFirmwareWindow = [this](TMainForm&) { openFirmwareWindow(); };
    hooks.openPresetWindow = [this](TMainForm&) { openPresetWindow(); };
    hooks.toggleTrace = [this](TMainForm&) { toggleTrace(); };
}

void Workbench::setLinkLed(bool on) {
    window_->setLinkLed(on);
}

void Workbench::setRefreshEnabled(bool on) {
    window_->setRefreshEnabled(on);
}

void Workbench::setConnectCaption(const QString& caption) {
    window_->connectButton->setText(caption);
}

void Workbench::showMessage(const QString& text) {
    prompts.showMessage(text.toStdString(), {});
}

void Workbench::openFirmwareWindow() {
    FirmwareWindowSetup setup{
        firmware,
        firmwareImages,
        pump,
        *Data,
        window_->config.rebootDelay,
        [this] { RxQueue.clear(); },
        [this] { link.discardInput(); },
        &prompts,
        [this] { return activeClient.isConnected(); },
        [this] { link.reopenLastLink(); },
        std::max(options.replyTimeoutMs / 1000, 1),
        [this] { return RxQueue.bytesFed(); },
        QString(),
        &presets,
        [this] { return linkName(); },
    };
    // The mixer the link names, open or last opened: the update window's runs are recorded under it.
    if (const QString mixer = linkName(); mixer != QLatin1String("-"))
        setup.mixer = mixer;
    TFirmwareWindow window(window_.get(), setup);
    firmwareWindow_ = &window;
    window.exec();
    firmwareWindow_ = nullptr;
}

void Workbench::openPresetWindow() {
    {
        PresetRecorder recorded(presets, linkName());
        // An upload outlives the recorder of the window that started it: its state comes from
        // the service that holds it.
        TPrsetSaveLoadForm window(window_.get(), recorded, &presets);
        presetWindowOpen_ = true;
        window.exec();
        presetWindowOpen_ = false;
    }
    presetWindowClosed();
}

void Workbench::presetWindowClosed() {
    // Nobody is left to show what the transfers it started would do next.
    presets.windowClosed();
    if (presets.memory().awaitedAck() == 0)
        return;
    // An upload goes on to its end: the main window's status follows it there.
    const auto say = [this](const QString& text) { window_->showRunStatus(text); };
    const auto goesOn = [](int packet) {
        return QStringLiteral("The memory upload to the mixer goes on: packet %1 of 30.").arg(packet);
    };
    say(goesOn(presets.memory().awaitedAck()));
    if (followingUpload_)
        return;
    followingUpload_ = true;
    // Whoever listened before (an operation waiting) still hears every report.
    const PresetReports::Listener before = presets.listener();
    presets.setListener([this, say, goesOn, before](PresetNotice code, int value) {
        if (before)
            before(code, value);
        const QString at = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        QString end;
        switch (code) {
        case NOTICE_MEMORY_IMPORT_PROGRESS:
            if (value == 30)
                end = QStringLiteral("The memory upload to the mixer ended whole at %1: the mixer's memory "
                                     "now holds the file.")
                          .arg(at);
            else
                say(goesOn(value + 1));
            break;
        case NOTICE_MEMORY_IMPORT_WAITING:
            say(QString::fromStdString(memoryUploadWaitText(presets.memory().awaitedAck(), value)));
            break;
        case NOTICE_MEMORY_IMPORT_CUT:
            end = QStringLiteral("%1 (%2)").arg(QString::fromStdString(memoryUploadCutText(value)), at);
            break;
        default:
            break;
        }
        if (end.isEmpty())
            return;
        // The upload is over either way: said here, and by the preset window when it opens next
        // unless one is open now and says it itself; the reports go back to whoever listened before.
        say(end);
        if (!presetWindowOpen_)
            presets.setUnseenUploadEnd({end.toStdString(), code == NOTICE_MEMORY_IMPORT_PROGRESS});
        followingUpload_ = false;
        presets.setListener(before);
    });
}

QString Workbench::linkName() const {
    const Client* client = activeClient.client();
    const std::string address = client ? client->getAddress() : std::string();
    return address.empty() ? QStringLiteral("-") : QString::fromStdString(address);
}

void Workbench::toggleTrace() {
    if (trace_) {
        activeClient.setSentObserver({});
        trace_->note(linkName(), QStringLiteral("recording stopped"));
        const QString path = trace_->path();
        trace_.reset();
        window_->setTraceRecording(false);
        prompts.showMessage(("The trace is in " + path +
                             ". \"q50ctl decode FILE\" shows it in words; attach "
                             "the file to a bug report.")
                                .toStdString());
        return;
    }
    window_->setTraceRecording(false);
    const std::optional<std::string> name = prompts.saveFileName("TraceFile(*.trace)|*.trace");
    if (!name)
        return;
    auto trace =
        std::make_unique<FrameTrace>(QString::fromStdString(fileflow::withExtension(*name, ".trace")));
    if (!trace->open()) {
        prompts.showMessage(
            ("Cannot record the trace in " + trace->path() + ": " + trace->error()).toStdString());
        return;
    }
    trace_ = std::move(trace);
    trace_->note(linkName(),
                 QStringLiteral("recording started, %1 %2")
                     .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
    activeClient.setSentObserver([this](const uint8_t* data, std::size_t count) {
        if (trace_)
            trace_->record(linkName(), "TX", data, count);
    });
    window_->setTraceRecording(true);
}
