// The process entry: the application object, the data module, the main window with the
// working state of the run, the loop.
#include "presets/TData.h"
#include "shell/BusyLock.h"
#include "shell/EndProcess.h"
#include "shell/TMainForm.h"
#include "shell/ToolApplication.h"
#include "shell/TraceSink.h"
#include "shell/Workbench.h"

#include <exception>

int main(int argc, char** argv) {
    ToolApplication app(argc, argv);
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
    return 0;
}
