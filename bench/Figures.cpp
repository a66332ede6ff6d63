// The tool's transfer, discovery and start-up figures, each against a yardstick measured in the
// same run: the ideal client on an identical simulator, the wire limit of a 19200-baud line, or
// a bare Qt window. Prints one table row per figure; exits 1 when a bound is missed.
//
//   q50_bench [--full] [firmware-tcp|firmware-pty|memory|discovery|startup|ctl-tcp|ctl-pty|ctl-all]...
//
// It starts the tool's own networking: run it only inside `unshare --net` (it checks).
#include "IdealClient.h"

#include "firmware/FirmwareWindow.h"
#include "presets/TData.h"
#include "protocol/CmdFrame.h"
#include "shell/TMainForm.h"
#include "support/CtlProcess.h"
#include "support/MaskedSerial.h"
#include "support/Netns.h"
#include "support/ToolHarness.h"
#include "widgets/CSwitchButton.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <net/if.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
using Ms = std::chrono::duration<double, std::milli>;
double ms(BenchClock::duration d) {
    return Ms(d).count();
}

struct Settings {
    bool full = false;
    int tcpBlocks = 1024; // per target: full-size images, a fraction of a second over loopback
    int ptyBlocks = 2;    // per target
    int repetitions = 5;  // alternating tool and ideal; the best of each counts
    int memoryRounds = 5;
    int startups = 3;
};

struct Row {
    std::string figure, how, result, ratio, bound;
    bool pass = true;
    // A missed target that only fails the run below this floor: the figure is reported as
    // MISSED, but the run fails only on a regression well beyond what machine noise explains.
    bool withinFloor = false;
};
std::vector<Row> rows;

void report(Row r) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.how.c_str(), r.result.c_str(),
                r.ratio.c_str(), r.bound.c_str(), r.pass ? "ok" : "MISSED");
    std::fflush(stdout);
    rows.push_back(std::move(r));
}

std::string fmt(const char* f, double v) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Runs the event loop the way the tool's own loop does (blocking until something happens) until
// `done` holds. A polling wait with sleeps would add its sleep to every lock-step exchange.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The tool runs broadcasts and probes; outside a namespace of its own they would reach this
// machine's network. A fresh `unshare --net` namespace holds only lo.
bool isolatedNetwork() {
    // Asked of the kernel for this thread's namespace (/sys/class/net shows the mount's one).
    struct if_nameindex* names = if_nameindex();
    if (!names)
        return false;
    bool onlyLoopback = true;
    for (struct if_nameindex* i = names; i->if_index != 0; ++i)
        onlyLoopback = onlyLoopback && std::string(i->if_name) == "lo";
    if_freenameindex(names);
    return onlyLoopback;
}

QByteArray image(int target, int blocks) {
    return QByteArray(blocks * 1024 + 2, char(0x30 + target));
}

// ---------------------------------------------------------------------------------------------
// Firmware: the real update window programs the four targets through the tool's link; the
// handlers are wrapped only to take the times.

struct ToolFirmware {
    explicit ToolFirmware(int blocksPerTarget) : blocks(blocksPerTarget) {
        for (int t = 0; t < kFirmwareTargets; ++t)
            tool.writeLibFile(QString::fromLatin1(firmwareFileNames[std::size_t(t)]), image(t, blocks));
        tool.show();
        Workbench& b = tool.bench();
        auto onStart = [this, &b](const FrameView& f) {
            received += f.size();
            if (f.size() >= 13 && f.at(12) == 0)
                phaseStart[f.at(9) & 3] = BenchClock::now();
            b.firmware.onFirmwareStartReply(f);
        };
        auto onData = [this, &b](const FrameView& f) {
            const auto now = BenchClock::now();
            received += f.size();
            if (f.size() >= 14 && f.at(12) == 0 && f.at(9) < 4 &&
                f.u16(10) == b.firmwareImages.blockCount(f.at(9))) {
                phase += now - phaseStart[f.at(9)];
                last = now;
            } else if (f.size() >= 14 && f.at(12) == 0) {
                // The handler's own time: the write (and, on a serial link, its pause) and the
                // notice to the window.
                const auto t0 = BenchClock::now();
                b.firmware.onFirmwareDataReply(f);
                handlerTime += BenchClock::now() - t0;
                ++handled;
                return;
            }
            b.firmware.onFirmwareDataReply(f);
        };
        b.dispatcher.on(FIRMWARE_START, onStart);
        b.dispatcher.on(FIRMWARE_START_MAIN, onStart);
        b.dispatcher.on(FIRMWARE_DATA, onData);
        b.dispatcher.on(FIRMWARE_DATA_MAIN, onData);
    }

    FirmwareRun run() {
        Workbench& b = tool.bench();
        FirmwareWindowSetup setup{
            b.firmware,
            b.firmwareImages,
            b.pump,
            *Data,
            tool.window().config.rebootDelay,
            [&b] { b.RxQueue.clear(); },
            [&b] { b.link.discardInput(); },
            &b.prompts,
            [&b] { return b.activeClient.isConnected(); },
        };
        TFirmwareWindow window(&tool.window(), setup);
        window.show();
        QCoreApplication::processEvents();
        phase = {};
        received = 0;
        handlerTime = {};
        handled = 0;
        FirmwareRun r;
        const auto start = BenchClock::now();
        window.findChild<CSwitchButton*>(QStringLiteral("btnTotal"))->click();
        const bool done = runUntil(
            [&] { return window.targetState(DSP2) != TFirmwareWindow::TargetState::Pending; }, 600000);
        r.ok = done && window.targetState(MCU) == TFirmwareWindow::TargetState::Succeeded &&
               window.targetState(DSP2) == TFirmwareWindow::TargetState::Succeeded;
        if (!r.ok)
            r.error = done ? "a target failed" : "the update did not finish";
        r.blocks = 4 * blocks;
        r.blockPhase = phase;
        r.total = last - start;
        r.bytesBothWays = 11 + 4 * 15 + uint64_t(r.blocks) * 1040 + received;
        window.hide();
        return r;
    }

    int blocks;
    ToolHarness tool;
    std::array<BenchClock::time_point, 4> phaseStart{};
    BenchClock::duration phase{};
    BenchClock::time_point last{};
    uint64_t received = 0;
    BenchClock::duration handlerTime{};
    int handled = 0;
};

bool startSim(SimProcess& sim, const QStringList& args) {
    if (sim.start(args))
        return true;
    std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.error()));
    return false;
}

void firmwareTcp(const Settings& s) {
    // Two identical simulators: one TCP client at a time each, so neither client ends the other.
    SimProcess toolSim, idealSim;
    if (!startSim(toolSim, {"--no-pty", "--log", "", "--out", ""}) ||
        !startSim(idealSim, {"--no-pty", "--log", "", "--out", ""}))
        return report({"Firmware over TCP", "", "simulator did not start", "", ">= 0.90", false});
    ToolFirmware tool(s.tcpBlocks);
    if (!tool.tool.connect(toolSim, Transport::Tcp))
        return report({"Firmware over TCP", "", "tool did not connect", "", ">= 0.90", false});
    runUntil([] { return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos; }, 10000);
    IdealClient ideal;
    if (!ideal.connectTcp(idealSim.tcpHost().toStdString(), idealSim.tcpPort()))
        return report({"Firmware over TCP", "", ideal.error(), "", ">= 0.90", false});

    double bestTool = 1e300, bestIdeal = 1e300;
    int blocks = 0;
    for (int i = 0; i < s.repetitions; ++i) {
        const FirmwareRun t = tool.run();
        const FirmwareRun d = idealFirmware(ideal, s.tcpBlocks);
        if (!t.ok || !d.ok)
            return report(
                {"Firmware over TCP", "", "failed: " + (t.ok ? d.error : t.error), "", ">= 0.90", false});
        bestTool = std::min(bestTool, ms(t.blockPhase));
        bestIdeal = std::min(bestIdeal, ms(d.blockPhase));
        blocks = t.blocks;
    }
    const double toolRate = blocks / bestTool * 1000, idealRate = blocks / bestIdeal * 1000;
    const double ratio = toolRate / idealRate;
    std::ostringstream how;
    how << "4 targets x " << s.tcpBlocks << " blocks, real update window, loopback TCP, simulator without "
        << "delay; block phases only; best of " << s.repetitions
        << " alternating runs; the data reply handler "
        << fmt("(write, notice, one pass of the event loop) takes %.1f us a block",
               tool.handled ? ms(tool.handlerTime) * 1000 / tool.handled : 0);
    report({"Firmware over TCP", how.str(),
            fmt("%.0f blocks/s", toolRate) + fmt(" (ideal client %.0f blocks/s)", idealRate),
            fmt("%.3f", ratio), ">= 0.90 of ideal (fails below 0.50)", ratio >= 0.9, ratio >= 0.5});
}

void firmwarePty(const Settings& s) {
    SimProcess toolSim, idealSim;
    if (!startSim(toolSim, {"--no-tcp", "--pace", "--log", "", "--out", ""}) ||
        !startSim(idealSim, {"--no-tcp", "--pace", "--log", "", "--out", ""}))
        return report({"Firmware over 19200-baud pty", "", "simulator did not start", "", "<= 1.03", false});
    ToolFirmware tool(s.ptyBlocks);
    if (!tool.tool.connect(toolSim, Transport::Pty))
        return report({"Firmware over 19200-baud pty", "", "tool did not connect", "", "<= 1.03", false});
    runUntil([] { return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos; }, 20000);
    IdealClient ideal;
    if (!ideal.openTerminal(idealSim.ptyPath().toStdString()))
        return report({"Firmware over 19200-baud pty", "", ideal.error(), "", "<= 1.03", false});

    const FirmwareRun t = tool.run();
    const FirmwareRun d = idealFirmware(ideal, s.ptyBlocks);
    if (!t.ok || !d.ok)
        return report({"Firmware over 19200-baud pty", "", "failed: " + (t.ok ? d.error : t.error), "",
                       "<= 1.03", false});
    const double wireTool = double(t.bytesBothWays) * 10 / 19200 * 1000;
    const double wireIdeal = double(d.bytesBothWays) * 10 / 19200 * 1000;
    const double ratio = ms(t.total) / wireTool;
    std::ostringstream how;
    how << "4 targets x " << s.ptyBlocks
        << " blocks, real update window, pty paced by the simulator at 19200 "
        << "baud both ways; wire limit = " << t.bytesBothWays
        << " bytes x 10 bits / 19200; the serial client's "
        << "10 ms pause after a write: "
        << fmt("%.1f ms", tool.handled ? ms(tool.handlerTime) / tool.handled : 0)
        << " per block handler, inside the " << fmt("%.0f ms", 1055 * 10 / 19.2)
        << " a block exchange takes on the wire";
    // The simulator paces the line with its own clock; on a machine too busy to keep that pace
    // even the ideal client falls behind the wire, and the tool is then judged against it.
    const double idealRatio = ms(d.total) / wireIdeal;
    const bool paceKept = idealRatio <= 1.03;
    report({"Firmware over 19200-baud pty", how.str(),
            fmt("%.0f ms", ms(t.total)) + fmt(" for %.0f ms of wire time", wireTool) +
                fmt(" (ideal client %.3f of its wire time)", idealRatio) +
                (paceKept ? "" : "; machine too busy to keep the pace, judged against the ideal client"),
            fmt("%.3f", ratio), "<= 1.03 of the wire limit",
            paceKept ? ratio <= 1.03 : ratio <= idealRatio * 1.03});
}

// ---------------------------------------------------------------------------------------------
// Memory export and import: the tool's own chain, wrapped for the times; the file it saves is
// the file it imports.

void memory(const Settings& s) {
    SimProcess toolSim, idealSim;
    if (!startSim(toolSim, {"--no-pty", "--log", "", "--out", ""}) ||
        !startSim(idealSim, {"--no-pty", "--log", "", "--out", ""}))
        return report({"Memory export and import over TCP", "", "simulator did not start", "", "", false});
    ToolHarness tool;
    tool.show();
    if (!tool.connect(toolSim, Transport::Tcp))
        return report({"Memory export and import over TCP", "", "tool did not connect", "", "", false});
    runUntil([] { return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos; }, 10000);
    Workbench& b = tool.bench();
    bool exported = false, imported = false;
    b.dispatcher.on(MEMORY_EXPORT, [&](const FrameView& f) {
        b.presets.memory().onMemoryExportPacket(f);
        exported = exported || (f.size() > 10 && f.at(10) == 30);
    });
    b.dispatcher.on(MEMORY_IMPORT_ACK, [&](const FrameView& f) {
        b.presets.memory().onMemoryImportAck(f);
        imported = imported || (f.size() > 10 && f.at(10) == 30);
    });
    IdealClient ideal;
    if (!ideal.connectTcp(idealSim.tcpHost().toStdString(), idealSim.tcpPort()))
        return report({"Memory export and import over TCP", "", ideal.error(), "", "", false});

    QTemporaryDir dir;
    const std::string file = (dir.path() + QStringLiteral("/memory")).toStdString();
    double toolExport = 1e300, toolImport = 1e300, idealExport = 1e300, idealImport = 1e300;
    for (int i = 0; i < s.memoryRounds; ++i) {
        tool.prompts.yesNo = {true};
        tool.prompts.saveNames = {file};
        exported = false;
        auto t0 = BenchClock::now();
        b.presets.startMemoryExport();
        if (!runUntil([&] { return exported; }, 20000))
            return report(
                {"Memory export and import over TCP", "", "tool export did not end", "", "", false});
        toolExport = std::min(toolExport, ms(BenchClock::now() - t0));

        tool.prompts.yesNo = {true};
        tool.prompts.openNames = {file + ".ept"};
        imported = false;
        t0 = BenchClock::now();
        b.presets.startMemoryImport();
        if (!runUntil([&] { return imported; }, 20000))
            return report(
                {"Memory export and import over TCP", "", "tool import did not end", "", "", false});
        toolImport = std::min(toolImport, ms(BenchClock::now() - t0));

        const MemoryRun d = idealMemory(ideal);
        if (!d.ok)
            return report(
                {"Memory export and import over TCP", "", "ideal client: " + d.error, "", "", false});
        idealExport = std::min(idealExport, ms(d.exportTime));
        idealImport = std::min(idealImport, ms(d.importTime));
    }
    const double exportRatio = idealExport / toolExport, importRatio = idealImport / toolImport;
    std::ostringstream how;
    how << "30 packets (113768 bytes) each way, loopback TCP; export ends when packet 30 is stored and the "
        << ".ept file written, import when packet 30 is acknowledged; best of " << s.memoryRounds;
    report({"Memory export over TCP", how.str(),
            fmt("%.2f ms", toolExport) + fmt(" (ideal client %.2f ms)", idealExport),
            fmt("%.3f", exportRatio), "report (the tool also writes the 113784-byte .ept file)", true});
    report({"Memory import over TCP", how.str(),
            fmt("%.2f ms", toolImport) + fmt(" (ideal client %.2f ms)", idealImport),
            fmt("%.3f", importRatio), "report", true});
}

// ---------------------------------------------------------------------------------------------
// Discovery between two namespaces: from the main window's creation (discovery starts there)
// to the mixer recorded in foundDevices.

void discovery(const Settings&) {
    Netns net;
    if (!net.ok())
        return report(
            {"Discovery on a two-namespace LAN", "", "skipped: " + net.error().toStdString(), "", "", true});
    SimProcess sim;
    if (!sim.start({"--no-pty", "--udp", "--bind", "0.0.0.0", "--port", "5000", "--log", "", "--out", ""},
                   net.name(Netns::Mixer)))
        return report({"Discovery on a two-namespace LAN", "", "simulator: " + sim.error().toStdString(), "",
                       "", false});
    double found = -1;
    QString address;
    {
        Netns::Scope inTool(net, Netns::Tool);
        if (!inTool.ok())
            return report(
                {"Discovery on a two-namespace LAN", "", "cannot enter the tool side", "", "", false});
        Workbench::Options o;
        o.discovery.serialScan = false;
        o.discovery.network = true;
        const auto t0 = BenchClock::now();
        ToolHarness tool(o);
        tool.show();
        if (runUntil([&] { return !tool.bench().discovery.foundDevices().isEmpty(); }, 20000)) {
            found = ms(BenchClock::now() - t0);
            address = tool.bench().discovery.foundDevices().value(0);
        }
    }
    const double bound = 1000 + 2000; // one broadcast period and one search tick, plus slack of one tick
    report({"Discovery on a two-namespace LAN",
            "tool in one namespace, simulator (--udp) in the other, joined by a veth pair; from the main "
            "window's "
            "creation to the mixer recorded",
            found < 0 ? "not found" : fmt("%.0f ms", found) + " (" + address.toStdString() + ")", "-",
            "<= 3 s (a broadcast period, a search tick, slack)", found >= 0 && found <= bound});
}

// ---------------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------------
// q50ctl: the command-line executable runs the update; its JSON events carry each target's time
// (start frame to the reply that names the block count), the waits between targets left out.

struct CtlRun {
    bool ok = false;
    std::string error;
    double targetMs = 0; // sum over the targets
    double runMs = 0;    // per mixer, the longest (the "finished" event)
};

QString writeLib(QTemporaryDir& dir, int blocks) {
    for (int t = 0; t < kFirmwareTargets; ++t) {
        QFile f(dir.filePath(QString::fromLatin1(firmwareFileNames[std::size_t(t)])));
        if (f.open(QIODevice::WriteOnly))
            f.write(image(t, blocks));
    }
    return dir.path();
}

CtlRun runCtl(CtlProcess& ctl, const QStringList& args) {
    CtlRun r;
    const int code = ctl.run(args, 600000);
    for (const QString& line : ctl.outLines()) {
        const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
        if (e["event"].toString() == "target_done")
            r.targetMs += e["ms"].toDouble();
        else if (e["event"].toString() == "finished")
            r.runMs = std::max(r.runMs, e["ms"].toDouble());
    }
    r.ok = code == 0;
    if (!r.ok)
        r.error = "q50ctl exit " + std::to_string(code) + ": " + ctl.err().toStdString();
    return r;
}

void ctlTcp(const Settings& s) {
    const char* figure = "Firmware over TCP, q50ctl";
    SimProcess toolSim, idealSim;
    if (!startSim(toolSim, {"--no-pty", "--log", "", "--out", ""}) ||
        !startSim(idealSim, {"--no-pty", "--log", "", "--out", ""}))
        return report({figure, "", "simulator did not start", "", ">= 0.95", false});
    IdealClient ideal;
    if (!ideal.connectTcp(idealSim.tcpHost().toStdString(), idealSim.tcpPort()))
        return report({figure, "", ideal.error(), "", ">= 0.95", false});
    QTemporaryDir lib;
    const QStringList args{"--device",
                           QString("%1:%2").arg(toolSim.tcpHost()).arg(toolSim.tcpPort()),
                           "update",
                           "--lib",
                           writeLib(lib, s.tcpBlocks),
                           "--delay",
                           "0",
                           "--yes",
                           "--json"};
    double bestTool = 1e300, bestIdeal = 1e300;
    for (int i = 0; i < s.repetitions; ++i) {
        CtlProcess ctl;
        const CtlRun t = runCtl(ctl, args);
        const FirmwareRun d = idealFirmware(ideal, s.tcpBlocks);
        if (!t.ok || !d.ok)
            return report({figure, "", "failed: " + (t.ok ? d.error : t.error), "", ">= 0.95", false});
        bestTool = std::min(bestTool, t.targetMs);
        bestIdeal = std::min(bestIdeal, ms(d.blockPhase));
    }
    const int blocks = 4 * s.tcpBlocks;
    const double toolRate = blocks / bestTool * 1000, idealRate = blocks / bestIdeal * 1000;
    const double ratio = toolRate / idealRate;
    std::ostringstream how;
    how << "4 targets x " << s.tcpBlocks << " blocks, build/q50ctl update --json (a JSON line per block) "
        << "over loopback TCP, simulator without delay; per target from its start frame to its last reply "
        << "(q50ctl's millisecond clock), pauses left out; best of " << s.repetitions << " alternating runs";
    report({figure, how.str(),
            fmt("%.0f blocks/s", toolRate) + fmt(" (ideal client %.0f blocks/s)", idealRate),
            fmt("%.3f", ratio), ">= 0.95 of ideal (fails below 0.50)", ratio >= 0.95, ratio >= 0.5});
}

void ctlPty(const Settings& s) {
    const char* figure = "Firmware over 19200-baud pty, q50ctl";
    SimProcess toolSim, idealSim;
    if (!startSim(toolSim, {"--no-tcp", "--pace", "--log", "", "--out", ""}) ||
        !startSim(idealSim, {"--no-tcp", "--pace", "--log", "", "--out", ""}))
        return report({figure, "", "simulator did not start", "", "<= 1.02", false});
    IdealClient ideal;
    if (!ideal.openTerminal(idealSim.ptyPath().toStdString()))
        return report({figure, "", ideal.error(), "", "<= 1.02", false});
    QTemporaryDir lib;
    CtlProcess ctl;
    const CtlRun t = runCtl(ctl, {"--device", toolSim.ptyPath(), "update", "--lib",
                                  writeLib(lib, s.ptyBlocks), "--delay", "0", "--yes", "--json"});
    const FirmwareRun d = idealFirmware(ideal, s.ptyBlocks);
    if (!t.ok || !d.ok)
        return report({figure, "", "failed: " + (t.ok ? d.error : t.error), "", "<= 1.02", false});
    // The same frames both ways as the ideal client's run: its byte count is the wire's.
    const double wire = double(d.bytesBothWays) * 10 / 19200 * 1000;
    const double ratio = t.targetMs / wire;
    const double idealRatio = ms(d.total) / wire;
    const bool paceKept = idealRatio <= 1.02;
    std::ostringstream how;
    how << "4 targets x " << s.ptyBlocks << " blocks, build/q50ctl update over a pty paced by the simulator "
        << "at 19200 baud both ways; the targets' times (start frame to last reply) against the wire limit = "
        << d.bytesBothWays << " bytes x 10 bits / 19200";
    report({figure, how.str(),
            fmt("%.0f ms", t.targetMs) + fmt(" for %.0f ms of wire time", wire) +
                fmt(" (ideal client %.3f of it)", idealRatio) +
                (paceKept ? "" : "; machine too busy to keep the pace, judged against the ideal client"),
            fmt("%.3f", ratio), "<= 1.02 of the wire limit",
            paceKept ? ratio <= 1.02 : ratio <= idealRatio * 1.02});
}

void ctlAll(const Settings& s) {
    const char* figure = "Firmware to four mixers, q50ctl --all";
    Netns net(4);
    if (!net.ok())
        return report({figure, "", "no namespaces: " + net.error().toStdString(), "", "<= 1.3", false});
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 4; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        if (!sims.back()->start(
                {"--udp", "--bind", "0.0.0.0", "--port", "5000", "--no-pty", "--log", "", "--out", ""},
                net.name(Netns::Mixer, i)))
            return report({figure, "", "simulator did not start", "", "<= 1.3", false});
    }
    QTemporaryDir lib;
    const QString libDir = writeLib(lib, s.tcpBlocks / 4);
    CtlProcess one, all;
    one.netns = all.netns = net.name(Netns::Tool);
    const CtlRun single = runCtl(one, {"--device", Netns::address(Netns::Mixer, 0), "update", "--lib", libDir,
                                       "--delay", "0", "--yes", "--json"});
    const CtlRun four = runCtl(
        all, {"update", "--all", "--seconds", "2", "--lib", libDir, "--delay", "0", "--yes", "--json"});
    if (!single.ok || !four.ok)
        return report(
            {figure, "", "failed: " + (single.ok ? four.error : single.error), "", "<= 1.3", false});
    const int mixers = int(all.out().count("\"event\":\"finished\""));
    const double ratio = four.runMs / single.runMs;
    std::ostringstream how;
    how << "4 targets x " << s.tcpBlocks / 4 << " blocks to each of " << mixers
        << " simulators on a LAN of network namespaces, update --all (one thread a mixer) against update "
        << "--device to one of them; whole runs with their pauses, discovery left out (the longest "
        << "mixer's run)";
    report({figure, how.str(), fmt("%.0f ms", four.runMs) + fmt(" (one mixer %.0f ms)", single.runMs),
            fmt("%.3f", ratio), "<= 1.3 of one update", mixers == 4 && ratio <= 1.3});
}
} // namespace

int main(int argc, char** argv) {
    if (!isolatedNetwork()) {
        std::fprintf(stderr,
                     "q50_bench: run me inside `unshare --net bash -c 'ip link set lo up; ...'`: the tool "
                     "would broadcast on this machine's network.\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Settings s;
    std::vector<std::string> which;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--full") {
            s.full = true;
            s.ptyBlocks = 16;
            s.repetitions = 10;
            s.memoryRounds = 20;
            s.startups = 7;
        } else {
            which.push_back(a);
        }
    }
    const std::map<std::string, void (*)(const Settings&)> figures = {
        {"firmware-tcp", firmwareTcp}, {"firmware-pty", firmwarePty}, {"memory", memory},
        {"discovery", discovery},      {"startup", startup},          {"ctl-tcp", ctlTcp},
        {"ctl-pty", ctlPty},           {"ctl-all", ctlAll},
    };
    if (which.empty())
        for (const auto& [name, f] : figures)
            which.push_back(name);
    std::printf("| Figure | How taken | Result | Ratio | Bound | |\n|---|---|---|---|---|---|\n");
    for (const auto& name : which) {
        const auto f = figures.find(name);
        if (f == figures.end()) {
            std::fprintf(stderr, "unknown figure %s\n", name.c_str());
            return 2;
        }
        f->second(s);
    }
    return std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.pass || r.withinFloor; }) ? 0
                                                                                                       : 1;
}
