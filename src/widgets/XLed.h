#pragma once
// A rectangle that works as a three-state indicator lamp: 0 unactive, 1 hover, 2 active.
#include <QColor>
#include <QWidget>

#include <cstdint>

class XLed : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor dp_UnactiveColor READ unActiveColor WRITE setUnActiveColor)
    Q_PROPERTY(QColor dp_HoverColor READ hoverColor WRITE setHoverColor)
    Q_PROPERTY(QColor dp_ActiveColor READ activeColor WRITE setActiveColor)
    Q_PROPERTY(uint dp_LedStatus READ ledStatusValue WRITE setLedStatusValue)
    Q_PROPERTY(bool dp_active READ isActive WRITE setActive)
  public:
    static inline const QColor clMedGray{160, 160, 164};
    static inline const QColor clRed{255, 0, 0};
    static inline const QColor clLime{0, 255, 0};
    static inline const QColor clWhite{255, 255, 255};

    explicit XLed(QWidget* parent = nullptr);

    QColor unActiveColor() const { return dp_UnactiveColor; }
    QColor hoverColor() const { return dp_HoverColor; }
    QColor activeColor() const { return dp_ActiveColor; }
    uint8_t ledStatus() const { return dp_LedStatus; }
    bool isActive() const { return dp_active; }

    // 0, 1 and 2 pick the brush colour; any other value is stored and changes nothing else.
    void setLedStatus(uint8_t s);
    void setActive(bool b);
    void setUnActiveColor(const QColor& colour);
    void setHoverColor(const QColor& colour);
    void setActiveColor(const QColor& colour);

    // The colour the rectangle is filled with. A new lamp starts white, like a bare shape;
    // windows give theirs the unactive colour.
    QColor brushColor() const { return brush_; }
    void setBrushColor(const QColor& colour);

    QSize sizeHint() const override { return {45, 23}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    uint ledStatusValue() const { return dp_LedStatus; }
    void setLedStatusValue(uint s) { setLedStatus(uint8_t(s)); }

    QColor dp_UnactiveColor = clMedGray;
    QColor dp_HoverColor = clRed;
    QColor dp_ActiveColor = clLime;
    uint8_t dp_LedStatus = 0;
    bool dp_active = false;
    QColor brush_ = clWhite;
};
