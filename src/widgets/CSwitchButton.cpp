#include "widgets/CSwitchButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

CSwitchButton::CSwitchButton(QWidget* parent) : QPushButton(parent) {
    init();
}

CSwitchButton::CSwitchButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    init();
}

void CSwitchButton::init() {
    // Not selected means the ordinary button face of the desktop's palette.
    dp_unSelectColor = palette().color(QPalette::Button);
}

void CSwitchButton::setControlColor(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Button, colour);
    setPalette(p);
}

QColor CSwitchButton::currentColor() const {
    return palette().color(QPalette::Button);
}

void CSwitchButton::setSelected(bool b) {
    if (b == dp_isSelected)
        return;
    dp_isSelected = b;
    setControlColor(b ? dp_selectColor : dp_unSelectColor);
}

void CSwitchButton::setSelectColor(const QColor& colour) {
    if (colour == dp_selectColor)
        return;
    dp_selectColor = colour;
    setControlColor(dp_isSelected ? dp_selectColor : dp_unSelectColor);
}

void CSwitchButton::setUnSelectColor(const QColor& colour) {
    if (colour == dp_unSelectColor)
        return;
    dp_unSelectColor = colour;
    setControlColor(dp_isSelected ? dp_selectColor : dp_unSelectColor);
}

void CSwitchButton::paintEvent(QPaintEvent*) {
    // The colour is the whole of the selection cue; a focus frame on top of it only confuses.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
}
