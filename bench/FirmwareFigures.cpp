// Firmware through the tool's update window, over loopback TCP and a paced pseudo-terminal.
#include "Figures.h"

#include "firmware/TFirmwareWindow.h"
#include "presets/TData.h"
#include "protocol/CmdFrame.h"
#include "shell/TMainForm.h"
#include "support/ToolHarness.h"
#include "widgets/CSwitchButton.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <sstream>

namespace figures {
namespace {
// Firmware: the real update window programs the four targets through the tool's link; the
// handlers are wrapped only to take the times.

struct ToolFirmware {
    // The constructor shows the tool with the images in its library. It then registers wrappers
    // over the workbench's start and data reply handlers, for both frame kinds each. The lambdas
    // capture `this`, so the object must stay where it was built.
    explicit ToolFirmware(int blocksPerTarget) : blocks(blocksPerTarget) {
        // The waits between targets are the mixer's, not the tool's: they take no time here.
        tool.pump.speedUp = 0;
        for (int t = 0; t < kFirmwareTargets; ++t)
            tool.writeLibFile(QString::fromLatin1(firmwareFileNames[std::size_t(t)]), image(t, blocks));
        tool.show();
        Workbench& b = tool.bench();
        // Every start reply counts its bytes. A reply of at least 13 bytes whose byte 12 is 0
        // stamps the phase start of the target in byte 9. The mask & 3 keeps that index within the
        // four slots.
        auto onStart = [this, &b](const FrameView& f) {
            received += f.size();
            if (f.size() >= 13 && f.at(12) == 0)
                phaseStart[f.at(9) & 3] = BenchClock::now();
            b.firmware.onFirmwareStartReply(f);
        };
        // `now` is taken first, so the phase ends before the wrapper's own work. A zero-status
        // reply whose 16-bit field at byte 10 equals the target's block count closes that target's
        // phase. Other zero-status replies are timed around the real handler. Everything else is
        // forwarded untimed.
        auto onData = [this, &b](const FrameView& f) {
            const auto now = BenchClock::now();
            received += f.size();
            // The check that byte 9 is below 4 keeps the phaseStart index in range. The closing
            // reply is not added to handlerTime.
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
                // Returns here so that the handler is called once, not again below.
                return;
            }
            b.firmware.onFirmwareDataReply(f);
        };
        b.dispatcher.on(FIRMWARE_START, onStart);
        b.dispatcher.on(FIRMWARE_START_MAIN, onStart);
        b.dispatcher.on(FIRMWARE_DATA, onData);
        b.dispatcher.on(FIRMWARE_DATA_MAIN, onData);
    }

    // Builds the window from the workbench's parts, clicks btnTotal, and waits up to ten minutes
    // for DSP2 to leave Pending. Only MCU and DSP2 are checked for success.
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
        // Lets the window finish showing before the clock starts.
        QCoreApplication::processEvents();
        // Cleared on every run, because one ToolFirmware serves all the repetitions.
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
        // The time from the click to the last closing reply.
        r.total = last - start;
        // The bytes sent are reckoned from the formula's constants and the block count, and the
        // bytes received are those the wrappers counted. With 2 blocks a target (8 blocks), the
        // sent part is 11 + 60 + 8320 = 8391 bytes.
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
} // namespace

void firmwareTcp(const Settings& s) {
    // Two identical simulators: one TCP client at a time each, so neither client ends the other.
    SimProcess toolSim, idealSim;
    if (!startSim(toolSim, {"--no-pty", "--log", "", "--out", ""}) ||
        !startSim(idealSim, {"--no-pty", "--log", "", "--out", ""}))
        return report({"Firmware over TCP", "", "simulator did not start", "", ">= 0.90", false});
    ToolFirmware tool(s.tcpBlocks);
    if (!tool.tool.connect(toolSim, Transport::Tcp))
        return report({"Firmware over TCP", "", "tool did not connect", "", ">= 0.90", false});
    // Waits up to 10 s for preset 23 to read "SimScene 24". The result is not checked, so the run
    // goes on after a timeout too.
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
        // Only the block phases are compared, so time outside them counts for neither client.
        bestTool = std::min(bestTool, ms(t.blockPhase));
        bestIdeal = std::min(bestIdeal, ms(d.blockPhase));
        blocks = t.blocks;
    }
    // For example, 4096 blocks in 400 ms gives 10240 blocks/s.
    const double toolRate = blocks / bestTool * 1000, idealRate = blocks / bestIdeal * 1000;
    const double ratio = toolRate / idealRate;
    std::ostringstream how;
    how << "4 targets x " << s.tcpBlocks << " blocks, real update window, loopback TCP, simulator without "
        << "delay; block phases only; best of " << s.repetitions
        << " alternating runs; the data reply handler "
        << fmt("(write, notice, one pass of the event loop) takes %.1f us a block",
               tool.handled ? ms(tool.handlerTime) * 1000 / tool.handled : 0);
    // The floor is 0.10: a ratio below 0.9 but at least 0.10 prints MISSED without failing the
    // run.
    report({"Firmware over TCP", how.str(),
            fmt("%.0f blocks/s", toolRate) + fmt(" (ideal client %.0f blocks/s)", idealRate),
            fmt("%.3f", ratio), ">= 0.90 of ideal (fails below 0.10)", ratio >= 0.9, ratio >= 0.1});
}

// A single run each on paced ptys. Each client is judged against the wire time of its own byte
// count.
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
    // The tool's whole time from the click, against its own wire limit.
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
    // If the ideal client falls past 1.03 of its wire time, the tool is allowed 1.03 of the ideal
    // client's ratio instead.
    const bool paceKept = idealRatio <= 1.03;
    report({"Firmware over 19200-baud pty", how.str(),
            fmt("%.0f ms", ms(t.total)) + fmt(" for %.0f ms of wire time", wireTool) +
                fmt(" (ideal client %.3f of its wire time)", idealRatio) +
                (paceKept ? "" : "; machine too busy to keep the pace, judged against the ideal client"),
            fmt("%.3f", ratio), "<= 1.03 of the wire limit",
            paceKept ? ratio <= 1.03 : ratio <= idealRatio * 1.03});
}
} // namespace figures
