#include "link/Discovery.h"

#include "link/ComClient.h"
#include "link/SerialPort.h"
#include "protocol/Commands.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>

namespace {
// How often the network thread looks at stopNetworkDiscovery; bounds how long a join waits.
constexpr int kStopPollMs = 50;
} // namespace

Discovery::Discovery(DiscoveryOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    IPSearchTimer.setInterval(options_.timing.searchTick);
    connect(&IPSearchTimer, &QTimer::timeout, this, &Discovery::onNetworkSearchTick);
    clientSocket2_.device().setProxy(QNetworkProxy::NoProxy);
    connect(&clientSocket2_, &ClientSocket::connected, this, &Discovery::ClientSocket2Connect);
    connect(&clientSocket2_, &ClientSocket::readyRead, this, &Discovery::ClientSocket2Read);
    // A failed probe connect frees the socket for the next address, silently.
    connect(&clientSocket2_, &ClientSocket::error, this, [this] { clientSocket2_.close(); });
}

Discovery::~Discovery() {
    stop();
    if (scanThread_.joinable())
        scanThread_.join();
    if (networkThread_.joinable())
        networkThread_.join();
}

void Discovery::startDiscovery() {
    deviceFound_ = false;
    if (options_.serialScan && !scanThread_.joinable())
        scanThread_ = std::thread([this] { serialScanThread(); });
    if (options_.network && !networkThread_.joinable())
        networkThread_ = std::thread([this] { runNetworkThread(); });
}

void Discovery::startNetworkProbing() {
    if (!probeClient_)
        probeClient_ = std::make_unique<NetClient>(&clientSocket2_);
    IPSearchTimer.start();
}

void Discovery::stop() {
    IPSearchTimer.stop();
    stopSerialScan_ = true;
    stopNetworkDiscovery_ = true;
    {
        std::lock_guard lock(portsMutex_);
        scanWake_ = true;
    }
    scanWakeCond_.notify_all();
    closeProbeClient();
}

void Discovery::pauseForConnect() {
    // Set first: a probe step that starts after this sees it and opens nothing.
    discoveryPaused_ = true;
    closeProbeClient();
    IPSearchTimer.stop();
    // Wait out a probe step under way; each step closes its port before it releases the mutex.
    std::lock_guard step(scanStepMutex_);
}

void Discovery::refreshDiscovery() {
    deviceFound_ = false;
    closeProbeClient();
    if (linkSocketCloser_)
        linkSocketCloser_();
    IPSearchTimer.start();
    foundDevices_.clear();
    probedAddresses_.clear();
    // Otherwise a network device recorded once would keep the search tick idle for the rest of
    // the run.
    linkKind_ = LinkSerial;
    emit ipLabelTextChanged(QString());

    const QStringList listed = options_.listPorts();
    {
        std::lock_guard lock(portsMutex_);
        serialPorts_ = listed;
        scanWake_ = true;
    }
    discoveryPaused_ = false;
    // Start the next walk now rather than after the rest of the pause.
    scanWakeCond_.notify_all();
}

QStringList Discovery::serialPorts() const {
    std::lock_guard lock(portsMutex_);
    return serialPorts_;
}

void Discovery::addFoundDevice(const QString& address, LinkKind kind) {
    if (foundDevices_.contains(address))
        return;
    linkKind_ = kind;
    foundDevices_.append(address);
    emit ipLabelTextChanged(address);
}

void Discovery::closeProbeClient() {
    if (probeClient_ && probeClient_->isConnected())
        probeClient_->close();
    // Also drops a connect still under way.
    clientSocket2_.close();
}

// ---- window thread: the network probe ----

void Discovery::onNetworkSearchTick() {
    if (linkKind_ == LinkNetwork)
        return;
    if (!deviceFound_ && linkSocketCloser_)
        linkSocketCloser_();
    if (!probeClient_ || probeClient_->isConnected())
        return;
    // The probe connects in the background; give it time before moving to the next address.
    if (clientSocket2_.isBusy() && probeStarted_.isValid() &&
        probeStarted_.elapsed() < options_.timing.probeConnectGrace.count())
        return;
    const QString address = lastHeardAddress_;
    if (address.size() < 2 || probedAddresses_.contains(address))
        return;
    probedAddresses_.append(address);
    try {
        if (probeClient_->isConnected())
            probeClient_->close();
        probeClient_->setAddress((address + QStringLiteral(":%1").arg(kMixerTcpPort)).toStdString());
        probeClient_->open();
        probeStarted_.start();
    } catch (...) {
    }
}

void Discovery::ClientSocket2Connect() {
    sendLinkProbe(probeClient_.get());
}

void Discovery::ClientSocket2Read() {
    if (deviceFound_ || discoveryPaused_)
        return;
    if (clientSocket2_.bytesWaiting() < 1)
        return;
    const QString address = clientSocket2_.remoteAddress();
    IPSearchTimer.stop();
    deviceFound_ = true;
    discoveryPaused_ = true;
    foundDevices_.clear();
    addFoundDevice(address, LinkNetwork);
    closeProbeClient();
}

void Discovery::onAddressHeard(const QString& address) {
    if (!probedAddresses_.contains(address))
        lastHeardAddress_ = address;
}

// ---- window thread: the serial answer ----

void Discovery::serialPortAnswered(const QString& portName) {
    // Paused without a record means a connect is under way: a late answer must not change the
    // device it is opening.
    if (deviceFound_ || discoveryPaused_)
        return;
    foundDevices_.clear();
    addFoundDevice(portName, LinkSerial);
    discoveryPaused_ = true;
    emit refreshEnabledChanged(true);
    deviceFound_ = true;
}

// ---- network thread ----

void Discovery::runNetworkThread() {
    // First: it gives this thread the event dispatcher that the socket and the timers need.
    QEventLoop loop;
    QUdpSocket socket;
    // A LAN search must never be sent to a proxy.
    socket.setProxy(QNetworkProxy::NoProxy);
    if (openDiscoverySocket(socket) != 0) {
        discoverySocketBound_ = false;
        return;
    }
    QTimer broadcastTimer;
    QTimer stopPoll;
    connect(&broadcastTimer, &QTimer::timeout, &socket, [&] { sendBroadcast(socket); });
    connect(&socket, &QUdpSocket::readyRead, &socket, [&] { readAnswers(socket); });
    connect(&stopPoll, &QTimer::timeout, &loop, [&] {
        if (stopNetworkDiscovery_)
            loop.quit();
    });
    sendBroadcast(socket);
    broadcastTimer.start(options_.timing.broadcastPeriod);
    stopPoll.start(kStopPollMs);
    if (!stopNetworkDiscovery_)
        loop.exec();
    socket.close();
}

int Discovery::openDiscoverySocket(QUdpSocket& socket) {
    // Exclusive: a second copy of the tool, or anything else on port 8000, leaves this one
    // silent rather than sharing the answers.
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), kDiscoveryUdpPort,
                     QAbstractSocket::DontShareAddress)) {
        socket.close();
        return -1;
    }
    // Qt enables SO_BROADCAST on every UDP socket it creates.
    return 0;
}

void Discovery::sendBroadcast(QUdpSocket& socket) {
    if (stopNetworkDiscovery_ || discoveryPaused_)
        return;
    socket.writeDatagram(reinterpret_cast<const char*>(DiscoveryDatagram.data()),
                         qint64(DiscoveryDatagram.size()), QHostAddress(QHostAddress::Broadcast),
                         kDiscoveryUdpPort);
}

void Discovery::readAnswers(QUdpSocket& socket) {
    while (socket.hasPendingDatagrams()) {
        // Read whole: a datagram longer than any buffer still names a host.
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        // While paused, what arrives is dropped: after a refresh only fresh answers count.
        if (discoveryPaused_ || stopNetworkDiscovery_)
            continue;
        // Our own broadcast comes back here too; it is 12 bytes.
        if (datagram.data().size() <= qsizetype(DiscoveryDatagram.size()))
            continue;
        bool isV4 = false;
        const quint32 v4 = datagram.senderAddress().toIPv4Address(&isV4);
        if (!isV4)
            continue;
        const QString address = QHostAddress(v4).toString().trimmed();
        if (address.isEmpty())
            continue;
        QMetaObject::invokeMethod(
            this, [this, address] { onAddressHeard(address); }, Qt::QueuedConnection);
    }
}

// ---- serial scan thread ----

void Discovery::serialScanThread() {
    // Gives this thread the event dispatcher that the port's notifiers need; the scan itself
    // waits with waitForReadyRead.
    QEventLoop dispatcher;
    // The port lives on this thread alone; the window thread never touches it.
    SerialPort port;
    port.setup();
    ComClient client(&port);
    {
        const QStringList listed = options_.listPorts();
        std::lock_guard lock(portsMutex_);
        if (serialPorts_.isEmpty())
            serialPorts_ = listed;
    }
    while (!stopSerialScan_) {
        qsizetype count = 0;
        {
            std::lock_guard lock(portsMutex_);
            count = serialPorts_.size();
        }
        if (count == 0) {
            // No serial port yet (or none after a refresh): look again until one appears.
            scanPause(options_.timing.portListRetry);
            const QStringList listed = options_.listPorts();
            std::lock_guard lock(portsMutex_);
            if (serialPorts_.isEmpty())
                serialPorts_ = listed;
            continue;
        }
        // From the last listed port down to the first; the range is fixed when the walk begins,
        // each step reads its entry from the current list.
        for (qsizetype i = count - 1; i >= 0; --i) {
            if (probeSerialPort(port, client, i) == StepResult::EndWalk)
                break;
        }
        scanPause(options_.timing.walkPause);
    }
    client.close();
}

Discovery::StepResult Discovery::probeSerialPort(SerialPort& port, ComClient& client, qsizetype index) {
    std::lock_guard step(scanStepMutex_);
    if (stopSerialScan_ || discoveryPaused_)
        return StepResult::EndWalk;
    QString name;
    {
        std::lock_guard lock(portsMutex_);
        if (index >= serialPorts_.size())
            return StepResult::Next;
        name = serialPorts_.at(index);
    }
    // The answer comes through the client like the link's bytes do; any byte counts.
    struct AnswerListener : ClientListener {
        bool answered = false;
        void onOpened(Client&) override {}
        void onClosed(Client&) override {}
        void onBytes(Client& c) override {
            uint8_t buffer[64];
            while (c.read(buffer, sizeof buffer) > 0)
                answered = true;
        }
    } answer;
    client.setListener(&answer);
    try {
        if (client.isConnected())
            client.close();
        client.setAddress(name.toStdString());
        client.open();
        if (!client.isConnected()) {
            client.setListener(nullptr);
            return StepResult::Next;
        }
        sendLinkProbe(&client);
        QElapsedTimer waited;
        waited.start();
        while (!answer.answered) {
            const qint64 left = options_.timing.serialAnswerWait.count() - waited.elapsed();
            // Emits the port's received-characters event, which the client reports.
            if (left <= 0 || !port.device().waitForReadyRead(int(left)))
                break;
        }
    } catch (...) {
    }
    // Closed within the step: pauseForConnect relies on no port being held between steps. The
    // pending output is dropped so that a port with nothing behind it cannot stall the close.
    port.clearBuffers();
    client.close();
    client.setListener(nullptr);
    if (answer.answered)
        QMetaObject::invokeMethod(
            this, [this, name] { serialPortAnswered(name); }, Qt::QueuedConnection);
    return StepResult::Next;
}

void Discovery::scanPause(std::chrono::milliseconds period) {
    std::unique_lock lock(portsMutex_);
    scanWakeCond_.wait_for(lock, period, [this] { return scanWake_ || stopSerialScan_.load(); });
    scanWake_ = false;
}
