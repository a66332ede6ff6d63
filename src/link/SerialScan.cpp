#include "link/SerialScan.h"

#include "link/ComClient.h"
#include "link/MixerAnswer.h"
#include "link/SerialPort.h"
#include "protocol/Commands.h"

#include <QElapsedTimer>
#include <QEventLoop>

SerialScan::SerialScan(Settings settings, std::function<void(const QString&)> answered)
    : settings_(std::move(settings)), answered_(std::move(answered)) {}

SerialScan::~SerialScan() {
    stop();
    if (thread_.joinable())
        thread_.join();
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
    // Set first: a probe step that starts after this sees it and opens nothing.
    paused_ = true;
    // Wait out a probe step under way; each step closes its port before it releases the mutex.
    std::lock_guard step(stepMutex_);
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

void SerialScan::run() {
    // Gives this thread the event dispatcher that the port's notifiers need; the scan itself
    // waits with waitForReadyRead.
    QEventLoop dispatcher;
    // The port lives on this thread alone; the window thread never touches it.
    SerialPort port;
    port.setup();
    ComClient client(&port);
    {
        const QStringList listed = settings_.listPorts();
        std::lock_guard lock(portsMutex_);
        if (ports_.isEmpty())
            ports_ = listed;
    }
    while (!stop_) {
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
            if (!probe(port, client, i))
                break;
        }
        sleep(settings_.walkPause);
    }
    client.close();
}

bool SerialScan::probe(SerialPort& port, ComClient& client, qsizetype index) {
    std::lock_guard step(stepMutex_);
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
    try {
        if (client.isConnected())
            client.close();
        client.setAddress(name.toStdString());
        client.open();
        if (!client.isConnected()) {
            client.setListener(nullptr);
            return true;
        }
        sendLinkProbe(&client);
        QElapsedTimer waited;
        waited.start();
        while (!answer.answered()) {
            const qint64 left = settings_.answerWait.count() - waited.elapsed();
            // Emits the port's received-characters event, which the client reports.
            if (left <= 0 || !port.device().waitForReadyRead(int(left)))
                break;
        }
    } catch (...) {
    }
    // Closed within the step: pause() relies on no port being held between steps. The pending
    // output is dropped so that a port with nothing behind it cannot stall the close.
    port.clearBuffers();
    client.close();
    client.setListener(nullptr);
    if (answer.answered()) {
        {
            std::lock_guard lock(portsMutex_);
            if (!answeredPorts_.contains(name))
                answeredPorts_.append(name);
        }
        answered_(name);
    }
    return true;
}

void SerialScan::sleep(std::chrono::milliseconds period) {
    std::unique_lock lock(portsMutex_);
    wakeCond_.wait_for(lock, period, [this] { return wake_ || stop_.load(); });
    wake_ = false;
}
