#pragma once
// The connection manager: turns the device that discovery recorded into the one open link of
// the tool, shows the link state through the main window, and carries the bytes the mixer
// sends into the receive assembler. TMainForm delegates its connect, refresh and close steps
// here. Both links reach it through their Client, so one handler serves each link event.
// Main thread only.
#include "link/ClientSocket.h"
#include "link/ComClient.h"
#include "link/DiscoveryControl.h"
#include "link/NetClient.h"
#include "link/SerialPort.h"
#include "protocol/Client.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

class ActiveLink;
class LinkView;
class ReadLoop;

class LinkManager : public QObject, private ClientListener {
    Q_OBJECT
  public:
    enum class State { NoDevice, DeviceRecorded, Opening, Open };

    static constexpr quint16 kLinkPort = 5000;
    // `reader` carries the bytes of the open link into the receive assembler.
    LinkManager(ActiveLink& activeClient, ReadLoop& reader, DiscoveryControl& discovery, LinkView& view,
                QObject* parent = nullptr);
    ~LinkManager() override;

    // The link components; the manager owns them, the rest of the tool may look at them.
    SerialPort m_port;
    ClientSocket ClientSocket1;

    // Runs as the last step of opening a link (the tool asks for the first preset name list).
    void setLinkOpenedHandler(std::function<void()> handler);
    // Runs when the link that is wanted closes: the mixer ended it, its port failed, a disconnect.
    // The waits for the mixer's answers end; it may run more than once for one link.
    void setLinkClosedHandler(std::function<void()> handler);

    // Opens the link that was connected last once more: the same address and port, or the same
    // serial port (the mixer that was chosen then), whatever discovery has recorded or chosen
    // since (a mixer that restarted may have been found again, or not at all). The link may open
    // later. False when no link was ever connected.
    bool reopenLastLink();
    bool hasLastLink() const { return !lastDevice_.isEmpty(); }
    // The TCP port a network link connects to; tests point it at a server of their own.
    void setNetworkPort(quint16 port) { networkPort_ = port; }
    quint16 networkPort() const { return networkPort_; }

    State state() const;

    // The connect button: connect to the mixer chosen among those discovery recorded (the first
    // found unless the user chose another), or disconnect the open link. A link that exists but
    // is not connected (a connect that failed, a link the mixer ended, a port that did not open)
    // is dropped and connected again.
    void connectOrDisconnect();
    // The refresh button, and the last step of a disconnect.
    void refreshDiscovery();
    void destroyActiveClient();
    // For the main window's close event: the active client, the link port, the link socket.
    void closeLinks();
    // Throws away everything received so far: RxQueue, bytes read but not yet fed, and what
    // waits in the link port or link socket.
    void discardInput();

    void setLinkLed(bool on);
    void setRefreshEnabled(bool on);

  private:
    // The events of either link. Errors of both stay silent: a serial port that fails while
    // open closes itself, a failed connect leaves the client unconnected, and a lost connection
    // ends through its close.
    void onOpened(Client& client) override;
    void onBytes(Client& client) override;
    void onClosed(Client& client) override;

    void connectToChosenDevice();
    void connectTo(const QString& device, LinkKind kind, quint16 port);
    void disconnectLink();
    void emptyReceived();

    ActiveLink& activeClient_;
    ReadLoop& reader_;
    DiscoveryControl& discovery_;
    LinkView& view_;
    std::function<void()> linkOpenedHandler_;
    std::function<void()> linkClosedHandler_;
    quint16 networkPort_ = kLinkPort;
    // The device of the last connect, remembered apart from discovery's list, which a refresh
    // empties.
    QString lastDevice_;
    LinkKind lastKind_ = LinkSerial;
    quint16 lastPort_ = kLinkPort;
    // One client per transport for the life of the manager; activeClient holds one of them
    // while a link is wanted. Kept here, not made per connect, so that a late event of a link
    // already dropped (a connect that completes after the click that gave up on it) still
    // arrives and can be refused.
    ComClient serialClient_{&m_port};
    NetClient netClient_{&ClientSocket1};
};
