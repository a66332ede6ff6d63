#include "link/LinkManager.h"

#include "link/ComClient.h"
#include "link/LinkView.h"
#include "link/NetClient.h"
#include "protocol/ActiveLink.h"
#include "protocol/Commands.h"
#include "protocol/RxAssembler.h"
#include "protocol/Trace.h"

#include <algorithm>
#include <memory>
#include <string>

LinkManager::LinkManager(ActiveLink& activeClient, RxAssembler& rxQueue, DiscoveryControl& discovery,
                         LinkView& view, QObject* parent)
    : QObject(parent), activeClient_(activeClient), rxQueue_(rxQueue), discovery_(discovery), view_(view),
      linkOpenedHandler_([this] { requestPresetList(activeClient_, 1); }) {
    m_port.setup();
    connect(&m_port, &SerialPort::afterOpen, this, &LinkManager::m_portAfterOpen);
    connect(&m_port, &SerialPort::beforeClose, this, &LinkManager::m_portBeforeClose);
    connect(&m_port, &SerialPort::afterClose, this, &LinkManager::m_portAfterClose);
    connect(&m_port, &SerialPort::error, this, &LinkManager::m_portException);
    connect(&m_port, &SerialPort::rxChar, this, &LinkManager::m_portRxChar);
    connect(&ClientSocket1, &ClientSocket::connected, this, &LinkManager::ClientSocket1Connect);
    connect(&ClientSocket1, &ClientSocket::disconnected, this, &LinkManager::ClientSocket1Disconnect);
    connect(&ClientSocket1, &ClientSocket::error, this, &LinkManager::ClientSocket1Error);
    connect(&ClientSocket1, &ClientSocket::readyRead, this, &LinkManager::ClientSocket1Read);
}

LinkManager::~LinkManager() {
    QObject::disconnect(&m_port, nullptr, this, nullptr);
    QObject::disconnect(&ClientSocket1, nullptr, this, nullptr);
    // A client made here drives m_port or ClientSocket1, which die with this object.
    if (ownClient_ && activeClient_.client() == ownClient_)
        activeClient_.destroy();
}

void LinkManager::setLinkOpenedHandler(std::function<void()> handler) {
    linkOpenedHandler_ = std::move(handler);
}

LinkManager::State LinkManager::state() const {
    if (activeClient_.exists())
        return activeClient_.isConnected() ? State::Open : State::Opening;
    return discovery_.foundDevices().isEmpty() ? State::NoDevice : State::DeviceRecorded;
}

void LinkManager::connectButtonClick() {
    try {
        // A link that exists but is not connected leads nowhere: the connect failed, the mixer
        // ended it, or the port never opened. Drop it so the click can connect afresh.
        if (activeClient_.exists() && !activeClient_.isConnected())
            destroyActiveClient();
        if (activeClient_.exists()) {
            disconnectLink();
            return;
        }
        if (discovery_.foundDevices().isEmpty()) {
            view_.showMessage(QStringLiteral("has not Devices"));
            return;
        }
        connectToRecordedDevice();
    } catch (...) {
        debugLog("connect failed");
    }
}

void LinkManager::connectToRecordedDevice() {
    const QString device = discovery_.foundDevices().first();
    const LinkKind kind = discovery_.linkKind();

    discovery_.pauseForConnect();
    if (m_port.isOpen())
        m_port.close();
    // No earlier connect attempt may complete behind the new link's back.
    if (ClientSocket1.isBusy())
        ClientSocket1.close();
    destroyActiveClient();

    std::unique_ptr<Client> client;
    std::string address;
    if (kind == LinkNetwork) {
        client = std::make_unique<NetClient>(&ClientSocket1);
        address = (device + QLatin1Char(':') + QString::number(networkPort_)).toStdString();
    } else {
        client = std::make_unique<ComClient>(&m_port);
        address = device.toStdString();
    }
    Client* c = client.get();
    // In the slot before it opens: the open events send through it at once.
    activeClient_.adopt(std::move(client));
    ownClient_ = c;
    ownKind_ = kind;
    c->setAddress(address);
    c->open();
}

void LinkManager::disconnectLink() {
    try {
        activeClient_.client()->close();
        destroyActiveClient();
        refreshDiscovery();
    } catch (...) {
        debugLog("disconnect failed");
    }
}

void LinkManager::refreshDiscovery() {
    try {
        ClientSocket1.close();
        discovery_.refreshDiscovery();
    } catch (...) {
        debugLog("refresh failed");
    }
}

void LinkManager::destroyActiveClient() {
    activeClient_.destroy();
    ownClient_ = nullptr;
}

void LinkManager::closeLinks() {
    try {
        destroyActiveClient();
        if (m_port.isOpen())
            m_port.close();
        if (ClientSocket1.isBusy())
            ClientSocket1.close();
    } catch (...) {
        debugLog("closing the links failed");
    }
}

void LinkManager::discardInput() {
    emptyReceived();
    if (m_port.isOpen())
        m_port.clearBuffers();
    // The socket holds back its read event while one runs, so bytes that came during a wait
    // inside a dispatch are still in it; they are thrown away like those of the serial port.
    if (ClientSocket1.isActive())
        ClientSocket1.dropWaiting();
}

void LinkManager::setLinkLed(bool on) { view_.setLinkLed(on); }

void LinkManager::setRefreshEnabled(bool on) { view_.setRefreshEnabled(on); }

void LinkManager::linkOpened() {
    setLinkLed(true);
    setRefreshEnabled(false);
    view_.setConnectCaption(QStringLiteral("Disconnect"));
    // Nothing from an earlier link may be taken as the start of this link's first answer.
    emptyReceived();
    if (linkOpenedHandler_)
        linkOpenedHandler_();
}

void LinkManager::m_portAfterOpen() { linkOpened(); }

void LinkManager::m_portBeforeClose() { setLinkLed(false); }

void LinkManager::m_portAfterClose() {
    view_.setConnectCaption(QStringLiteral("Connect"));
    emptyReceived();
}

// Serial errors stay silent; the port closes itself when it fails while open.
void LinkManager::m_portException(QSerialPort::SerialPortError) {}

void LinkManager::m_portRxChar(qint64) {
    try {
        feedFrom([this](char* buffer, qint64 capacity) { return m_port.read(buffer, capacity); });
    } catch (...) {
        debugLog("serial receive failed");
    }
}

bool LinkManager::networkLinkIsActive() const {
    return ownClient_ && activeClient_.client() == ownClient_ && ownKind_ == LinkNetwork;
}

void LinkManager::ClientSocket1Connect() {
    // A connection that no link asked for (its client was dropped while it was being made).
    if (!networkLinkIsActive()) {
        ClientSocket1.close();
        return;
    }
    linkOpened();
}

void LinkManager::ClientSocket1Disconnect() {
    debugLog("socket is disconnect now");
    // The LED and caption belong to the serial link while that is open.
    if (m_port.isOpen())
        return;
    setLinkLed(false);
    view_.setConnectCaption(QStringLiteral("Connect"));
    emptyReceived();
}

// Socket errors stay silent and leave the link as it is: a failed connect leaves the client
// unconnected, and a lost connection ends through the disconnect event.
void LinkManager::ClientSocket1Error(QAbstractSocket::SocketError) {}

void LinkManager::ClientSocket1Read() {
    try {
        feedFrom([this](char* buffer, qint64 capacity) {
            const qint64 waiting = ClientSocket1.bytesWaiting();
            return waiting > 0 ? ClientSocket1.receive(buffer, std::min(waiting, capacity)) : qint64(0);
        });
    } catch (...) {
        debugLog("socket receive failed");
    }
}

void LinkManager::emptyReceived() {
    rxQueue_.clear();
    rxFed_ = 0;
    rxRead_ = 0;
}

void LinkManager::feedFrom(const std::function<qint64(char*, qint64)>& readPiece) {
    for (;;) {
        if (rxFed_ == rxRead_) {
            rxPiece_.fill(0);
            rxFed_ = 0;
            rxRead_ = 0;
            const qint64 got = readPiece(reinterpret_cast<char*>(rxPiece_.data()), kReadPiece);
            if (got <= 0)
                return;
            rxRead_ = std::size_t(std::min(got, kReadPiece));
        }
        // Counted before feeding: the dispatch that this byte may start can come back here.
        const uint8_t b = rxPiece_[rxFed_++];
        rxQueue_.feedRxByte(b);
    }
}
