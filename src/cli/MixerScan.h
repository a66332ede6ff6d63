#pragma once
// Finds every mixer that answers within a time: the broadcast of port 8000 and the TCP probe of
// port 5000 on the network, the link probe on every serial port. The datagram and the probe are
// those of the main window's discovery, and what counts as an answer is decided by the same
// function (isMixerAnswer). Runs on the calling thread's event loop; an interrupt ends it at once.
#include "cli/DeviceAddress.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

struct ScanOptions {
    int seconds = 3;
    bool network = true;
    bool serial = true;
    // How long a probed serial port or TCP connection is given to answer.
    int answerWaitMs = 500;
    int tcpProbeTimeoutMs = 2000;
    quint16 probePort = 5000;
    std::function<QStringList()> listPorts; // default: the computer's serial ports
    // Ends the scan as soon as this many mixers answered (0: listens the whole time).
    int expect = 0;
    // Probes this one mixer only (its address and port, or its serial port), without the
    // broadcast and without the other serial ports, again while time is left.
    std::optional<DeviceAddress> only;
    // A line on standard error, redrawn each second, says that discovery listens.
    bool statusLine = false;
};

struct ScanResult {
    QList<DeviceAddress> mixers; // serial ports first, in the order they answered, then hosts
    bool udpBound = true;        // false: port 8000 taken, nothing could be heard on the network
    bool interrupted = false;    // Ctrl+C or SIGTERM ended the scan before its time
};

ScanResult scanForMixers(const ScanOptions& options);
