#pragma once
// The connection manager: turns the device that discovery recorded into the one open link of
// the tool, shows the link state through the main window, and carries the bytes the mixer
// sends into the receive assembler. TMainForm delegates its connect, refresh and close steps and
// the events of the link port and link socket here. Main thread only.
#include "link/ClientSocket.h"
#include "link/DiscoveryControl.h"
#include "link/SerialPort.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

class ActiveLink;
class Client;
class RxAssembler;
class LinkView;

class LinkManager : public QObject {
    Q_OBJECT
public:
    enum class State { NoDevice, DeviceRecorded, Opening, Open };

    static constexpr quint16 kLinkPort = 5000;
    static constexpr qint64 kReadPiece = 8192;

    LinkManager(ActiveLink& activeClient, RxAssembler& rxQueue, DiscoveryControl& discovery, LinkView& view,
                QObject* parent = nullptr);
    ~LinkManager() override;

    // The link components; the manager owns them, the rest of the tool may look at them.
    SerialPort m_port;
    ClientSocket ClientSocket1;

    // Runs as the last step of opening a link. By default it asks for preset name list 1.
    void setLinkOpenedHandler(std::function<void()> handler);
    // The TCP port a network link connects to; tests point it at a server of their own.
    void setNetworkPort(quint16 port) { networkPort_ = port; }
    quint16 networkPort() const { return networkPort_; }

    State state() const;

    // The connect button: connect to entry 0 of foundDevices, or disconnect the open link. A
    // link that exists but is not connected (a connect that failed, a link the mixer ended, a
    // port that did not open) is dropped and connected again.
    void connectButtonClick();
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

    // Events of m_port.
    void m_portAfterOpen();
    void m_portBeforeClose();
    void m_portAfterClose();
    void m_portException(QSerialPort::SerialPortError code);
    void m_portRxChar(qint64 count);

    // Events of ClientSocket1.
    void ClientSocket1Connect();
    void ClientSocket1Disconnect();
    void ClientSocket1Error(QAbstractSocket::SocketError code);
    void ClientSocket1Read();

private:
    void connectToRecordedDevice();
    void disconnectLink();
    void linkOpened();
    void emptyReceived();
    bool networkLinkIsActive() const;
    void feedFrom(const std::function<qint64(char*, qint64)>& readPiece);

    ActiveLink& activeClient_;
    RxAssembler& rxQueue_;
    DiscoveryControl& discovery_;
    LinkView& view_;
    std::function<void()> linkOpenedHandler_;
    quint16 networkPort_ = kLinkPort;
    // The client this manager made and still holds in activeClient, and its kind.
    Client* ownClient_ = nullptr;
    LinkKind ownKind_ = LinkSerial;

    // The piece read last and how far it has been fed. Kept here, not on the stack, so that a
    // receive event entered again while a frame is being dispatched goes on where the outer
    // one stopped and the bytes reach the assembler in the order they came.
    std::array<uint8_t, kReadPiece> rxPiece_{};
    std::size_t rxFed_ = 0;
    std::size_t rxRead_ = 0;
};
