#include "widgets/TextFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace {
// QLineEdit keeps this many pixels free on each side of its text, inside its frame.
constexpr int kLineEditMargin = 2;
// A group box's title starts this far in from its left edge in the common styles.
constexpr int kGroupTitleIndent = 8;

bool isFixedSize(const QWidget* w) {
    return w->minimumSize() == w->maximumSize();
}

// A tooltip reads markup: the text shows as written (a file's "<img src=...>" stays those
// characters), its spaces kept, wrapped within the screen however long it is.
QString plainToolTip(const QString& text) {
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

// The extent of a text in a control and the room the control gives it at its present size, both
// as the style draws them.
struct Measure {
    QSize text;
    QSize room;
};

Measure measure(const QWidget* w, const QString& text) {
    const QFontMetrics fm = w->fontMetrics();
    QStyle* style = w->style();
    if (text.isEmpty())
        return {};
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        const int m = l->margin();
        QRect room = l->contentsRect().adjusted(m, m, -m, -m);
        if (l->indent() > 0)
            room.setWidth(room.width() - l->indent());
        const int flags = int(l->alignment()) | Qt::TextExpandTabs | (l->wordWrap() ? Qt::TextWordWrap : 0);
        // A label that wraps keeps its width and grows downwards; any other grows to the right.
        const QRect bounds(room.topLeft(), QSize(l->wordWrap() ? room.width() : 100000, 100000));
        return {fm.boundingRect(bounds, flags, text).size(), room.size()};
    }
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = text;
        QRect room;
        if (qobject_cast<const QRadioButton*>(b))
            room = style->subElementRect(QStyle::SE_RadioButtonContents, &opt, b);
        else if (qobject_cast<const QCheckBox*>(b))
            room = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, b);
        else {
            if (auto* p = qobject_cast<const QPushButton*>(b); p && p->autoDefault())
                opt.features |= QStyleOptionButton::AutoDefaultButton;
            room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        }
        return {QSize(fm.horizontalAdvance(text), fm.height()), room.size()};
    }
    if (auto* e = qobject_cast<const QLineEdit*>(w)) {
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = e->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
        const QRect room = style->subElementRect(QStyle::SE_LineEditContents, &opt, e)
                               .marginsRemoved(e->textMargins())
                               .adjusted(kLineEditMargin, 0, -kLineEditMargin, 0);
        return {QSize(fm.horizontalAdvance(text), fm.height()), room.size()};
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return {QSize(fm.horizontalAdvance(text) + 2 * kGroupTitleIndent, 0), QSize(g->width(), 0)};
    return {};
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

bool TextFit::remembered(const QWidget* w) const {
    return std::any_of(designs_.begin(), designs_.end(), [w](const auto& d) { return d.first == w; });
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

bool TextFit::isTextControl(const QWidget* w) {
    if (qobject_cast<const QLineEdit*>(w))
        // A combo box's own edit belongs to the combo box.
        return !qobject_cast<const QComboBox*>(w->parentWidget());
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QGroupBox*>(w);
}

QSize TextFit::textSize(const QWidget* w, const QString& text) {
    const Measure m = measure(w, text);
    const QSize short_ = (m.text - m.room).expandedTo(QSize(0, 0));
    QSize need = w->size() + short_;
    // A box also needs what its layout holds.
    if (auto* g = qobject_cast<const QGroupBox*>(w); g && g->layout())
        need = need.expandedTo(g->minimumSizeHint());
    return need;
}

QString TextFit::misfit(const QWidget* w) {
    const Measure m = measure(w, textOf(w));
    if (m.text.width() <= m.room.width() && m.text.height() <= m.room.height())
        return {};
    if (qobject_cast<const QGroupBox*>(w))
        return QStringLiteral("title needs %1, has %2").arg(m.text.width()).arg(m.room.width());
    return QStringLiteral("needs %1x%2, has %3x%4")
        .arg(m.text.width())
        .arg(m.text.height())
        .arg(m.room.width())
        .arg(m.room.height());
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

TextFit& TextFit::elide(QLabel* w, int right, const QStringList& roomFor) {
    remember(w);
    // The whole text the window gave, and the text shown for it: a text on the label that is not
    // the one shown here is the window's new whole text.
    struct State {
        QString whole;
        QString shown;
        bool tip = false;
    };
    auto state = std::make_shared<State>();
    rules_.push_back([w, right, roomFor, state, this] {
        if (w->text() != state->shown)
            state->whole = w->text();
        const QSize need = textSize(w, state->whole);
        int widest = std::max(design(w).width(), right - w->x());
        for (const QString& t : roomFor)
            widest = std::max(widest, textSize(w, t).width());
        QRect r = w->geometry();
        r.setSize(QSize(std::min(need.width(), widest), need.height()).expandedTo(r.size()));
        w->setGeometry(r);
        QString shown = state->whole;
        if (need.width() > r.width()) {
            // Whatever the label's frame and margins take stays theirs.
            const int frame = need.width() - measure(w, state->whole).text.width();
            const QFontMetrics fm = w->fontMetrics();
            for (int room = r.width() - frame; room > 0; --room) {
                shown = fm.elidedText(state->whole, Qt::ElideRight, room);
                if (textSize(w, shown).width() <= r.width())
                    break;
            }
        }
        const bool elided = shown != state->whole;
        if (elided)
            w->setToolTip(plainToolTip(state->whole));
        else if (state->tip)
            w->setToolTip(QString());
        state->tip = elided;
        state->shown = shown;
        if (w->text() != shown)
            w->setText(shown);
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

void TextFit::coverTheRest() {
    std::vector<std::function<void()>> first;
    for (QWidget* w : window_->findChildren<QWidget*>()) {
        if (w->window() != window_ || !isTextControl(w) || remembered(w))
            continue;
        // A layout places its own widgets, and a compound widget (a tab bar's scroll arrows, a
        // menu bar's extension) its parts.
        QWidget* parent = w->parentWidget();
        if (parent && parent->layout() && parent->layout()->indexOf(w) >= 0)
            continue;
        if (qobject_cast<const QToolButton*>(w) || qobject_cast<QTabBar*>(parent) ||
            qobject_cast<QMenuBar*>(parent))
            continue;
        remember(w);
        first.push_back([w] {
            QRect r = w->geometry();
            r.setSize(r.size().expandedTo(textSize(w, textOf(w))));
            w->setGeometry(r);
        });
    }
    rules_.insert(rules_.begin(), first.begin(), first.end());
}

void TextFit::apply() {
    if (applying_)
        return;
    applying_ = true;
    if (!covered_) {
        // The controls that exist at the first pass are the window's; their places now are its
        // design.
        covered_ = true;
        coverTheRest();
    }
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
