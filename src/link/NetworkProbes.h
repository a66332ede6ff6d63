#pragma once
// The network half of discovery, for the main window and q50ctl's scan alike: the socket of the
// discovery broadcast, and the link probes of the hosts that answered it.
//
// Every probe is a connection of its own with its own deadline, on the event loop of the thread
// that asks for it: a host that accepts TCP 5000 and never answers holds up nothing but its own
// probe. A probe that went unanswered (refused, failed, or silent to its deadline) may be asked
// for again once a pause has passed, and is then given twice the time, up to a ceiling: over a
// slow link the first deadline may be too short, the next one is not. A host that answered is
// not probed again until clear().
#include "link/MixerAnswer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>

class QNetworkDatagram;
class QUdpSocket;

// Binds the socket of the discovery broadcast and its answers. Port 8000 while it is free, so
// that the broadcast leaves from the port the mixers answer to. When another search holds it (the
// window, another q50ctl), a port of the system's choosing: the mixer answers the port a
// broadcast came from, and two sockets sharing port 8000 would not both hear an answer (the
// system hands a datagram sent to one address and port to one socket only). Returns the port
// bound, 0 when none could be.
quint16 bindDiscoverySocket(QUdpSocket& socket);
// Sends the discovery datagram to 255.255.255.255, UDP port 8000.
void sendDiscoveryBroadcast(QUdpSocket& socket);
// The dotted IPv4 address of a host that answered the broadcast; empty when the datagram is not
// a mixer's answer.
QString mixerHeard(const QNetworkDatagram& datagram);

struct NetworkProbeTiming {
    // How long the first probe of a host may take, from the connect to the answer.
    std::chrono::milliseconds firstDeadline{2000};
    // Each further probe of a host that did not answer has twice the time, up to this.
    std::chrono::milliseconds longestDeadline{16000};
    // Between the end of an unanswered probe and the next probe of that host.
    std::chrono::milliseconds retryPause{1000};
};

class NetworkProbes : public QObject {
    Q_OBJECT
  public:
    explicit NetworkProbes(NetworkProbeTiming timing = {}, QObject* parent = nullptr);
    ~NetworkProbes() override;

    // Probes host (an address or a name; IPv6 without brackets) on `port`, unless it answered, a
    // probe of it is under way, or its last probe ended less than the retry pause ago. True when
    // a probe started. `atLeast`: a deadline the probe is given at least (up to the longest),
    // for a link known to be slow.
    bool probe(const QString& host, quint16 port = kMixerTcpPort, std::chrono::milliseconds atLeast = {});
    // Drops the probes under way and forgets every host.
    void clear();

    bool answered(const QString& host) const;
    // Probes of hosts that have not answered yet; none under way when 0.
    int underWay() const;
    // Hosts probed at least once, first probed first.
    QStringList probedHosts() const { return order_; }
    // Hosts probed that never answered.
    QStringList unanswered() const;
    // The deadline the next probe of host gets.
    std::chrono::milliseconds nextDeadline(const QString& host) const;
    // How the last probe of host that did not answer ended, in words ("refused the connection",
    // "accepted the connection but sent nothing within 4 s"); empty when none ended so.
    QString lastFailure(const QString& host) const;

  signals:
    // host as given to probe(); address as the connection saw it (dotted for IPv4).
    void mixerAnswered(const QString& host, quint16 port, const QString& address);

  private:
    struct Attempt;
    struct Host {
        int attempts = 0;
        bool answered = false;
        QElapsedTimer ended; // since the last unanswered probe ended
        QString failure;
        std::unique_ptr<Attempt> underWay;
    };
    void end(const QString& host, bool answered, const QString& failure = {});

    const NetworkProbeTiming timing_;
    std::map<QString, Host> hosts_;
    QStringList order_;
};
