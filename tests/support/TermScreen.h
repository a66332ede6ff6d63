#pragma once
// A tiny terminal of a fixed width, enough to read what q50ctl leaves on a screen: printable
// characters, carriage return, line feed, erase to the end of the line (ESC[K, ESC[2K), to the
// end of the screen (ESC[J) and cursor up (ESC[nA). Rows below the first are never scrolled
// away, so the whole run stays readable. A character written past the last column wraps to the
// next row, as a terminal does, and the wrap is counted: that is how a redrawn row that is too
// wide leaves stale rows behind.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <set>

class TermScreen {
  public:
    explicit TermScreen(int columns) : columns_(columns) {}
    void feed(const QByteArray& bytes);

    // The rows as they stand, trailing blanks removed; the empty rows at the end left out.
    QStringList rows() const;
    // The rows a wrap started from.
    const std::set<int>& wrappedRows() const { return wrapped_; }
    // Escape sequences the screen does not know (a test of them should fail).
    const QStringList& unknown() const { return unknown_; }

  private:
    void put(QChar c);
    void lineFeed();
    QString& row();
    int columns_;
    QStringList rows_{QString()};
    int row_ = 0;
    int column_ = 0;
    std::set<int> wrapped_;
    QStringList unknown_;
};
