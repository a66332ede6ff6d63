#pragma once
#include <QTimer>
#include <QWidget>

// A small spinning wheel that turns one step every 100 ms while it is shown and enabled.
class CircularProgress : public QWidget {
  public:
    explicit CircularProgress(QWidget* parent);
    int position() const { return pos; }
    void setPosition(int position);
    static constexpr int kSteps = 12;

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void changeEvent(QEvent*) override;

  private:
    void followState();
    QTimer step;
    int pos = 0;
};
