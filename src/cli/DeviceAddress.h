#pragma once
// Where one mixer is: a network address (TCP, port 5000 unless given) or a serial port.
#include <QString>

struct DeviceAddress {
    enum Kind { Network, Serial };
    Kind kind = Network;
    QString host;     // Network: the address as the link takes it ("10.0.0.5", "[::1]")
    quint16 port = 0; // Network: the TCP port
    QString hostName; // Network: the name the user gave, when it was a host name
    QString portName; // Serial: "ttyUSB0", "/dev/ttyUSB0", "COM3"

    // "10.0.0.5", "[fe80::1]", "mixer.local" (resolved here, once), each with ":PORT" (1 to
    // 65535) or not; or a serial port that exists ("/dev/ttyUSB0", "ttyUSB0", "COM3"). Anything
    // else throws CliError(ExitUsage) saying why, and where the text came from (`origin`: the
    // option or the environment variable).
    static DeviceAddress parse(const QString& text, const QString& origin = QStringLiteral("--device"));
    // What the user typed to reach it again: "10.0.0.5", "[::1]:5001", "mixer", the port name.
    QString text() const;
    // "tcp" or "serial".
    QString kindName() const { return kind == Network ? QStringLiteral("tcp") : QStringLiteral("serial"); }
    bool operator==(const DeviceAddress&) const = default;
};
