#pragma once
// What the figures of q50_bench share: the run's settings, the table row each figure reports,
// and the helpers for timing, images and simulators. Each figure group has a file of its own.
#include "IdealClient.h"

#include "support/SimProcess.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>

namespace figures {

struct Settings {
    bool full = false;
    int tcpBlocks = 1024; // per target: full-size images, a fraction of a second over loopback
    int ptyBlocks = 2;    // per target
    int repetitions = 5;  // alternating tool and ideal; the best of each counts
    int memoryRounds = 5;
    int startups = 3;
    int fleetMixers = 32; // ctl-fleet: --mixers N
};

struct Row {
    std::string figure, how, result, ratio, bound;
    bool pass = true;
    // A missed target that only fails the run below this floor: the figure is reported as
    // MISSED, but the run fails only on a regression well beyond what machine noise explains.
    bool withinFloor = false;
};

// Prints the row at once and keeps it for the run's exit status.
void report(Row r);
// One number in printf form.
std::string fmt(const char* f, double v);
inline double ms(BenchClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
// Runs the event loop the way the tool's own loop does (blocking until something happens) until
// `done` holds; false when `timeoutMs` passed first.
bool runUntil(const std::function<bool()>& done, int timeoutMs);
// A firmware image of `blocks` full blocks (and the two bytes that make the last one short).
QByteArray image(int target, int blocks);
bool startSim(SimProcess& sim, const QStringList& args);

// The figures, as the command line names them.
void firmwareTcp(const Settings& s); // firmware-tcp
void firmwarePty(const Settings& s); // firmware-pty
void memory(const Settings& s);      // memory
void discovery(const Settings& s);   // discovery
void startup(const Settings& s);     // startup
void ctlTcp(const Settings& s);      // ctl-tcp
void ctlPty(const Settings& s);      // ctl-pty
void ctlAll(const Settings& s);      // ctl-all
void ctlFleet(const Settings& s);    // ctl-fleet

} // namespace figures
