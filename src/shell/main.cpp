// The process entry: the application object, the data module, the main window, the loop.
#include "presets/TData.h"
#include "shell/EndProcess.h"
#include "shell/TMainForm.h"
#include "shell/ToolApplication.h"
#include "shell/TraceSink.h"

#include <exception>

int main(int argc, char** argv) {
    ToolApplication app(argc, argv);
    setApplicationTitle(QStringLiteral("Q50UpdateTool"));
    installTraceSink();
    installEndProcessHandler();
    try {
        Data = new TData;
        // Lives until the process ends; closing it ends the process.
        auto* form = new TMainForm;
        form->show();
        app.exec();
    } catch (const std::exception& e) {
        showApplicationError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showApplicationError(QString());
    }
    return 0;
}
