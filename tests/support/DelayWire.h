#pragma once
// Two network namespaces joined by a wire of the test's own that holds every Ethernet frame for a
// while before passing it on, in both directions: the delay of a slow venue network or a long
// radio link, on ARP and on the TCP handshake as on every datagram and segment (these machines'
// kernel has no netem, and a mixer's own reply latency leaves the way there and the handshake
// instant). Each side has a TAP device; one thread carries the frames between them, in order.
// The tool side is 10.51.0.1/24, the mixer side 10.51.0.2/24, each with a default route over its
// device so that 255.255.255.255 reaches the other. Everything is deleted by the destructor.
//
//   DelayWire wire(500);  // 500 ms each way
//   if (!wire.ok()) GTEST_SKIP() << wire.error();
//   sim.start({"--udp", "--bind", "0.0.0.0"}, wire.name(DelayWire::Mixer));
//   ctl.netns = wire.name(DelayWire::Tool);
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

class DelayWire {
  public:
    enum Side { Tool, Mixer };

    // `delayMs` each way, give or take up to `jitterMs` (frames still keep their order).
    explicit DelayWire(int delayMs, int jitterMs = 0);
    ~DelayWire();
    DelayWire(const DelayWire&) = delete;
    DelayWire& operator=(const DelayWire&) = delete;

    bool ok() const { return ok_; }
    QString error() const { return error_; }
    QString name(Side side) const { return side == Tool ? tool_ : mixer_; }
    static QString address(Side side) { return side == Tool ? "10.51.0.1" : "10.51.0.2"; }
    // Frames carried so far, both ways.
    int framesCarried() const { return carried_.load(); }

  private:
    bool run(const QStringList& args);
    int openTap(const QString& ns, const QString& device);
    void carry();

    const int delayMs_;
    const int jitterMs_;
    QString tool_;
    QString mixer_;
    int taps_[2] = {-1, -1};
    bool ok_ = false;
    int namespaces_ = 0;
    QString error_;
    std::atomic<bool> stop_{false};
    std::atomic<int> carried_{0};
    std::thread thread_;
};
