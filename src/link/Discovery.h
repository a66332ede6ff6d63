#pragma once
// Device discovery: keeps every mixer that answers a LINK_PROBE, on a serial port or on the
// network, in foundDevices, in the order they answered; the first is the chosen one until the
// user chooses another. The search goes on after the first answer (a second console on the same
// network is common) until a connect pauses it; refreshDiscovery forgets every record and
// searches again.
//
// Nothing of it waits on the window thread: each TCP probe is a connection of its own with its
// own deadline (NetworkProbes, shared with q50ctl), so a host that accepts and stays silent holds
// up no other host, and each serial port is probed on a thread of its own (SerialScan).
//
// Threads. The window thread owns every piece of state the windows read (foundDevices, the
// choice, deviceFound, linkKind, lastHeardAddress, probedAddresses), the TCP probes and the
// search timer. Two workers run beside it:
//  - the network thread owns the UDP socket of the broadcast (a Qt socket belongs to one
//    thread): a timer there runs sendBroadcast, its readyRead runs readAnswers. One socket for
//    both, so the answers come to the port the broadcast left from (8000, or another when a
//    second search on this computer holds 8000);
//  - the serial scan (SerialScan) and its probes own their ports and ComClients.
// Workers read the flags (atomics) and hand what they learn to the window thread through its
// event queue.
#include "link/ClientSocket.h"
#include "link/DiscoveryControl.h"
#include "link/MixerAnswer.h"
#include "link/NetworkProbes.h"
#include "link/SerialPorts.h"
#include "link/SerialScan.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class QUdpSocket;

// The periods of discovery; tests shorten them.
struct DiscoveryTiming {
    std::chrono::milliseconds broadcastPeriod{1000};
    // Between two walks over the serial ports.
    std::chrono::milliseconds walkPause{3000};
    // Between two listings while the computer has no serial port at all.
    std::chrono::milliseconds portListRetry{3500};
    // Between the probes of two serial ports in a walk.
    std::chrono::milliseconds serialAnswerWait{100};
    // How long a probed serial port is given to answer; its probe runs beside the next ones'.
    std::chrono::milliseconds serialAnswerDeadline{2000};
    // IPSearchTimer's interval.
    std::chrono::milliseconds searchTick{1000};
    // The deadlines of the TCP probes: the first, the longest, the pause before the next.
    NetworkProbeTiming probe;
};

struct DiscoveryOptions {
    DiscoveryTiming timing;
    // Called by the scan thread and by refreshDiscovery; must be safe to call from both.
    std::function<QStringList()> listPorts = listSerialPorts;
    // Runs on a serial probe's thread just before its port opens (tests: a slow driver).
    std::function<void(const QString& port)> beforeSerialOpen;
    bool serialScan = true;
    bool network = true;
};

class Discovery : public QObject, public DiscoveryControl {
    Q_OBJECT
  public:
    explicit Discovery(DiscoveryOptions options = {}, QObject* parent = nullptr);
    // Stops and joins the workers; each is at most one serial probe step from its next check.
    ~Discovery() override;

    // The main window's create event: deviceFound = false, the serial scan thread, the UDP
    // socket with the broadcast and the listener.
    void startDiscovery();
    // The main window's first show: enables IPSearchTimer, which probes the hosts heard.
    void startNetworkProbing();
    // The main window's close: flags set, timer off, probes dropped, workers told to end.
    // Joins nothing; the workers end within one probe step or 50 ms.
    void stop();

    // DiscoveryControl; window thread only.
    QStringList foundDevices() const override;
    LinkKind linkKind() const override { return linkKind_; }
    FoundDevice chosenDevice() const override { return found_.value(chosen_); }
    void pauseForConnect() override;
    void refreshDiscovery() override;

    // The connection manager's "close ClientSocket1 if it has an open connection". Called at
    // each search tick while no device is recorded, and by refreshDiscovery.
    void setLinkSocketCloser(std::function<void()> closer) { linkSocketCloser_ = std::move(closer); }

    // Every mixer recorded since the last refresh, first found first.
    QList<FoundDevice> devices() const { return found_; }
    // The entry "Connect" opens; -1 while nothing is recorded.
    int chosenIndex() const { return chosen_; }
    // Makes entry `index` the one "Connect" opens; out of range, nothing changes.
    void chooseDevice(int index);

    bool deviceFound() const { return deviceFound_; }
    bool discoveryPaused() const { return discoveryPaused_.load(); }
    QString lastHeardAddress() const { return lastHeardAddress_; }
    QStringList probedAddresses() const { return probedAddresses_; }
    QStringList serialPorts() const;
    // False once the network thread could bind no UDP port at all; network discovery is then
    // silent.
    bool discoverySocketBound() const { return discoverySocketBound_.load(); }
    // The UDP port the broadcast leaves from and the answers come to; 0 until bound.
    quint16 discoveryPort() const { return discoveryPort_.load(); }

    // Drops the TCP probes under way (the close of the links); the hosts heard are probed again.
    void closeProbes();
    const NetworkProbes& probes() const { return probes_; }
    QTimer& ipSearchTimer() { return IPSearchTimer; }

    // Records address unless it is already recorded; the first one recorded is chosen and shown
    // in the ip label.
    void addFoundDevice(const QString& address, LinkKind kind);

    // Window-thread handlers. The tick probes every host heard since the last one, the newest
    // first, each on a connection of its own.
    void onNetworkSearchTick();
    // Bytes arrived on the probed serial port portName (read by the scan thread).
    void serialPortAnswered(const QString& portName);

  signals:
    void ipLabelTextChanged(const QString& text);
    void refreshEnabledChanged(bool enabled);
    // The list or the choice changed: a mixer was recorded, chosen, or the list emptied.
    void devicesChanged();

  private:
    // Network thread.
    void runNetworkThread();
    void sendBroadcast(QUdpSocket& socket);
    void readAnswers(QUdpSocket& socket);
    // Window thread: a host answered the broadcast, or a probe.
    void onAddressHeard(const QString& address);
    void onProbeAnswered(const QString& host);

    const DiscoveryOptions options_;

    std::atomic<bool> stopNetworkDiscovery_{false};
    std::atomic<bool> discoveryPaused_{false};
    std::atomic<bool> discoverySocketBound_{true};
    std::atomic<quint16> discoveryPort_{0};

    // Window thread only.
    QList<FoundDevice> found_;
    int chosen_ = -1;
    bool deviceFound_ = false;
    LinkKind linkKind_ = LinkSerial;
    QString lastHeardAddress_;
    QStringList probedAddresses_;
    // Heard since the last tick, newest first.
    QStringList heard_;
    NetworkProbes probes_;
    QTimer IPSearchTimer;
    std::function<void()> linkSocketCloser_;

    SerialScan serialScan_;

    // A plain thread: its join is one that ThreadSanitizer can follow. It makes its own Qt
    // event dispatcher before it creates its socket.
    std::thread networkThread_;
};
