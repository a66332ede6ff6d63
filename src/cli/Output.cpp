#include "cli/Output.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define q50_isatty _isatty
#define q50_fileno _fileno
#else
#include <unistd.h>
#define q50_isatty isatty
#define q50_fileno fileno
#endif

QString escapedText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

namespace {
// QJsonDocument escapes the characters below 0x20 and leaves DEL and the C1 range as they are.
QByteArray withControlsEscaped(const QByteArray& json) {
    QByteArray out;
    out.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto b = uint8_t(json[i]);
        if (b == 0x7F) {
            out += "\\u007f";
        } else if (b == 0xC2 && i + 1 < json.size() && uint8_t(json[i + 1]) >= 0x80 &&
                   uint8_t(json[i + 1]) <= 0x9F) {
            out += QByteArray("\\u00") + QByteArray::number(uint8_t(json[i + 1]), 16);
            ++i;
        } else {
            out += char(b);
        }
    }
    return out;
}
} // namespace

Output::Output() : terminal(q50_isatty(q50_fileno(stdout)) != 0) {}

void Output::line(const QString& text) {
    if (json)
        return;
    std::lock_guard lock(mutex_);
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Output::error(const QString& text) {
    std::lock_guard lock(mutex_);
    std::fflush(stdout);
    std::fprintf(stderr, "q50ctl: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void Output::event(QJsonObject object) {
    if (!json)
        return;
    std::lock_guard lock(mutex_);
    const QByteArray bytes = withControlsEscaped(QJsonDocument(object).toJson(QJsonDocument::Compact));
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Output::setRows(int rows) {
    std::lock_guard lock(mutex_);
    rows_.assign(std::size_t(rows), QString());
    lastPlain_.assign(std::size_t(rows), 0);
    drawn_ = 0;
}

void Output::progress(int row, const QString& text, bool force) {
    if (json || quiet)
        return;
    std::lock_guard lock(mutex_);
    if (row < 0)
        return;
    if (std::size_t(row) >= rows_.size()) {
        rows_.resize(std::size_t(row) + 1);
        lastPlain_.resize(std::size_t(row) + 1, 0);
    }
    rows_[std::size_t(row)] = text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (terminal) {
        // A redraw for every block of a fast link would cost more than the block.
        if (force || now - lastRedraw_ >= 100) {
            lastRedraw_ = now;
            redraw();
        }
        return;
    }
    if (!force && now - lastPlain_[std::size_t(row)] < plainEveryMs)
        return;
    lastPlain_[std::size_t(row)] = now;
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

void Output::redraw() {
    // Back to the first line of the block, then every line cleared and written again.
    if (drawn_ > 0)
        std::fprintf(stdout, "\r\x1b[%dA", drawn_);
    for (const QString& r : rows_)
        std::fprintf(stdout, "\r\x1b[2K%s\n", r.toLocal8Bit().constData());
    drawn_ = int(rows_.size());
    std::fflush(stdout);
}

void Output::endProgress() {
    std::lock_guard lock(mutex_);
    drawn_ = 0;
    rows_.clear();
    lastPlain_.clear();
}
