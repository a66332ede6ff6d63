#include "link/SerialScan.h"

#include "link/ComClient.h"
#include "link/MixerAnswer.h"
#include "link/SerialPort.h"
#include "protocol/Commands.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>

namespace {
// How often a probe waiting for its answer looks whether the scan pauses or stops.
constexpr int kProbeCheckMs = 20;
// How long a pause waits for a port's open to return.
constexpr std::chrono::milliseconds kOpenWaitMs{100};
} // namespace

// One port's probe, on its own thread. The flags are guarded by probesMutex_.
struct SerialScan::Probe {
    QString port;
    // Inside the port's open: it may take its time; nothing is written once it returns paused.
    bool opening = false;
    // The port is open: from the end of its open to its close.
    bool holding = false;
    bool ended = false;
    std::thread thread;
};

SerialScan::SerialScan(Settings settings, std::function<void(const QString&)> answered)
    : settings_(std::move(settings)), answered_(std::move(answered)) {}

SerialScan::~SerialScan() {
    stop();
    if (thread_.joinable())
        thread_.join();
    // The walk joined what it started; this catches a scan that never ran.
    reap(true);
}

void SerialScan::start() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void SerialScan::stop() {
    stop_ = true;
    {
        std::lock_guard lock(portsMutex_);
        wake_ = true;
    }
    wakeCond_.notify_all();
}

void SerialScan::pause() {
    std::unique_lock lock(probesMutex_);
    // Set under the probes' lock: a probe that has not opened its port yet sees it and opens
    // nothing, one inside its open closes the port as soon as the open returns.
    paused_ = true;
    // Each probe looks at the flag between two short waits for its answer and closes its port.
    // An open that returns soon is waited for too; a driver that takes longer is not: the window
    // must not stand still for it, and its port is closed, unwritten, once the open returns.
    const auto holding = [this] {
        return std::any_of(probes_.begin(), probes_.end(), [](const auto& p) { return p->holding; });
    };
    const auto opening = [this] {
        return std::any_of(probes_.begin(), probes_.end(), [](const auto& p) { return p->opening; });
    };
    probeCond_.wait_for(lock, kOpenWaitMs, [&] { return !holding() && !opening(); });
    probeCond_.wait(lock, [&] { return !holding(); });
}

void SerialScan::restart(const QStringList& ports) {
    {
        std::lock_guard lock(portsMutex_);
        ports_ = ports;
        answeredPorts_.clear();
        wake_ = true;
    }
    paused_ = false;
    // Start the next walk now rather than after the rest of the pause.
    wakeCond_.notify_all();
}

QStringList SerialScan::ports() const {
    std::lock_guard lock(portsMutex_);
    return ports_;
}

int SerialScan::probesUnderWay() const {
    std::lock_guard lock(probesMutex_);
    return int(std::count_if(probes_.begin(), probes_.end(), [](const auto& p) { return !p->ended; }));
}

void SerialScan::reap(bool all) {
    std::list<std::unique_ptr<Probe>> done;
    {
        std::lock_guard lock(probesMutex_);
        for (auto it = probes_.begin(); it != probes_.end();) {
            if (all || (*it)->ended)
                done.splice(done.end(), probes_, it++);
            else
                ++it;
        }
    }
    for (const auto& p : done)
        if (p->thread.joinable())
            p->thread.join();
}

void SerialScan::run() {
    {
        const QStringList listed = settings_.listPorts();
        std::lock_guard lock(portsMutex_);
        if (ports_.isEmpty())
            ports_ = listed;
    }
    while (!stop_) {
        reap(false);
        qsizetype count = 0;
        {
            std::lock_guard lock(portsMutex_);
            count = ports_.size();
        }
        if (count == 0) {
            // No serial port yet (or none after a refresh): look again until one appears.
            sleep(settings_.portListRetry);
            const QStringList listed = settings_.listPorts();
            std::lock_guard lock(portsMutex_);
            if (ports_.isEmpty())
                ports_ = listed;
            continue;
        }
        // From the last listed port down to the first; the range is fixed when the walk begins,
        // each step reads its entry from the current list.
        for (qsizetype i = count - 1; i >= 0; --i) {
            if (!probe(i))
                break;
        }
        sleep(settings_.walkPause);
    }
    reap(true);
}

bool SerialScan::probe(qsizetype index) {
    if (stop_ || paused_)
        return false;
    QString name;
    {
        std::lock_guard lock(portsMutex_);
        if (index >= ports_.size())
            return true;
        name = ports_.at(index);
        // A mixer already listed keeps its port to itself: probing it again would only put
        // frames in front of the link that may open on it.
        if (answeredPorts_.contains(name))
            return true;
    }
    Probe* started = nullptr;
    {
        std::lock_guard lock(probesMutex_);
        // The last probe of this port still runs (a slow open, a slow answer): it is not
        // started twice.
        for (const auto& p : probes_)
            if (p->port == name && !p->ended)
                return true;
        probes_.push_back(std::make_unique<Probe>());
        started = probes_.back().get();
        started->port = name;
        started->thread = std::thread([this, started] { runProbe(*started); });
    }
    // The walk's pace: the next port after answerWait, or at once when this probe ended sooner
    // (it answered, or its port did not open).
    std::unique_lock lock(probesMutex_);
    probeCond_.wait_for(lock, settings_.answerWait,
                        [this, started] { return started->ended || stop_.load() || paused_.load(); });
    return true;
}

void SerialScan::runProbe(Probe& probe) {
    const QString name = probe.port;
    auto finish = [&] {
        {
            std::lock_guard lock(probesMutex_);
            probe.holding = false;
            probe.opening = false;
            probe.ended = true;
        }
        probeCond_.notify_all();
    };
    // Gives this thread the event dispatcher that the port's notifiers need; the probe itself
    // waits with waitForReadyRead.
    QEventLoop dispatcher;
    SerialPort port;
    port.setup();
    ComClient client(&port);
    // The answer comes through the client like the link's bytes do.
    struct AnswerListener : ClientListener {
        qint64 received = 0;
        void onOpened(Client&) override {}
        void onClosed(Client&) override {}
        void onBytes(Client& c) override {
            uint8_t buffer[64];
            for (int32_t got = 0; (got = c.read(buffer, sizeof buffer)) > 0;)
                received += got;
        }
        bool answered() const { return isMixerAnswer(SearchStep::LinkProbe, received); }
    } answer;
    client.setListener(&answer);
    {
        std::lock_guard lock(probesMutex_);
        if (stop_ || paused_) {
            probe.ended = true;
            return;
        }
        probe.opening = true;
    }
    try {
        if (settings_.beforeOpen)
            settings_.beforeOpen(name);
        client.setAddress(name.toStdString());
        client.open();
    } catch (...) {
    }
    bool write = false;
    {
        std::lock_guard lock(probesMutex_);
        probe.opening = false;
        write = client.isConnected() && !stop_ && !paused_;
        probe.holding = client.isConnected();
    }
    if (write) {
        try {
            sendLinkProbe(&client);
            QElapsedTimer waited;
            waited.start();
            const qint64 deadline = std::max(settings_.answerDeadline, settings_.answerWait).count();
            while (!answer.answered() && !stop_ && !paused_) {
                const qint64 left = deadline - waited.elapsed();
                if (left <= 0)
                    break;
                // Emits the port's received-characters event, which the client reports.
                port.device().waitForReadyRead(int(std::min<qint64>(left, kProbeCheckMs)));
            }
        } catch (...) {
        }
    }
    // The pending output is dropped so that a port with nothing behind it cannot stall the close.
    port.clearBuffers();
    client.close();
    client.setListener(nullptr);
    const bool answered = answer.answered() && !stop_;
    if (answered) {
        std::lock_guard lock(portsMutex_);
        if (!answeredPorts_.contains(name))
            answeredPorts_.append(name);
    }
    // Closed before the report, and before pause() may return.
    finish();
    if (answered)
        answered_(name);
}

void SerialScan::sleep(std::chrono::milliseconds period) {
    std::unique_lock lock(portsMutex_);
    wakeCond_.wait_for(lock, period, [this] { return wake_ || stop_.load(); });
    wake_ = false;
}
