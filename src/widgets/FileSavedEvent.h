#pragma once
// Tells a window that a file the user chose has been written whole: the window the save started
// from names it. Delivered synchronously with QCoreApplication::sendEvent.
#include <QEvent>
#include <QString>

#include <utility>

class FileSavedEvent : public QEvent {
  public:
    explicit FileSavedEvent(QString savedPath) : QEvent(type()), path(std::move(savedPath)) {}
    static QEvent::Type type() {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    const QString path;
};
