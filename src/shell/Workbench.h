#pragma once
// The working state of one run and the main window that shows it. The main window's create,
// show and close steps and its buttons reach the features through the hooks this object gives
// it; the features reach each other only through the narrow interfaces they were built on.
#include "core/MixerCore.h"
#include "firmware/FirmwareStore.h"
#include "firmware/FirmwareTransfer.h"
#include "link/Discovery.h"
#include "link/LinkManager.h"
#include "link/LinkView.h"
#include "presets/PresetService.h"
#include "protocol/ActiveLink.h"
#include "shell/QtEventPump.h"
#include "shell/QtNoticeSink.h"
#include "shell/QtPrompts.h"

#include <QString>
#include <QTimer>

#include <memory>

class TMainForm;
class TFPresetNameSave;
class TFirmwareWindow;

class Workbench : public LinkView {
  public:
    struct Options {
        // Where "Ver.ini" and the firmware images are; empty: the executable's folder + "lib".
        QString libDir;
        DiscoveryOptions discovery;
        // Tests hand in their own clock or answers; null: the Qt forms.
        EventPump* pump = nullptr;
        UserPrompts* prompts = nullptr;
        // How long the mixer may take for a firmware reply, a memory acknowledgement or a written
        // preset's confirmation (each after a flash write), on the pump's clock; Ver.ini's
        // ReplyTimeout replaces it once read. Name lists and preset reads keep kDefaultReplyTimeoutMs.
        int replyTimeoutMs = kFirmwareReplyTimeoutMs;
    };

    explicit Workbench(Options options);
    Workbench() : Workbench(Options{}) {}
    ~Workbench() override;

    TMainForm& window() { return *window_; }

    // LinkView
    void setLinkLed(bool on) override;
    void setRefreshEnabled(bool on) override;
    void setConnectCaption(const QString& caption) override;
    void showMessage(const QString& text) override;

    // Opens the firmware update or the preset window modally and destroys it when it closes.
    void openFirmwareWindow();
    // The firmware window while it is open, else null.
    TFirmwareWindow* firmwareWindow() const { return firmwareWindow_; }
    void openPresetWindow();
    // The preset window closed: the transfers it started end, except a memory upload, which goes
    // on to its end with the main window's status following it.
    void presetWindowClosed();
    // The Trace menu: asks for a file and records every frame of the link into it, or stops.
    void toggleTrace();
    bool tracing() const { return trace_ != nullptr; }

    Options options;
    QtNoticeSink notices;
    QtEventPump ownPump;
    QtPrompts ownPrompts;
    EventPump& pump;
    UserPrompts& prompts;

    FirmwareStore firmwareImages;
    MixerCore core;
    // The parts of the core that the windows reach, by the names they know them by.
    ActiveLink& activeClient;
    Dispatcher& dispatcher;
    RxAssembler& RxQueue;
    PresetService& presets;
    FirmwareTransfer& firmware;
    const bool& Utype; // the configuration's device variant flag, as loaded
    Discovery discovery;
    LinkManager link;
    // Looks for overdue answers; the deadlines themselves are on the pump's clock.
    QTimer replyDeadlines;

  private:
    void installHooks(struct TMainFormHooks& hooks);

    std::unique_ptr<TMainForm> window_;
    std::unique_ptr<class FrameTrace> trace_;
    QString linkName() const;
    TFPresetNameSave* nameDialog_ = nullptr;
    TFirmwareWindow* firmwareWindow_ = nullptr;
    bool followingUpload_ = false;
    bool presetWindowOpen_ = false;
};
