#pragma once
// What the user sees: human text on a terminal, plain lines when piped, one JSON object a line
// with --json. Several mixers' threads report at once with --all, so every write takes a lock
// and the progress lines of all mixers are redrawn together.
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

// Text from the mixer as it may be printed: every control character (C0, DEL and the C1 range
// that Latin-1 names can hold) as \xHH and the backslash itself as \\, so that a name can
// neither move the cursor, ring, or clear a terminal, nor be mistaken for another name.
QString escapedText(const QString& text);

class Output {
  public:
    Output();

    bool json = false;
    bool terminal = false; // standard output is a terminal
    bool quiet = false;    // no progress at all: errors and results only
    // Not on a terminal, a progress line is printed at most this often per mixer.
    int plainEveryMs = 3000;

    // A line of results on standard output (human mode only).
    void line(const QString& text);
    // A message on standard error, in every mode.
    void error(const QString& text);
    // One JSON object on standard output (JSON mode only). Strings keep their exact text; the
    // control characters that JSON allows raw (DEL, C1) are written as \u escapes too.
    void event(QJsonObject object);

    // The progress of one mixer: redrawn in place on a terminal, a line now and then otherwise.
    // `row` is the mixer's place among the mixers of the command. `force` prints it in plain mode
    // whatever the time (a target's start or end).
    void progress(int row, const QString& text, bool force = false);
    // Ends the redrawn block: later lines go below it.
    void endProgress();
    void setRows(int rows);

  private:
    void redraw();
    std::mutex mutex_;
    std::vector<QString> rows_;
    std::vector<qint64> lastPlain_;
    int drawn_ = 0;
    qint64 lastRedraw_ = 0;
};
