#pragma once
// One mixer, reached over one link, with the tool's own core on it (MixerCore: the name tables,
// the receive assembler, the dispatcher, the preset and memory features, the firmware transfer).
// Everything here lives on the thread that made it (one thread per mixer with --all). The commands call
// the core's operations, which never ask; the command line's form of the user's answers only collects what
// a feature still shows, and picks no file.
#include "cli/DeviceAddress.h"
#include "cli/Exit.h"
#include "cli/Interrupt.h"
#include "core/MixerCore.h"
#include "protocol/Client.h"
#include "protocol/EventPump.h"
#include "protocol/Notices.h"
#include "protocol/UserPrompts.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ClientSocket;
class FrameTrace;
class SerialPort;

class CliPump : public EventPump {
  public:
    CliPump() { clock_.start(); }
    int64_t nowMs() override { return clock_.elapsed(); }
    void processEvents() override;
    void sleepMs(int ms) override;
    // Runs at each processEvents: the session's look at Ctrl+C during waits it does not drive.
    std::function<void()> onPump;

  private:
    QElapsedTimer clock_;
};

class CliPrompts : public UserPrompts {
  public:
    bool askYesNo(const std::string& text, const std::string& caption) override;
    // The command line never picks a file through the core: its commands read and write their own.
    std::optional<std::string> openFileName(const std::string&) override { return std::nullopt; }
    std::optional<std::string> saveFileName(const std::string&) override { return std::nullopt; }
    void showMessage(const std::string& text, const std::string& = {}) override { messages.push_back(text); }

    // Decides a Yes/No question; null answers Yes.
    std::function<bool(const std::string&)> answer;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
};

// The command line has no windows: a notice to one is lost, as it is when that window is closed.
// What the command waits for reaches it through the transfers' listeners instead.
class NoWindows : public NoticeSink {
  public:
    intptr_t sendWindowNotice(std::string_view, int, intptr_t, intptr_t) override { return 0; }
};

// The front end's forms of the core's narrow interfaces, made before the core that uses them.
struct CliForms {
    CliPump pump;
    CliPrompts prompts;
    NoWindows notices;
};

class Session : public QObject, public CliForms, public MixerCore, private ClientListener {
  public:
    struct Settings {
        DeviceAddress address;
        int timeoutMs = 10000;
        FrameTrace* trace = nullptr;
        bool utype = false;
    };

    explicit Session(Settings settings);
    ~Session() override;

    // Opens the link; throws CliError(ExitLink) when it does not open within the time-out.
    void open();
    // Starts opening the same link again (same address and port, or serial port) and returns at
    // once; isUp() tells when it is open.
    void reopen();
    void close();
    bool isConnected() const { return activeClient.isConnected(); }
    // Open, and not closed by the other end since it was opened.
    bool isUp() const { return activeClient.isConnected() && !closedByMixer_; }
    // Reports a lost link to onLinkLost, once for each loss. False while the link is down.
    bool checkLink();
    QString name() const { return settings_.address.text(); }
    const Settings& settings() const { return settings_; }

    // Runs this thread's events until `done` holds. Throws CliError: ExitLink when the link
    // closes or the mixer stays silent longer than the time-out (`what` says what was awaited),
    // ExitInterrupted on Ctrl+C. `silenceText`, when set, words the silence message instead.
    void waitFor(const std::function<bool()>& done, const QString& what,
                 const std::function<QString()>& silenceText = {});
    // Counts as hearing from the mixer: a wait that the tool itself makes must not be silence.
    // Otherwise only a complete frame does, never a stray byte.
    void touch() { sinceHeard_.restart(); }
    // When set, a received frame counts as hearing from the mixer only if it moved this mark (the
    // operation acted on it): a mixer that sends frames nobody awaits is still silent.
    std::function<int64_t()> progressMark;
    qint64 silentMs() const { return sinceHeard_.elapsed(); }
    // When set, runs once each time the mixer has been silent for the time-out; returning true
    // means it sent something again and the wait goes on.
    std::function<bool()> onSilence;
    // When set, an interrupt no longer ends waitFor: this runs at each look instead, and the
    // operation decides what a first and a second interrupt do.
    std::function<void()> onInterrupt;
    // When set, a lost link no longer ends waitFor: this runs once for each loss, and the
    // operation decides (and the silence time-out rests while the link is down).
    std::function<void()> onLinkLost;

    void note(const QString& text);
    // Throws away everything received so far: the assembler's queue, the piece being fed and
    // what waits in the port or socket (the update's waits while the mixer restarts).
    void discardInput();

  private:
    // The link reports here: bytes waiting are read through the client, a close is noted.
    void onOpened(Client&) override {}
    void onBytes(Client& client) override { readFrom(client); }
    void onClosed(Client&) override { linkClosed(); }
    void linkClosed();
    void startOpen();

    Settings settings_;
    std::unique_ptr<SerialPort> port_;
    std::unique_ptr<ClientSocket> socket_;
    std::shared_ptr<Client> inner_; // the link's client under the tracing one
    // Links replaced by reopen(), kept until the session ends (the clients go first: each lets go
    // of its socket or port as it ends).
    std::vector<std::unique_ptr<ClientSocket>> retiredSockets_;
    std::vector<std::unique_ptr<SerialPort>> retiredPorts_;
    std::vector<std::shared_ptr<Client>> retired_;
    QElapsedTimer sinceHeard_;
    // progressMark() as the frame being dispatched came; empty when it was not asked.
    std::optional<int64_t> markBefore_;
    bool opened_ = false;
    bool closedByMixer_ = false;
    bool lossReported_ = false;
    QString closeReason_;
};
