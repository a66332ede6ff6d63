#pragma once
// Device discovery: finds the first mixer that answers a LINK_PROBE, on a serial port or on the
// network, records it in foundDevices and pauses until the next refreshDiscovery.
//
// Threads. The window thread owns every piece of state the windows read (foundDevices,
// deviceFound, linkKind, lastHeardAddress, probedAddresses), the probe socket and the search
// timer. Two workers run beside it:
//  - the network thread owns the UDP socket of port 8000 (a Qt socket belongs to one thread):
//    a timer there runs sendBroadcast, its readyRead runs readAnswers. One socket for both
//    keeps the broadcast leaving from port 8000, where the mixers send their answers;
//  - the serial scan thread owns its own port and ComClient.
// Workers read the flags (atomics) and hand what they learn to the window thread through its
// event queue. serialPorts, which the scan reads and the window thread replaces, has a lock.
// Each serial probe step runs under scanStepMutex_ and closes its port before the step ends, so
// pauseForConnect can wait for the running step and know that no port is held afterwards.
#include "link/ClientSocket.h"
#include "link/DiscoveryControl.h"
#include "link/NetClient.h"
#include "link/SerialPorts.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ComClient;
class QUdpSocket;
class SerialPort;

// The broadcast payload. Not a CmdFrame: its second and third bytes differ from the start mark
// and it has no terminator; byte 3 is its own length.
inline constexpr std::array<uint8_t, 12> DiscoveryDatagram{0x01, 0x02, 0x00, 0x0C, 0x00, 0x00,
                                                           0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF};
inline constexpr quint16 kDiscoveryUdpPort = 8000;
inline constexpr quint16 kMixerTcpPort = 5000;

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
    QStringList foundDevices() const override { return foundDevices_; }
    LinkKind linkKind() const override { return linkKind_; }
    void pauseForConnect() override;
    void refreshDiscovery() override;

    // The connection manager's "close ClientSocket1 if it has an open connection". Called at
    // each search tick while no device is recorded, and by refreshDiscovery.
    void setLinkSocketCloser(std::function<void()> closer) { linkSocketCloser_ = std::move(closer); }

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

    // Records address unless it is already recorded; shows it in the ip label.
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

  private:
    // Network thread.
    void runNetworkThread();
    int openDiscoverySocket(QUdpSocket& socket);
    void sendBroadcast(QUdpSocket& socket);
    void readAnswers(QUdpSocket& socket);
    // Window thread: a host answered the broadcast.
    void onAddressHeard(const QString& address);

    // Serial scan thread.
    void serialScanThread();
    enum class StepResult { Next, EndWalk };
    StepResult probeSerialPort(SerialPort& port, ComClient& client, qsizetype index);
    // Sleeps up to `period`; returns early when stopping or when refreshDiscovery wakes the scan.
    void scanPause(std::chrono::milliseconds period);

    void closeProbeClient();

    const DiscoveryOptions options_;

    std::atomic<bool> stopSerialScan_{false};
    std::atomic<bool> stopNetworkDiscovery_{false};
    std::atomic<bool> discoveryPaused_{false};
    std::atomic<bool> discoverySocketBound_{true};

    // Window thread only.
    QStringList foundDevices_;
    bool deviceFound_ = false;
    LinkKind linkKind_ = LinkSerial;
    QString lastHeardAddress_;
    QStringList probedAddresses_;
    ClientSocket clientSocket2_;
    std::unique_ptr<NetClient> probeClient_;
    QTimer IPSearchTimer;
    QElapsedTimer probeStarted_;
    std::function<void()> linkSocketCloser_;

    // Held by the scan thread for a whole probe step: open, probe, wait, close.
    std::mutex scanStepMutex_;
    // Guards serialPorts_ and scanWake_; never held while waiting for scanStepMutex_.
    mutable std::mutex portsMutex_;
    QStringList serialPorts_;
    bool scanWake_ = false;
    std::condition_variable scanWakeCond_;

    // Plain threads: their join is one that ThreadSanitizer can follow. Each makes its own Qt
    // event dispatcher before it creates a port or socket.
    std::thread scanThread_;
    std::thread networkThread_;
};
