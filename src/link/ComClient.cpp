#include "link/ComClient.h"

#include "link/SerialPort.h"
#include "protocol/Trace.h"

#include <QThread>

ComClient::ComClient(SerialPort* port) : port_(port) {
    // Direct connections in the port's own thread: the discovery scan's port lives on the scan
    // thread, the link's on the window thread.
    events_ = {
        QObject::connect(port_, &SerialPort::afterOpen, port_, [this] { reportOpened(); }),
        QObject::connect(port_, &SerialPort::afterClose, port_, [this] { reportClosed(); }),
        QObject::connect(port_, &SerialPort::rxChar, port_, [this] { reportBytes(); }),
    };
}

ComClient::~ComClient() {
    for (const QMetaObject::Connection& c : events_)
        QObject::disconnect(c);
}

void ComClient::setAddress(const std::string& address) {
    port_->setPortName(QString::fromStdString(address));
}

std::string ComClient::getAddress() const {
    return port_->portName().toStdString();
}

void ComClient::open() {
    port_->open();
}

void ComClient::close() {
    port_->close();
}

int32_t ComClient::write(const uint8_t* data, int32_t count) {
    if (count <= 0)
        return 0;
    const qint64 written = port_->write(reinterpret_cast<const char*>(data), count);
    if (port_->bytesToWrite() > qint64(kPendingOutputBound)) {
        debugLogNumber("serial link stalled, output not taken", int32_t(port_->bytesToWrite()));
        // Dropped first: a close with output pending could wait for a peer that never reads.
        port_->clearBuffers();
        port_->close();
        return int32_t(written);
    }
    QThread::msleep(10);
    return int32_t(written);
}

int32_t ComClient::read(uint8_t* buffer, int32_t capacity) {
    if (capacity <= 0)
        return 0;
    return int32_t(port_->read(reinterpret_cast<char*>(buffer), capacity));
}

bool ComClient::isConnected() const {
    return port_->isOpen();
}
