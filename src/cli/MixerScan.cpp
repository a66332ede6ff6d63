#include "cli/MixerScan.h"

#include "cli/Interrupt.h"

#include "link/MixerAnswer.h"
#include "link/SerialPorts.h"
#include "protocol/CmdFrame.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QSerialPort>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace {

constexpr std::array<uint8_t, 11> kLinkProbe{0x01, 0x20, 0x03,       0x0B, 0x00, 0x01,
                                             0x00, 0x01, LINK_PROBE, 0x01, 0x40};

class Scan : public QObject {
  public:
    explicit Scan(const ScanOptions& o) : options_(o) {}

    ScanResult run() {
        QTimer::singleShot(options_.seconds * 1000, &loop_, [this] { loop_.quit(); });
        elapsed_.start();
        // The signal handler can only count: the scan looks at the count itself.
        QTimer watch;
        connect(&watch, &QTimer::timeout, &loop_, [this] {
            const int found = int(serialFound_.size() + networkFound_.size());
            if (g_interrupted || (options_.expect > 0 && found >= options_.expect))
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
                serialWalk();
        }
        showStatus(0);
        loop_.exec();
        if (!shown_.isEmpty()) {
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
        }
        // Probes still under way are dropped with their sockets and ports.
        probes_.clear();
        ports_.clear();
        ScanResult r;
        r.mixers = serialFound_ + networkFound_;
        r.udpBound = udpBound_;
        r.interrupted = g_interrupted;
        return r;
    }

  private:
    // "searching for mixers: 1 of 2 answered, 3 s left", rewritten in place when it changes.
    void showStatus(int found) {
        if (!options_.statusLine)
            return;
        const qint64 left =
            std::max<qint64>(0, (qint64(options_.seconds) * 1000 - elapsed_.elapsed() + 999) / 1000);
        const QString text =
            options_.only
                ? QStringLiteral("probing %1: %2 s left").arg(options_.only->text()).arg(left)
                : QStringLiteral("searching for mixers: %1 answered, %2 s left")
                      .arg(options_.expect > 1 ? QStringLiteral("%1 of %2").arg(found).arg(options_.expect)
                                               : QString::number(found))
                      .arg(left);
        if (text == shown_)
            return;
        shown_ = text;
        std::fprintf(stderr, "\r%s\x1b[K", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    // One mixer named by the user: the same probe, without the broadcast, until it answers.
    void probeOnly(const DeviceAddress& a) {
        if (a.kind == DeviceAddress::Serial) {
            options_.listPorts = [name = a.portName] { return QStringList{name}; };
            serialWalk();
            return;
        }
        options_.probePort = a.port;
        // The link takes "[::1]"; a socket takes the address alone.
        QString host = a.host;
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        probeHost(host);
        // A refused or unanswered connection is tried again while time is left, for a mixer that
        // is still starting.
        connect(&again_, &QTimer::timeout, this, [this, host] {
            if (networkFound_.isEmpty())
                probeHost(host);
        });
        again_.start(1000);
    }

    void startNetwork() {
        // Exclusive, as the window binds it: sharing would split the answers between two tools.
        if (!udp_.bind(QHostAddress(QHostAddress::AnyIPv4), kDiscoveryUdpPort,
                       QAbstractSocket::DontShareAddress)) {
            udpBound_ = false;
            return;
        }
        connect(&udp_, &QUdpSocket::readyRead, this, &Scan::onDatagrams);
        connect(&broadcast_, &QTimer::timeout, this, &Scan::broadcast);
        broadcast();
        broadcast_.start(1000);
    }

    void broadcast() {
        udp_.writeDatagram(reinterpret_cast<const char*>(DiscoveryDatagram.data()),
                           qint64(DiscoveryDatagram.size()), QHostAddress(QHostAddress::Broadcast),
                           kDiscoveryUdpPort);
    }

    void onDatagrams() {
        while (udp_.hasPendingDatagrams()) {
            const QNetworkDatagram d = udp_.receiveDatagram();
            if (!d.isValid())
                break;
            if (!isMixerAnswer(SearchStep::Broadcast, d.data().size()))
                continue;
            bool v4 = false;
            const quint32 ip = d.senderAddress().toIPv4Address(&v4);
            if (!v4)
                continue;
            const QString address = QHostAddress(ip).toString();
            if (probed_.contains(address))
                continue;
            probed_.insert(address);
            probeHost(address);
        }
    }

    void probeHost(const QString& address) {
        auto socket = std::make_shared<QTcpSocket>();
        QTcpSocket* s = socket.get();
        probes_.push_back(socket);
        connect(s, &QTcpSocket::connected, this, [s] {
            s->write(reinterpret_cast<const char*>(kLinkProbe.data()), qint64(kLinkProbe.size()));
        });
        connect(s, &QTcpSocket::readyRead, this, [this, s, address] {
            if (!isMixerAnswer(SearchStep::LinkProbe, s->bytesAvailable()))
                return;
            DeviceAddress a;
            a.kind = DeviceAddress::Network;
            a.host = address;
            a.port = options_.probePort;
            if (!networkFound_.contains(a))
                networkFound_.append(a);
            s->abort();
        });
        QTimer::singleShot(options_.tcpProbeTimeoutMs, s, [s] { s->abort(); });
        s->connectToHost(address, options_.probePort);
    }

    void serialWalk() {
        const QStringList names = options_.listPorts ? options_.listPorts() : listSerialPorts();
        // Last listed first, as the window walks them; each port is given its own time to answer.
        for (qsizetype i = names.size() - 1; i >= 0; --i)
            probePort(names.at(i));
        // Again every 3 s while time is left, for a mixer that was still starting.
        QTimer::singleShot(3000, this, [this] { serialWalk(); });
    }

    void probePort(const QString& name) {
        for (const DeviceAddress& f : std::as_const(serialFound_))
            if (f.portName == name)
                return;
        auto port = std::make_shared<QSerialPort>();
        QSerialPort* p = port.get();
        p->setPortName(name);
        p->setBaudRate(QSerialPort::Baud19200);
        p->setDataBits(QSerialPort::Data8);
        p->setParity(QSerialPort::NoParity);
        p->setStopBits(QSerialPort::OneStop);
        p->setFlowControl(QSerialPort::NoFlowControl);
        // A port that does not open (busy, masked, no device behind it) is skipped.
        if (!p->open(QIODevice::ReadWrite))
            return;
        ports_.push_back(port);
        connect(p, &QSerialPort::readyRead, this, [this, p, name] {
            if (!isMixerAnswer(SearchStep::LinkProbe, p->readAll().size()))
                return;
            bool known = false;
            for (const DeviceAddress& f : std::as_const(serialFound_))
                known = known || f.portName == name;
            if (!known) {
                DeviceAddress a;
                a.kind = DeviceAddress::Serial;
                a.portName = name;
                serialFound_.append(a);
            }
            closePort(p);
        });
        QTimer::singleShot(options_.answerWaitMs, p, [this, p] { closePort(p); });
        p->write(reinterpret_cast<const char*>(kLinkProbe.data()), qint64(kLinkProbe.size()));
    }

    void closePort(QSerialPort* p) {
        if (!p->isOpen())
            return;
        // Pending output is dropped so that a port with nothing behind it cannot stall the close.
        p->clear();
        p->close();
    }

    ScanOptions options_;
    QEventLoop loop_;
    QElapsedTimer elapsed_;
    QString shown_;
    QTimer again_;
    QUdpSocket udp_;
    QTimer broadcast_;
    bool udpBound_ = true;
    QSet<QString> probed_;
    std::vector<std::shared_ptr<QTcpSocket>> probes_;
    std::vector<std::shared_ptr<QSerialPort>> ports_;
    QList<DeviceAddress> serialFound_;
    QList<DeviceAddress> networkFound_;
};

} // namespace

ScanResult scanForMixers(const ScanOptions& options) {
    Scan scan(options);
    return scan.run();
}
