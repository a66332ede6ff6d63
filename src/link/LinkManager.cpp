#include "link/LinkManager.h"

#include "link/LinkView.h"
#include "protocol/ActiveLink.h"
#include "protocol/ReadLoop.h"
#include "protocol/Trace.h"

#include <algorithm>
#include <memory>
#include <string>

LinkManager::LinkManager(ActiveLink& activeClient, ReadLoop& reader, DiscoveryControl& discovery,
                         LinkView& view, QObject* parent)
    : QObject(parent), activeClient_(activeClient), reader_(reader), discovery_(discovery), view_(view) {
    m_port.setup();
    serialClient_.setListener(this);
    netClient_.setListener(this);
}

LinkManager::~LinkManager() {
    serialClient_.setListener(nullptr);
    netClient_.setListener(nullptr);
    // The clients drive m_port and ClientSocket1, which die with this object.
    if (activeClient_.client() == &serialClient_ || activeClient_.client() == &netClient_)
        activeClient_.destroy();
}

void LinkManager::setLinkOpenedHandler(std::function<void()> handler) {
    linkOpenedHandler_ = std::move(handler);
}

void LinkManager::setLinkClosedHandler(std::function<void()> handler) {
    linkClosedHandler_ = std::move(handler);
}

LinkManager::State LinkManager::state() const {
    if (activeClient_.exists())
        return activeClient_.isConnected() ? State::Open : State::Opening;
    return discovery_.foundDevices().isEmpty() ? State::NoDevice : State::DeviceRecorded;
}

void LinkManager::connectOrDisconnect() {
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
        connectToChosenDevice();
    } catch (...) {
        debugLog("connect failed");
    }
}

void LinkManager::connectToChosenDevice() {
    const FoundDevice chosen = discovery_.chosenDevice();
    if (chosen.address.isEmpty())
        return;
    connectTo(chosen.address, chosen.kind, networkPort_);
}

bool LinkManager::reopenLastLink() {
    if (lastDevice_.isEmpty())
        return false;
    if (activeClient_.isConnected())
        return true;
    try {
        connectTo(lastDevice_, lastKind_, lastPort_);
    } catch (...) {
        debugLog("reopening the link failed");
    }
    return true;
}

void LinkManager::connectTo(const QString& device, LinkKind kind, quint16 port) {
    lastDevice_ = device;
    lastKind_ = kind;
    lastPort_ = port;

    discovery_.pauseForConnect();
    if (m_port.isOpen())
        m_port.close();
    // No earlier connect attempt may complete behind the new link's back.
    if (ClientSocket1.isBusy())
        ClientSocket1.close();
    destroyActiveClient();

    Client* client = &serialClient_;
    std::string address = device.toStdString();
    if (kind == LinkNetwork) {
        client = &netClient_;
        address = (device + QLatin1Char(':') + QString::number(port)).toStdString();
    }
    // In the slot before it opens: the open events send through it at once.
    activeClient_.attach(*client);
    client->setAddress(address);
    client->open();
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
    // A link that had already closed was reported when it closed; one still open ends here.
    const bool wasOpen = activeClient_.isConnected();
    activeClient_.destroy();
    if (wasOpen && linkClosedHandler_)
        linkClosedHandler_();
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

void LinkManager::setLinkLed(bool on) {
    view_.setLinkLed(on);
}

void LinkManager::setRefreshEnabled(bool on) {
    view_.setRefreshEnabled(on);
}

void LinkManager::onOpened(Client& client) {
    // A connection that no link asked for (its client was dropped while it was being made).
    if (activeClient_.client() != &client) {
        client.close();
        return;
    }
    setLinkLed(true);
    setRefreshEnabled(false);
    view_.setConnectCaption(QStringLiteral("Disconnect"));
    // Nothing from an earlier link may be taken as the start of this link's first answer.
    emptyReceived();
    if (linkOpenedHandler_)
        linkOpenedHandler_();
}

void LinkManager::onClosed(Client& client) {
    if (&client == &netClient_)
        debugLog("socket is disconnect now");
    // The LED and caption belong to the link that is open, if another one is.
    if (activeClient_.client() != &client && activeClient_.isConnected())
        return;
    setLinkLed(false);
    view_.setConnectCaption(QStringLiteral("Connect"));
    emptyReceived();
    if (activeClient_.client() == &client && linkClosedHandler_)
        linkClosedHandler_();
}

void LinkManager::onBytes(Client& client) {
    reader_.readFrom(client);
}

void LinkManager::emptyReceived() {
    reader_.clear();
}
