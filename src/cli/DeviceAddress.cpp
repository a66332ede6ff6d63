#include "cli/DeviceAddress.h"

#include "link/Discovery.h"

#include <QHostAddress>

DeviceAddress DeviceAddress::parse(const QString& text) {
    DeviceAddress a;
    const QString t = text.trimmed();
    QHostAddress host;
    if (host.setAddress(t) && host.protocol() == QAbstractSocket::IPv4Protocol) {
        a.kind = Network;
        a.host = host.toString();
        a.port = kMixerTcpPort;
        return a;
    }
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = false;
        const uint port = t.mid(colon + 1).toUInt(&ok);
        if (ok && port > 0 && port < 65536 && host.setAddress(t.left(colon)) &&
            host.protocol() == QAbstractSocket::IPv4Protocol) {
            a.kind = Network;
            a.host = host.toString();
            a.port = quint16(port);
            return a;
        }
    }
    a.kind = Serial;
    a.portName = t;
    return a;
}

QString DeviceAddress::text() const {
    if (kind == Serial)
        return portName;
    if (port == kMixerTcpPort)
        return host;
    return host + QLatin1Char(':') + QString::number(port);
}
