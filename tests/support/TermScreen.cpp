/*
 * Keeps the screen as row strings and a cursor (row_, column_). feed() decodes UTF-8, handles CR,
 * LF and the known escape sequences, and hands printable characters to put(). row() grows the list
 * on demand, so the cursor may move to a row that does not exist yet.
 */
#include "support/TermScreen.h"

QString& TermScreen::row() {
    while (rows_.size() <= row_)
        rows_.append(QString());
    return rows_[row_];
}

// Keeps the column; only a carriage return sets it to 0.
void TermScreen::lineFeed() {
    ++row_;
    row();
}

void TermScreen::put(QChar c) {
    // With 10 columns, the 11th character records its row in wrapped_ and lands in column 0 of the
    // next row.
    if (column_ >= columns_) {
        wrapped_.insert(row_);
        column_ = 0;
        lineFeed();
    }
    QString& r = row();
    // A cursor past the row's end, as after an erase or cursor up, is padded with spaces.
    if (r.size() < column_)
        r += QString(column_ - r.size(), u' ');
    if (r.size() == column_)
        r += c;
    else
        r[column_] = c;
    ++column_;
}

void TermScreen::feed(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            column_ = 0;
        } else if (c == u'\n') {
            lineFeed();
        } else if (c == u'\x1b') {
            qsizetype end = i + 1;
            if (end < text.size() && text.at(end) == u'[') {
                ++end;
                while (end < text.size() && (text.at(end).isDigit() || text.at(end) == u';'))
                    ++end;
            }
            // A sequence cut off at the end of `bytes` goes to unknown_ together with the rest of
            // the input.
            if (end >= text.size()) {
                unknown_ << text.mid(i);
                return;
            }
            const QString sequence = text.mid(i, end - i + 1);
            const QString argument = sequence.mid(2, sequence.size() - 3);
            const int n = argument.isEmpty() ? 1 : argument.toInt();
            const QChar kind = text.at(end);
            if (kind == u'A' && sequence.startsWith(QStringLiteral("\x1b["))) {
                // ESC[3A on row 5 moves to row 2, never above row 0; the column stays.
                row_ = std::max(0, row_ - n);
            } else if (kind == u'K' && (argument.isEmpty() || argument == QStringLiteral("0"))) {
                row().truncate(column_);
            } else if (kind == u'K' && argument == QStringLiteral("2")) {
                row().clear();
            } else if (kind == u'J' && argument.isEmpty()) {
                row().truncate(column_);
                while (rows_.size() > row_ + 1)
                    rows_.removeLast();
            } else {
                unknown_ << sequence;
            }
            i = end;
        } else if (c.unicode() >= 0x20) {
            put(c);
        }
    }
}

QStringList TermScreen::rows() const {
    QStringList out;
    for (const QString& r : rows_) {
        QString t = r;
        while (t.endsWith(u' '))
            t.chop(1);
        out << t;
    }
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}
