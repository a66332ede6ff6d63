#pragma once
// A window notice (message 1423 or 1424) as a Qt event, delivered synchronously with
// QCoreApplication::sendEvent to the open top-level window whose class name matches.
#include <QEvent>

#include <cstdint>

class NoticeEvent : public QEvent {
  public:
    NoticeEvent(int message, intptr_t w, intptr_t l) : QEvent(QEvent::Type(message)), wParam(w), lParam(l) {}
    static bool isNotice(const QEvent* e) {
        return e->type() == QEvent::Type(1423) || e->type() == QEvent::Type(1424);
    }
    int message() const { return int(type()); }

    intptr_t wParam;
    intptr_t lParam;
};
