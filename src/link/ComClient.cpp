#include "link/ComClient.h"

#include "link/SerialPort.h"

#include <QThread>

void ComClient::setAddress(const std::string& address) { port_->setPortName(QString::fromStdString(address)); }

std::string ComClient::getAddress() const { return port_->portName().toStdString(); }

void ComClient::open() { port_->open(); }

void ComClient::close() { port_->close(); }

int32_t ComClient::write(const uint8_t* data, int32_t count) {
    if (count <= 0)
        return 0;
    const qint64 written = port_->write(reinterpret_cast<const char*>(data), count);
    QThread::msleep(10);
    return int32_t(written);
}

int32_t ComClient::read(uint8_t* buffer, int32_t capacity) {
    if (capacity <= 0)
        return 0;
    return int32_t(port_->read(reinterpret_cast<char*>(buffer), capacity));
}

bool ComClient::isConnected() const { return port_->isOpen(); }
