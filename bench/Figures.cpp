// The tool's transfer, discovery and start-up figures, each against a yardstick measured in the
// same run: the ideal client on an identical simulator, the wire limit of a 19200-baud line, or
// a bare Qt window. Prints one table row per figure; exits 1 when a bound is missed.
//
//   q50_bench [--full] [firmware-tcp|firmware-pty|memory|discovery|startup|ctl-tcp|ctl-pty|ctl-all]...
//   q50_bench [--mixers N] ctl-fleet      (32 mixers unless N is given; only when named)
//
// It starts the tool's own networking: run it only inside `unshare --net` (it checks).
#include "Figures.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <net/if.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace figures {
namespace {
std::vector<Row> rows;
} // namespace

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

// A polling wait with sleeps would add its sleep to every lock-step exchange.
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

QByteArray image(int target, int blocks) {
    return QByteArray(blocks * 1024 + 2, char(0x30 + target));
}

bool startSim(SimProcess& sim, const QStringList& args) {
    if (sim.start(args))
        return true;
    std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.error()));
    return false;
}

} // namespace figures

namespace {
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
} // namespace

int main(int argc, char** argv) {
    using namespace figures;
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
        } else if (a == "--mixers" && i + 1 < argc) {
            s.fleetMixers = std::clamp(std::atoi(argv[++i]), 2, 200);
        } else {
            which.push_back(a);
        }
    }
    const std::map<std::string, void (*)(const Settings&)> byName = {
        {"firmware-tcp", firmwareTcp}, {"firmware-pty", firmwarePty}, {"memory", memory},
        {"discovery", discovery},      {"startup", startup},          {"ctl-tcp", ctlTcp},
        {"ctl-pty", ctlPty},           {"ctl-all", ctlAll},           {"ctl-fleet", ctlFleet},
    };
    // The fleet needs a machine of its own for a minute or two: asked for by name only.
    if (which.empty())
        for (const auto& [name, f] : byName)
            if (name != "ctl-fleet")
                which.push_back(name);
    std::printf("| Figure | How taken | Result | Ratio | Bound | |\n|---|---|---|---|---|---|\n");
    for (const auto& name : which) {
        const auto f = byName.find(name);
        if (f == byName.end()) {
            std::fprintf(stderr, "unknown figure %s\n", name.c_str());
            return 2;
        }
        f->second(s);
    }
    return std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.pass || r.withinFloor; }) ? 0
                                                                                                       : 1;
}
