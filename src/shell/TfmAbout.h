#pragma once
// The about window: product name, version, company and the maker's web address, which opens in
// the desktop's browser on a click.
#include "config/Config.h"

#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QUrl>

#include <functional>

class QFrame;
class TextFit;

// A label that reports a left click.
class ClickLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TfmAbout : public QDialog {
    Q_OBJECT
  public:
    // Opens an address in the desktop's browser; true when the desktop took it. Tests replace it.
    std::function<bool(const QUrl&)> openUrl = &QDesktopServices::openUrl;

    // The texts come from cfg each time the window is shown.
    explicit TfmAbout(const AppConfig& cfg, QWidget* parent = nullptr);

    // Opens the address shown in netul, when it is a web address (http or https).
    void netulClick();
    // The address netul would open, or an empty QUrl when its text is not a web address.
    static QUrl webAddress(const QString& text);

    QFrame* panel = nullptr;
    QLabel* aboutImg = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* lbpro = nullptr;
    QLabel* Version = nullptr;
    QLabel* lbv = nullptr;
    QLabel* StaticText1 = nullptr;
    QLabel* compLabel = nullptr;
    ClickLabel* netul = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void centreOnScreen();

    const AppConfig& cfg_;
    TextFit* fit_ = nullptr;
};
