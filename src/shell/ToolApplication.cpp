/*
 * Keeps the application title in a function-local static, and shows critical errors over the
 * active modal dialog or, failing that, the active window. notify wraps every event delivery, so
 * an exception escaping a handler becomes such a message box instead of ending the loop.
 */
#include "shell/ToolApplication.h"

#include <QMessageBox>

#include <exception>

namespace {
QString& titleStore() {
    static QString title;
    return title;
}
} // namespace

QString applicationTitle() {
    return titleStore();
}

void setApplicationTitle(const QString& title) {
    titleStore() = title;
}

void showApplicationError(const QString& message) {
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox::critical(parent, applicationTitle(), message);
}

ToolApplication::ToolApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ToolApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showApplicationError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        // Something that is no std::exception carries no text to show.
        showApplicationError(QString());
    }
    // Only reached after a caught exception, where the event is reported as not handled.
    return false;
}
