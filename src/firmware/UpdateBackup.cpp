/*
 * Saves the mixer's memory before an update by riding on the preset service's memory export. start
 * opens a logbook run, refuses a folder that cannot be made or a file that already exists, then
 * puts its own notice listener in front of the previous one and installs an export filer. When the
 * export files, file() checks for missing packets, writes header plus image atomically, reads the
 * file back and compares it, keeping any problem in problem_. The export's end notice calls
 * finish, which removes both hooks, closes the logbook run and calls Done once.
 */
#include "firmware/UpdateBackup.h"

#include "files/FileStore.h"
#include "logbook/Logbook.h"
#include "presets/FileChecks.h"
#include "presets/MemoryTransfer.h"
#include "presets/PresetService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

UpdateBackup::UpdateBackup(Setup setup, Progress progress, Done done)
    : setup_(std::move(setup)), progress_(std::move(progress)), done_(std::move(done)) {}

UpdateBackup::~UpdateBackup() {
    if (!running_)
        return;
    // Done is cleared first so that finish does not call back into an owner that is being torn
    // down; stopped_ makes the logbook record this run as stopped rather than failed.
    done_ = nullptr;
    setup_.presets.memory().cancel();
    stopped_ = true;
    finish(false, QStringLiteral("the update window was closed during the backup"));
}

void UpdateBackup::start() {
    running_ = true;
    logbook::Entry e;
    e.mixer = setup_.mixer;
    // A name with a dot or a colon counts as a network link, anything else (such as COM3) as a
    // serial port.
    e.link = setup_.mixer.contains(QLatin1Char('.')) || setup_.mixer.contains(QLatin1Char(':'))
                 ? QStringLiteral("tcp")
                 : QStringLiteral("serial");
    e.found = QStringLiteral("chosen");
    e.frontEnd = QStringLiteral("window");
    e.operation = QStringLiteral("backup");
    e.detail = QStringLiteral("before a firmware update");
    // The logbook run opens before any check, so the early failures below are recorded too.
    book_ = std::make_unique<logbook::Logbook>(setup_.logbookPath.isEmpty() ? logbook::Logbook::defaultPath()
                                                                            : setup_.logbookPath);
    run_ = std::make_unique<logbook::Run>(*book_, e);

    const QFileInfo target(setup_.path);
    if (!QDir().mkpath(target.absolutePath())) {
        finish(false, QStringLiteral("the folder %1 cannot be made")
                          .arg(QDir::toNativeSeparators(target.absolutePath())));
        return;
    }
    // A backup is never written over another one.
    if (target.exists()) {
        finish(false, QStringLiteral("%1 exists already").arg(QDir::toNativeSeparators(setup_.path)));
        return;
    }
    MemoryTransfer& memory = setup_.presets.memory();
    before_ = setup_.presets.listener();
    // The earlier listener is copied before heard runs, because heard may finish the backup and
    // restore before_, and the earlier listener must still get this notice.
    setup_.presets.setListener([this](PresetNotice code, int value) {
        const PresetReports::Listener before = before_;
        heard(code, value);
        if (before)
            before(code, value);
    });
    memory.setExportFiler([this] { file(); });
    // attached_ lets detach undo the hooks only once, and not at all for the failures above, which
    // installed none.
    attached_ = true;
    memory.startMemoryExport();
    // The export may already have ended and finished this backup inside startMemoryExport; only a
    // backup still running with no export under way is one that never started.
    if (running_ && !memory.exportRunning())
        finish(false, QStringLiteral("the memory export could not start beside another operation"));
}

void UpdateBackup::file() {
    // Set before any check, so the end notice can tell an export that reached filing from one that
    // stopped short; whether filing worked is told by problem_.
    filed_ = true;
    MemoryTransfer& memory = setup_.presets.memory();
    // Slots this export missed still hold whatever an earlier one left: that is not a backup.
    if (const std::vector<int> missing = memory.missingPackets(); !missing.empty()) {
        QStringList numbers;
        for (int n : missing)
            numbers << QString::number(n);
        problem_ = QStringLiteral("the memory export lacked packets %1").arg(numbers.join(QLatin1Char(',')));
        return;
    }
    // The file is the memory file header followed by the image, so a read-back of kMemoryFileSize
    // bytes should match the header plus the image.
    const auto* header = reinterpret_cast<const uint8_t*>(kMemoryFileHeader.data());
    const std::span<const uint8_t> image = setup_.presets.memoryImage().bytes();
    const std::string path = QDir::toNativeSeparators(setup_.path).toStdString();
    const std::string error =
        filestore::writeAtomically(path, {std::span<const uint8_t>(header, kMemoryFileHeader.size()), image});
    if (!error.empty()) {
        problem_ = QStringLiteral("%1 cannot be written: %2")
                       .arg(QDir::toNativeSeparators(setup_.path), QString::fromStdString(error));
        return;
    }
    // Read back as a restore would read it: the file on the disk is the backup, not the memory
    // it was written from.
    const filestore::ReadResult back = filestore::readFile(path, kMemoryFileSize);
    std::string problem;
    if (back.status != filestore::ReadStatus::Read)
        problem = back.reason.empty() ? "it cannot be read back" : "it cannot be read back: " + back.reason;
    else if (const std::string damaged = filecheck::memoryFileProblem(back.bytes); !damaged.empty())
        problem = damaged;
    else if (!std::equal(back.bytes.begin() + std::ptrdiff_t(kMemoryFileHeader.size()), back.bytes.end(),
                         image.begin(), image.end()))
        problem = "it differs from the memory read";
    if (!problem.empty()) {
        // What failed its check is no backup: it does not stay to be restored one day.
        QFile::remove(setup_.path);
        problem_ = QStringLiteral("%1 was written but %2")
                       .arg(QDir::toNativeSeparators(setup_.path), QString::fromStdString(problem));
        return;
    }
    run_->setFile(setup_.path);
}

void UpdateBackup::heard(PresetNotice code, int value) {
    switch (code) {
    case NOTICE_MEMORY_EXPORT_PROGRESS:
        if (progress_)
            progress_(value);
        break;
    case NOTICE_NO_ANSWER:
        problem_ = QStringLiteral("the mixer did not answer the memory export in time");
        break;
    case NOTICE_LINK_CLOSED:
        problem_ = QStringLiteral("the link closed during the memory export");
        break;
    // Outcome at the export's end: ok only when filed with no problem; the reason is the first
    // problem recorded, else empty, else that the last packet never came. For example, a
    // link-closed notice followed by the end gives failure with "the link closed during the memory
    // export".
    case NOTICE_MEMORY_CONTROLS:
        // The export's end, whichever way it ended.
        if (value == 1 && running_)
            finish(filed_ && problem_.isEmpty(),
                   !problem_.isEmpty() ? problem_
                   : filed_            ? QString()
                                       : QStringLiteral("the memory export ended before its last packet"));
        break;
    default:
        break;
    }
}

void UpdateBackup::detach() {
    if (!attached_)
        return;
    attached_ = false;
    setup_.presets.memory().setExportFiler(nullptr);
    setup_.presets.setListener(before_);
}

// running_ drops first, so a later end notice or the destructor does not finish a second time.
void UpdateBackup::finish(bool ok, const QString& reason) {
    running_ = false;
    detach();
    if (run_) {
        run_->finish(QLatin1String(ok         ? logbook::kSucceeded
                                   : stopped_ ? logbook::kStopped
                                              : logbook::kFailed),
                     ok ? QStringLiteral("memory saved to %1").arg(QDir::toNativeSeparators(setup_.path))
                        : reason);
    }
    if (done_) {
        // A local copy keeps the callback alive while it runs, even if it resets done_ or destroys
        // this object.
        const Done done = done_;
        done(ok, reason);
    }
}
