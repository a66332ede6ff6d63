#include "widgets/XLed.h"

#include <QPainter>

XLed::XLed(QWidget* parent) : QWidget(parent) {}

void XLed::setLedStatus(uint8_t status) {
    dp_LedStatus = status;
    switch (status) {
    case 0:
        setBrushColor(dp_UnactiveColor);
        break;
    case 1:
        setBrushColor(dp_HoverColor);
        break;
    case 2:
        setBrushColor(dp_ActiveColor);
        break;
    default:
        break;
    }
}

void XLed::setActive(bool active) {
    dp_active = active;
    setLedStatus(active ? 2 : 0);
}

void XLed::setUnActiveColor(const QColor& colour) {
    dp_UnactiveColor = colour;
    setLedStatus(dp_LedStatus);
}

void XLed::setHoverColor(const QColor& colour) {
    dp_HoverColor = colour;
    setLedStatus(dp_LedStatus);
}

void XLed::setActiveColor(const QColor& colour) {
    dp_ActiveColor = colour;
    setLedStatus(dp_LedStatus);
}

void XLed::setBrushColor(const QColor& colour) {
    brush_ = colour;
    update();
}

void XLed::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Qt::black);
    p.setBrush(brush_);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
