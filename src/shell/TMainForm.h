#pragma once
// The main window: its controls, its create, show and close steps and its buttons. The working
// state of a run lives in Workbench, which wires the features in through TMainFormHooks; the
// window itself holds only the configuration and the folder it was read from.
#include "config/Config.h"
#include "link/DiscoveryControl.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <functional>

struct ExclusiveRun;
class CSwitchButton;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class TData;
class TMainForm;
class TextFit;
class XLed;

// Steps that other features contribute to the window's life. An empty step does nothing.
struct TMainFormHooks {
    using Step = std::function<void(TMainForm&)>;

    // Create event, run at the end of construction, in this order.
    Step setupSerialPorts; // the link port's fixed settings
    Step startDiscovery;   // serial scan, discovery socket, broadcast and answer reading

    // First show, in this order; the window itself then enables IPSearchTimer and refleshBtn.
    Step onFirstShowLink;     // discovery's network probe starts
    Step startFirmwareLoader; // loadFirmwareImages on a worker thread
    Step configLoaded;        // after loadConfig, whether "Ver.ini" was read, created or not written

    // Close event, in this order, all under one guard.
    Step stopDiscovery; // the serial scan and the network discovery stop
    Step closeLinks;    // the open link and discovery's probes closed
    // The last step of closing, with the executable's file name: the tool ends the process there
    // (EndProcess). Empty, closing ends nothing, so a window a test makes never ends its runner.
    std::function<void(const QString& exeName)> endProcess;

    // Controls.
    Step connectClick;       // connectButton
    Step refreshClick;       // refleshBtn
    Step openFirmwareWindow; // upateFirmwareBtn: a new modal TFirmwareWindow, destroyed on close
    Step openPresetWindow;   // saveloadBtn: a new modal TPrsetSaveLoadForm, destroyed on close
    Step toggleTrace;        // traceAction: start or stop recording a trace of the link
    // mixerBox: the user chose the mixer at this index of the list that "Connect" opens.
    std::function<void(int index)> chooseMixer;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kDesignClientWidth = 947;
    static constexpr int kDesignClientHeight = 445;
    static constexpr int kShownClientWidth = 692;
    static inline const char* kStartCaption = "Firmware of  Q50  VivudavEroda Update on Line V1.4.0";

    // Becomes MainForm before the create event runs, so that hooks can reach it.
    explicit TMainForm(TMainFormHooks hooks = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // "Ver.ini" and the firmware images: the folder of the executable + "lib" when it exists,
    // else the user's data folder + "lib" (see LibFolder.h).
    static QString defaultLibDir();
    QString libDir;

    TMainFormHooks hooks;
    AppConfig config;

    // Reads or creates "Ver.ini" and sets the caption and the application title.
    void loadConfig();
    // The close event's third step.
    void closeAllLinks();

    void setLinkLed(bool on);
    void setRefreshEnabled(bool on);
    // The mixers discovery has recorded, first found first, and the one "Connect" opens.
    void setMixers(const QList<FoundDevice>& mixers, int chosen);
    // How a mixer is listed: its port or address, and how it was found.
    static QString mixerText(const FoundDevice& mixer);

    // What the controls do.
    void connectButtonClick();
    void refleshBtnClick();
    void upateFirmwareBtnClick();
    void saveloadBtnClick();
    void Version1Click();

    // Controls, named as in the window design.
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr; // "Firware Update"
    QWidget* TabSheet2 = nullptr; // maintenance page, hidden at first show
    QLabel* libtitle = nullptr;
    QFrame* upLine = nullptr;
    QPushButton* connectButton = nullptr;
    XLed* xled = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* refleshBtn = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* ipLabel = nullptr;
    // Every mixer that answered the search; the chosen one is what "Connect" opens.
    QComboBox* mixerBox = nullptr;
    QFrame* bottomLine = nullptr;
    QPushButton* saveloadBtn = nullptr;
    QPushButton* upateFirmwareBtn = nullptr;
    QPlainTextEdit* lineM = nullptr;
    QAction* Version1 = nullptr;
    // Menu "Trace": records every frame of the link to a file, for a bug report.
    QAction* traceAction = nullptr;
    // Shows on the menu whether a trace is being recorded.
    void setTraceRecording(bool on);
    // Under the buttons: how a run whose window was closed goes on, and how it ended; under that,
    // what waits for its end.
    QLabel* runStatus = nullptr;
    void showRunStatus(const QString& text);
    // "Disconnect" or closing during a run that must not be cut asks first, as the update window's
    // close does: Yes lets the run finish and then does it; asked for again meanwhile, a second
    // question offers to do it now, cutting the run.
    enum class AfterRun { Nothing, Disconnect, Close };
    AfterRun afterRun() const { return afterRun_; }
    // The open question about cutting a run, else null.
    QMessageBox* stopQuestion() const { return stopQuestion_; }
    QTimer* IPSearchTimer = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    void formCreate();
    void formFirstShow();
    void setClientSize(int width, int height);
    void centreOnScreen();
    void fitMixerBox();
    // The mixer list may be chosen from while no link is open and something is listed.
    void updateMixerBoxEnabled();
    static void run(const TMainFormHooks::Step& step, TMainForm& form);

    // True when the request may go ahead now; else the user is asked, and the answer acts later.
    bool mayCutRun(AfterRun request);
    void askToCut(AfterRun request, const ExclusiveRun& run);
    void cutAnswered(AfterRun request, bool stopNow);
    void watchRun();
    void doAfterRun();
    void perform(AfterRun request);
    void showPending();

    bool shown_ = false;
    bool linkOpen_ = false;
    AfterRun afterRun_ = AfterRun::Nothing;
    // The user chose to cut the run: the close that follows goes ahead.
    bool cutNow_ = false;
    QString runText_;
    QString pendingText_;
    QMessageBox* stopQuestion_ = nullptr;
    QTimer* runWatch_ = nullptr;
    TextFit* fit_ = nullptr;
};

// The one main window of the process.
extern TMainForm* MainForm;
