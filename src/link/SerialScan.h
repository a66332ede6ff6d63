#pragma once
// The serial half of discovery: a thread of its own walks the computer's serial ports, writes
// LINK_PROBE into each and reports the ports that answer. It owns its port and client; the
// window thread only pauses, restarts and stops it.
//
// Each probe step runs under stepMutex_ and closes its port before the step ends, so pause()
// can wait for the running step and know that no port is held afterwards. portsMutex_ guards
// the list that the scan reads and restart() replaces.
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ComClient;
class SerialPort;

class SerialScan {
  public:
    struct Settings {
        // Between two walks over the ports.
        std::chrono::milliseconds walkPause{3000};
        // Between two listings while the computer has no serial port at all.
        std::chrono::milliseconds portListRetry{3500};
        // How long a probed port is given to answer.
        std::chrono::milliseconds answerWait{100};
        // Called by the scan thread and by restart's caller; must be safe from both.
        std::function<QStringList()> listPorts;
    };

    // `answered` runs on the scan thread with the name of each port that answered.
    SerialScan(Settings settings, std::function<void(const QString& port)> answered);
    // Stops and joins the thread; it is at most one probe step from its next check.
    ~SerialScan();
    SerialScan(const SerialScan&) = delete;
    SerialScan& operator=(const SerialScan&) = delete;

    void start();
    // Tells the thread to end, without waiting for it.
    void stop();
    // A connect: no walk goes on and, once this returns, no port is held or opened until the
    // next restart.
    void pause();
    // A refresh: the ports listed anew, the answered ones forgotten, the next walk at once.
    void restart(const QStringList& ports);

    bool paused() const { return paused_.load(); }
    QStringList ports() const;

  private:
    void run();
    // False ends the walk.
    bool probe(SerialPort& port, ComClient& client, qsizetype index);
    // Sleeps up to `period`; returns early when stopping or when restart wakes the scan.
    void sleep(std::chrono::milliseconds period);

    const Settings settings_;
    const std::function<void(const QString&)> answered_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};

    // Held for a whole probe step: open, probe, wait, close.
    std::mutex stepMutex_;
    // Guards ports_, answeredPorts_ and wake_; never held while waiting for stepMutex_.
    mutable std::mutex portsMutex_;
    QStringList ports_;
    // Found already: a mixer that is listed is not probed again until the next restart.
    QStringList answeredPorts_;
    bool wake_ = false;
    std::condition_variable wakeCond_;

    // A plain thread: its join is one that ThreadSanitizer can follow.
    std::thread thread_;
};
