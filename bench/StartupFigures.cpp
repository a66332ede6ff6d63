// Start-up time and resident memory of the real executable against a bare Qt window.
#include "Figures.h"

#include "firmware/FirmwareStore.h"
#include "shell/TMainForm.h"
#include "support/MaskedSerial.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace figures {
namespace {
// Start-up: the real executable (a copy under a name of its own) against a bare Qt window of
// the main window's size, each a fresh process; the first show is marked by a file: Ver.ini,
// which the tool writes when its main window is first shown, and the bare window's own mark.

struct Startup {
    double firstWindowMs = -1;
    long rssKb = -1;
};

long residentKb(qint64 pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

Startup startOnce(const QString& program, const QStringList& args, const QString& mark) {
    Startup s;
    QFile::remove(mark);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Both the tool and the bare window start with the serial ports masked, so the mount
    // namespace costs them alike; the tool's serial scan never reaches a real port.
    const MaskedCommand masked = maskedSerial(program, args);
    const auto t0 = BenchClock::now();
    p.start(masked.program, masked.arguments);
    if (!p.waitForStarted(5000))
        return s;
    while (!QFile::exists(mark) && BenchClock::now() - t0 < std::chrono::seconds(20))
        QThread::usleep(500);
    if (QFile::exists(mark)) {
        s.firstWindowMs = ms(BenchClock::now() - t0);
        // Settled: the image loader has run, the first paint is done.
        QThread::msleep(1000);
        s.rssKb = residentKb(p.processId());
    }
    p.kill(); // by its handle: this process only
    p.waitForFinished(5000);
    return s;
}

} // namespace

void startup(const Settings& s) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/tool");
    QDir().mkpath(folder + QStringLiteral("/lib"));
    const QString copy =
        folder + QStringLiteral("/q50-bench-tool-%1").arg(QCoreApplication::applicationPid());
    if (!QFile::copy(QStringLiteral(Q50_TOOL_PATH), copy))
        return report({"Start-up to first window", "", "cannot copy the tool", "", "", false});
    QFile::setPermissions(copy, QFile::permissions(QStringLiteral(Q50_TOOL_PATH)) | QFile::ExeOwner);
    // The sample images beside the real tool, so the loader has the usual work.
    for (const char* name : firmwareFileNames)
        QFile::copy(QStringLiteral(Q50_DEMO_DIR "/lib/") + QLatin1String(name), folder + "/lib/" + name);
    const QString mark = folder + QStringLiteral("/lib/Ver.ini");
    const QString bareMark = dir.path() + QStringLiteral("/bare-shown");
    const QString bare = QStringLiteral(Q50_BARE_WINDOW_PATH);
    const QStringList bareArgs = {bareMark, QString::number(TMainForm::kShownClientWidth),
                                  QString::number(TMainForm::kDesignClientHeight)};

    std::vector<Startup> tool, plain;
    for (int i = 0; i < s.startups; ++i) {
        tool.push_back(startOnce(copy, {}, mark));
        plain.push_back(startOnce(bare, bareArgs, bareMark));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? -1.0 : v[v.size() / 2];
    };
    std::vector<double> tt, pt, tr, pr;
    for (const auto& x : tool) {
        tt.push_back(x.firstWindowMs);
        tr.push_back(double(x.rssKb));
    }
    for (const auto& x : plain) {
        pt.push_back(x.firstWindowMs);
        pr.push_back(double(x.rssKb));
    }
    const bool ok = median(tt) > 0 && median(pt) > 0;
    std::ostringstream how;
    how << "fresh process, offscreen platform, median of " << s.startups
        << "; tool: a copy of q50-update-tool, first show marked by its Ver.ini; bare: a QWidget of "
        << TMainForm::kShownClientWidth << "x" << TMainForm::kDesignClientHeight;
    report({"Start-up to first window", how.str(),
            ok ? fmt("%.0f ms", median(tt)) + fmt(" (bare window %.0f ms)", median(pt)) : "no window",
            ok ? fmt("%.2f", median(tt) / median(pt)) : "", "report", ok});
    report({"Resident memory after start-up", "VmRSS 1 s after the first show, same processes",
            ok ? fmt("%.1f MiB", median(tr) / 1024) + fmt(" (bare window %.1f MiB)", median(pr) / 1024)
               : "no window",
            ok ? fmt("%.2f", median(tr) / median(pr)) : "", "report", ok});
}
} // namespace figures
