#pragma once
// What the update window asks before "Program" sends anything: the mixer, the four targets, the
// time it takes and the warning, with the choice of a memory backup first (remembered across
// starts), and the name of that backup's file.
#include "firmware/FirmwareStore.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>

inline constexpr const char* kUpdateWarning =
    "Do not switch the mixer off or close the tool until the update has finished";
inline constexpr const char* kBackupChoice = "Back up the mixer's memory first";

// How long the four targets take with their waits: every block over the link (over a serial line
// every byte both ways at 19200 baud; over TCP the mixer's own pace, about 10 ms a block), the
// reboot wait after the main controller and the pauses after the others. A backup first adds
// its 30 memory packets.
int64_t firmwareUpdateEstimateMs(const FirmwareStore& store, bool serial, int32_t rebootSeconds,
                                 int32_t pauseSeconds, bool withBackup);

// The question's text. `manifest`: the manifest the images were verified against, empty when the
// lib folder holds none.
std::string updateQuestionText(const QString& mixer, const FirmwareStore& store, int64_t estimateMs,
                               const QString& manifest);

// The backup's file: "<mixer>-<yyyyMMdd-HHmmss>.ept" in `folder`, the mixer's address or port
// made a safe file name (every character but letters, digits, '.', '-' and '_' becomes '_').
QString updateBackupPath(const QString& folder, const QString& mixer, const QDateTime& at);

// "Back up the mixer's memory first" as the user last left it; on until then.
bool backupFirstRemembered();
void rememberBackupFirst(bool on);
