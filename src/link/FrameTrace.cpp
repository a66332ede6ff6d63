/*
 * Writes each frame or note as one line after the time of day and the seconds since opening, and
 * reads such a line back with parse. open or openStandardError must succeed first, since they also
 * start the timer behind the seconds column. record and note build only the text after the mixer
 * and pass it to writeLine, which holds the mutex and flushes each line.
 */
#include "link/FrameTrace.h"

#include "protocol/CmdFrame.h"

#include <QDateTime>

FrameTrace::FrameTrace(const QString& path) : file_(path) {}

bool FrameTrace::open() {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    started_.start();
    return true;
}

bool FrameTrace::openStandardError() {
    if (!file_.open(stderr, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::DontCloseHandle))
        return false;
    started_.start();
    return true;
}

void FrameTrace::record(const QString& mixer, const char* direction, const uint8_t* bytes,
                        std::size_t count) {
    QByteArray rest(direction);
    rest += ' ';
    // The hex text loses its last character so the line does not end in a blank. With no bytes the
    // line ends "TX ", and parse turns such a line down.
    std::string hex = hexWithTrailingBlanks(bytes, count);
    if (!hex.empty())
        hex.pop_back();
    rest += QByteArray::fromStdString(hex);
    writeLine(mixer, rest);
}

void FrameTrace::note(const QString& mixer, const QString& text) {
    writeLine(mixer, "-- " + text.toUtf8());
}

void FrameTrace::writeLine(const QString& mixer, const QByteArray& rest) {
    std::lock_guard lock(mutex_);
    const qint64 ns = started_.nsecsElapsed();
    QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    // Nanoseconds become seconds with six decimals: 4512000 ns is written "+0.004512".
    line += " +" + QByteArray::number(double(ns) / 1e9, 'f', 6) + ' ' + mixer.toUtf8() + ' ' + rest + '\n';
    file_.write(line);
    // A trace is read after a crash or a Ctrl+C as often as after a clean end.
    file_.flush();
}

// The split skips empty words, so a note read back has single spaces between its words.
std::optional<FrameTrace::Line> FrameTrace::parse(const QString& text) {
    // TIME +SECONDS MIXER (TX|RX) HEX... | TIME +SECONDS MIXER -- NOTE
    const QStringList words = text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 4 || !words.at(1).startsWith(QLatin1Char('+')))
        return std::nullopt;
    Line line;
    line.time = words.at(0);
    bool ok = false;
    line.seconds = words.at(1).mid(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    line.mixer = words.at(2);
    const QString& direction = words.at(3);
    if (direction == QLatin1String("--")) {
        line.kind = Line::Kind::Note;
        line.note = words.mid(4).join(QLatin1Char(' '));
        return line;
    }
    if (direction != QLatin1String("TX") && direction != QLatin1String("RX"))
        return std::nullopt;
    line.kind = direction == QLatin1String("TX") ? Line::Kind::Sent : Line::Kind::Received;
    for (qsizetype i = 4; i < words.size(); ++i) {
        const QString& hex = words.at(i);
        const uint value = hex.toUInt(&ok, 16);
        // Each byte must be exactly two hex digits. "0B" passes, while "B" or "00B" rejects the
        // whole line.
        if (!ok || hex.size() != 2)
            return std::nullopt;
        line.bytes.append(char(value));
    }
    if (line.bytes.isEmpty())
        return std::nullopt;
    return line;
}
