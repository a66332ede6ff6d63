// Discovery between two network namespaces.
#include "Figures.h"

#include "support/Netns.h"
#include "support/ToolHarness.h"

namespace figures {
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
} // namespace figures
