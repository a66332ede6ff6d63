#pragma once
// Two network namespaces joined by a veth pair, for tests that need a LAN (discovery broadcasts)
// without touching this machine's own interfaces. The tool side is 10.50.0.1/24, the mixer side
// 10.50.0.2/24; each side has a default route over the pair so that 255.255.255.255 is reachable.
// With more than one mixer side, the tool side's end is a bridge holding 10.50.0.1 with one veth
// pair per mixer (mixer i is 10.50.0.(2+i)): one LAN, one broadcast reaching every mixer.
// Everything is deleted by the destructor, also when the test fails.
//
//   Netns net;
//   if (!net.ok()) GTEST_SKIP() << net.error();
//   sim.start({"--udp", "--bind", "0.0.0.0"}, net.name(Netns::Mixer));
//   { Netns::Scope inTool(net, Netns::Tool); /* sockets and threads made here live on the LAN */ }
#include <QString>
#include <QStringList>

class Netns {
  public:
    enum Side { Tool, Mixer };

    explicit Netns(int mixers = 1); // creates the namespaces and the links; see ok()
    ~Netns();                       // leaves (if this thread is inside) and deletes both
    Netns(const Netns&) = delete;
    Netns& operator=(const Netns&) = delete;

    bool ok() const { return ok_; }
    QString error() const { return error_; } // why not ok (not root, no `ip`, ...)

    QString name(Side side, int mixer = 0) const { return side == Tool ? tool_ : mixers_.value(mixer); }
    // The interface that joins a side to the LAN, inside its namespace (to capture on it).
    QString device(Side side, int mixer = 0) const {
        return side == Tool ? toolDevice_ : mixerDevices_.value(mixer);
    }
    static QString address(Side side, int mixer = 0) {
        return side == Tool ? "10.50.0.1" : QString("10.50.0.%1").arg(2 + mixer);
    }
    static QString broadcastAddress() { return "10.50.0.255"; }
    // "ip netns exec NAME": put it before a child's program and arguments.
    QStringList execPrefix(Side side) const { return {"ip", "netns", "exec", name(side)}; }

    // Moves the calling thread into a side's namespace (threads it starts afterwards inherit it)
    // and back into the one it came from. Network namespaces are per thread.
    bool enter(Side side, int mixer = 0);
    bool leave();
    // Moves the calling thread into the namespace `name` for the rest of its life: for a thread of
    // the test's own that plays the mixer side, while the test's thread is on the tool side.
    static bool moveThreadInto(const QString& name);
    // Runs `ip ARGS`; false with the reason in *error when it fails. Shared by the fixtures that
    // make namespaces (this one and the delaying wire).
    static bool ip(const QStringList& args, QString* error);

    class Scope {
      public:
        Scope(Netns& net, Side side, int mixer = 0) : net_(net), ok_(net.enter(side, mixer)) {}
        ~Scope() {
            if (ok_)
                net_.leave();
        }
        bool ok() const { return ok_; }

      private:
        Netns& net_;
        bool ok_;
    };

  private:
    bool run(const QStringList& args);

    QString tool_;
    QStringList mixers_;
    QString toolDevice_;
    QStringList mixerDevices_;
    bool ok_ = false;
    bool created_ = false;
    QString error_;
    int savedNs_ = -1; // the thread's namespace before enter()
};
