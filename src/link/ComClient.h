#pragma once
#include "link/Client.h"

class SerialPort;

// Client over a serial port component it does not own.
class ComClient : public Client {
public:
    explicit ComClient(SerialPort* port) : Client(257), port_(port) {}

    void setAddress(const std::string& address) override;
    std::string getAddress() const override;
    void open() override;
    void close() override;
    // Writes, then pauses the calling thread 10 ms so no two frames leave closer than that.
    int32_t write(const uint8_t* data, int32_t count) override;
    int32_t read(uint8_t* buffer, int32_t capacity) override;
    bool isConnected() const override;
    int32_t available() const override { return 0; }

private:
    SerialPort* port_;
};
