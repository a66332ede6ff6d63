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
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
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
    if (json)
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
