#pragma once
#include "protocol/Client.h"

#include <QMetaObject>

#include <array>

class ClientSocket;

// Client over a TCP client socket component it does not own. Reports the component's connect,
// disconnect and read events to its listener.
class NetClient : public Client {
  public:
    explicit NetClient(ClientSocket* socket);
    ~NetClient() override;
    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    // "host:port", split at the first colon. With no colon the host is empty and the whole
    // text is taken as the port; a port that is not a number leaves port 0, whose connect
    // then fails through the socket's error event.
    void setAddress(const std::string& address) override;
    std::string getAddress() const override;
    void open() override;
    void close() override;
    // Aborts the connection when the output the peer has not taken passes kPendingOutputBound.
    int32_t write(const uint8_t* data, int32_t count) override;
    int32_t read(uint8_t* buffer, int32_t capacity) override;
    bool isConnected() const override;
    int32_t available() const override;

  private:
    ClientSocket* socket_;
    std::array<QMetaObject::Connection, 3> events_;
};
