#pragma once
// Device discovery: keeps every mixer that answers a LINK_PROBE, on a serial port or on the
// network, in foundDevices, in the order they answered; the first is the chosen one until the
// user chooses another. The search goes on after the first answer (a second console on the same
// network is common) until a connect pauses it; refreshDiscovery forgets every record and
// searches again.
//
// Threads. The window thread owns every piece of state the windows read (foundDevices, the
// choice, deviceFound, linkKind, lastHeardAddress, probedAddresses), the probe socket and the
// search timer. Two workers run beside it:
//  - the network thread owns the UDP socket of port 8000 (a Qt socket belongs to one thread):
//    a timer there runs sendBroadcast, its readyRead runs readAnswers. One socket for both
//    keeps the broadcast leaving from port 8000, where the mixers send their answers;
//  - the serial scan (SerialScan) owns its own port and ComClient.
// Workers read the flags (atomics) and hand what they learn to the window thread through its
// event queue.
#include "link/ClientSocket.h"
#include "link/DiscoveryControl.h"
#include "link/MixerAnswer.h"
#include "link/NetClient.h"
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
    // How long a probed serial port is given to answer.
    std::chrono::milliseconds serialAnswerWait{100};
    // IPSearchTimer's interval.
    std::chrono::milliseconds searchTick{1000};
    // How long a TCP probe may take to connect before the next tick gives up on it.
    std::chrono::milliseconds probeConnectGrace{2000};
};

struct DiscoveryOptions {
    DiscoveryTiming timing;
    // Called by the scan thread and by refreshDiscovery; must be safe to call from both.
    std::function<QStringList()> listPorts = listSerialPorts;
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
    // The main window's first show: creates probeClient on ClientSocket2 and enables
    // IPSearchTimer.
    void startNetworkProbing();
    // The main window's close: flags set, timer off, probe socket closed, workers told to end.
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
    // False once the network thread found port 8000 taken; network discovery is then silent.
    bool discoverySocketBound() const { return discoverySocketBound_.load(); }

    ClientSocket& clientSocket2() { return clientSocket2_; }
    NetClient* probeClient() const { return probeClient_.get(); }
    QTimer& ipSearchTimer() { return IPSearchTimer; }

    // Records address unless it is already recorded; the first one recorded is chosen and shown
    // in the ip label.
    void addFoundDevice(const QString& address, LinkKind kind);

    // Window-thread handlers.
    void onNetworkSearchTick();
    void ClientSocket2Connect();
    void ClientSocket2Read();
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
    int openDiscoverySocket(QUdpSocket& socket);
    void sendBroadcast(QUdpSocket& socket);
    void readAnswers(QUdpSocket& socket);
    // Window thread: a host answered the broadcast.
    void onAddressHeard(const QString& address);

    void closeProbeClient();

    const DiscoveryOptions options_;

    std::atomic<bool> stopNetworkDiscovery_{false};
    std::atomic<bool> discoveryPaused_{false};
    std::atomic<bool> discoverySocketBound_{true};

    // Window thread only.
    QList<FoundDevice> found_;
    int chosen_ = -1;
    bool deviceFound_ = false;
    LinkKind linkKind_ = LinkSerial;
    QString lastHeardAddress_;
    QStringList probedAddresses_;
    ClientSocket clientSocket2_;
    std::unique_ptr<NetClient> probeClient_;
    QTimer IPSearchTimer;
    QElapsedTimer probeStarted_;
    std::function<void()> linkSocketCloser_;

    SerialScan serialScan_;

    // A plain thread: its join is one that ThreadSanitizer can follow. It makes its own Qt
    // event dispatcher before it creates its socket.
    std::thread networkThread_;
};
