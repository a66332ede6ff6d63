#pragma once
// The logbook: every operation that talks to a mixer, from both front ends, in one SQLite file in
// the user's data folder. An entry is written when the operation starts and completed when it
// ends; one that never completed (the process killed, the power gone) reads as "did not finish"
// with the last target and block it reached. Several processes and threads write at once (WAL,
// a connection per call, a busy wait); a logbook that cannot be opened or written never stops an
// operation: the problem is told once and nothing is recorded.
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QLockFile;

namespace logbook {

// One firmware target of an update, numbered as people count them (1 to 4).
struct Target {
    int number = 0;
    QString name;
    QString image;  // the image's file name
    QString sha256; // of the image, hex
    int blocks = 0;
    int blocksDone = 0;
    QString result; // succeeded, failed, stopped; empty while it runs or when not reached
};

struct Entry {
    qint64 id = 0;
    QDateTime started; // UTC
    QDateTime finished;
    QString mixer;      // the address or the serial port
    QString link;       // tcp or serial
    QString found;      // how the mixer was found: given, discovery, chosen (in the window)
    QString frontEnd;   // window or q50ctl
    QString version;    // the tool's version
    QString operation;  // update, backup, restore, preset put, preset rename, preset delete, preset load
    QString detail;     // what it worked on, in words (a preset's kind and place, a new name)
    QString file;       // the file written or read
    QString sha256;     // of that file, hex
    QString result;     // succeeded, failed, stopped; empty while unfinished
    QString reason;     // why it failed or stopped, or what it achieved
    qint64 ms = -1;     // how long it took; -1 unfinished
    int lastTarget = 0; // an update's last target reached (1 to 4), 0 none
    int lastBlock = 0;  // and the last block of it
    std::vector<Target> targets;

    // Read from the logbook: the result, or for an entry without one "running" while the
    // process that writes it lives and "did not finish" once it does not.
    QString state;
};

struct Filter {
    QString mixer;     // exact address or port; empty: every mixer
    QDateTime since;   // invalid: from the first entry
    QString operation; // exact; "preset" matches every preset operation; empty: every one
    int limit = 0;     // newest first; 0: all
};

// The result words an entry holds, and the two a reader derives.
inline constexpr const char* kSucceeded = "succeeded";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kStopped = "stopped";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kDidNotFinish = "did not finish";

// The schema version this build writes; an older file is migrated when opened.
inline constexpr int kSchemaVersion = 2;

class Logbook {
  public:
    // The user's data folder (QStandardPaths::GenericDataLocation) + "q50-maintenance-tool/
    // logbook.sqlite", the same for the window and q50ctl; the environment variable
    // Q50_LOGBOOK names another file.
    static QString defaultPath();
    // The folder the window's backups go into, beside the logbook.
    static QString backupsFolder(const QString& logbookPath = defaultPath());
    // Where the one problem message of the process goes (a front end's error line or status
    // bar); by default standard error.
    static void setProblemSink(std::function<void(const QString&)> sink);
    // Lets the next problem be told again (tests, which open many logbooks in one process).
    static void resetProblemTold();

    explicit Logbook(QString path = defaultPath());

    const QString& path() const { return path_; }
    // Opens (creates, migrates, sets a damaged file aside); false when it cannot be used, after
    // the problem was told.
    bool ready();

    // Writes the start of `e` (its id is set); false when nothing could be recorded.
    bool begin(Entry& e);
    // Writes the fields that change while it runs (file, sums, last target and block, targets)
    // and the end once result is set.
    bool write(const Entry& e);

    // Read back, newest first. ok false: the logbook could not be read (the reason in error).
    std::vector<Entry> entries(const Filter& filter, bool* ok = nullptr, QString* error = nullptr);

  private:
    friend class Run;
    QString open(const QString& connection);
    bool prepare();
    QString runningMarker(qint64 id) const;
    QString path_;
    bool prepared_ = false;
    bool unusable_ = false;
};

// One operation's entry from its start to its end, used on one thread. Recording progress is
// sparing: the last target and block are written at most every few seconds, and at a target's
// end.
class Run {
  public:
    Run(Logbook& book, Entry start);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Entry& entry() { return entry_; }
    // The file the operation read or wrote; its SHA-256 is taken now.
    void setFile(const QString& path);
    void setTargets(std::vector<Target> targets);
    // A target's block reached; written when the last write is older than progressEveryMs.
    void progress(int target, int block);
    void targetDone(int target, int blocksDone, const QString& result);
    // The end: result (kSucceeded, kFailed, kStopped) and its reason.
    void finish(const QString& result, const QString& reason = {});
    bool finished() const { return !entry_.result.isEmpty(); }

    int progressEveryMs = 3000;

  private:
    Logbook& book_;
    Entry entry_;
    std::unique_ptr<QLockFile> marker_;
    qint64 startMs_ = 0;
    qint64 lastWriteMs_ = 0;
};

// The SHA-256 of a file in hex; empty when it cannot be read.
QString fileSha256(const QString& path);

// An entry in words, as a report quotes it (the History window's copy, q50ctl history's detail).
QString entryText(const Entry& e);

} // namespace logbook
