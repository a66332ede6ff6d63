/*
 * Every state and colour setter ends in setLedStatus, which picks the stored colour for status 0,
 * 1 or 2 and passes it to setBrushColor. That repaints only on a change, and paintEvent fills the
 * rectangle with a black outline.
 */
#include "widgets/XLed.h"

#include <QPainter>

XLed::XLed(QWidget* parent) : QWidget(parent) {}

void XLed::setBrushColor(const QColor& colour) {
    if (colour == brush_)
        return;
    brush_ = colour;
    update();
}

void XLed::setLedStatus(uint8_t s) {
    dp_LedStatus = s;
    switch (s) {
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

void XLed::setActive(bool b) {
    dp_active = b;
    setLedStatus(b ? 2 : 0);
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

void XLed::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(brush_);
    // Shrunk by one pixel right and bottom so that the one-pixel outline's far edges fall inside
    // the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
