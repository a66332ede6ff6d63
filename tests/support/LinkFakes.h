#pragma once
// Test forms for the connection manager: a discovery that records what it was asked and a view
// that records what it showed; with them the bounded wait and the pseudo-terminal pair that
// every link test uses.
#include "link/DiscoveryControl.h"
#include "link/LinkView.h"
#include "support/Pty.h"
#include "support/Wait.h"

#include <QString>
#include <QStringList>

#include <string>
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
