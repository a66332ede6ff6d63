#pragma once
// Runs the q50ctl executable for a test, the way a technician's script does, but with this
// machine's serial ports masked: a mount namespace of its own binds /dev/null over every
// /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* so the serial scan skips them, or binds a
// simulator's pseudo-terminal over /dev/ttyS0 so the scan finds that simulator as a serial
// mixer. Optionally inside a network namespace (ip netns exec), optionally on a terminal of a
// given width. Stopped by its handle. Its JSON events are read here, once for every test.
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class CtlProcess {
  public:
    CtlProcess() = default;
    ~CtlProcess();
    CtlProcess(const CtlProcess&) = delete;
    CtlProcess& operator=(const CtlProcess&) = delete;

    // Where to run it. `serialPty`: a pseudo-terminal path to show as /dev/ttyS0.
    QString netns;
    QString serialPty;
    // The folder it runs in (empty: the test's own).
    QString workingDirectory;
    // A terminal path to give it as standard input, as when a person runs it (empty: none).
    QString stdinTerminal;
    // When above 0: standard input, output and error are a pseudo-terminal of this many columns
    // (and 24 rows), as a person's; out() is then every byte it wrote there, escapes included.
    int terminalColumns = 0;

    // Starts q50ctl with `args`; false when it could not start.
    bool start(const QStringList& args);
    // Waits for the end; false on time-out (the process is then killed).
    bool wait(int timeoutMs = 60000);
    // start + wait; returns the exit code, or -1 when it crashed or did not end in time.
    int run(const QStringList& args, int timeoutMs = 60000);
    // Runs a command line the way a person pastes it into a POSIX shell ("q50ctl" is the
    // executable); returns the exit code as run() does.
    int runLine(const QString& line, int timeoutMs = 60000);
    // Sends SIGINT (Ctrl+C).
    void interrupt();
    // Sends SIGTERM.
    void terminate();
    // Sends SIGKILL: the process ends where it is, as when the power goes.
    void kill();

    int exitCode() const { return exitCode_; }
    QString out(); // standard output so far
    QString err(); // standard error so far
    QStringList outLines();
    // Waits until standard output holds `text`.
    bool waitForOutput(const QString& text, int timeoutMs = 20000);

    // Standard output read as --json writes it, one object a line; a line that is not one fails
    // the test. With `name`, only the events of that name.
    std::vector<QJsonObject> events();
    std::vector<QJsonObject> events(const QString& name);
    // Waits until an event of that name has come for which `match` holds (null: any).
    bool waitForEvent(const QString& name, const std::function<bool(const QJsonObject&)>& match = {},
                      int timeoutMs = 20000);

  private:
    bool launch(const QStringList& args, const QString& line);
    void signal(int number);
    void collect();
    void closeTerminal();
    std::unique_ptr<QProcess> process_;
    int master_ = -1, slave_ = -1;
    QByteArray terminalBytes_;
    QString out_, err_;
    int exitCode_ = -1;
};
