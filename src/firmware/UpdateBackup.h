#pragma once
// The mixer's memory saved before an update: the memory export the preset window starts, filed
// without a question into a file of its own (never over an existing one), written whole (a new
// file renamed into place), read back and checked as a file that may be sent back to the mixer,
// and recorded in the logbook as a backup with its file and SHA-256. Any failure ends it before
// the update sends anything, with the reason.
#include "presets/PresetReports.h"

#include <QString>

#include <functional>
#include <memory>

class PresetService;
namespace logbook {
class Logbook;
class Run;
} // namespace logbook

class UpdateBackup {
  public:
    struct Setup {
        PresetService& presets;
        QString mixer;       // address or serial port, as the logbook names it
        QString path;        // the file to write
        QString logbookPath; // empty: the default logbook
    };
    // packet: 1..30 as the mixer sends them.
    using Progress = std::function<void(int packet)>;
    // ok, or the reason in words. Called once, from within the export's last report: whoever
    // goes on from there should let it return first.
    using Done = std::function<void(bool ok, const QString& reason)>;

    UpdateBackup(Setup setup, Progress progress, Done done);
    // A backup still running ends here (nothing is written), recorded as stopped.
    ~UpdateBackup();
    UpdateBackup(const UpdateBackup&) = delete;
    UpdateBackup& operator=(const UpdateBackup&) = delete;

    // Starts the export; a backup that cannot start reports Done at once.
    void start();
    bool running() const { return running_; }
    const QString& path() const { return setup_.path; }

  private:
    void file();
    void heard(PresetNotice code, int value);
    void finish(bool ok, const QString& reason);
    void detach();

    Setup setup_;
    Progress progress_;
    Done done_;
    PresetReports::Listener before_;
    std::unique_ptr<logbook::Logbook> book_;
    std::unique_ptr<logbook::Run> run_;
    bool running_ = false;
    bool attached_ = false;
    bool filed_ = false;
    bool stopped_ = false;
    QString problem_; // why the export or its file failed, once known
};
