#pragma once
// Runs q50-mixer-sim for a test: starts it (optionally inside a network namespace), waits for its
// READY line without sleeping, tells where it listens, reads back what it received, and stops it
// by its handle when the test ends.
#include "support/Wait.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SimProcess {
  public:
    SimProcess();
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator with "--bind 127.0.0.1 --port 0 --log <tmp>/sim.log --out <tmp>/out
    // --exit-with-parent"
    // followed by `args` (a later option wins), prefixed by `ip netns exec <netns>` when given.
    // Waits up to `timeoutMs` for the READY line. On failure error() says why.
    bool start(const QStringList& args = {}, const QString& netns = {}, int timeoutMs = 10000);
    // SIGTERM, then a kill if it does not end within a few seconds. Called by the destructor.
    void stop();
    bool isRunning() const;
    int exitCode() const; // of the last run once stopped; -1 when it crashed or never ran
    QString error() const { return error_; }

    // Endpoints from the READY line (empty / 0 when not served).
    QString tcpHost() const { return tcpHost_; }
    quint16 tcpPort() const { return tcpPort_; }
    QString udpAddress() const { return udpAddress_; }
    // The current pseudo-terminal: follows the "PTY path" lines printed after a hang-up.
    QString ptyPath();
    // Waits until the simulator announces a pseudo-terminal other than `previous`.
    bool waitForNewPty(const QString& previous, int timeoutMs = 5000);

    QString logPath() const;
    QString outDir() const;
    QString outPath(const QString& name) const;
    QByteArray outFile(const QString& name) const; // empty when missing

    // What the simulator received, in order: every frame, and END_OF_IMAGE as the one byte 04.
    std::vector<std::vector<uint8_t>> receivedFrames() const;
    // The start frames (either start command) received for firmware target `target`.
    int firmwareStarts(int target) const;
    // Raw log lines, optionally only those with the given tag (RX, EOI, TX, LINK, NOTE, UDP...).
    QStringList logLines(const QString& tag = {}) const;
    bool waitForFrames(size_t count, int timeoutMs = 5000) const;
    bool waitForLog(const QString& text, int timeoutMs = 5000) const;

    QString standardOutput(); // everything printed so far

  private:
    void readOutput();

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    QString error_;
    QString stdout_;
    QString pending_; // an unfinished line of standard output
    bool ready_ = false;
    QString tcpHost_, udpAddress_, ptyPath_;
    quint16 tcpPort_ = 0;
    int exitCode_ = -1;
};
