#pragma once
// Runs cases of the current test executable once more on a virtual X server (Xvfb) of its own:
// there the window manager protocol, real activation, focus and key handling decide what the
// offscreen platform only imitates.
#include <QString>

struct XServerRun {
    QString skipped; // why the run could not happen (no Xvfb, already on X); empty when it ran
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Starts Xvfb on a free display, runs this executable with --gtest_filter=`filter` on it under the
// xcb platform, and stops the server. Waits at most `timeoutMs` for the cases.
XServerRun runCasesOnXServer(const QString& filter, int timeoutMs = 120000);
