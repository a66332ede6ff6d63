#include "cli/MixerScan.h"

#include "cli/Interrupt.h"

#include "link/MixerAnswer.h"
#include "link/SerialPorts.h"
#include "link/SerialScan.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

class Scan : public QObject {
  public:
    explicit Scan(const ScanOptions& o) : options_(o), probes_(o.tcpProbe) {
        connect(&probes_, &NetworkProbes::mixerAnswered, this, [this](const QString& host, quint16 port) {
            DeviceAddress a;
            a.kind = DeviceAddress::Network;
            a.host = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
            a.port = port;
            if (!networkFound_.contains(a))
                networkFound_.append(a);
        });
    }

    ScanResult run() {
        QTimer::singleShot(options_.seconds * 1000, &loop_, [this] { timeUp_ = true; });
        elapsed_.start();
        // The signal handler can only count: the scan looks at the count itself.
        QTimer watch;
        connect(&watch, &QTimer::timeout, &loop_, [this] {
            const int found = int(serialFound_.size() + networkFound_.size());
            // A probe under way when the time is up is given the rest of its own deadline: over
            // a slow link the answer may be on its way.
            if (g_interrupted || (options_.expect > 0 && found >= options_.expect) ||
                (timeUp_ && probes_.underWay() == 0))
                loop_.quit();
            else
                showStatus(found);
        });
        watch.start(20);
        if (options_.only) {
            probeOnly(*options_.only);
        } else {
            if (options_.network)
                startNetwork();
            if (options_.serial)
                startSerial(options_.listPorts ? options_.listPorts
                                               : std::function<QStringList()>(listSerialPorts));
        }
        showStatus(0);
        loop_.exec();
        if (!shown_.isEmpty()) {
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
        }
        // Probes still under way are dropped with their sockets and ports.
        serial_.reset();
        ScanResult r;
        r.mixers = serialFound_ + networkFound_;
        r.udpBound = udpBound_;
        r.interrupted = g_interrupted;
        for (const QString& host : probes_.unanswered())
            r.unanswered.append({host, probes_.lastFailure(host)});
        probes_.clear();
        return r;
    }

  private:
    // "searching for mixers: 1 of 2 answered, 3 s left", rewritten in place when it changes.
    void showStatus(int found) {
        if (!options_.statusLine)
            return;
        const qint64 left =
            std::max<qint64>(0, (qint64(options_.seconds) * 1000 - elapsed_.elapsed() + 999) / 1000);
        QString text =
            options_.only
                ? QStringLiteral("probing %1: %2 s left").arg(options_.only->text()).arg(left)
                : QStringLiteral("searching for mixers: %1 answered, %2 s left")
                      .arg(options_.expect > 1 ? QStringLiteral("%1 of %2").arg(found).arg(options_.expect)
                                               : QString::number(found))
                      .arg(left);
        if (timeUp_)
            text = QStringLiteral("waiting for the answer to a probe under way");
        if (text == shown_)
            return;
        shown_ = text;
        std::fprintf(stderr, "\r%s\x1b[K", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    // One mixer named by the user: the same probe, without the broadcast, until it answers.
    void probeOnly(const DeviceAddress& a) {
        if (a.kind == DeviceAddress::Serial) {
            startSerial([name = a.portName] { return QStringList{name}; });
            return;
        }
        // The link takes "[::1]"; a socket takes the address alone.
        QString host = a.host;
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        // No broadcast tells how slow the way there is, and over a slow link the connection alone
        // costs a round trip (two where the address must be looked up first) before the probe's
        // own: a probe cut and made again starts all of that over. The one mixer named is given
        // twice the search's time for each probe, at least.
        const std::chrono::milliseconds named(2000 * qint64(options_.seconds));
        probes_.probe(host, a.port, named);
        // A refused or unanswered probe is made again while time is left (after its pause, with
        // more time each round), for a mixer that is still starting or far away.
        connect(&again_, &QTimer::timeout, this, [this, host, port = a.port, named] {
            if (networkFound_.isEmpty() && !timeUp_)
                probes_.probe(host, port, named);
        });
        again_.start(200);
    }

    void startNetwork() {
        // Port 8000 when free; beside the window or another q50ctl, a port of its own, to which
        // the mixers answer this search's broadcasts.
        if (bindDiscoverySocket(udp_) == 0) {
            udpBound_ = false;
            return;
        }
        connect(&udp_, &QUdpSocket::readyRead, this, &Scan::onDatagrams);
        connect(&broadcast_, &QTimer::timeout, this, [this] {
            if (!timeUp_)
                sendDiscoveryBroadcast(udp_);
        });
        sendDiscoveryBroadcast(udp_);
        broadcast_.start(1000);
    }

    void onDatagrams() {
        while (udp_.hasPendingDatagrams()) {
            const QString address = mixerHeard(udp_.receiveDatagram());
            // Each answer to the broadcast is a chance to probe again a host that has not answered
            // the probe yet; NetworkProbes keeps the pause and the growing deadline. An answer
            // that came late tells of a slow link: the probe (a connection, then an answer) is
            // given twice that time and a second more from the start.
            const std::chrono::milliseconds heardAfter(elapsed_.elapsed());
            if (!address.isEmpty() && !timeUp_)
                probes_.probe(address, options_.probePort, 2 * heardAfter + std::chrono::seconds(1));
        }
    }

    void startSerial(std::function<QStringList()> listPorts) {
        SerialScan::Settings s;
        s.walkPause = std::chrono::milliseconds(3000);
        s.portListRetry = std::chrono::milliseconds(1000);
        s.answerWait = std::chrono::milliseconds(options_.serialPaceMs);
        s.answerDeadline = std::chrono::milliseconds(options_.serialAnswerMs);
        s.listPorts = std::move(listPorts);
        serial_ = std::make_unique<SerialScan>(std::move(s), [this](const QString& port) {
            // From a probe's thread to this one, which owns the list.
            QMetaObject::invokeMethod(
                this, [this, port] { serialAnswered(port); }, Qt::QueuedConnection);
        });
        serial_->start();
    }

    void serialAnswered(const QString& name) {
        for (const DeviceAddress& f : std::as_const(serialFound_))
            if (f.portName == name)
                return;
        DeviceAddress a;
        a.kind = DeviceAddress::Serial;
        a.portName = name;
        serialFound_.append(a);
    }

    ScanOptions options_;
    QEventLoop loop_;
    QElapsedTimer elapsed_;
    bool timeUp_ = false;
    QString shown_;
    QTimer again_;
    QUdpSocket udp_;
    QTimer broadcast_;
    bool udpBound_ = true;
    NetworkProbes probes_;
    QList<DeviceAddress> serialFound_;
    QList<DeviceAddress> networkFound_;
    // Last: its probes' threads end before anything they report to.
    std::unique_ptr<SerialScan> serial_;
};

} // namespace

ScanResult scanForMixers(const ScanOptions& options) {
    Scan scan(options);
    return scan.run();
}

QStringList scanNotes(const ScanResult& result, const ScanOptions& options) {
    QStringList notes;
    if (!result.udpBound)
        notes << QStringLiteral("no UDP port could be opened for the discovery broadcast: no network mixer "
                                "can be heard");
    for (const auto& [host, failure] : result.unanswered) {
        const quint16 port = options.only ? options.only->port : options.probePort;
        const QString how =
            failure.isEmpty() ? QString() : QStringLiteral(" (TCP port %1 %2)").arg(port).arg(failure);
        notes << (options.only
                      ? QStringLiteral("%1 did not answer the link probe%2").arg(host, how)
                      : QStringLiteral("%1 answered the broadcast but not the probe%2").arg(host, how));
    }
    return notes;
}

QString noMixerFoundText(const ScanResult& result, int seconds, const QString& otherwise) {
    if (result.unanswered.isEmpty())
        return otherwise;
    QStringList hosts;
    for (const auto& [host, failure] : result.unanswered)
        hosts << host;
    return QStringLiteral("no mixer found within %1 s: %2 answered the broadcast but not the probe")
        .arg(seconds)
        .arg(hosts.join(QStringLiteral(", ")));
}
