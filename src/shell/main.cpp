// The process entry: the application object, the data module, the main window with the
// working state of the run, the loop.
#include "presets/TData.h"
#include "shell/BusyLock.h"
#include "shell/EndProcess.h"
#include "shell/TMainForm.h"
#include "shell/ToolApplication.h"
#include "shell/TraceSink.h"
#include "shell/Workbench.h"
#include "widgets/Theme.h"

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    // The one option: answered before the application object exists, so it needs no display and
    // starts nothing (no discovery, no window). Packages and scripts use it to check the tool runs.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("q50-update-tool " Q50_VERSION);
            return 0;
        }
    }
    ToolApplication app(argc, argv);
    // Ties the windows to the installed desktop entry (where it is installed).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.morvane.Q50UpdateTool"));
    // Before the first window: the windows copy the palette where they set colours of their own.
    theme::apply(app);
    setApplicationTitle(QStringLiteral("Q50UpdateTool"));
    installTraceSink();
    installEndProcessHandler();
    installBusyLockMarker();
    try {
        Data = new TData;
        // Lives until the process ends; closing its window ends the process.
        auto* bench = new Workbench;
        bench->window().show();
        app.exec();
    } catch (const std::exception& e) {
        showApplicationError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showApplicationError(QString());
    }
    // The workbench is never destroyed; its runs' guards would not release the lock.
    releaseBusyLock();
    return 0;
}
