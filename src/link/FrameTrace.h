#pragma once
// A trace for a bug report: every frame sent and received, one line each, as q50ctl --trace and
// the main window's Trace menu write it and q50ctl decode reads it:
//   2026-12-13T20:10:11.123 +0.004512 127.0.0.1 TX 01 20 03 0B 00 01 00 01 18 01 40
//   2026-12-13T20:10:11.140 +0.021870 127.0.0.1 -- link open (tcp)
// Time of day, seconds since the recording started, the mixer, direction (TX to the mixer, RX
// from it) and the bytes in hex, or "--" and a note. Written by every mixer's thread in q50ctl,
// so lines are whole and in the order they happened.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class FrameTrace {
  public:
    // One line of a trace, read back.
    struct Line {
        enum class Kind { Sent, Received, Note };
        QString time;       // time of day as written
        double seconds = 0; // since the recording started
        QString mixer;
        Kind kind = Kind::Note;
        QByteArray bytes; // Sent, Received
        QString note;     // Note
    };
    // A line as record() or note() writes it; nothing when it is not one.
    static std::optional<Line> parse(const QString& text);

    explicit FrameTrace(const QString& path);
    // Creates (or empties) the file; false with error() when it cannot be written.
    bool open();
    // Writes to standard error instead of the file (q50ctl --verbose).
    bool openStandardError();
    QString error() const { return file_.errorString(); }
    QString path() const { return file_.fileName(); }

    void record(const QString& mixer, const char* direction, const uint8_t* bytes, std::size_t count);
    // A line of its own for what is not a frame: link opened, closed, a retry.
    void note(const QString& mixer, const QString& text);

  private:
    void writeLine(const QString& mixer, const QByteArray& rest);

    std::mutex mutex_;
    QFile file_;
    QElapsedTimer started_;
};
