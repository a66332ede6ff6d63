#pragma once
// The transport every frame to the mixer goes through. Plain C++ so that the protocol and
// feature layers can be driven by a fake in tests; ComClient and NetClient are the Qt forms.
#include <cstdint>
#include <string>

class Client {
public:
    virtual ~Client() = default;

    virtual void setAddress(const std::string& address) = 0;
    virtual std::string getAddress() const = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    // Bytes accepted by the port or socket.
    virtual int32_t write(const uint8_t* data, int32_t count) = 0;
    virtual int32_t read(uint8_t* buffer, int32_t capacity) = 0;
    virtual bool isConnected() const = 0;
    virtual int32_t available() const = 0;

    // Transport kind code: 257 serial, 1 network. Nothing in the tool reads it.
    int32_t kind = 0;

protected:
    explicit Client(int32_t kindCode = 0) : kind(kindCode) {}
};
