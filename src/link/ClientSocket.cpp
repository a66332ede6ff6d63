/*
 * Wraps a QTcpSocket held as a member: the constructor relays its four signals as this object's
 * own. open and close choose between abort and a graceful disconnect by socket state, and send and
 * receive turn Qt's -1 into 0.
 */
#include "link/ClientSocket.h"

#include "protocol/Client.h"

#include <QHostAddress>
#include <QNetworkProxy>

ClientSocket::ClientSocket(QObject* parent) : QObject(parent), socket_(this) {
    // The mixer is on the LAN or a cable away: never route its link through a system proxy.
    socket_.setProxy(QNetworkProxy::NoProxy);
    // Bounds Qt's read-ahead so unread mixer output stays in the operating system's buffers.
    socket_.setReadBufferSize(qint64(kReadAheadBound));
    connect(&socket_, &QTcpSocket::connected, this, &ClientSocket::connected);
    connect(&socket_, &QTcpSocket::disconnected, this, &ClientSocket::disconnected);
    connect(&socket_, &QTcpSocket::readyRead, this, &ClientSocket::readyRead);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &ClientSocket::error);
}

ClientSocket::~ClientSocket() {
    // Aborting a live connection emits disconnected; nobody is listening any more.
    QObject::disconnect(&socket_, nullptr, this, nullptr);
    socket_.abort();
}

void ClientSocket::open() {
    // A connect under way or made is dropped first, so connectToHost always starts from the
    // unconnected state.
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.abort();
    socket_.connectToHost(host_, port_);
}

void ClientSocket::close() {
    if (socket_.state() == QAbstractSocket::UnconnectedState)
        return;
    // Only a made connection has output to flush; a lookup or connect in progress is simply cut.
    if (socket_.state() == QAbstractSocket::ConnectedState)
        socket_.disconnectFromHost();
    else
        socket_.abort();
}

qint64 ClientSocket::send(const char* data, qint64 count) {
    if (!isActive())
        return 0;
    const qint64 sent = socket_.write(data, count);
    // Hands the bytes to the operating system now instead of at the next event-loop pass.
    socket_.flush();
    return sent < 0 ? 0 : sent;
}

qint64 ClientSocket::receive(char* buffer, qint64 capacity) {
    const qint64 got = socket_.read(buffer, capacity);
    return got < 0 ? 0 : got;
}

void ClientSocket::dropWaiting() {
    if (socket_.bytesAvailable() > 0)
        socket_.skip(socket_.bytesAvailable());
}

QString ClientSocket::remoteAddress() const {
    QHostAddress a = socket_.peerAddress();
    bool ok = false;
    // A peer reached over a dual-stack socket is shown in dotted IPv4 form, not the IPv6-mapped
    // one.
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : a.toString();
}
