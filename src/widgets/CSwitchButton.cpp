#include "widgets/CSwitchButton.h"

#include <QPalette>

CSwitchButton::CSwitchButton(QWidget* parent) : QPushButton(parent) {
    dp_unSelectColor = palette().color(QPalette::Button);
    setFocusPolicy(Qt::TabFocus);
}

void CSwitchButton::applyColor(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Button, colour);
    setPalette(p);
    update();
}

void CSwitchButton::setSelected(bool selected) {
    if (selected == dp_isSelected)
        return;
    dp_isSelected = selected;
    applyColor(selected ? dp_selectColor : dp_unSelectColor);
}

void CSwitchButton::setSelectColor(const QColor& colour) {
    if (colour == dp_selectColor)
        return;
    dp_selectColor = colour;
    applyColor(dp_isSelected ? dp_selectColor : dp_unSelectColor);
}

void CSwitchButton::setUnSelectColor(const QColor& colour) {
    if (colour == dp_unSelectColor)
        return;
    dp_unSelectColor = colour;
    applyColor(dp_isSelected ? dp_selectColor : dp_unSelectColor);
}
