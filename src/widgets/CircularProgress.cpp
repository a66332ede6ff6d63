/*
 * Draws a spinner of kSteps rounded segments: the current one is opaque and the others fade behind
 * it. A 100 ms timer advances the position, and it runs only while the widget is visible and
 * enabled, which show, hide and enable changes each recheck.
 */
#include "widgets/CircularProgress.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

CircularProgress::CircularProgress(QWidget* parent) : QWidget(parent) {
    step.setInterval(100);
    QObject::connect(&step, &QTimer::timeout, this, [this] { setPosition((pos + 1) % kSteps); });
}

void CircularProgress::setPosition(int position) {
    pos = position;
    update();
}

void CircularProgress::followState() {
    if (isVisible() && isEnabled())
        step.start();
    else
        step.stop();
}

void CircularProgress::showEvent(QShowEvent*) {
    followState();
}
void CircularProgress::hideEvent(QHideEvent*) {
    followState();
}
void CircularProgress::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange)
        followState();
    QWidget::changeEvent(e);
}

void CircularProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Sized from the shorter side, so the ring fits inside a non-square widget.
    const double side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kSteps; ++i) {
        // The segment at the current position is the darkest; the ones behind it fade out.
        const int age = (pos - i + kSteps) % kSteps;
        QColor c(0, 128, 0);
        c.setAlphaF(1.0 - age / double(kSteps));
        p.save();
        p.rotate(360.0 * i / kSteps);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(-side * 0.06, -side * 0.48, side * 0.12, side * 0.22), 2, 2);
        p.restore();
    }
}
