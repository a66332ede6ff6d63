/*
 * Wraps the preset service so that each operation that changes the mixer opens a logbook run, and
 * the service's notices close it. The constructor puts its own listener in front of whatever
 * listener the service had, so every notice passes through report() before reaching the earlier
 * one. The destructor puts the earlier listener back. begin() first closes any open run as
 * stopped, so at most one run is open at a time, and end() does nothing when no run is open.
 * report() uses the run's operation name to decide which notice ends it and with what result.
 */
#include "logbook/PresetRecorder.h"

#include "presets/TData.h"
#include "presets/Updatedefine.h"

#include <QApplication>
#include <QMessageBox>

#include <mutex>

namespace {
// Any kind other than the three named ones, including an out-of-range value, is logged as dfx.
QString kindName(int kind) {
    switch (kind) {
    case Scene:
        return QStringLiteral("scene");
    case DspChannel:
        return QStringLiteral("dsp");
    case Geq:
        return QStringLiteral("geq");
    default:
        return QStringLiteral("dfx");
    }
}
} // namespace

PresetRecorder::PresetRecorder(PresetService& service, const QString& mixer, const QString& logbookPath)
    : s_(service), mixer_(mixer), book_(logbookPath), before_(service.listener()) {
    // The window's user hears of a logbook problem in a box that waits for nobody: the
    // operation that met it goes on meanwhile.
    static std::once_flag sinkSet;
    // This runs once per process, however many recorders are built. The sink captures nothing of
    // this recorder, so it stays usable after one is destroyed.
    std::call_once(sinkSet, [] {
        logbook::Logbook::setProblemSink([](const QString& text) {
            // The call is queued onto the application object's thread, so the box is built in the
            // GUI event loop whichever thread reported the problem.
            QMetaObject::invokeMethod(
                qApp,
                [text] {
                    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Logbook"), text,
                                                QMessageBox::Ok, QApplication::activeWindow());
                    box->setObjectName(QStringLiteral("logbookProblem"));
                    // open() returns at once instead of running its own loop, and delete-on-close
                    // frees the box when the user dismisses it.
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->open();
                },
                Qt::QueuedConnection);
        });
    });
    s_.setListener([this](PresetNotice code, int value) {
        report(int(code), value);
        if (before_)
            before_(code, value);
    });
}

PresetRecorder::~PresetRecorder() {
    // The earlier listener is restored first, so the service no longer calls this recorder's
    // listener while it is being destroyed.
    s_.setListener(before_);
    end(QLatin1String(logbook::kStopped),
        QStringLiteral("the preset window was closed before the mixer answered"));
}

void PresetRecorder::begin(const QString& operation, const QString& detail) {
    end(QLatin1String(logbook::kStopped),
        QStringLiteral("another operation started before the mixer answered"));
    logbook::Entry e;
    e.mixer = mixer_;
    // A mixer name with a dot or a colon counts as a network link; anything else, such as COM3,
    // counts as a serial port.
    e.link = mixer_.contains(QLatin1Char('.')) || mixer_.contains(QLatin1Char(':'))
                 ? QStringLiteral("tcp")
                 : QStringLiteral("serial");
    e.found = QStringLiteral("chosen");
    e.frontEnd = QStringLiteral("window");
    e.operation = operation;
    e.detail = detail;
    // The count starts from zero for each run, so a backup is never judged by an earlier run's
    // progress.
    lastPacket_ = 0;
    run_ = std::make_unique<logbook::Run>(book_, e);
}

void PresetRecorder::end(const QString& result, const QString& reason) {
    if (!run_)
        return;
    run_->finish(result, reason);
    run_.reset();
}

void PresetRecorder::renamePreset(int kind, int index, int channel) {
    begin(QStringLiteral("preset rename"),
          QStringLiteral("%1 place %2 to \"%3\"")
              .arg(kindName(kind))
              .arg(index + 1)
              .arg(QString::fromLatin1(s_.data().presetItemText(index, kind)).mid(4).trimmed()));
    s_.renamePreset(kind, index, channel);
}

void PresetRecorder::deletePreset(int kind, int index) {
    begin(QStringLiteral("preset delete"), QStringLiteral("%1 place %2").arg(kindName(kind)).arg(index + 1));
    s_.deletePreset(kind, index);
}

bool PresetRecorder::loadPresetFile(int kind) {
    const bool loaded = s_.loadPresetFile(kind);
    // The path is cleared on a failed load, so a later put never names a file that was not loaded.
    presetFile_ = loaded ? QString::fromStdString(s_.transfer().presetFile()) : QString();
    return loaded;
}

void PresetRecorder::sendPresetDataWrite(int kind, int channel) {
    begin(QStringLiteral("preset put"),
          QStringLiteral("%1 preset, destination %2").arg(kindName(kind)).arg(channel + 1));
    if (!presetFile_.isEmpty())
        run_->setFile(presetFile_);
    s_.sendPresetDataWrite(kind, channel);
}

void PresetRecorder::startMemoryExport() {
    begin(QStringLiteral("backup"), QStringLiteral("Memory Export"));
    s_.startMemoryExport();
}

void PresetRecorder::startMemoryImport() {
    begin(QStringLiteral("restore"), QStringLiteral("Memory Import"));
    s_.startMemoryImport();
    // The file is chosen and read before anything is sent: without one nothing went out.
    const QString file = QString::fromStdString(s_.memory().lastFile());
    // A report during the service call may already have closed the run, which is why run_ is
    // checked before setFile.
    if (file.isEmpty())
        end(QLatin1String(logbook::kStopped), QStringLiteral("no memory file was loaded; nothing was sent"));
    else if (run_)
        run_->setFile(file);
}

void PresetRecorder::report(int code, int value) {
    if (!run_)
        return;
    const QString op = run_->entry().operation;
    switch (code) {
    case NOTICE_PRESET_LISTS_READ:
        // A name or a delete is not answered: the lists read back after it end it.
        if (op == QLatin1String("preset rename") || op == QLatin1String("preset delete"))
            end(QLatin1String(logbook::kSucceeded), QStringLiteral("the name lists were read back"));
        break;
    case NOTICE_PRESET_WRITTEN:
        if (op == QLatin1String("preset put"))
            end(QLatin1String(logbook::kSucceeded), QStringLiteral("the mixer confirmed the preset"));
        break;
    case NOTICE_MEMORY_EXPORT_PROGRESS:
        lastPacket_ = value;
        break;
    case NOTICE_MEMORY_IMPORT_PROGRESS:
        lastPacket_ = value;
        // value is the number of the packet just acknowledged, and reaching MemoryImage::kPackets
        // (30) ends a restore as succeeded.
        if (op == QLatin1String("restore") && value == MemoryImage::kPackets)
            end(QLatin1String(logbook::kSucceeded), QStringLiteral("the mixer took all 30 memory packets"));
        break;
    case NOTICE_MEMORY_CONTROLS:
        if (value == 1 && op == QLatin1String("backup")) {
            // The export's file is saved before the window's controls come back.
            if (const QString file = QString::fromStdString(s_.memory().lastFile()); !file.isEmpty())
                run_->setFile(file);
            // lastPacket_ holds the number from the last export progress notice, so the backup
            // succeeds only when packet 30 came. If the last one was 17, the run is logged as
            // failed with "17 of 30".
            end(QLatin1String(lastPacket_ == MemoryImage::kPackets ? logbook::kSucceeded : logbook::kFailed),
                QStringLiteral("%1 of 30 memory packets read").arg(lastPacket_));
        }
        break;
    // A missed answer or a closed link fails whatever operation is open, whatever its name.
    case NOTICE_NO_ANSWER:
        end(QLatin1String(logbook::kFailed), QStringLiteral("the mixer did not answer"));
        break;
    case NOTICE_LINK_CLOSED:
        end(QLatin1String(logbook::kFailed), QStringLiteral("the link closed"));
        break;
    default:
        break;
    }
}
