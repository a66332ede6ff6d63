#pragma once
// What the connection manager needs of device discovery. Discovery records the devices that
// answered; the connection manager opens the chosen one and pauses or restarts the search.
// Tests of the connection manager use a fake.
#include <QString>
#include <QStringList>

enum LinkKind { LinkSerial = 0, LinkNetwork = 1 };

// A mixer that answered: a serial port name ("COM1") or a dotted network address, and how.
struct FoundDevice {
    QString address;
    LinkKind kind = LinkSerial;
    bool operator==(const FoundDevice&) const = default;
};

class DiscoveryControl {
  public:
    virtual ~DiscoveryControl() = default;

    // The addresses recorded since the last refresh, first found first.
    virtual QStringList foundDevices() const = 0;
    // The kind of the device recorded last.
    virtual LinkKind linkKind() const = 0;
    // The device "Connect" opens: the one the user chose, else the first found. An empty address
    // while nothing is recorded.
    virtual FoundDevice chosenDevice() const { return {foundDevices().value(0), linkKind()}; }

    // The connect step: closes the discovery serial port and the probe socket, disables the
    // network search timer and sets discoveryPaused. When it returns, no discovery code holds
    // or opens any serial port until the next refreshDiscovery.
    virtual void pauseForConnect() = 0;

    // Forgets every record and the choice and searches again: deviceFound, discoveryPaused,
    // foundDevices, probedAddresses and serialPorts cleared, linkKind back to LinkSerial, the
    // probe socket closed, the timer enabled, the ip label emptied, the serial ports listed anew.
    virtual void refreshDiscovery() = 0;
};
