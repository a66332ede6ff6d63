#pragma once
// The update window's runs in the logbook: an entry when a run starts (the targets it programs with
// their images and SHA-256), each target's blocks and result when it ends, the target and block
// under way every few seconds (so that a run the tool never finished shows how far it came), and
// the run's result and reason. It also reads back the last run on a mixer, for the window opened
// again after a run that left targets undone.
#include "firmware/FirmwareUpdate.h"
#include "logbook/Logbook.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class FirmwareStore;
class QTimer;

// The newest update of a mixer when it left targets to program, as the logbook holds it.
struct UnfinishedUpdate {
    logbook::Entry entry;
    int32_t resumeTarget = -1; // the wire's number (0 to 3) of the first target a resume programs
    QString summary;           // the run in words, for the window
};

class FirmwareRecorder : public QObject {
  public:
    // mixer: the link's address or serial port as the main window names it.
    FirmwareRecorder(const FirmwareUpdate& update, const FirmwareStore& store, QString mixer,
                     QString logbookPath = logbook::Logbook::defaultPath(), QObject* parent = nullptr);
    // A run still going when the window goes is recorded as stopped there.
    ~FirmwareRecorder() override;
    FirmwareRecorder(const FirmwareRecorder&) = delete;
    FirmwareRecorder& operator=(const FirmwareRecorder&) = delete;

    void runStarted(int32_t firstTarget);
    void targetDone(int32_t target, const FirmwareTargetOutcome& outcome);
    void runFinished(const FirmwareRunSummary& summary);

    // The newest update of this mixer, from either front end, when it stopped, failed or did not
    // finish with targets left; none when it succeeded, is still running, or nothing was recorded.
    std::optional<UnfinishedUpdate> lastUnfinished();

    // One mixer under its two spellings: q50ctl leaves the mixer's own TCP port out of its name.
    static bool sameMixer(const QString& a, const QString& b);

  private:
    void poll();
    void finish(const FirmwareRunSummary& summary);

    const FirmwareUpdate& update_;
    const FirmwareStore& store_;
    QString mixer_;
    logbook::Logbook book_;
    std::unique_ptr<logbook::Run> run_;
    QTimer* poll_ = nullptr;
};
