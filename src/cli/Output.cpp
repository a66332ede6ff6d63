#include "cli/Output.h"

#include "cli/Terminal.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <cstdio>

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

QString fittedRow(const Row& row, int columns) {
    std::vector<const RowPart*> kept;
    for (const RowPart& p : row)
        if (!p.text.isEmpty())
            kept.push_back(&p);
    const auto joined = [&] {
        QString text;
        for (const RowPart* p : kept)
            text += (text.isEmpty() ? QString() : QStringLiteral("  ")) + p->text;
        return text;
    };
    QString text = joined();
    if (columns <= 0)
        return text;
    const qsizetype room = std::max(columns - 1, 0);
    while (text.size() > room) {
        auto drop = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if ((*it)->rank > 0 && (drop == kept.end() || (*it)->rank >= (*drop)->rank))
                drop = it;
        if (drop == kept.end())
            break;
        kept.erase(drop);
        text = joined();
    }
    if (text.size() > room) {
        qsizetype cut = room;
        // Half a character would print as a replacement mark.
        if (cut > 0 && text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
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

QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The line of one event: the schema, the time and the event's name first, so that a person or a
// grep finds them at the start; the other fields follow in the order of their names.
QByteArray eventLine(const QJsonObject& object) {
    QJsonObject rest = object;
    const QString name = rest.take(QStringLiteral("event")).toString();
    rest.remove(QStringLiteral("schema"));
    rest.remove(QStringLiteral("time"));
    QByteArray line = "{\"schema\":" + QByteArray::number(kJsonSchema) +
                      ",\"time\":" + jsonString(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)) +
                      ",\"event\":" + jsonString(name);
    const QByteArray fields = QJsonDocument(rest).toJson(QJsonDocument::Compact);
    line += fields.size() > 2 ? "," + fields.mid(1) : QByteArray("}");
    return withControlsEscaped(line) + '\n';
}
} // namespace

Output::Output() : terminal(stdoutIsTerminal() && enableTerminalSequences()) {
    write = [](int stream, const QByteArray& bytes) {
        std::FILE* f = stream == 2 ? stderr : stdout;
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), f);
        std::fflush(f);
    };
    clock = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
    columns = [] { return terminalColumns(); };
    lines = [] { return terminalLines(); };
}

void Output::put(int stream, const QByteArray& bytes) {
    if (stream == 2)
        write(1, QByteArray()); // what waits on standard output comes first
    write(stream, bytes);
}

void Output::line(const QString& text) {
    if (json)
        return;
    std::lock_guard lock(mutex_);
    const bool block = drawn_ > 0;
    eraseBlock();
    put(1, text.toLocal8Bit() + '\n');
    if (block)
        redraw();
}

void Output::error(const QString& text) {
    std::lock_guard lock(mutex_);
    const bool block = drawn_ > 0;
    eraseBlock();
    put(2, "q50ctl: " + text.toLocal8Bit() + '\n');
    if (block)
        redraw();
}

void Output::event(const QJsonObject& object) {
    if (!json)
        return;
    std::lock_guard lock(mutex_);
    put(1, eventLine(object));
}

void Output::progressEvent(const QJsonObject& object, bool last) {
    if (!json)
        return;
    std::lock_guard lock(mutex_);
    const qint64 now = clock();
    const QString mixer = object.value(QStringLiteral("mixer")).toString();
    const auto sent = lastProgressEvent_.find(mixer);
    if (!last && sent != lastProgressEvent_.end() && now - sent->second < progressEventEveryMs)
        return;
    lastProgressEvent_[mixer] = now;
    put(1, eventLine(object));
}

bool Output::progressEventDue(const QString& mixer) {
    if (!json)
        return false;
    std::lock_guard lock(mutex_);
    const auto sent = lastProgressEvent_.find(mixer);
    return sent == lastProgressEvent_.end() || clock() - sent->second >= progressEventEveryMs;
}

bool Output::progressDue(int row) {
    if (json || quiet || row < 0)
        return false;
    std::lock_guard lock(mutex_);
    const qint64 now = clock();
    if (terminal)
        return lastRedraw_ < 0 || now - lastRedraw_ >= redrawEveryMs;
    return std::size_t(row) >= lastPlain_.size() || lastPlain_[std::size_t(row)] < 0 ||
           now - lastPlain_[std::size_t(row)] >= plainEveryMs;
}

void Output::setRows(int rows) {
    std::lock_guard lock(mutex_);
    if (drawn_ > 0)
        put(1, "\n");
    drawn_ = 0;
    rows_.assign(std::size_t(rows), Row());
    lastPlain_.assign(std::size_t(rows), -1);
}

int Output::rows() {
    std::lock_guard lock(mutex_);
    return int(rows_.size());
}

void Output::progress(int row, const Row& parts, bool force) {
    if (json || quiet || row < 0)
        return;
    std::lock_guard lock(mutex_);
    if (std::size_t(row) >= rows_.size()) {
        rows_.resize(std::size_t(row) + 1);
        lastPlain_.resize(std::size_t(row) + 1, -1);
    }
    rows_[std::size_t(row)] = parts;
    const qint64 now = clock();
    if (terminal) {
        if (force || lastRedraw_ < 0 || now - lastRedraw_ >= redrawEveryMs)
            redraw();
        return;
    }
    qint64& last = lastPlain_[std::size_t(row)];
    if (!force && last >= 0 && now - last < plainEveryMs)
        return;
    last = now;
    put(1, fittedRow(parts, 0).toLocal8Bit() + '\n');
}

void Output::redraw() {
    lastRedraw_ = clock();
    int width = columns ? columns() : 0;
    if (width <= 0)
        width = 80;
    // Back to the first row of the block, then each row written over and the rest of it erased;
    // the cursor stays at the end of the last row, so that nothing scrolls.
    // The cursor cannot go back above the screen's top row: a block taller than the screen (a
    // fleet of mixers) shows the rows that fit, the last of them counting the others, and every
    // row is written once the run ends (endProgress).
    const int height = lines ? lines() : 0;
    std::size_t shown = rows_.size();
    if (height > 2 && rows_.size() > std::size_t(height - 1)) {
        shown = std::size_t(height - 1);
        cut_ = true;
    }
    QByteArray bytes;
    if (drawn_ > 1)
        bytes += "\x1b[" + QByteArray::number(drawn_ - 1) + 'A';
    for (std::size_t i = 0; i < shown; ++i) {
        const bool more = shown < rows_.size() && i + 1 == shown;
        const QString text =
            more ? QStringLiteral("... and %1 more mixers: every row follows when the run ends")
                       .arg(rows_.size() - shown + 1)
                 : fittedRow(rows_[i], width);
        bytes += '\r' + fittedRow(Row{{text, 0}}, width).toLocal8Bit() + "\x1b[K";
        if (i + 1 < shown)
            bytes += '\n';
    }
    drawn_ = int(shown);
    put(1, bytes);
}

void Output::eraseBlock() {
    if (drawn_ == 0)
        return;
    QByteArray bytes;
    if (drawn_ > 1)
        bytes += "\x1b[" + QByteArray::number(drawn_ - 1) + 'A';
    put(1, bytes + "\r\x1b[J");
    drawn_ = 0;
}

void Output::endProgress() {
    std::lock_guard lock(mutex_);
    // The rows as they last were, even when the latest change came too soon after a redraw.
    if (terminal && drawn_ > 0)
        redraw();
    if (terminal && cut_) {
        // The cut block goes, and every row is written below what came before, whole.
        eraseBlock();
        const int width = columns && columns() > 0 ? columns() : 80;
        QByteArray bytes;
        for (const Row& r : rows_)
            bytes += fittedRow(r, width).toLocal8Bit() + '\n';
        put(1, bytes);
        cut_ = false;
    } else if (drawn_ > 0) {
        put(1, "\n");
    }
    drawn_ = 0;
    rows_.clear();
    lastPlain_.clear();
}
