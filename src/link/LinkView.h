#pragma once
// What the connection manager shows on the main window. Workbench implements it and hands it on
// to the window (the one call upward out of the link layer); tests use a recorder. Texts arrive
// exactly as the user is to see them.
#include <QString>

class LinkView {
  public:
    virtual ~LinkView() = default;

    // The link LED (xled): on while the link is open.
    virtual void setLinkLed(bool on) = 0;
    // The "Reflesh" button (refleshBtn).
    virtual void setRefreshEnabled(bool on) = 0;
    // The connect button's caption: "Connect" or "Disconnect".
    virtual void setConnectCaption(const QString& caption) = 0;
    // A message box with one OK button.
    virtual void showMessage(const QString& text) = 0;
};
