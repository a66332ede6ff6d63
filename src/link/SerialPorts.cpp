#include "link/SerialPorts.h"

#include <QSerialPortInfo>

QStringList listSerialPorts() {
    QStringList names;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        // portName() is the short form QSerialPort::setPortName turns back into the device path.
        if (!info.portName().isEmpty())
            names.append(info.portName());
    }
    return names;
}
