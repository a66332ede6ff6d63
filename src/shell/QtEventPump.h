/*
 * EventPump on Qt: nowMs counts milliseconds since construction on a QElapsedTimer started by the
 * constructor.
 */
#pragma once
#include "protocol/EventPump.h"

#include <QElapsedTimer>

class QtEventPump : public EventPump {
  public:
    QtEventPump() { clock_.start(); }
    int64_t nowMs() override { return clock_.elapsed(); }
    void processEvents() override;
    void sleepMs(int ms) override;

  private:
    QElapsedTimer clock_;
};
