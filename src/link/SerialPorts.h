#pragma once
#include <QStringList>

// The serial ports of this computer, as names that ComClient::setAddress accepts ("COM3",
// "ttyUSB0"). Empty when there are none; nothing is reported.
QStringList listSerialPorts();
