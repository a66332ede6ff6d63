#pragma once
#include "protocol/Client.h"

#include <QMetaObject>

#include <array>

class SerialPort;

// Client over a serial port component it does not own. Reports the component's after-open,
// after-close and received-characters events to its listener.
class ComClient : public Client {
  public:
    explicit ComClient(SerialPort* port);
    ~ComClient() override;
    ComClient(const ComClient&) = delete;
    ComClient& operator=(const ComClient&) = delete;

    void setAddress(const std::string& address) override;
    std::string getAddress() const override;
    void open() override;
    void close() override;
    // Writes, then pauses the calling thread 10 ms so no two frames leave closer than that.
    // Closes the port when the output the peer has not taken passes kPendingOutputBound.
    int32_t write(const uint8_t* data, int32_t count) override;
    int32_t read(uint8_t* buffer, int32_t capacity) override;
    bool isConnected() const override;
    int32_t available() const override { return 0; }

  private:
    SerialPort* port_;
    std::array<QMetaObject::Connection, 3> events_;
};
