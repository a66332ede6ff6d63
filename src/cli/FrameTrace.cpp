/*
 * Writes the --trace file. The constructor truncates the file and starts the elapsed clock, so the
 * seconds column counts from the moment the trace opened. record turns a frame into its direction
 * and hex bytes, and note prefixes its text with "-- ". Both pass the rest of the line to
 * writeLine, which adds the time of day, the elapsed seconds and the mixer under the mutex, then
 * writes and flushes the line.
 */
#include "cli/FrameTrace.h"

#include "cli/Exit.h"
#include "protocol/CmdFrame.h"

#include <QDateTime>

FrameTrace::FrameTrace(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw CliError(
            ExitFile,
            QStringLiteral("%1: cannot write the trace: %2").arg(path, file_.errorString()).toStdString());
    started_.start();
}

void FrameTrace::record(const QString& mixer, const char* direction, const uint8_t* bytes,
                        std::size_t count) {
    QByteArray rest(direction);
    rest += ' ';
    // pop_back drops the blank left after the last byte, so the line ends on a hex digit. An empty
    // frame leaves an empty string and nothing is popped.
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
    // The elapsed time is read under the lock, so the seconds column never goes down from one line
    // to the next, even when several mixer threads write.
    const qint64 ns = started_.nsecsElapsed();
    QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    line += " +" + QByteArray::number(double(ns) / 1e9, 'f', 6) + ' ' + mixer.toUtf8() + ' ' + rest + '\n';
    file_.write(line);
    // A trace is read after a crash or a Ctrl+C as often as after a clean end.
    file_.flush();
}
