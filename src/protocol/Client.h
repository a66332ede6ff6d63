#pragma once
// The transport of a link to the mixer, both ways. Frames go out through write; what happens on
// the link comes back to one listener (opened, bytes waiting, closed), which reads the bytes
// through read. So one set of handlers serves the serial and the network link alike, and the
// core never touches a port or a socket. Plain C++ so that the protocol and feature layers can
// be driven by a fake in tests; ComClient and NetClient are the Qt forms.
#include "protocol/CmdFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What a transport may hold of output the peer has not taken: a few frames of the largest kind.
// Past it the link counts as stalled (a peer that does not read) and is closed, so a peer can
// never make the tool queue without end.
inline constexpr std::size_t kPendingOutputBound = 4 * kLongestFrame;
// What a transport reads ahead of the listener. While the listener leaves bytes waiting (a
// frame is being dispatched), the rest stays in the operating system, which holds the sender
// back.
inline constexpr std::size_t kReadAheadBound = 16384;

class Client;

class ClientListener {
  public:
    virtual ~ClientListener() = default;
    virtual void onOpened(Client& client) = 0;
    // Received bytes wait in the client; the listener takes them with client.read. Those it
    // leaves stay in the transport (and, past its bound, in the operating system), and are
    // reported again only when more arrive.
    virtual void onBytes(Client& client) = 0;
    virtual void onClosed(Client& client) = 0;
};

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

    // One listener at a time; null stops the reports.
    void setListener(ClientListener* listener) { listener_ = listener; }
    ClientListener* listener() const { return listener_; }

  protected:
    void reportOpened() {
        if (listener_)
            listener_->onOpened(*this);
    }
    void reportBytes() {
        if (listener_)
            listener_->onBytes(*this);
    }
    void reportClosed() {
        if (listener_)
            listener_->onClosed(*this);
    }

  private:
    ClientListener* listener_ = nullptr;
};
