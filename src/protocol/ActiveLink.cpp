#include "protocol/ActiveLink.h"

void ActiveLink::adopt(std::unique_ptr<Client> client) {
    destroy();
    owned_ = std::move(client);
    client_ = owned_.get();
}

void ActiveLink::attach(Client& client) {
    destroy();
    client_ = &client;
}

void ActiveLink::destroy() {
    if (!client_)
        return;
    // Taken out of the slot first: closing may raise events that look at the link.
    Client* old = client_;
    std::unique_ptr<Client> owned = std::move(owned_);
    client_ = nullptr;
    if (old->isConnected())
        old->close();
}

bool ActiveLink::send(const uint8_t* data, std::size_t count) {
    if (!client_ || !client_->isConnected())
        return false;
    client_->write(data, static_cast<int32_t>(count));
    if (sentObserver_)
        sentObserver_(data, count);
    return true;
}
