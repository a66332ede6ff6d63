/*
 * Binds and sends on the discovery UDP socket, filters its answers, and runs one TCP probe for
 * each host. hosts_ keeps a record per host, and order_ keeps the hosts in the order they were
 * first probed. probe() starts an Attempt, and each of its socket and timer events ends through
 * end(). end() drops the attempt and records either the answer, or the failure text and the start
 * of the retry pause. The event lambdas hold the Attempt by reference, and ending the attempt
 * disconnects them.
 */
#include "link/NetworkProbes.h"

#include "link/ClientSocket.h"
#include "link/NetClient.h"
#include "protocol/Commands.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

quint16 bindDiscoverySocket(QUdpSocket& socket) {
    // A LAN search must never be sent to a proxy.
    socket.setProxy(QNetworkProxy::NoProxy);
    // DontShareAddress keeps a second search off port 8000. Port 0 then lets the system choose a
    // port.
    if (socket.bind(QHostAddress(QHostAddress::AnyIPv4), kDiscoveryUdpPort,
                    QAbstractSocket::DontShareAddress))
        return kDiscoveryUdpPort;
    socket.close();
    if (socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0, QAbstractSocket::DontShareAddress))
        return socket.localPort();
    socket.close();
    return 0;
}

void sendDiscoveryBroadcast(QUdpSocket& socket) {
    // Qt enables SO_BROADCAST on every UDP socket it creates.
    socket.writeDatagram(reinterpret_cast<const char*>(DiscoveryDatagram.data()),
                         qint64(DiscoveryDatagram.size()), QHostAddress(QHostAddress::Broadcast),
                         kDiscoveryUdpPort);
}

QString mixerHeard(const QNetworkDatagram& datagram) {
    // Read whole by the caller: a datagram longer than any buffer still names a host.
    if (!datagram.isValid() || !isMixerAnswer(SearchStep::Broadcast, datagram.data().size()))
        return {};
    bool isV4 = false;
    const quint32 v4 = datagram.senderAddress().toIPv4Address(&isV4);
    if (!isV4)
        return {};
    return QHostAddress(v4).toString().trimmed();
}

// One probe: its connection, the client the probe frame is written through, its deadline.
struct NetworkProbes::Attempt {
    // Deleted later: an attempt ends inside the socket's or the timer's own event.
    ClientSocket* socket = new ClientSocket;
    NetClient client{socket};
    QTimer* deadline = new QTimer(socket);
    bool connected = false;
    std::chrono::milliseconds given{0};
    ~Attempt() {
        // The socket and timer are disconnected before the abort, so any signal the abort raises
        // cannot reach end() for an attempt being destroyed.
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        QObject::disconnect(deadline, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
    }
};

NetworkProbes::NetworkProbes(NetworkProbeTiming timing, QObject* parent) : QObject(parent), timing_(timing) {}

NetworkProbes::~NetworkProbes() = default;

std::chrono::milliseconds NetworkProbes::nextDeadline(const QString& host) const {
    const auto it = hosts_.find(host);
    const int attempts = it == hosts_.end() ? 0 : it->second.attempts;
    auto deadline = timing_.firstDeadline;
    // With the default timing the deadlines run 2000, 4000, 8000 and 16000 ms, then stay at 16000.
    // The min also caps a first deadline of 3000 ms, which doubles to 24000.
    for (int i = 0; i < attempts && deadline < timing_.longestDeadline; ++i)
        deadline *= 2;
    return std::min(deadline, timing_.longestDeadline);
}

bool NetworkProbes::probe(const QString& host, quint16 port, std::chrono::milliseconds atLeast) {
    if (host.isEmpty())
        return false;
    Host& h = hosts_[host];
    if (h.answered || h.underWay)
        return false;
    if (h.ended.isValid() && h.ended.elapsed() < timing_.retryPause.count())
        return false;
    if (!order_.contains(host))
        order_.append(host);
    // The deadline is read before attempts grows, so the first probe gets firstDeadline. An
    // atLeast of 30000 ms is cut to 16000.
    const auto deadline = std::max(nextDeadline(host), std::min(atLeast, timing_.longestDeadline));
    ++h.attempts;
    h.underWay = std::make_unique<Attempt>();
    Attempt& a = *h.underWay;
    a.socket->setHost(host);
    a.socket->setPort(port);
    // The probe frame is the command sender's, written once the connection is made.
    a.given = deadline;
    connect(a.socket, &ClientSocket::connected, this, [&a] {
        a.connected = true;
        sendLinkProbe(&a.client);
    });
    connect(a.socket, &ClientSocket::readyRead, this, [this, &a, host, port] {
        if (!isMixerAnswer(SearchStep::LinkProbe, a.socket->bytesWaiting()))
            return;
        // The address is read before end(), which destroys the attempt and aborts its socket;
        // nothing touches a after that. The signal goes out with answered() already true.
        const QString address = a.socket->remoteAddress();
        end(host, true);
        emit mixerAnswered(host, port, address);
    });
    // Refused, unreachable, closed by the peer: this probe is over; the host may be asked again.
    connect(a.socket, &ClientSocket::error, this, [this, &a, host](QAbstractSocket::SocketError code) {
        // An error after the connection was made counts as a close without an answer. When error
        // and disconnected both fire, the second finds no attempt.
        if (a.connected || code == QAbstractSocket::RemoteHostClosedError)
            end(host, false, QStringLiteral("closed the connection without an answer"));
        else if (code == QAbstractSocket::ConnectionRefusedError)
            end(host, false, QStringLiteral("refused the connection"));
        else
            end(host, false,
                QStringLiteral("could not be reached (%1)").arg(a.socket->device().errorString()));
    });
    connect(a.socket, &ClientSocket::disconnected, this,
            [this, host] { end(host, false, QStringLiteral("closed the connection without an answer")); });
    a.deadline->setSingleShot(true);
    connect(a.deadline, &QTimer::timeout, this, [this, &a, host] {
        // The milliseconds are rounded up to whole seconds, so 2500 ms reads "3 s".
        const qint64 seconds = (a.given.count() + 999) / 1000;
        end(host, false,
            a.connected ? QStringLiteral("accepted the connection but sent nothing within %1 s").arg(seconds)
                        : QStringLiteral("did not accept the connection within %1 s").arg(seconds));
    });
    // The timer starts before the connect, so the deadline covers the connect as well as the
    // answer.
    a.deadline->start(deadline);
    a.socket->open();
    return true;
}

void NetworkProbes::end(const QString& host, bool answered, const QString& failure) {
    const auto it = hosts_.find(host);
    if (it == hosts_.end() || !it->second.underWay)
        return;
    it->second.underWay.reset();
    it->second.answered = answered;
    if (!answered) {
        // Only an unanswered end starts the retry pause and replaces the failure text.
        it->second.ended.start();
        it->second.failure = failure;
    }
}

void NetworkProbes::clear() {
    // Clearing the map destroys every attempt under way and aborts its socket.
    hosts_.clear();
    order_.clear();
}

bool NetworkProbes::answered(const QString& host) const {
    const auto it = hosts_.find(host);
    return it != hosts_.end() && it->second.answered;
}

int NetworkProbes::underWay() const {
    int count = 0;
    for (const auto& [host, h] : hosts_)
        count += h.underWay ? 1 : 0;
    return count;
}

QStringList NetworkProbes::unanswered() const {
    QStringList hosts;
    // order_ keeps the order of the first probes, which the map, sorted by host text, does not.
    for (const QString& host : order_)
        if (!answered(host))
            hosts.append(host);
    return hosts;
}

QString NetworkProbes::lastFailure(const QString& host) const {
    const auto it = hosts_.find(host);
    return it == hosts_.end() ? QString() : it->second.failure;
}
