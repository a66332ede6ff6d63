#include "widgets/TextFit.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include <algorithm>

namespace {
// QLineEdit keeps this many pixels free on each side of its text, inside its frame.
constexpr int kLineEditMargin = 2;
// A group box's title starts this far in from its left edge in the common styles.
constexpr int kGroupTitleIndent = 8;

bool isFixedSize(const QWidget* w) {
    return w->minimumSize() == w->maximumSize();
}
} // namespace

TextFit::TextFit(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
}

void TextFit::remember(QWidget* w) {
    if (!w)
        return;
    for (const auto& d : designs_)
        if (d.first == w)
            return;
    designs_.emplace_back(w, w->geometry());
    w->installEventFilter(this);
    if (QWidget* parent = w->parentWidget())
        parent->installEventFilter(this);
}

QRect TextFit::design(QWidget* w) const {
    for (const auto& d : designs_)
        if (d.first == w)
            return d.second;
    return w->geometry();
}

QString TextFit::textOf(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    return {};
}

QSize TextFit::textSize(const QWidget* w, const QString& text) {
    const QFontMetrics fm = w->fontMetrics();
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (text.isEmpty())
            return {};
        // Frame and contents margins, and the label's own margin on every side.
        const QSize frame = l->size() - l->contentsRect().size();
        const int indent = l->indent() > 0 ? l->indent() : 0;
        // A label that wraps keeps its width and grows downwards; any other grows to the right.
        const int width = l->wordWrap() ? l->width() - frame.width() - 2 * l->margin() - indent : 100000;
        const int flags = int(l->alignment()) | Qt::TextExpandTabs | (l->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect text_ = fm.boundingRect(QRect(0, 0, width, 100000), flags, text);
        return text_.size() + frame + QSize(2 * l->margin() + indent, 2 * l->margin());
    }
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        // The style's own measure of a button of this text: padding, indicator and all.
        return text == b->text() ? b->sizeHint() : QSize();
    }
    if (auto* e = qobject_cast<const QLineEdit*>(w)) {
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        const QMargins tm = e->textMargins();
        const QSize inner(fm.horizontalAdvance(text) + 2 * kLineEditMargin + tm.left() + tm.right() + 1,
                          fm.height() + tm.top() + tm.bottom());
        return e->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, inner, e);
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w)) {
        // What its layout needs (title included), and the title itself.
        QSize s = g->minimumSizeHint();
        return s.expandedTo(QSize(fm.horizontalAdvance(text) + 2 * kGroupTitleIndent, 0));
    }
    return {};
}

TextFit& TextFit::grow(QWidget* w, const QStringList& alsoFits) {
    remember(w);
    rules_.push_back([w, alsoFits] {
        QSize need = textSize(w, textOf(w));
        for (const QString& t : alsoFits)
            need = need.expandedTo(textSize(w, t));
        QRect r = w->geometry();
        r.setSize(r.size().expandedTo(need));
        w->setGeometry(r);
    });
    return *this;
}

TextFit& TextFit::rightOf(QWidget* follower, QWidget* leader, int gap, const QList<QWidget*>& companions) {
    remember(follower);
    remember(leader);
    for (QWidget* c : companions)
        remember(c);
    rules_.push_back([follower, leader, gap, companions] {
        const QRect f = follower->geometry();
        const QRect l = leader->geometry();
        // Only a leader beside the follower can cover it.
        if (f.bottom() < l.top() || l.bottom() < f.top())
            return;
        const int dx = l.right() + 1 + gap - f.left();
        if (dx <= 0)
            return;
        follower->move(follower->pos() + QPoint(dx, 0));
        for (QWidget* c : companions)
            c->move(c->pos() + QPoint(dx, 0));
    });
    return *this;
}

TextFit& TextFit::below(QWidget* follower, QWidget* leader, int gap, const QList<QWidget*>& companions) {
    remember(follower);
    remember(leader);
    for (QWidget* c : companions)
        remember(c);
    rules_.push_back([follower, leader, gap, companions] {
        const QRect f = follower->geometry();
        const QRect l = leader->geometry();
        if (f.right() < l.left() || l.right() < f.left())
            return;
        const int dy = l.bottom() + 1 + gap - f.top();
        if (dy <= 0)
            return;
        follower->move(follower->pos() + QPoint(0, dy));
        for (QWidget* c : companions)
            c->move(c->pos() + QPoint(0, dy));
    });
    return *this;
}

TextFit& TextFit::contain(QWidget* container, int margin, const QList<QWidget*>& fills) {
    // The container's design is its size now; it is never put back, only grown, so that a
    // window does not flicker through its design size on every pass.
    const QSize designSize = container->size();
    for (QWidget* f : fills)
        remember(f);
    rules_.push_back([container, margin, fills, designSize] {
        QSize need = designSize;
        for (QObject* o : container->children()) {
            auto* child = qobject_cast<QWidget*>(o);
            if (!child || child->isWindow() || fills.contains(child))
                continue;
            const QRect g = child->geometry();
            need = need.expandedTo(QSize(g.right() + 1 + margin, g.bottom() + 1 + margin));
        }
        if (container->isWindow() && isFixedSize(container)) {
            if (container->size() != need)
                container->setFixedSize(need);
        } else if (container->size() != need) {
            container->resize(need);
        }
        for (QWidget* f : fills)
            f->setGeometry(QRect(f->pos(), need - QSize(f->x(), f->y())));
    });
    return *this;
}

TextFit& TextFit::then(std::function<void()> step) {
    rules_.push_back(std::move(step));
    return *this;
}

void TextFit::apply() {
    if (applying_)
        return;
    applying_ = true;
    for (const auto& [w, r] : designs_)
        if (w->geometry() != r)
            w->setGeometry(r);
    for (const auto& rule : rules_)
        rule();
    applying_ = false;
}

bool TextFit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::Polish:
        apply();
        break;
    case QEvent::Show:
    case QEvent::ShowToParent:
        // A control shown with a text that changed while it was hidden.
        if (watched != window_)
            apply();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
