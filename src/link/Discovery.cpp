#include "link/Discovery.h"

#include "protocol/Commands.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>

#include <utility>

namespace {
// How often the network thread looks at stopNetworkDiscovery; bounds how long a join waits.
constexpr int kStopPollMs = 50;
} // namespace

Discovery::Discovery(DiscoveryOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), probes_(options_.timing.probe),
      serialScan_({options_.timing.walkPause, options_.timing.portListRetry, options_.timing.serialAnswerWait,
                   options_.timing.serialAnswerDeadline, options_.listPorts, options_.beforeSerialOpen},
                  [this](const QString& port) {
                      // From the scan thread to the window thread, which owns the records.
                      QMetaObject::invokeMethod(
                          this, [this, port] { serialPortAnswered(port); }, Qt::QueuedConnection);
                  }) {
    IPSearchTimer.setInterval(options_.timing.searchTick);
    connect(&IPSearchTimer, &QTimer::timeout, this, &Discovery::onNetworkSearchTick);
    connect(&probes_, &NetworkProbes::mixerAnswered, this,
            [this](const QString& host) { onProbeAnswered(host); });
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
    IPSearchTimer.start();
}

void Discovery::stop() {
    IPSearchTimer.stop();
    serialScan_.stop();
    stopNetworkDiscovery_ = true;
    closeProbes();
}

void Discovery::pauseForConnect() {
    // Set first: a probe step that starts after this sees it and opens nothing.
    discoveryPaused_ = true;
    closeProbes();
    IPSearchTimer.stop();
    serialScan_.pause();
}

void Discovery::refreshDiscovery() {
    deviceFound_ = false;
    probes_.clear();
    if (linkSocketCloser_)
        linkSocketCloser_();
    IPSearchTimer.start();
    found_.clear();
    chosen_ = -1;
    probedAddresses_.clear();
    heard_.clear();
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

void Discovery::closeProbes() {
    // The hosts recorded stay recorded (and are not probed again); one whose probe is cut here is
    // probed again when heard.
    probes_.clear();
}

// ---- window thread: the network probe ----

void Discovery::onNetworkSearchTick() {
    // Only a connect stops the search: a second mixer may still answer.
    if (discoveryPaused_)
        return;
    if (!deviceFound_ && linkSocketCloser_)
        linkSocketCloser_();
    // Every host heard, each on a probe of its own: a silent one holds up none of the others. A
    // host that did not answer its last probe is probed again when heard again, with more time.
    const QStringList heard = std::exchange(heard_, {});
    for (const QString& address : heard) {
        if (foundDevices().contains(address) || !probes_.probe(address, kMixerTcpPort))
            continue;
        if (!probedAddresses_.contains(address))
            probedAddresses_.append(address);
    }
}

void Discovery::onProbeAnswered(const QString& host) {
    if (discoveryPaused_)
        return;
    deviceFound_ = true;
    addFoundDevice(host, LinkNetwork);
}

void Discovery::onAddressHeard(const QString& address) {
    if (foundDevices().contains(address) || probes_.answered(address))
        return;
    lastHeardAddress_ = address;
    heard_.removeAll(address);
    heard_.prepend(address);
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
    const quint16 port = bindDiscoverySocket(socket);
    discoveryPort_ = port;
    if (port == 0) {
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

void Discovery::sendBroadcast(QUdpSocket& socket) {
    if (stopNetworkDiscovery_ || discoveryPaused_)
        return;
    sendDiscoveryBroadcast(socket);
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
        const QString address = mixerHeard(datagram);
        if (address.isEmpty())
            continue;
        QMetaObject::invokeMethod(
            this, [this, address] { onAddressHeard(address); }, Qt::QueuedConnection);
    }
}
