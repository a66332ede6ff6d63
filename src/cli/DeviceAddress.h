#pragma once
// Where one mixer is: a network address (TCP, port 5000 unless given) or a serial port name.
#include <QString>

struct DeviceAddress {
    enum Kind { Network, Serial };
    Kind kind = Network;
    QString host;     // Network: the dotted address
    quint16 port = 0; // Network: the TCP port
    QString portName; // Serial: "ttyUSB0", "/dev/ttyUSB0", "COM3"

    // "10.0.0.5", "10.0.0.5:5001" (a simulator on another port), or anything else as a serial
    // port name.
    static DeviceAddress parse(const QString& text);
    // What the user typed to reach it again: "10.0.0.5", "10.0.0.5:5001" or the port name.
    QString text() const;
    // "tcp" or "serial".
    QString kindName() const { return kind == Network ? QStringLiteral("tcp") : QStringLiteral("serial"); }
    bool operator==(const DeviceAddress&) const = default;
};
