#pragma once
// The application object: its title, and the one place where errors the user must see are
// shown, whether they come from an event handler that threw or from a step that failed.
#include <QApplication>
#include <QString>

class ToolApplication : public QApplication {
  public:
    ToolApplication(int& argc, char** argv);
    // An exception that escapes an event handler is shown and the message loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;
};

// The title of the application, apart from any window's caption: "Q50UpdateTool" until the
// configuration replaces it with the main window's caption.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// A critical message box with the application title as its caption.
void showApplicationError(const QString& message);
