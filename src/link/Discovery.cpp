#include "link/Discovery.h"

#include "protocol/Commands.h"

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
    : QObject(parent), options_(std::move(options)),
      serialScan_({options_.timing.walkPause, options_.timing.portListRetry, options_.timing.serialAnswerWait,
                   options_.listPorts},
                  [this](const QString& port) {
                      // From the scan thread to the window thread, which owns the records.
                      QMetaObject::invokeMethod(
                          this, [this, port] { serialPortAnswered(port); }, Qt::QueuedConnection);
                  }) {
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
    // The serial scan joins its own thread when it is destroyed, before anything it reports to.
    if (networkThread_.joinable())
        networkThread_.join();
}

void Discovery::startDiscovery() {
    deviceFound_ = false;
    if (options_.serialScan)
        serialScan_.start();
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
    serialScan_.stop();
    stopNetworkDiscovery_ = true;
    closeProbeClient();
}

void Discovery::pauseForConnect() {
    // Set first: a probe step that starts after this sees it and opens nothing.
    discoveryPaused_ = true;
    closeProbeClient();
    IPSearchTimer.stop();
    serialScan_.pause();
}

void Discovery::refreshDiscovery() {
    deviceFound_ = false;
    closeProbeClient();
    if (linkSocketCloser_)
        linkSocketCloser_();
    IPSearchTimer.start();
    found_.clear();
    chosen_ = -1;
    probedAddresses_.clear();
    // Otherwise a network device recorded once would keep the search tick idle for the rest of
    // the run.
    linkKind_ = LinkSerial;
    emit ipLabelTextChanged(QString());
    emit devicesChanged();

    serialScan_.restart(options_.listPorts());
    discoveryPaused_ = false;
}

QStringList Discovery::serialPorts() const {
    return serialScan_.ports();
}

QStringList Discovery::foundDevices() const {
    QStringList addresses;
    for (const FoundDevice& d : found_)
        addresses.append(d.address);
    return addresses;
}

void Discovery::addFoundDevice(const QString& address, LinkKind kind) {
    for (const FoundDevice& d : std::as_const(found_))
        if (d.address == address)
            return;
    linkKind_ = kind;
    found_.append({address, kind});
    // The first one found is the default choice, so that with one mixer nothing is to choose.
    if (chosen_ < 0) {
        chosen_ = 0;
        emit ipLabelTextChanged(address);
    }
    emit devicesChanged();
}

void Discovery::chooseDevice(int index) {
    if (index < 0 || index >= found_.size() || index == chosen_)
        return;
    chosen_ = index;
    // The label names the mixer that "Connect" opens.
    emit ipLabelTextChanged(found_.at(index).address);
    emit devicesChanged();
}

void Discovery::closeProbeClient() {
    if (probeClient_ && probeClient_->isConnected())
        probeClient_->close();
    // Also drops a connect still under way.
    clientSocket2_.close();
}

// ---- window thread: the network probe ----

void Discovery::onNetworkSearchTick() {
    // Only a connect stops the search: a second mixer may still answer.
    if (discoveryPaused_)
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
    if (discoveryPaused_)
        return;
    if (!isMixerAnswer(SearchStep::LinkProbe, clientSocket2_.bytesWaiting()))
        return;
    const QString address = clientSocket2_.remoteAddress();
    deviceFound_ = true;
    addFoundDevice(address, LinkNetwork);
    // Free for the next address heard; this one is not probed again until a refresh.
    closeProbeClient();
}

void Discovery::onAddressHeard(const QString& address) {
    if (!probedAddresses_.contains(address))
        lastHeardAddress_ = address;
}

// ---- window thread: the serial answer ----

void Discovery::serialPortAnswered(const QString& portName) {
    // A connect is under way: a late answer must not change the list the user chose from.
    if (discoveryPaused_ || foundDevices().contains(portName))
        return;
    addFoundDevice(portName, LinkSerial);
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
        if (!isMixerAnswer(SearchStep::Broadcast, datagram.data().size()))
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
