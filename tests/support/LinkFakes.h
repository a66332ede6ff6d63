#pragma once
#include "support/SimProcess.h" // waitUntil
// Test forms for the connection manager: a discovery that records what it was asked, a view
// that records what it showed, a bounded wait that keeps the event loop turning, and a
// pseudo-terminal pair whose slave path stands in for a serial port.
#include "link/DiscoveryControl.h"
#include "link/LinkView.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <string>
#include <unistd.h>
#include <vector>

class FakeDiscovery : public DiscoveryControl {
public:
    QStringList foundDevices() const override { return devices; }
    LinkKind linkKind() const override { return kind; }
    void pauseForConnect() override { ++pauses; }
    void refreshDiscovery() override {
        ++refreshes;
        devices.clear();
        kind = LinkSerial;
    }
    void record(const QString& address, LinkKind k) {
        devices = {address};
        kind = k;
    }

    QStringList devices;
    LinkKind kind = LinkSerial;
    int pauses = 0;
    int refreshes = 0;
};

class RecordingLinkView : public LinkView {
public:
    void setLinkLed(bool on) override {
        led = on;
        log.push_back(on ? "led on" : "led off");
    }
    void setRefreshEnabled(bool on) override {
        refreshEnabled = on;
        log.push_back(on ? "refresh on" : "refresh off");
    }
    void setConnectCaption(const QString& c) override {
        caption = c;
        log.push_back("caption " + c.toStdString());
    }
    void showMessage(const QString& text) override {
        messages.push_back(text.toStdString());
        log.push_back("message " + text.toStdString());
    }

    bool led = false;
    bool refreshEnabled = true;
    QString caption = QStringLiteral("Connect");
    std::vector<std::string> messages;
    std::vector<std::string> log;
};

// The test holds the master; the tool opens slavePath as its serial port.
struct PtyPair {
    PtyPair() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        ::close(slave); // the tool opens its own descriptor by path
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        slavePath = QString::fromLocal8Bit(name);
    }
    ~PtyPair() { hangUp(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master >= 0; }
    // Moves what the tool wrote into `received`; false once the tool's side is closed.
    bool pump() {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                received.insert(received.end(), buf, buf + n);
                continue;
            }
            return n < 0 && errno == EAGAIN;
        }
    }
    void send(const std::vector<uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += std::size_t(n);
            else if (!(n < 0 && errno == EAGAIN))
                return;
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10); // the tool drains the slave
        }
    }
    void hangUp() {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    int master = -1;
    QString slavePath;
    std::vector<uint8_t> received;
};
