/*
 * Reruns selected test cases of this executable in a child process on its own Xvfb display. The
 * run is skipped, with the reason in `skipped`, when this process is already on xcb or no Xvfb is
 * installed. Otherwise Xvfb starts with `-displayfd 1`, so the free display number it picks
 * arrives on its standard output. The child then runs with `--gtest_filter`, the xcb platform and
 * that DISPLAY, and its merged output is collected. The server is terminated on every path after
 * it started. A failure to start Xvfb leaves `finished` false and explains itself in `output`.
 */
#include "support/XServer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

XServerRun runCasesOnXServer(const QString& filter, int timeoutMs) {
    XServerRun run;
    // The child is itself started on xcb, so a case that calls this again from inside it returns
    // skipped instead of starting a further server.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        run.skipped = QStringLiteral("already on an X server");
        return run;
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        run.skipped = QStringLiteral("Xvfb is not installed (package xvfb)");
        return run;
    }
    // Xvfb picks a free display itself and writes its number to the descriptor given.
    QProcess server;
    server.setProgram(xvfb);
    // Local clients only, on one 1280x800 screen at 24-bit depth.
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x800x24")});
    server.start();
    if (!server.waitForStarted(5000)) {
        run.output = QStringLiteral("Xvfb did not start: ") + server.errorString();
        return run;
    }
    QByteArray display;
    // Up to 100 reads of at most 100 ms each, roughly ten seconds, until the newline that ends the
    // number has arrived.
    for (int i = 0; i < 100 && !display.contains('\n'); ++i) {
        server.waitForReadyRead(100);
        display += server.readAllStandardOutput();
    }
    // Strips that newline: output "99\n" becomes DISPLAY ":99".
    display = display.trimmed();
    if (display.isEmpty()) {
        run.output = QStringLiteral("Xvfb gave no display number: ") +
                     QString::fromLocal8Bit(server.readAllStandardError());
        server.terminate();
        server.waitForFinished(5000);
        return run;
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    child.setProcessEnvironment(env);
    // Merged channels let one readAll return the cases' standard output and error interleaved as
    // written.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    // Output is read before any kill, so a timed-out run still reports what it printed so far.
    run.finished = child.waitForFinished(timeoutMs);
    run.output = QString::fromLocal8Bit(child.readAll());
    if (!run.finished) {
        child.kill();
        child.waitForFinished(5000);
    } else {
        // A crashed child reports -1, like one that timed out, rather than a meaningless exit
        // code.
        run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }
    server.terminate();
    server.waitForFinished(5000);
    return run;
}
