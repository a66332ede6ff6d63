#pragma once
// The preflight of the four firmware images: what the update would send, checked before it
// starts (and on its own with `q50ctl images`).
#include "firmware/FirmwareStore.h"

#include <QString>
#include <QStringList>

#include <array>
#include <memory>

struct ImageCheck {
    int target = 0;
    QString file; // the name in the lib folder
    QString path;
    qint64 size = -1; // -1: no such file
    int blocks = 0;
    QString sha256; // of the whole file, as sha256sum prints it
    bool present = false;
    bool accepted = false;
    QString problem; // why not accepted, or the manifest's complaint
};

struct Preflight {
    std::array<ImageCheck, kFirmwareTargets> images;
    bool passed = true;
    // The loaded images, ready to send, when passed.
    std::unique_ptr<FirmwareStore> store;
};

// Throws CliError(ExitFile) when the manifest cannot be read.
Preflight runPreflight(const QString& libDir, const QString& manifestPath);
// sha256sum's format: "<hex>  <name>" a line.
void writeManifest(const Preflight& p, const QString& path);

// `text` as lines shorter than `columns`, broken at blanks only (a word longer than a line stays
// whole on a line of its own); the lines after the first begin with `indent` blanks, the first
// keeps its own. `columns` <= 0: the text as one line.
QStringList wrappedText(const QString& text, int columns, int indent);
