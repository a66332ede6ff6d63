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

#include <array>
#include <memory>

namespace {

constexpr std::array<uint8_t, 11> kLinkProbe{0x01, 0x20, 0x03,       0x0B, 0x00, 0x01,
                                             0x00, 0x01, LINK_PROBE, 0x01, 0x40};

class Scan : public QObject {
  public:
    explicit Scan(const ScanOptions& o) : options_(o) {}

    ScanResult run() {
        QTimer::singleShot(options_.seconds * 1000, &loop_, [this] { loop_.quit(); });
        // The signal handler can only count: the scan looks at the count itself.
        QTimer watch;
        connect(&watch, &QTimer::timeout, &loop_, [this] {
            if (g_interrupted)
                loop_.quit();
        });
        watch.start(20);
        if (options_.network)
            startNetwork();
        if (options_.serial)
            serialWalk();
        loop_.exec();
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
