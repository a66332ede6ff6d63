#include "link/SerialPort.h"

#include "protocol/Client.h"

SerialPort::SerialPort(QObject* parent) : QObject(parent), port_(this) {
    port_.setPortName(QStringLiteral("COM1"));
    connect(&port_, &QSerialPort::readyRead, this, [this] { emit rxChar(port_.bytesAvailable()); });
    connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError code) {
        if (code == QSerialPort::NoError)
            return;
        emit error(code);
        // A port that vanished while open (a USB adapter pulled, the far end of a
        // pseudo-terminal closed) reports a read or resource error on every turn of the event
        // loop for as long as it stays open; closing it ends that and makes the link read as
        // closed.
        if ((code == QSerialPort::ResourceError || code == QSerialPort::ReadError) && port_.isOpen())
            close();
    });
}

SerialPort::~SerialPort() {
    // No event of a half-destroyed component reaches its listeners.
    QObject::disconnect(&port_, nullptr, this, nullptr);
    port_.close();
}

void SerialPort::setup() {
    // Bounded: while the bytes are not taken, the rest waits in the driver.
    port_.setReadBufferSize(qint64(kReadAheadBound));
    port_.setBaudRate(QSerialPort::Baud19200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
}

bool SerialPort::open() {
    if (port_.isOpen())
        return true;
    if (!port_.open(QIODevice::ReadWrite))
        return false;
    // DTR and RTS are held inactive; a pseudo-terminal refuses this, harmlessly.
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(false);
    port_.clearError();
    emit afterOpen();
    return true;
}

void SerialPort::close() {
    if (!port_.isOpen())
        return;
    emit beforeClose();
    port_.close();
    emit afterClose();
}

qint64 SerialPort::write(const char* data, qint64 count) {
    if (!port_.isOpen())
        return 0;
    const qint64 written = port_.write(data, count);
    // Hand the bytes to the driver now rather than at the next turn of the event loop.
    port_.flush();
    return written;
}

qint64 SerialPort::read(char* buffer, qint64 capacity) {
    if (!port_.isOpen())
        return 0;
    const qint64 got = port_.read(buffer, capacity);
    return got < 0 ? 0 : got;
}

void SerialPort::clearBuffers() {
    if (port_.isOpen())
        port_.clear(QSerialPort::AllDirections);
}
