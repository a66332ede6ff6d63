#pragma once
// --trace FILE: every frame sent and received, one line each, for a bug report:
//   2026-12-13T20:10:11.123 +0.004512 127.0.0.1 TX 01 20 03 0B 00 01 00 01 18 01 40
// Time of day, seconds since the command started, the mixer, direction, the bytes in hex.
// Written by every mixer's thread, so lines are whole and in the order they happened.
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class FrameTrace {
  public:
    // Throws CliError(ExitFile) when the file cannot be created.
    explicit FrameTrace(const QString& path);

    void record(const QString& mixer, const char* direction, const uint8_t* bytes, std::size_t count);
    // A line of its own for what is not a frame: link opened, closed, a retry.
    void note(const QString& mixer, const QString& text);

  private:
    void writeLine(const QString& mixer, const QByteArray& rest);

    std::mutex mutex_;
    QFile file_;
    QElapsedTimer started_;
};
