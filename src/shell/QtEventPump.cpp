/*
 * Supplies EventPump with Qt's event processing and a thread sleep; a sleep of zero or less
 * returns at once.
 */
#include "shell/QtEventPump.h"

#include <QCoreApplication>
#include <QThread>

void QtEventPump::processEvents() {
    QCoreApplication::processEvents();
}

void QtEventPump::sleepMs(int ms) {
    if (ms > 0)
        QThread::msleep(ulong(ms));
}
