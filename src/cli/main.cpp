// q50ctl: the maintenance tool from the command line, on the same core as the windows.
#include "cli/CommandTable.h"
#include "cli/Context.h"
#include "cli/Interrupt.h"
#include "cli/Record.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // Qt's own event dispatcher: GLib's wakes itself around every frame written over TCP.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("q50ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(Q50_VERSION));
    installInterruptHandlers();
    // Gone before the application object, whichever way main ends.
    struct FinishWriting {
        ~FinishWriting() { record::finishWriting(); }
    } finishWriting;
    Context ctx;
    try {
        return runCommandLine(app.arguments(), ctx);
    } catch (const CliError& e) {
        ctx.out.endProgress();
        ctx.out.error(QString::fromStdString(e.what()));
        ctx.out.event(
            {{"event", "error"}, {"exit", int(e.code())}, {"message", QString::fromStdString(e.what())}});
        return e.code();
    }
}
