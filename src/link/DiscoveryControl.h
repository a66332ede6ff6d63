#pragma once
// What the connection manager needs of device discovery. Discovery records the device that
// answered; the connection manager opens entry 0 of foundDevices and pauses or restarts the
// search. Tests of the connection manager use a fake.
#include <QStringList>

enum LinkKind { LinkSerial = 0, LinkNetwork = 1 };

class DiscoveryControl {
  public:
    virtual ~DiscoveryControl() = default;

    virtual QStringList foundDevices() const = 0;
    virtual LinkKind linkKind() const = 0;

    // The connect step: closes the discovery serial port and the probe socket, disables the
    // network search timer and sets discoveryPaused. When it returns, no discovery code holds
    // or opens any serial port until the next refreshDiscovery.
    virtual void pauseForConnect() = 0;

    // Forgets every record and searches again: deviceFound, discoveryPaused, foundDevices,
    // probedAddresses and serialPorts cleared, linkKind back to LinkSerial, the probe socket
    // closed, the timer enabled, the ip label emptied, the serial ports listed anew.
    virtual void refreshDiscovery() = 0;
};
