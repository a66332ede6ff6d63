#pragma once
// A peer that misbehaves on purpose, written apart from the simulator and sharing none of its
// code: it floods, never reads, or sends replies nobody asked for, over TCP on loopback or over
// a pseudo-terminal. It runs on a thread of its own so that it keeps misbehaving while the tool
// under test waits in a question or a modal loop. POSIX; it knows nothing of the tool's classes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HostilePeer {
  public:
    enum class Transport { Tcp, Pty };

    // What the peer does once the tool is there (connected, or the pseudo-terminal opened).
    struct Script {
        // Sent once, before the bursts (an answer to the tool's request, say).
        std::vector<uint8_t> first;
        // Sent again and again, whole, as fast as the link takes it (or `pauseMs` apart).
        std::vector<uint8_t> burst;
        // How many bursts; negative: until stop().
        long repeats = -1;
        int pauseMs = 0;
        // `first` and the bursts are held back until the tool has sent this many bytes (0: at
        // once). A peer that answers a request, then floods.
        std::size_t afterToolSent = 0;
        // A peer that never reads what the tool sends.
        bool reads = true;
    };

    // nullptr when no listening socket or pseudo-terminal can be made.
    static std::unique_ptr<HostilePeer> create(Transport transport);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    Transport transport() const { return transport_; }
    // TCP: the loopback port to connect to. Pseudo-terminal: the device path the tool opens.
    uint16_t port() const { return port_; }
    const std::string& devicePath() const { return devicePath_; }

    void start(const Script& script);
    // Ends the script and the peer's thread; the link stays as it is.
    void stop();
    // Closes the connection or the pseudo-terminal's master: the tool sees its link end.
    void hangUp();

    bool toolConnected() const { return toolConnected_; }
    // The peer's side was closed by the tool (TCP: end of stream or reset).
    bool toolClosed() const { return toolClosed_; }
    uint64_t bytesSent() const { return bytesSent_; }
    uint64_t burstsSent() const { return burstsSent_; }
    // Everything the tool sent that the peer read.
    std::vector<uint8_t> received() const;
    std::size_t receivedCount() const;

  private:
    HostilePeer() = default;
    void run(Script script);
    // TCP: takes the tool's connection when one is waiting.
    bool acceptTool();
    void readWhatWaits();

    Transport transport_ = Transport::Tcp;
    int listenFd_ = -1;
    int fd_ = -1; // the connection, or the pseudo-terminal's master
    uint16_t port_ = 0;
    std::string devicePath_;

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> toolConnected_{false};
    std::atomic<bool> toolClosed_{false};
    std::atomic<uint64_t> bytesSent_{0};
    std::atomic<uint64_t> burstsSent_{0};
    mutable std::mutex receivedMutex_;
    std::vector<uint8_t> received_;
};

// Resident memory of this process in KiB (VmRSS of /proc/self/status), 0 when unknown.
long residentKiB();
