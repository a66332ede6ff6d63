// Memory export and import over loopback TCP.
#include "Figures.h"

#include "presets/TData.h"
#include "protocol/CmdFrame.h"
#include "support/ToolHarness.h"

#include <QTemporaryDir>

#include <algorithm>
#include <sstream>

namespace figures {
// Memory export and import: the tool's own chain, wrapped for the times; the file it saves is
// the file it imports.

void memory(const Settings& s) {
    // Separate simulators give the tool and the ideal client a link each, so neither sees the
    // other's frames.
    SimProcess toolSim, idealSim;
    if (!startSim(toolSim, {"--no-pty", "--log", "", "--out", ""}) ||
        !startSim(idealSim, {"--no-pty", "--log", "", "--out", ""}))
        return report({"Memory export and import over TCP", "", "simulator did not start", "", "", false});
    ToolHarness tool;
    tool.pump.speedUp = 0;
    tool.show();
    if (!tool.connect(toolSim, Transport::Tcp))
        return report({"Memory export and import over TCP", "", "tool did not connect", "", "", false});
    // Waits up to 10 s for scene item 23 to read "SimScene 24" before any transfer starts. The
    // result of this wait is ignored.
    runUntil([] { return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos; }, 10000);
    Workbench& b = tool.bench();
    bool exported = false, imported = false;
    // These handlers still call the tool's own handlers, so every packet is processed as usual.
    // The flags only mark packet 30, the last one, by byte 10.
    b.dispatcher.on(MEMORY_EXPORT, [&](const FrameView& f) {
        b.presets.memory().onMemoryExportPacket(f);
        exported = exported || (f.size() > 10 && f.at(10) == 30);
    });
    b.dispatcher.on(MEMORY_IMPORT_ACK, [&](const FrameView& f) {
        b.presets.memory().onMemoryImportAck(f);
        imported = imported || (f.size() > 10 && f.at(10) == 30);
    });
    // The export's file is saved from the event loop, after packet 30; the controls come back
    // once it is written.
    struct Unlocked : PresetObserver {
        bool on = false;
        void memoryControls(bool unlocked) override { on = unlocked; }
    } unlocked;
    // Kept in a local for the whole function, so the observer hears every round.
    const PresetSubscription heard = b.presets.subscribe(unlocked);
    IdealClient ideal;
    if (!ideal.connectTcp(idealSim.tcpHost().toStdString(), idealSim.tcpPort()))
        return report({"Memory export and import over TCP", "", ideal.error(), "", "", false});

    QTemporaryDir dir;
    const std::string file = (dir.path() + QStringLiteral("/memory")).toStdString();
    // Starting at 1e300 lets the first round's time win each std::min, so each figure is the best
    // of the rounds.
    double toolExport = 1e300, toolImport = 1e300, idealExport = 1e300, idealImport = 1e300;
    for (int i = 0; i < s.memoryRounds; ++i) {
        // Answers are queued before each transfer. The export saves under `file`, and the import
        // opens `file` with ".ept" appended.
        tool.prompts.yesNo = {true};
        tool.prompts.saveNames = {file};
        exported = false;
        unlocked.on = false;
        auto t0 = BenchClock::now();
        b.presets.startMemoryExport();
        // Both conditions are needed: packet 30 stored and the controls unlocked.
        if (!runUntil([&] { return exported && unlocked.on; }, 20000))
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

        // The ideal client runs on its own simulator within the same round, so it is also taken as
        // best of memoryRounds.
        const MemoryRun d = idealMemory(ideal);
        if (!d.ok)
            return report(
                {"Memory export and import over TCP", "", "ideal client: " + d.error, "", "", false});
        idealExport = std::min(idealExport, ms(d.exportTime));
        idealImport = std::min(idealImport, ms(d.importTime));
    }
    // The ratio is ideal over tool: ideal 5 ms against tool 10 ms gives 0.500, so values below 1
    // show the tool slower.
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
} // namespace figures
