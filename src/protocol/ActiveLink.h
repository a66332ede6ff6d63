#pragma once
// The one open link of the tool (activeClient). Every sender writes through send(), which
// drops the frame silently unless a client exists and reports itself connected.
#include "protocol/Client.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class ActiveLink {
  public:
    Client* client() const { return client_; }
    bool exists() const { return client_ != nullptr; }
    bool isConnected() const { return client_ && client_->isConnected(); }

    // Takes ownership; any previous client is destroyed first.
    void adopt(std::unique_ptr<Client> client);
    // Uses a client that its owner keeps (the connection manager keeps one per transport, so
    // that the transport's events still reach it after the slot is cleared).
    void attach(Client& client);
    // destroyActiveClient: close it when connected, delete it when owned, clear the slot.
    void destroy();

    // Hands the whole frame to the client in one write when connected; true when handed.
    bool send(const uint8_t* data, std::size_t count);
    // Hears every frame handed to the client (a trace being recorded); empty: nobody.
    void setSentObserver(std::function<void(const uint8_t*, std::size_t)> observer) {
        sentObserver_ = std::move(observer);
    }

  private:
    Client* client_ = nullptr;
    std::unique_ptr<Client> owned_;
    std::function<void(const uint8_t*, std::size_t)> sentObserver_;
};
