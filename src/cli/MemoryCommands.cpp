// backup and restore: the memory export and import of the preset window, answered from the
// command line.
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Record.h"
#include "cli/Session.h"
#include "files/FileFlow.h"
#include "files/FileStore.h"
#include "presets/FileChecks.h"

#include <QFileInfo>
#include <QJsonObject>

#include <optional>
#include <span>
#include <vector>

namespace {

constexpr int kPackets = MemoryImage::kPackets;

// The match is case-sensitive: "desk.ept" gives "desk", while "desk.EPT" is kept whole.
QString withoutSuffix(const QString& path, const QString& suffix) {
    return path.endsWith(suffix) ? path.left(path.size() - suffix.size()) : path;
}

// The mixer name is left-justified in 20 columns, followed by for example "backup packet 7/30".
QString bar(const QString& mixer, const char* what, int done, int total) {
    return QStringLiteral("%1  %2 packet %3/%4")
        .arg(mixer, -20)
        .arg(QLatin1String(what))
        .arg(done)
        .arg(total);
}

// A backup as it goes: each packet shown, the image kept once the export is complete.
struct BackupProgress : PresetObserver {
    // row is this mixer's progress line, and lastPacket is the last export packet reported (0
    // before the first). image is set only when the export completes, and the wait ends on it.
    // missing holds the packet numbers the export lacked.
    Context& ctx;
    Session& s;
    int row;
    int lastPacket = 0;
    std::optional<std::vector<uint8_t>> image;
    std::vector<int> missing;
    BackupProgress(Context& c, Session& session, int r) : ctx(c), s(session), row(r) {}
    void memoryExportProgress(int packet) override {
        lastPacket = packet;
        ctx.out.progress(row, bar(s.name(), "backup", packet, kPackets));
        // The progress event is flagged when the packet is the last one.
        ctx.out.progressEvent({{"event", "progress"},
                               {"mixer", s.name()},
                               {"operation", "backup"},
                               {"packet", packet},
                               {"total", kPackets}},
                              packet == kPackets);
    }
    void memoryExported(const MemoryExport& result) override {
        // The image is copied so that it stays after the export's result is gone.
        image.emplace(result.image.begin(), result.image.end());
        missing = result.missing;
    }
};

// A restore as it goes: each acknowledgement shown, a late one waited for and shown, a cut noted.
struct RestoreProgress : PresetObserver {
    Context& ctx;
    Session& s;
    int row;
    // lastAck is the last packet acknowledged. finished stays true once the last packet is
    // acknowledged. cutAt is 0 while nothing was cut, and otherwise holds the packet the upload
    // was cut at.
    int lastAck = 0;
    bool finished = false;
    int cutAt = 0;
    RestoreProgress(Context& c, Session& session, int r) : ctx(c), s(session), row(r) {}
    void memoryImportProgress(int packet) override {
        lastAck = packet;
        ctx.out.progress(row, bar(s.name(), "restore", packet, kPackets));
        ctx.out.progressEvent({{"event", "progress"},
                               {"mixer", s.name()},
                               {"operation", "restore"},
                               {"packet", packet},
                               {"total", kPackets}},
                              packet == kPackets);
        finished = finished || packet == kPackets;
    }
    void memoryImportWaiting(int seconds) override {
        // The waiting line names the acknowledgement still awaited, which can lie past lastAck,
        // and is passed to progress with true.
        const int packet = s.presets.memory().awaitedAck();
        ctx.out.progress(row,
                         QStringLiteral("%1  %2")
                             .arg(s.name(), -20)
                             .arg(QString::fromStdString(memoryUploadWaitText(packet, seconds))),
                         true);
        ctx.out.event({{"event", "waiting"},
                       {"mixer", s.name()},
                       {"operation", "restore"},
                       {"packet", packet},
                       {"seconds", seconds}});
    }
    void memoryImportCut(int packet) override { cutAt = packet; }
};

} // namespace

// Reads the mixer's 30 memory packets and saves them as `path` (".ept" added when missing).
QString backupMemory(Context& ctx, Session& s, int row, const QString& path) {
    // The ".ept" suffix is removed first and blanks are trimmed, so " .ept" or blanks alone count
    // as no name. withExtension then puts the suffix back on the trimmed base.
    const std::string base = filestore::trimBlanks(withoutSuffix(path, QStringLiteral(".ept")).toStdString());
    if (base.empty())
        throw CliError(ExitUsage, "backup: name the .ept file to write");
    const QString target = QString::fromStdString(fileflow::withExtension(base, ".ept"));
    BackupProgress exported(ctx, s, row);
    // heard is held until the function returns, keeping the observer subscribed through the whole
    // wait.
    const PresetSubscription heard = s.presets.subscribe(exported);
    ctx.out.event({{"event", "started"}, {"mixer", s.name()}, {"operation", "backup"}, {"file", target}});
    // A non-empty text means the export did not start, and it becomes a file error.
    if (const std::string why = s.presets.exportMemory(); !why.empty())
        throw CliError(ExitFile, why);
    // The wait ends only once the image is kept. The status text follows the export; for example,
    // after packet 12 it reads "waiting for the memory packet after 12 of 30".
    s.waitFor([&] { return exported.image.has_value(); }, QStringLiteral("reading the memory"),
              [&] {
                  return exported.lastPacket == 0
                             ? QStringLiteral("waiting for the first memory packet")
                             : QStringLiteral("waiting for the memory packet after %1 of %2")
                                   .arg(exported.lastPacket)
                                   .arg(kPackets);
              });
    // A backup that mixes this export with older content is not a backup.
    if (!exported.missing.empty()) {
        // The missing packets are listed with commas, for example "4,17", and no file is written.
        QStringList numbers;
        for (int n : exported.missing)
            numbers << QString::number(n);
        throw CliError(ExitMixerFailed,
                       QStringLiteral("%1: the memory export lacked packets %2; %3 not written")
                           .arg(s.name(), numbers.join(QLatin1Char(',')), target)
                           .toStdString());
    }
    const auto* header = reinterpret_cast<const uint8_t*>(kMemoryFileHeader.data());
    // The file is written in one atomic step from two spans, the fixed header and then the
    // exported image, so a failed write leaves no part-written backup.
    const std::string error = filestore::writeAtomically(
        target.toStdString(), {std::span<const uint8_t>(header, kMemoryFileHeader.size()), *exported.image});
    if (!error.empty())
        throw CliError(ExitFile, filestore::cannotSaveText(target.toStdString(), error));
    record::file(target);
    ctx.out.event({{"event", "finished"}, {"mixer", s.name()}, {"operation", "backup"}, {"file", target}});
    return QStringLiteral("memory saved to %1").arg(target);
}

// With more than one mixer, every file would share a single name, so the file name must contain
// %m.
int runBackup(Context& ctx, const QString& file) {
    if (file.trimmed().isEmpty())
        throw CliError(ExitUsage, "backup: name the .ept file to write");
    const QList<DeviceAddress> list = ctx.mixers();
    if (list.size() > 1 && !file.contains(QStringLiteral("%m")))
        throw CliError(ExitUsage, "backup --all: put %m in the file name; it becomes each mixer's address "
                                  "(backup --all desk-%m.ept)");
    const record::Plan plan(QStringLiteral("backup"));
    return ctx.runOnMixers(list, QStringLiteral("backup"), [&](Session& s, int row) {
        QString path = file;
        QString tag = s.name();
        tag.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
        path.replace(QStringLiteral("%m"), tag);
        const QString text = backupMemory(ctx, s, row, path);
        // With several mixers, nothing is printed here; only the returned text is left to
        // runOnMixers.
        if (list.size() == 1)
            ctx.out.line(text);
        return text;
    });
}

namespace {

struct MemoryFile {
    QString path;
    // bytes is exactly kMemoryFileSize long once checked.
    std::vector<uint8_t> bytes; // the file whole, its header included
};

// The file restore sends: the name as given, or with ".ept" as backup writes it. It must hold
// the 30 packets in their places before any link is opened: a file of zeros or a damaged one
// would otherwise become the mixer's memory. What is sent is what was checked.
MemoryFile checkedMemoryFile(const QString& given) {
    // The name is tried as given. Only when it is missing and lacks ".ept" is ".ept" added, so
    // "desk" finds "desk.ept" as backup wrote it.
    const QString ext = QStringLiteral(".ept");
    QString path = given;
    filestore::Probe probe = filestore::probe(path.toStdString());
    if (probe.kind == filestore::Kind::Missing && !given.endsWith(ext)) {
        path = given + ext;
        probe = filestore::probe(path.toStdString());
    }
    if (probe.kind == filestore::Kind::Missing)
        throw CliError(ExitFile, (given + QStringLiteral(": no such file")).toStdString());
    if (probe.kind != filestore::Kind::File)
        throw CliError(ExitFile,
                       (path + QStringLiteral(": cannot be read: ") + QString::fromStdString(probe.reason))
                           .toStdString());
    // The size is checked before reading, so a file of the wrong length is refused without being
    // read.
    if (probe.size != kMemoryFileSize)
        throw CliError(ExitFile, QStringLiteral("%1: %2 bytes; a memory export file is %3 bytes")
                                     .arg(path)
                                     .arg(qulonglong(probe.size))
                                     .arg(qulonglong(kMemoryFileSize))
                                     .toStdString());
    const filestore::ReadResult file = filestore::readFile(path.toStdString(), kMemoryFileSize);
    // The read is capped at kMemoryFileSize. A failure with no reason means the file no longer
    // matched what the probe saw.
    if (file.status != filestore::ReadStatus::Read)
        throw CliError(ExitFile,
                       (path + QStringLiteral(": cannot be read: ") +
                        QString::fromStdString(file.reason.empty() ? "it changed meanwhile" : file.reason))
                           .toStdString());
    const std::string problem = filecheck::memoryFileProblem(file.bytes);
    if (!problem.empty())
        throw CliError(
            ExitFile,
            (path + QStringLiteral(": not sent: ") + QString::fromStdString(problem)).toStdString());
    // The bytes returned are the ones memoryFileProblem checked, and runRestore sends them rather
    // than reading the file again.
    return {path, file.bytes};
}

} // namespace

// The file is checked, consent is required and the mixers are listed before the question is asked,
// so a bad file or a refusal stops the restore before any upload begins.
int runRestore(Context& ctx, const QString& file) {
    const QString given = file.trimmed();
    if (given.isEmpty())
        throw CliError(ExitUsage, "restore: name the .ept file to read");
    const MemoryFile memoryFile = checkedMemoryFile(given);
    const QString& path = memoryFile.path;
    ctx.needConsent(QStringLiteral("restore"));
    const QList<DeviceAddress> list = ctx.mixers();
    ctx.confirm(QStringLiteral("restore"),
                QStringLiteral("Write %1 into the memory of %2, replacing all its scenes and settings?")
                    .arg(path, list.first().text()));
    const record::Plan plan(QStringLiteral("restore"), {}, path);
    return ctx.runOnMixers(list, QStringLiteral("restore"), [&](Session& s, int row) {
        // The upload's acknowledgements are due within --timeout; a late one is waited for,
        // and the wait shown.
        s.presets.memory().deadline().setTimeoutMs(ctx.timeoutMs);
        RestoreProgress upload(ctx, s, row);
        const PresetSubscription heard = s.presets.subscribe(upload);
        bool linkLost = false;
        // Stopping the upload half-way leaves the mixer's memory part old, part new: the first
        // Ctrl+C lets it finish, a second one stops it now.
        int interruptsSeen = 0;
        // A press is handled once, and only while awaitedAck() is not 0. The first press (count 1)
        // only warns and emits "stopping". A later press (count 2 or more) calls stopImport.
        s.onInterrupt = [&] {
            const int n = g_interrupts.load();
            if (n == interruptsSeen || s.presets.memory().awaitedAck() == 0)
                return;
            interruptsSeen = n;
            if (n >= 2) {
                s.presets.memory().stopImport();
                return;
            }
            ctx.out.error(
                QStringLiteral("%1: the memory upload goes on to its end (packet %2 of %3); Ctrl+C "
                               "again stops it now and leaves the mixer's memory part old, part new")
                    .arg(s.name())
                    .arg(s.presets.memory().awaitedAck())
                    .arg(kPackets));
            ctx.out.event({{"event", "stopping"}, {"mixer", s.name()}, {"operation", "restore"}});
        };
        // The flag lets the wait and the final report tell a lost link from a stop, and linkClosed
        // tells the upload the link is gone.
        s.onLinkLost = [&] {
            linkLost = true;
            s.presets.memory().linkClosed();
        };
        // Only a lost link or the user's stop ends the upload early.
        s.onSilence = [] { return true; };
        // The callbacks capture this lambda's locals by reference. The destructor clears them when
        // the lambda ends, by return or by throw, so the session never calls into freed locals.
        struct Detach {
            Session& s;
            ~Detach() {
                s.onInterrupt = nullptr;
                s.onLinkLost = nullptr;
                s.onSilence = nullptr;
            }
        } detach{s};
        ctx.out.event({{"event", "started"}, {"mixer", s.name()}, {"operation", "restore"}, {"file", path}});
        // The header is checked with the file but not sent; only the image after it goes to the
        // mixer.
        const std::span<const uint8_t> image =
            std::span<const uint8_t>(memoryFile.bytes).subspan(kMemoryFileHeader.size());
        if (const std::string why = s.presets.importMemory(image); !why.empty())
            throw CliError(ExitFile, why);
        s.waitFor(
            [&] {
                // The deadline is checked on each pass of the wait, and this is where late
                // acknowledgements are noticed.
                s.presets.memory().checkDeadline();
                // A lost link ends the wait only once no acknowledgement is awaited.
                return upload.finished || upload.cutAt != 0 ||
                       (linkLost && s.presets.memory().awaitedAck() == 0);
            },
            QStringLiteral("writing the memory"),
            [&] {
                return QStringLiteral("waiting for the mixer to take memory packet %1 of %2")
                    .arg(upload.lastAck + 1)
                    .arg(kPackets);
            });
        if (upload.cutAt != 0 || !upload.finished) {
            // Without a recorded cut, the first unacknowledged packet is reported; for example,
            // lastAck 12 gives packet 13.
            const int packet = upload.cutAt != 0 ? upload.cutAt : upload.lastAck + 1;
            const QString cut = QString::fromStdString(memoryUploadCutText(packet));
            ctx.out.event(
                {{"event", "stopped"}, {"mixer", s.name()}, {"operation", "restore"}, {"packet", packet}});
            // A lost link exits with ExitLink. Any other early end, including the second Ctrl+C,
            // exits with ExitInterrupted.
            if (linkLost)
                throw CliError(ExitLink,
                               QStringLiteral("%1: link lost. %2").arg(s.name(), cut).toStdString());
            throw CliError(ExitInterrupted, QStringLiteral("%1: %2").arg(s.name(), cut).toStdString());
        }
        ctx.out.event({{"event", "finished"}, {"mixer", s.name()}, {"operation", "restore"}, {"file", path}});
        const QString text = QStringLiteral("memory restored from %1").arg(path);
        if (list.size() == 1)
            ctx.out.line(text);
        return text;
    });
}
