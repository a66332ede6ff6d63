/*
 * Works out what the question before programming shows and remembers. The estimate adds each
 * target's transfer time from its block count, by serial byte counts or a fixed time per network
 * block, plus the wait after each target and an optional memory backup. The question text lists
 * every target's file and block count, the manifest if any and the estimate. Backup file names are
 * built from the mixer's name and a time, and the "backup first" choice is stored in QSettings.
 */
#include "firmware/UpdateQuestion.h"

#include "firmware/FirmwareTexts.h"
#include "presets/MemoryImage.h"
#include "protocol/FrameSizes.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>

namespace {
// The window's other remembered choices (the file dialogs' folders) live in the same settings.
const char* const kSettingsOrganisation = "Q50";
const char* const kSettingsApplication = "Q50UpdateTool";
const char* const kBackupKey = "update/backupFirst";

// 19200 bits a second at 10 bits a byte gives 1920 bytes a second.
constexpr double kSerialBytesPerSecond = 19200.0 / 10.0;
constexpr double kTcpBlockMs = 10.0;
constexpr int kBeginFrameSize = 11;
constexpr int kStartFrameSize = 15;
constexpr int kReplySize = 15;
constexpr int kMemoryRequestSize = 11;

// Rounds to the nearest millisecond: 1920 bytes give 1000 ms, 15 bytes give 7.8125 and so 8 ms.
int64_t serialMs(double bytes) {
    return int64_t(bytes * 1000.0 / kSerialBytesPerSecond + 0.5);
}
} // namespace

int64_t firmwareUpdateEstimateMs(const FirmwareStore& store, bool serial, int32_t rebootSeconds,
                                 int32_t pauseSeconds, bool withBackup) {
    int64_t ms = 0;
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        const int32_t blocks = store.blockCount(t);
        if (serial)
            ms += serialMs((t == MCU ? kBeginFrameSize : 0) + kStartFrameSize + kReplySize +
                           double(blocks) * double(kFirmwareFrameSize + kReplySize)) +
                  (t == MCU ? 10 : 0);
        else
            ms += int64_t(blocks * kTcpBlockMs + 0.5);
        // Every target, the last included, adds its wait: the reboot delay after the MCU, the
        // pause after the others. For example, a network target of 100 blocks with a 5 s pause
        // adds 1000 + 5000 = 6000 ms.
        ms += int64_t(t == MCU ? rebootSeconds : pauseSeconds) * 1000;
    }
    if (withBackup)
        ms += serial ? serialMs(kMemoryRequestSize + MemoryImage::kSize)
                     : int64_t(MemoryImage::kPackets * kTcpBlockMs + 0.5);
    return ms;
}

std::string updateQuestionText(const QString& mixer, const FirmwareStore& store, int64_t estimateMs,
                               const QString& manifest) {
    std::string text = "Program the mixer at " + mixer.toStdString() + "?\n\n";
    for (int32_t t = 0; t < kFirmwareTargets; ++t) {
        const int32_t blocks = store.blockCount(t);
        text += "Target " + std::to_string(firmwareTargetNumber(t)) + ", " + firmwareTargetName(t) + ": " +
                firmwareFileNames[std::size_t(t)] + ", " + std::to_string(blocks) +
                (blocks == 1 ? " block\n" : " blocks\n");
    }
    // The manifest line appears only when the images were checked against one.
    if (!manifest.isEmpty())
        text +=
            "The images were verified against " + QDir::toNativeSeparators(manifest).toStdString() + ".\n";
    text += "\nIt takes about " + firmwareDurationText(estimateMs) + ".\n" + kUpdateWarning + ".";
    return text;
}

QString updateBackupPath(const QString& folder, const QString& mixer, const QDateTime& at) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = mixer;
    // Every character outside letters, digits, dot, underscore and hyphen becomes "_", so
    // "/dev/ttyS1" turns into "_dev_ttyS1" and, after the loop below, "dev_ttyS1".
    name.replace(unsafe, QStringLiteral("_"));
    // A port's leading "/" and a name of dots would make a hidden file or a folder's name.
    while (name.startsWith(QLatin1Char('_')) || name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // A name that was empty or made only of dots and underscores falls back to "mixer".
    if (name.isEmpty())
        name = QStringLiteral("mixer");
    return QDir(folder).filePath(
        QStringLiteral("%1-%2.ept").arg(name, at.toString(QStringLiteral("yyyyMMdd-HHmmss"))));
}

bool backupFirstRemembered() {
    const QSettings s{QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication)};
    // Without a stored choice the backup is offered, defaulting to on.
    return s.value(QLatin1String(kBackupKey), true).toBool();
}

void rememberBackupFirst(bool on) {
    QSettings s{QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication)};
    s.setValue(QLatin1String(kBackupKey), on);
    // Written out at once instead of waiting for the settings object to do it later.
    s.sync();
}
