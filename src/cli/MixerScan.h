#pragma once
// Finds every mixer that answers within a time: the broadcast of port 8000 and the TCP probe of
// port 5000 on the network, the link probe on every serial port. It is the main window's
// discovery engine: the same socket rules and TCP probes (NetworkProbes), the same serial walk
// (SerialScan, with the link's own port settings), the probe frame of the command sender and the
// one answer rule (isMixerAnswer). Runs on the calling thread's event loop; an interrupt ends it
// at once.
#include "cli/DeviceAddress.h"
#include "link/NetworkProbes.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

struct ScanOptions {
    int seconds = 3;
    bool network = true;
    bool serial = true;
    // Between the probes of two serial ports, and how long a probed port is given to answer.
    int serialPaceMs = 100;
    int serialAnswerMs = 2000;
    // The deadlines of the TCP probes. A host that did not answer is probed again while the
    // search lasts, with twice the time; a probe under way when the time is up is given the rest
    // of its own time.
    NetworkProbeTiming tcpProbe;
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
    bool udpBound = true;        // false: no UDP port at all, nothing could be heard on the network
    bool interrupted = false;    // Ctrl+C or SIGTERM ended the scan before its time
    // Hosts that answered the broadcast (or the one given) but never the probe, each with how its
    // last probe ended.
    QList<QPair<QString, QString>> unanswered;
};

ScanResult scanForMixers(const ScanOptions& options);

// What a person should know of a scan beside the mixers found, a line each: a host that answered
// the broadcast but not the probe, no UDP port to listen on.
QStringList scanNotes(const ScanResult& result, const ScanOptions& options);

// What a scan that found no mixer ends with: `otherwise`, unless hosts answered the broadcast but
// not the probe; then "no mixer answered" would not be true, and those hosts are named.
QString noMixerFoundText(const ScanResult& result, int seconds, const QString& otherwise);
