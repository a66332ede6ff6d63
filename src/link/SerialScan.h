#pragma once
// The serial half of discovery, for the main window and q50ctl alike: a thread of its own walks
// the computer's serial ports and reports the ports that answer LINK_PROBE. Each probe runs on a
// thread of its own with its own port and client: it opens the port, writes the probe, waits up
// to its own deadline for an answer and closes the port. The walk moves to the next port after
// `answerWait` whether that probe ended or not, so a port whose driver is slow to open, or a
// device slow to answer, holds up no other port; a port whose probe still runs is left out of
// the next walk. The window thread only pauses, restarts and stops the scan.
//
// portsMutex_ guards the list that the scan reads and restart() replaces; probesMutex_ the
// probes under way, which pause() waits for.
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class SerialScan {
  public:
    struct Settings {
        // Between two walks over the ports.
        std::chrono::milliseconds walkPause{3000};
        // Between two listings while the computer has no serial port at all.
        std::chrono::milliseconds portListRetry{3500};
        // Between the probes of two ports in a walk.
        std::chrono::milliseconds answerWait{100};
        // How long a probed port is given to answer, from its probe on; at least answerWait.
        std::chrono::milliseconds answerDeadline{2000};
        // Called by the scan thread and by restart's caller; must be safe from both.
        std::function<QStringList()> listPorts;
        // Runs on a probe's thread just before its port is opened (tests stand a slow driver in
        // here); may be empty.
        std::function<void(const QString& port)> beforeOpen;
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
    // A connect: no walk goes on and, once this returns, no probe holds a port or writes one
    // until the next restart. A probe still inside a slow open closes its port as soon as the
    // open returns, without writing to it.
    void pause();
    // A refresh: the ports listed anew, the answered ones forgotten, the next walk at once.
    void restart(const QStringList& ports);

    bool paused() const { return paused_.load(); }
    QStringList ports() const;
    // Probes under way (their threads not yet ended).
    int probesUnderWay() const;

  private:
    struct Probe;
    void run();
    // False ends the walk.
    bool probe(qsizetype index);
    // On the probe's own thread.
    void runProbe(Probe& probe);
    // Joins the probes that ended; all of them when `all`.
    void reap(bool all);
    // Sleeps up to `period`; returns early when stopping or when restart wakes the scan.
    void sleep(std::chrono::milliseconds period);

    const Settings settings_;
    const std::function<void(const QString&)> answered_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};

    // Guards probes_; probeCond_ tells of a probe that closed its port or ended.
    mutable std::mutex probesMutex_;
    std::condition_variable probeCond_;
    std::list<std::unique_ptr<Probe>> probes_;
    // Guards ports_, answeredPorts_ and wake_; never held while taking probesMutex_.
    mutable std::mutex portsMutex_;
    QStringList ports_;
    // Found already: a mixer that is listed is not probed again until the next restart.
    QStringList answeredPorts_;
    bool wake_ = false;
    std::condition_variable wakeCond_;

    // A plain thread: its join is one that ThreadSanitizer can follow.
    std::thread thread_;
};
