#pragma once
// Keeps the texts of a window whose controls sit at fixed designed places whole at any font and
// scale. The designed rectangle of each control is the least it gets: a text control grows to
// its text, and the controls placed after it in its row or column move aside by as much as it
// grew; last, the containers grow to hold what they hold. Nothing ever shrinks below the design,
// so at the design font the window looks exactly as drawn.
//
// The rules run again whenever a watched control's text, font or visibility changes (a label's
// new text reaches its window as a layout request), so a countdown or a status line that gets a
// longer text makes room for it at the next pass of the event loop.
#include <QList>
#include <QObject>
#include <QRect>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

class TextFit : public QObject {
  public:
    // `window` is the top-level widget whose layout requests run the rules.
    explicit TextFit(QWidget* window);

    // w grows right and down to its text (and to the widest of `alsoFits`, texts it will show
    // later, so that the window does not jump when they come). Its geometry now is its design.
    TextFit& grow(QWidget* w, const QStringList& alsoFits = {});
    // follower (and its companions, by the same distance) keeps its left edge at least `gap`
    // pixels right of leader's right edge, while the two share rows.
    TextFit& rightOf(QWidget* follower, QWidget* leader, int gap, const QList<QWidget*>& companions = {});
    // follower (and companions) keeps its top edge at least `gap` pixels below leader's bottom.
    TextFit& below(QWidget* follower, QWidget* leader, int gap, const QList<QWidget*>& companions = {});
    // container grows to hold each of its child widgets with `margin` pixels to spare right and
    // below; a window keeps a fixed size. `fills` follow the container's size (a bevel, a panel).
    TextFit& contain(QWidget* container, int margin, const QList<QWidget*>& fills = {});
    // Any step of the window's own, run in order with the rules.
    TextFit& then(std::function<void()> step);

    // Puts every control back to its design and runs the rules in the order they were given.
    void apply();

    // The size a text control needs to show its text whole, by its own font and style.
    static QSize textSize(const QWidget* w, const QString& text);
    static QString textOf(const QWidget* w);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void remember(QWidget* w);
    QRect design(QWidget* w) const;

    QWidget* window_;
    std::vector<std::pair<QWidget*, QRect>> designs_;
    std::vector<std::function<void()>> rules_;
    bool applying_ = false;
};
