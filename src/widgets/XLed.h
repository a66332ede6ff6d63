#pragma once
// A rectangle that works as a three-state lamp: 0 inactive, 1 hover, 2 active.
#include <QColor>
#include <QWidget>

#include <cstdint>

class XLed : public QWidget {
    Q_OBJECT
  public:
    explicit XLed(QWidget* parent = nullptr);

    void setLedStatus(uint8_t status);
    void setActive(bool active);
    void setUnActiveColor(const QColor& colour);
    void setHoverColor(const QColor& colour);
    void setActiveColor(const QColor& colour);

    void setBrushColor(const QColor& colour);
    QColor brushColor() const { return brush_; }

    QColor dp_UnactiveColor = QColor(160, 160, 164);
    QColor dp_HoverColor = QColor(255, 0, 0);
    QColor dp_ActiveColor = QColor(0, 255, 0);
    uint8_t dp_LedStatus = 0;
    bool dp_active = false;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor brush_ = Qt::white;
};
