#pragma once
// The one open link of the tool (activeClient). Every sender writes through send(), which
// drops the frame silently unless a client exists and reports itself connected.
#include "link/Client.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class ActiveLink {
public:
    Client* client() const { return client_.get(); }
    bool exists() const { return client_ != nullptr; }
    bool isConnected() const { return client_ && client_->isConnected(); }

    // Takes ownership; any previous client is destroyed first.
    void adopt(std::unique_ptr<Client> client);
    // destroyActiveClient: close it when connected, delete it, clear the slot.
    void destroy();

    // Hands the whole frame to the client in one write when connected; true when handed.
    bool send(const uint8_t* data, std::size_t count);

private:
    std::unique_ptr<Client> client_;
};
