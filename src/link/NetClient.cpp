/*
 * Adapts a ClientSocket that it does not own to the Client interface. The constructor ties the
 * socket's connected, disconnected and readyRead signals to the report calls, and the destructor
 * cuts those ties so that a socket outliving this object no longer calls into it. Addresses go in
 * and out as "host:port" text.
 */
#include "link/NetClient.h"

#include "link/ClientSocket.h"
#include "protocol/Trace.h"

NetClient::NetClient(ClientSocket* socket) : socket_(socket) {
    events_ = {
        QObject::connect(socket_, &ClientSocket::connected, socket_, [this] { reportOpened(); }),
        QObject::connect(socket_, &ClientSocket::disconnected, socket_, [this] { reportClosed(); }),
        QObject::connect(socket_, &ClientSocket::readyRead, socket_, [this] { reportBytes(); }),
    };
}

NetClient::~NetClient() {
    for (const QMetaObject::Connection& c : events_)
        QObject::disconnect(c);
}

void NetClient::setAddress(const std::string& address) {
    const QString text = QString::fromStdString(address);
    // An IPv6 host comes in brackets, its own colons inside them: "[::1]:5000".
    const qsizetype close = text.startsWith(QLatin1Char('[')) ? text.indexOf(QLatin1Char(']')) : -1;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), close < 0 ? 0 : close);
    const QString host = colon < 0 ? QString() : close > 0 ? text.mid(1, close - 1) : text.left(colon);
    const QString portText = colon < 0 ? text : text.mid(colon + 1);
    bool ok = false;
    const uint port = portText.trimmed().toUInt(&ok, 10);
    socket_->setHost(host);
    socket_->setPort(ok && port <= 65535 ? quint16(port) : 0);
}

std::string NetClient::getAddress() const {
    const QString host = socket_->host();
    // A host containing colons gets its brackets back, so that setAddress splits the text the same
    // way.
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return (shown + QLatin1Char(':') + QString::number(socket_->port())).toStdString();
}

void NetClient::open() {
    socket_->open();
}

void NetClient::close() {
    socket_->close();
}

int32_t NetClient::write(const uint8_t* data, int32_t count) {
    if (count <= 0)
        return 0;
    const qint64 sent = socket_->send(reinterpret_cast<const char*>(data), count);
    if (socket_->bytesToWrite() > qint64(kPendingOutputBound)) {
        debugLogNumber("network link stalled, output not taken", int32_t(socket_->bytesToWrite()));
        // The count handed to the socket is still returned after an abort.
        socket_->abort();
    }
    return int32_t(sent);
}

int32_t NetClient::read(uint8_t* buffer, int32_t capacity) {
    if (capacity <= 0)
        return 0;
    return int32_t(socket_->receive(reinterpret_cast<char*>(buffer), capacity));
}

bool NetClient::isConnected() const {
    return socket_->isActive();
}

int32_t NetClient::available() const {
    return int32_t(socket_->bytesWaiting());
}
