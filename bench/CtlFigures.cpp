// q50ctl: the command-line executable's update over TCP, a paced pseudo-terminal, and to four mixers.
#include "Figures.h"

#include "firmware/FirmwareStore.h"
#include "support/CtlProcess.h"
#include "support/Netns.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

namespace figures {
namespace {
// q50ctl: the command-line executable runs the update; its JSON events carry each target's time
// (start frame to the reply that names the block count), the waits between targets left out.
// Without --json, the rate on its last progress line is the same blocks over the same times.

// What q50ctl sleeps between FIRMWARE_BEGIN and target 0's start, as the mixer asks: a wait, not
// transfer time, but inside target 0's time.
constexpr double kBeginPauseMs = 10;

// What one q50ctl run left behind, read back from its output: ok means exit code 0, and error then
// holds that code and q50ctl's standard error. With --json, targetMs and runMs come from the
// events and printedRate stays 0 unless the output also holds a rate; without --json it is the
// other way round.
struct CtlRun {
    bool ok = false;
    std::string error;
    double targetMs = 0;    // sum over the targets
    double runMs = 0;       // per mixer, the longest (the "finished" event)
    double printedRate = 0; // the last "N blocks/s" of the plain progress lines
};

// Writes one image per firmware target, under the names in firmwareFileNames, each of `blocks`
// full blocks plus two bytes, and returns the directory's path for --lib. A file that cannot be
// opened is skipped with no error here. The QTemporaryDir removes its files when it is destroyed,
// so it must outlive every q50ctl run that reads them.
QString writeLib(QTemporaryDir& dir, int blocks) {
    for (int t = 0; t < kFirmwareTargets; ++t) {
        QFile f(dir.filePath(QString::fromLatin1(firmwareFileNames[std::size_t(t)])));
        if (f.open(QIODevice::WriteOnly))
            f.write(image(t, blocks));
    }
    return dir.path();
}

// Runs q50ctl with a ten-minute limit (600000 ms), then reads its output twice: once line by line
// as JSON events, once as a whole for the plain progress rate.
CtlRun runCtl(CtlProcess& ctl, const QStringList& args) {
    CtlRun r;
    const int code = ctl.run(args, 600000);
    for (const QString& line : ctl.outLines()) {
        // A line that is not a JSON object parses to an empty object, so its event is empty and it
        // is skipped.
        const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
        // With several mixers, every target_done counts towards the sum, but only the longest
        // finished event is kept.
        if (e["event"].toString() == "target_done")
            r.targetMs += e["ms"].toDouble();
        else if (e["event"].toString() == "finished")
            r.runMs = std::max(r.runMs, e["ms"].toDouble());
    }
    // Static, so the pattern is compiled once. It takes an integer or decimal number before "
    // blocks/s": "... 812.5 blocks/s" yields 812.5.
    static const QRegularExpression rate(QStringLiteral(R"(([0-9]+(?:\.[0-9]+)?) blocks/s)"));
    // Each match overwrites the last, so the last rate in the output wins. With no match the rate
    // stays 0.
    for (auto m = rate.globalMatch(ctl.out()); m.hasNext();)
        r.printedRate = m.next().captured(1).toDouble();
    // The output is parsed before the exit code is checked, so a failed run still carries whatever
    // events it printed.
    r.ok = code == 0;
    if (!r.ok)
        r.error = "q50ctl exit " + std::to_string(code) + ": " + ctl.err().toStdString();
    return r;
}

} // namespace

// Two identical simulators, one for q50ctl and one for the ideal client, so that neither client
// ends the other's connection. Each repetition runs q50ctl and then the ideal client, and the
// shortest time of each counts.
void ctlTcp(const Settings& s) {
    const char* figure = "Firmware over TCP, q50ctl";
    const char* bound = ">= 0.90 of ideal (fails below 0.15)";
    SimProcess toolSim, idealSim;
    if (!startSim(toolSim, {"--no-pty", "--log", "", "--out", ""}) ||
        !startSim(idealSim, {"--no-pty", "--log", "", "--out", ""}))
        return report({figure, "", "simulator did not start", "", bound, false});
    IdealClient ideal;
    if (!ideal.connectTcp(idealSim.tcpHost().toStdString(), idealSim.tcpPort()))
        return report({figure, "", ideal.error(), "", bound, false});
    QTemporaryDir lib;
    const QStringList args{"--device",
                           QString("%1:%2").arg(toolSim.tcpHost()).arg(toolSim.tcpPort()),
                           "update",
                           "--lib",
                           writeLib(lib, s.tcpBlocks),
                           "--delay",
                           "0",
                           "--yes"};
    // Four targets in all: with the default 1024 blocks a target, 4096 blocks.
    const int blocks = 4 * s.tcpBlocks;
    // The plain run is the figure; with --full, a run with --json beside it shows what the events
    // cost.
    double bestTool = 1e300, bestJson = 1e300, bestIdeal = 1e300;
    for (int i = 0; i < s.repetitions; ++i) {
        CtlProcess ctl;
        const CtlRun t = runCtl(ctl, args);
        // Checked before the ideal client runs: a successful exit that printed no rate is reported
        // as a failure, because no time could be derived from it.
        if (t.ok && t.printedRate <= 0)
            return report({figure, "", "no rate in q50ctl's progress lines", "", bound, false});
        const FirmwareRun d = idealFirmware(ideal, s.tcpBlocks);
        if (!t.ok || !d.ok)
            return report({figure, "", "failed: " + (t.ok ? d.error : t.error), "", bound, false});
        // The time is worked back from the printed rate. For example, 4096 blocks at 8192 blocks/s
        // gives 500 ms, less the 10 ms pause, which leaves 490 ms.
        bestTool = std::min(bestTool, blocks / t.printedRate * 1000 - kBeginPauseMs);
        bestIdeal = std::min(bestIdeal, ms(d.blockPhase));
        if (s.full) {
            CtlProcess withJson;
            const CtlRun j = runCtl(withJson, args + QStringList{"--json"});
            if (!j.ok)
                return report({figure, "", "failed with --json: " + j.error, "", bound, false});
            // Under --json the time is the sum of the target_done events, less the same pause.
            bestJson = std::min(bestJson, j.targetMs - kBeginPauseMs);
        }
    }
    // Turns the best times back into rates. For example, 4096 blocks in 490 ms gives about 8359
    // blocks/s, and an ideal 4096 blocks in 450 ms gives about 9102 blocks/s, a ratio of about
    // 0.918.
    const double toolRate = blocks / bestTool * 1000, idealRate = blocks / bestIdeal * 1000;
    const double ratio = toolRate / idealRate;
    std::ostringstream how;
    how << "4 targets x " << s.tcpBlocks
        << " blocks, build/q50ctl update (plain progress lines) over loopback "
        << "TCP, simulator without delay; the targets' times (q50ctl's millisecond clock, start frame to "
           "last "
        << "reply, as its last progress line's rate gives them) less the " << kBeginPauseMs
        << " ms pause before target 0's start, pauses between targets left out; best of " << s.repetitions
        << " alternating runs";
    // pass needs a ratio of at least 0.9, and withinFloor needs at least 0.15. A ratio in between
    // prints MISSED but does not fail the run's exit status.
    report({figure, how.str(),
            fmt("%.0f blocks/s", toolRate) + fmt(" (ideal client %.0f blocks/s)", idealRate),
            fmt("%.3f", ratio), bound, ratio >= 0.9, ratio >= 0.15});
    // The --json row has the bound "report" and always passes: it is shown for comparison and
    // never judged.
    if (s.full) {
        const double jsonRate = blocks / bestJson * 1000;
        report({"Firmware over TCP, q50ctl --json",
                "the same runs with --json, alternating with the plain ones; the times from its target_done "
                "events",
                fmt("%.0f blocks/s", jsonRate) + fmt(" (ideal client %.0f blocks/s)", idealRate),
                fmt("%.3f", jsonRate / idealRate), "report", true});
    }
}

// A single run each, with no repetitions. q50ctl gets --json, so its time is the sum of its
// target_done events.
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
    // The wire time comes from the ideal client's byte count, which stands for q50ctl's because
    // the frames are the same.
    const double ratio = t.targetMs / wire;
    const double idealRatio = ms(d.total) / wire;
    // If even the ideal client exceeds 1.02 of the wire, the machine fell behind the pace. q50ctl
    // is then allowed 1.02 of the ideal client's ratio instead: with an ideal 1.10, up to 1.122.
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

// Four simulators, each listening on UDP port 5000 in a namespace of its own. q50ctl runs from the
// tool's namespace, first to mixer 0 alone and then with --all to every mixer found, with
// "--seconds 2" passed.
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
    // A quarter of the TCP block count per target, so 256 with the default 1024. Both runs share
    // these images.
    const QString libDir = writeLib(lib, s.tcpBlocks / 4);
    CtlProcess one, all;
    // Both runs must start in the tool's namespace to reach the mixers' addresses.
    one.netns = all.netns = net.name(Netns::Tool);
    const CtlRun single = runCtl(one, {"--device", Netns::address(Netns::Mixer, 0), "update", "--lib", libDir,
                                       "--delay", "0", "--yes", "--json"});
    const CtlRun four = runCtl(
        all, {"update", "--all", "--seconds", "2", "--lib", libDir, "--delay", "0", "--yes", "--json"});
    if (!single.ok || !four.ok)
        return report(
            {figure, "", "failed: " + (single.ok ? four.error : single.error), "", "<= 1.3", false});
    // The mixers that finished are counted from the raw output, and passing needs all four.
    const int mixers = int(all.out().count("\"event\":\"finished\""));
    // The ratio of the longest mixer's run to the single run. For example, 1200 ms against 1000 ms
    // gives 1.2, which passes.
    const double ratio = four.runMs / single.runMs;
    std::ostringstream how;
    how << "4 targets x " << s.tcpBlocks / 4 << " blocks to each of " << mixers
        << " simulators on a LAN of network namespaces, update --all (one thread a mixer) against update "
        << "--device to one of them; whole runs with their pauses, discovery left out (the longest "
        << "mixer's run)";
    report({figure, how.str(), fmt("%.0f ms", four.runMs) + fmt(" (one mixer %.0f ms)", single.runMs),
            fmt("%.3f", ratio), "<= 1.3 of one update", mixers == 4 && ratio <= 1.3});
}
} // namespace figures
