#pragma once
// Keeps the texts of a window whose controls sit at fixed designed places whole at any font and
// scale. The designed rectangle of each control is the least it gets: a text control grows to
// its text, and the controls placed after it in its row or column move aside by as much as it
// grew; last, the containers grow to hold what they hold. Nothing ever shrinks below the design,
// so at the design font the window looks exactly as drawn.
//
// Every text control of the window that no rule names grows in place, first, so that no text is
// ever left to clip: a window names the controls whose growth moves others.
//
// The rules run again whenever a watched control's text, font or visibility changes (a label's
// new text reaches its window as a layout request), so a countdown or a status line that gets a
// longer text makes room for it at the next pass of the event loop.
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <functional>
#include <vector>

class QLabel;
class QWidget;

class TextFit : public QObject {
  public:
    // `window` is the top-level widget whose layout requests run the rules.
    explicit TextFit(QWidget* window);

    // w grows right and down to its text (and to the widest of `alsoFits`, texts it will show
    // later, so that the window does not jump when they come). Its geometry now is its design.
    TextFit& grow(QWidget* w, const QStringList& alsoFits = {});
    // w, whose text comes from outside (a file the user edits), grows to its text like grow() but
    // never past `right` (an x in its parent), except as far as it takes to hold `roomFor` whole
    // (the texts the window ships with); a text longer than that place is elided, and the whole
    // text is its tooltip. Set the whole text with setText as usual.
    TextFit& elide(QLabel* w, int right, const QStringList& roomFor = {});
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

    // The least size w needs to show `text` whole, by its own font and the room its style leaves
    // for a text: its present size wherever the text fits. The one measure of a text's need, for
    // the rules and for whoever checks them.
    static QSize textSize(const QWidget* w, const QString& text);
    // Why w does not show its own text whole at its present size ("needs 41x16, has 40x16"), or
    // an empty string.
    static QString misfit(const QWidget* w);
    static QString textOf(const QWidget* w);
    // The controls whose text the rules keep whole: labels, buttons, edits and box titles.
    static bool isTextControl(const QWidget* w);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void remember(QWidget* w);
    bool remembered(const QWidget* w) const;
    void coverTheRest();
    QRect design(QWidget* w) const;

    QWidget* window_;
    std::vector<std::pair<QWidget*, QRect>> designs_;
    std::vector<std::function<void()>> rules_;
    bool applying_ = false;
    bool covered_ = false;
};
