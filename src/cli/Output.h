#pragma once
// What the user sees: human text on a terminal, plain lines when piped, one JSON object a line
// with --json. Several mixers' threads report at once with --all, so every write takes one lock,
// and the progress rows of all mixers are redrawn together, each cut to the terminal's width so
// that a redraw never wraps and leaves nothing behind.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

// Text from the mixer as it may be printed: every control character (C0, DEL and the C1 range
// that Latin-1 names can hold) as \xHH and the backslash itself as \\, so that a name can
// neither move the cursor, ring, or clear a terminal, nor be mistaken for another name.
QString escapedText(const QString& text);

// The JSON events' format; raised only when a field changes meaning or goes away.
inline constexpr int kJsonSchema = 1;

// A progress row in pieces, each with the rank at which it gives way when the row is too wide
// for the terminal: 0 never, the highest first.
struct RowPart {
    QString text;
    int rank = 0;
};
using Row = std::vector<RowPart>;
// The parts joined by two spaces, dropping the highest ranks until the row is shorter than
// `columns`, then cut to columns - 1 characters (writing the last column would wrap on some
// terminals). `columns` <= 0: the whole row.
QString fittedRow(const Row& row, int columns);

class Output {
  public:
    Output();

    bool json = false;
    bool terminal = false; // standard output is a terminal
    bool quiet = false;    // no progress at all: errors and results only
    // Not on a terminal, a progress line is printed at most this often per mixer.
    int plainEveryMs = 3000;
    // At most this often (per mixer) a progress event goes out; the last of a count always does.
    int progressEventEveryMs = 100;
    // On a terminal the rows are redrawn at most this often, unless forced: a redraw for every
    // block of a fast link would cost more than the block.
    int redrawEveryMs = 100;
    // Where the bytes go (stdout 1, stderr 2), what time it is (ms, for the rates) and the
    // terminal's width: the process's own unless a test sets them.
    std::function<void(int stream, const QByteArray& bytes)> write;
    std::function<qint64()> clock;
    std::function<int()> columns;
    // The terminal's height: a block of rows taller than the screen shows the rows that fit.
    std::function<int()> lines;

    // A line of results on standard output (human mode only).
    void line(const QString& text);
    // A message on standard error, in every mode.
    void error(const QString& text);
    // One JSON object on standard output (JSON mode only), with the schema version and the time
    // in front of its fields. Strings keep their exact text; the control characters that JSON
    // allows raw (DEL, C1) are written as \u escapes too.
    void event(const QJsonObject& object);
    // A "progress" event of one mixer, at most one each progressEventEveryMs; `last` (the count
    // complete) always goes out.
    void progressEvent(const QJsonObject& object, bool last);
    // Whether a progress event of this mixer that is not the last would go out now: a fast link
    // need not build the thirty events a second it drops.
    bool progressEventDue(const QString& mixer);

    // The progress of one mixer: redrawn in place on a terminal, a line now and then otherwise.
    // `row` is the mixer's place among the mixers of the command. `force` prints it whatever the
    // time (a target's start or end).
    void progress(int row, const Row& parts, bool force = false);
    void progress(int row, const QString& text, bool force = false) { progress(row, Row{{text, 0}}, force); }
    // Whether progress(row, ..., false) would show anything now.
    bool progressDue(int row);
    // Ends the redrawn block: later lines go below it.
    void endProgress();
    void setRows(int rows);
    // Mixers with a row of their own (several with --all).
    int rows();

  private:
    void put(int stream, const QByteArray& bytes);
    void redraw();
    void eraseBlock();
    std::mutex mutex_;
    std::vector<Row> rows_;
    std::vector<qint64> lastPlain_;
    std::map<QString, qint64> lastProgressEvent_;
    int drawn_ = 0;    // rows on the screen; the cursor stays at the end of the last one
    bool cut_ = false; // the block was taller than the screen: only the rows that fit were drawn
    qint64 lastRedraw_ = -1;
};
