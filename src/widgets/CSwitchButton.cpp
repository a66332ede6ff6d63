#include "widgets/CSwitchButton.h"

CSwitchButton::CSwitchButton(QWidget* parent) : CSwitchButton(QString(), parent) {}

CSwitchButton::CSwitchButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    dp_unSelectColor = palette().color(QPalette::Button);
}

void CSwitchButton::setSelected(bool selected) {
    if (selected == dp_isSelected)
        return;
    dp_isSelected = selected;
    paintState();
}

void CSwitchButton::setSelectColor(const QColor& colour) {
    if (colour == dp_selectColor)
        return;
    dp_selectColor = colour;
    paintState();
}

void CSwitchButton::setUnSelectColor(const QColor& colour) {
    if (colour == dp_unSelectColor)
        return;
    dp_unSelectColor = colour;
    paintState();
}

void CSwitchButton::paintState() {
    QPalette p = palette();
    p.setColor(QPalette::Button, dp_isSelected ? dp_selectColor : dp_unSelectColor);
    setPalette(p);
}
