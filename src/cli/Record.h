#pragma once
// q50ctl's entries in the logbook: each command that changes a mixer is wrapped in recorded(),
// which writes its start, then its outcome (the command's result text, or the error that ended
// it). The command reports its file and, for an update, its targets' progress to the entry of
// its own thread (one thread per mixer with --all).
#include "cli/Context.h"
#include "cli/Exit.h"
#include "logbook/Logbook.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

class Session;
struct Preflight;

namespace record {

// The entry is written by one thread of the process, never by the mixer's own: SQLite takes one
// writer at a time, and mixers that end a target together would wait for each other's commits
// (seconds on a busy disk) before their next target. The scope's end waits until its entry is
// written whole.
class Scope {
  public:
    Scope(Context& ctx, const Session& s, const QString& operation, const QString& detail,
          const QString& file);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    void end(const QString& result, const QString& reason);

    struct Book;
    // job runs on the logbook's thread with the entry's run (none when the logbook is unusable).
    void post(std::function<void(logbook::Run&)> job);
    // At most a few a second reach the logbook's thread: a block's progress is written only every
    // few seconds anyway.
    bool progressDue();

  private:
    std::shared_ptr<Book> book_;
    Scope* previous_;
    std::chrono::steady_clock::time_point lastProgress_{};
};

// Runs body (which returns the command's result text) between the entry's start and its end.
template <typename Body>
QString recorded(Context& ctx, const Session& s, const QString& operation, const QString& detail,
                 const QString& file, Body&& body) {
    Scope scope(ctx, s, operation, detail, file);
    try {
        QString text = body();
        scope.end(QLatin1String(logbook::kSucceeded), text);
        return text;
    } catch (const CliError& e) {
        scope.end(QLatin1String(e.code() == ExitInterrupted ? logbook::kStopped : logbook::kFailed),
                  QString::fromStdString(e.what()));
        throw;
    } catch (const std::exception& e) {
        scope.end(QLatin1String(logbook::kFailed), QString::fromStdString(e.what()));
        throw;
    }
}

// The entry that Context::runOnMixers writes for each mixer while this lives: a command states
// it before it starts on its mixers.
class Plan {
  public:
    explicit Plan(QString operation, QString detail = {}, QString file = {});
    ~Plan();
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    QString operation, detail, file;

  private:
    const Plan* previous_;
};

// body inside the entry of the plan in force; without one, body as it is.
QString planned(Context& ctx, const Session& s, const std::function<QString()>& body);

// What the command under way on this thread reports to its entry; nothing without one.
void file(const QString& path);
void targets(const Preflight& preflight);
// target: the wire's number (0 to 3), as the firmware transfer reports it.
void progress(int target, int block);
void targetDone(int target, int blocksDone, const QString& result);

// Writes what is still queued and ends the logbook's thread. Called before the application
// object goes: a thread that outlived it would end among Qt's own statics (a crash at exit on
// Windows, after Ctrl+C).
void finishWriting();

} // namespace record
