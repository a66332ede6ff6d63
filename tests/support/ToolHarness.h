#pragma once
// The real tool in the test process: a Workbench (main window, link, discovery, features) on the
// offscreen platform, with scripted answers for its dialogs and a clock that only moves when the
// tool sleeps, so reboot waits and pauses take no time. Connects to a SimProcess over TCP on
// loopback or over its pseudo-terminal.
#include "shell/Workbench.h"
#include "support/Fakes.h"
#include "support/SimProcess.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

enum class Transport { Tcp, Pty };
std::string transportName(Transport t);

// Real event processing, virtual time that runs speedUp times as fast as the real one: a reboot
// wait of seconds passes in a fraction of one, yet the simulator, a real process that answers
// in milliseconds of real time, still answers within a wait's virtual deadline. Time that did
// not pass at all would end a minute's wait for the mixer before its first answer could come.
class FastPump : public EventPump {
  public:
    int64_t nowMs() override { return now; }
    void processEvents() override;
    void sleepMs(int ms) override;
    int64_t now = 0;
    // 0: waits take no real time at all, for the benchmarks, which time the tool and not its
    // waits, and whose simulator answers within the run's own exchanges.
    int speedUp = 20;
};

class ToolHarness {
  public:
    // Discovery is off unless the options ask for it: tests record the simulator themselves.
    explicit ToolHarness(Workbench::Options options = quietOptions());
    ~ToolHarness();

    static Workbench::Options quietOptions();

    Workbench& bench() { return *bench_; }
    TMainForm& window();
    QString libDir() const { return libDir_; }
    // Writes a file into the tool's lib folder (before the window is first shown for images).
    void writeLibFile(const QString& name, const QByteArray& bytes);
    // Shows the main window: configuration read, firmware loader started.
    void show();

    // Records the simulator as the found device, clicks "Connect" and waits for the link.
    bool connect(SimProcess& sim, Transport t, int timeoutMs = 5000);
    // Clicks "Disconnect" and waits until the link is closed.
    bool disconnect(int timeoutMs = 5000);

    ScriptedPrompts prompts;
    FastPump pump;

  private:
    QTemporaryDir dir_;
    QString libDir_;
    std::unique_ptr<Workbench> bench_;
};
