#include "protocol/ActiveLink.h"

void ActiveLink::adopt(std::unique_ptr<Client> client) {
    destroy();
    client_ = std::move(client);
}

void ActiveLink::destroy() {
    if (!client_)
        return;
    // Taken out of the slot first: closing may raise events that look at the link.
    std::unique_ptr<Client> old = std::move(client_);
    if (old->isConnected())
        old->close();
}

bool ActiveLink::send(const uint8_t* data, std::size_t count) {
    if (!client_ || !client_->isConnected())
        return false;
    client_->write(data, static_cast<int32_t>(count));
    return true;
}
