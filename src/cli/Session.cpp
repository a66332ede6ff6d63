/*
 * Opens and drives one mixer's link for the command line. startOpen builds a serial or TCP client,
 * wraps it in a client that copies sent frames into the trace, and hands it to the core's active
 * client; open() then waits for it, and reopen() retires the old objects and starts again.
 * Received frames restart the silence clock, or only frames that moved progressMark when that is
 * set. waitFor turns a local event loop every 20 ms until its condition holds, or until an
 * interrupt, a lost link or a silence becomes a CliError.
 */
#include "cli/Session.h"

#include "link/ClientSocket.h"
#include "link/ComClient.h"
#include "link/FrameTrace.h"
#include "link/NetClient.h"
#include "link/SerialPort.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>

void CliPump::processEvents() {
    QCoreApplication::processEvents();
    // onPump runs after the events, so it sees what this pass delivered.
    if (onPump)
        onPump();
}

void CliPump::sleepMs(int ms) {
    // Zero or a negative wait returns at once without giving up the thread.
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

bool CliPrompts::askYesNo(const std::string& text, const std::string&) {
    // Every question is kept in order; with no answer set, the reply is Yes.
    questions.push_back(text);
    return answer ? answer(text) : true;
}

namespace {

// The link's client with every frame it writes copied into the trace.
class TracingClient : public Client {
  public:
    TracingClient(std::shared_ptr<Client> inner, FrameTrace* trace, QString mixer)
        : inner_(std::move(inner)), trace_(trace), mixer_(std::move(mixer)) {}
    void setAddress(const std::string& a) override { inner_->setAddress(a); }
    std::string getAddress() const override { return inner_->getAddress(); }
    void open() override { inner_->open(); }
    void close() override { inner_->close(); }
    // Only sent bytes are traced here; received data is traced whole, frame by frame, in the
    // session's onFrame.
    int32_t write(const uint8_t* data, int32_t count) override {
        if (trace_)
            trace_->record(mixer_, "TX", data, std::size_t(count));
        return inner_->write(data, count);
    }
    int32_t read(uint8_t* buffer, int32_t capacity) override { return inner_->read(buffer, capacity); }
    bool isConnected() const override { return inner_->isConnected(); }
    int32_t available() const override { return inner_->available(); }

  private:
    std::shared_ptr<Client> inner_;
    FrameTrace* trace_;
    QString mixer_;
};

} // namespace

// The setup takes the pump, prompts and notices of CliForms, a base listed before MixerCore and so
// already built.
Session::Session(Settings settings)
    : MixerCore(MixerCoreSetup{.notices = notices, .prompts = prompts, .pump = pump}),
      settings_(std::move(settings)) {
    setUtype(settings_.utype);
    // markBefore_ is reset for each frame, so onFrameHandled compares only with the mark this
    // frame found; without progressMark every frame counts as hearing from the mixer.
    onFrame = [this](const Frame& frame) {
        if (settings_.trace)
            settings_.trace->record(name(), "RX", frame.data(), frame.size());
        markBefore_.reset();
        if (progressMark)
            markBefore_ = progressMark();
        else
            touch();
    };
    // A frame counts only if handling it moved the mark: a mark of 500 before and 500 after leaves
    // the mixer silent.
    onFrameHandled = [this] {
        if (markBefore_ && progressMark && progressMark() != *markBefore_)
            touch();
    };
    sinceHeard_.start();
}

Session::~Session() {
    close();
}

void Session::note(const QString& text) {
    if (settings_.trace)
        settings_.trace->note(name(), text);
}

void Session::startOpen() {
    const DeviceAddress& a = settings_.address;
    std::unique_ptr<Client> client;
    if (a.kind == DeviceAddress::Network) {
        socket_ = std::make_unique<ClientSocket>();
        // The socket's error text becomes the reason that open() gives when the link fails; the
        // check covers a socket already moved away.
        connect(socket_.get(), &ClientSocket::error, this, [this](QAbstractSocket::SocketError) {
            if (socket_)
                closeReason_ = socket_->device().errorString();
        });
        client = std::make_unique<NetClient>(socket_.get());
        client->setAddress((a.host + QLatin1Char(':') + QString::number(a.port)).toStdString());
    } else {
        port_ = std::make_unique<SerialPort>();
        port_->setup();
        connect(port_.get(), &SerialPort::error, this, [this](QSerialPort::SerialPortError) {
            if (port_)
                closeReason_ = port_->device().errorString();
        });
        client = std::make_unique<ComClient>(port_.get());
        client->setAddress(a.portName.toStdString());
    }
    client->setListener(this);
    inner_ = std::move(client);
    // inner_ is shared with the tracing client so that reopen() can take the listener off it and
    // keep it alive.
    activeClient.adopt(std::make_unique<TracingClient>(inner_, settings_.trace, name()));
    activeClient.client()->open();
}

void Session::open() {
    startOpen();
    const DeviceAddress& a = settings_.address;

    // A serial port opens at once; a TCP connect completes later.
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer waited;
    waited.start();
    connect(&tick, &QTimer::timeout, &loop, [&] {
        if (activeClient.isConnected() || waited.elapsed() > settings_.timeoutMs || g_interrupted ||
            (socket_ && !socket_->isBusy()))
            loop.quit();
    });
    // No wait when already connected, or when the serial port did not open; the loop ends on a
    // connect, the time-out, Ctrl+C, or a connect attempt that is no longer busy.
    if (!activeClient.isConnected() && !(port_ && !port_->isOpen())) {
        tick.start(10);
        loop.exec();
    }
    if (g_interrupted)
        throw CliError(ExitInterrupted, "interrupted while connecting to " + name().toStdString());
    if (!activeClient.isConnected()) {
        const QString why = closeReason_.isEmpty() ? QStringLiteral("no answer") : closeReason_;
        // The failed client is destroyed before the throw, so no half-made link stays active.
        activeClient.destroy();
        throw CliError(ExitNoMixer,
                       QStringLiteral("cannot open the link to %1: %2").arg(name(), why).toStdString());
    }
    // opened_ is set only here and in reopen(), so close() notes only a link that was open, and
    // linkClosed counts a close by the mixer only then.
    opened_ = true;
    note(QStringLiteral("link open (%1)").arg(a.kindName()));
    touch();
}

void Session::reopen() {
    close();
    // The link asked to reopen may be the one whose report is still on the stack (the reboot wait
    // runs inside the handler of target 0's last reply): its client, socket and port live on,
    // closed and deaf, until the session ends.
    if (inner_)
        inner_->setListener(nullptr);
    retired_.push_back(std::move(inner_));
    if (socket_)
        retiredSockets_.push_back(std::move(socket_));
    if (port_)
        retiredPorts_.push_back(std::move(port_));
    // Cleared so the new link counts as up and its next loss is reported again.
    closedByMixer_ = false;
    lossReported_ = false;
    closeReason_.clear();
    startOpen();
    // Set before the link is connected: reopen() does not wait, and isUp() tells when it is open.
    opened_ = true;
    note(QStringLiteral("link opened again (%1)").arg(settings_.address.kindName()));
}

bool Session::checkLink() {
    if (isUp())
        return true;
    // lossReported_ keeps onLinkLost to one call per loss until reopen() clears it.
    if (onLinkLost && !lossReported_) {
        lossReported_ = true;
        onLinkLost();
    }
    return false;
}

void Session::close() {
    if (opened_)
        note(QStringLiteral("link closed by q50ctl"));
    opened_ = false;
    // The signals are cut after the active client goes, so no late error slot writes closeReason_
    // for a closed link.
    activeClient.destroy();
    if (socket_) {
        QObject::disconnect(socket_.get(), nullptr, this, nullptr);
        socket_->close();
    }
    if (port_) {
        QObject::disconnect(port_.get(), nullptr, this, nullptr);
        if (port_->isOpen())
            port_->close();
    }
}

void Session::discardInput() {
    RxQueue.clear();
    if (port_ && port_->isOpen())
        port_->clearBuffers();
    if (socket_ && socket_->isActive())
        socket_->dropWaiting();
}

void Session::linkClosed() {
    // A close that follows the tool's own close() (opened_ false) is not counted as closed by the
    // mixer.
    if (opened_) {
        closedByMixer_ = true;
        note(QStringLiteral("link closed by the other end"));
    }
}

void Session::waitFor(const std::function<bool()>& done, const QString& what,
                      const std::function<QString()>& silenceText) {
    std::optional<CliError> failure;
    QEventLoop loop;
    QTimer tick;
    // Order of looks: done, the interrupt handler, an interrupt with no handler, a lost link with
    // no handler, a lost link with one (the silence clock rests), then silence.
    auto check = [&] {
        if (done()) {
            loop.quit();
            return;
        }
        if (g_interrupted && onInterrupt) {
            onInterrupt();
            if (done()) {
                loop.quit();
                return;
            }
        }
        if (g_interrupted && !onInterrupt) {
            failure = CliError(ExitInterrupted,
                               QStringLiteral("%1: interrupted while %2").arg(name(), what).toStdString());
        } else if (!isUp() && !onLinkLost) {
            failure =
                CliError(ExitLink, QStringLiteral("%1: link lost while %2").arg(name(), what).toStdString());
        } else if (!checkLink()) {
            touch();
        } else if (sinceHeard_.elapsed() > settings_.timeoutMs) {
            // A true answer restarts the clock, so onSilence is asked again only after a further
            // full time-out.
            if (onSilence && onSilence()) {
                touch();
                return;
            }
            const QString text = silenceText ? silenceText() : what;
            // A timeoutMs of 10000 reads as "no answer for 10 s".
            failure = CliError(ExitLink, QStringLiteral("%1: no answer for %2 s while %3")
                                             .arg(name())
                                             .arg(settings_.timeoutMs / 1000.0)
                                             .arg(text)
                                             .toStdString());
        }
        if (failure)
            loop.quit();
    };
    connect(&tick, &QTimer::timeout, &loop, check);
    // One look before the loop: a wait already done or already failing returns without starting
    // the timer.
    check();
    if (!done() && !failure) {
        tick.start(20);
        loop.exec();
    }
    // Thrown after the loop has returned, so the exception never passes through Qt's event loop.
    if (failure)
        throw *failure;
}
