#include "widgets/CSwitchButton.h"

#include "widgets/Theme.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace {
double channel(int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.red()) + 0.7152 * channel(rgb.green()) + 0.0722 * channel(rgb.blue());
}
// The least contrast of a disabled caption: what large text and controls need to be seen.
constexpr double kDisabledContrast = 3.0;
} // namespace

CSwitchButton::CSwitchButton(QWidget* parent) : QPushButton(parent) {
    init();
}

CSwitchButton::CSwitchButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    init();
}

void CSwitchButton::init() {
    // Not selected means the ordinary button face of the desktop's palette.
    dp_unSelectColor = palette().color(QPalette::Button);
    setControlColor(dp_unSelectColor);
}

double CSwitchButton::contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    return la > lb ? la / lb : lb / la;
}

QColor CSwitchButton::captionColor(const QColor& face, bool enabled) {
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor best = contrastRatio(face, black) >= contrastRatio(face, white) ? black : white;
    if (enabled)
        return best;
    // Fade towards the face, but never so far that the caption cannot be read.
    for (double fade = 0.55; fade > 0.0; fade -= 0.05) {
        const QColor c = QColor::fromRgbF(float(best.redF() + (face.redF() - best.redF()) * fade),
                                          float(best.greenF() + (face.greenF() - best.greenF()) * fade),
                                          float(best.blueF() + (face.blueF() - best.blueF()) * fade));
        if (contrastRatio(face, c) >= kDisabledContrast)
            return c;
    }
    return best;
}

void CSwitchButton::setControlColor(const QColor& colour) {
    // The caption follows the face: dark on lime, readable on red, still readable when disabled
    // (the desktop's grey caption vanishes on a lime face).
    QPalette p = palette();
    p.setColor(QPalette::Button, colour);
    for (auto group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::ButtonText, captionColor(colour, true));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, captionColor(colour, false));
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
    // The style's own focus frame is left out: on a coloured face it is hard to see. The tool's
    // focus frame (a bright band with a black line inside) shows on every face instead.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
    if (!hasFocus())
        return;
    theme::drawFocusFrame(painter, rect());
}
