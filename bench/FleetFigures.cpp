// A fleet: q50ctl update --all to 32 simulated mixers (64 with --mixers 64) on one LAN of network
// namespaces (a bridge), against one update of one of them; every image whole at every mixer,
// the progress rows readable on an 80-column terminal, q50ctl's memory and threads per mixer.
#include "Figures.h"

#include "firmware/FirmwareStore.h"
#include "support/CtlProcess.h"
#include "support/Netns.h"
#include "support/TermScreen.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace figures {
namespace {

// The longest mixer's run (its "finished" event: the whole update with its pauses, discovery
// left out).
double longestRunMs(CtlProcess& ctl, int* finished) {
    double longest = 0;
    int count = 0;
    for (const QString& line : ctl.outLines()) {
        const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
        if (e["event"].toString() == "finished") {
            longest = std::max(longest, e["ms"].toDouble());
            ++count;
        }
    }
    if (finished)
        *finished = count;
    return longest;
}

// What the kernel says of a process: peak resident memory (kB) and threads now.
struct Usage {
    long peakKb = 0;
    int threads = 0;
};
Usage usageOf(qint64 pid) {
    Usage u;
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return u;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            u.peakKb = line.mid(6).trimmed().split(' ').value(0).toLong();
        else if (line.startsWith("Threads:"))
            u.threads = line.mid(8).trimmed().toInt();
    }
    return u;
}

// The process named `command` inside the namespace `netns` (other copies may run on the
// machine: only the one in that namespace counts).
qint64 pidIn(const QString& netns, const QByteArray& command) {
    struct stat want {};
    if (::stat(("/run/netns/" + netns).toLocal8Bit().constData(), &want) != 0)
        return 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != command)
            continue;
        struct stat ns {};
        if (::stat(QStringLiteral("/proc/%1/ns/net").arg(pid).toLocal8Bit().constData(), &ns) == 0 &&
            ns.st_ino == want.st_ino && ns.st_dev == want.st_dev)
            return pid;
    }
    return 0;
}

// Processor time (user and system, seconds) a live process has used so far.
double cpuSecondsOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The command name may hold blanks: the fields are counted after its closing parenthesis.
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    // utime and stime are the 14th and 15th fields of the line, the 12th and 13th after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

// Processor time and context switches of the children that ended and were waited for.
struct ChildUsage {
    double cpuSeconds = 0;
    long switches = 0; // voluntary and involuntary
};
ChildUsage childUsage() {
    struct rusage r {};
    ::getrusage(RUSAGE_CHILDREN, &r);
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {secs(r.ru_utime) + secs(r.ru_stime), r.ru_nvcsw + r.ru_nivcsw};
}

// The processor time the simulators have used so far, together.
double simulatorSeconds(const std::vector<qint64>& pids) {
    double total = 0;
    for (qint64 pid : pids)
        total += cpuSecondsOf(pid);
    return total;
}

} // namespace

void ctlFleet(const Settings& s) {
    const int mixers = s.fleetMixers;
    const int blocks = s.tcpBlocks / 4;
    const std::string figure = "Firmware to " + std::to_string(mixers) + " mixers, q50ctl --all";
    const char* bound = "<= 1.1 of one update";
    Netns net(mixers);
    if (!net.ok())
        return report({figure, "", "no namespaces: " + net.error().toStdString(), "", bound, false});
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < mixers; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        if (!sims.back()->start({"--udp", "--bind", "0.0.0.0", "--port", "5000", "--no-pty", "--log", ""},
                                net.name(Netns::Mixer, i)))
            return report(
                {figure, "",
                 "simulator " + std::to_string(i) + " did not start: " + sims.back()->error().toStdString(),
                 "", bound, false});
    }
    std::vector<qint64> simPids;
    for (int i = 0; i < mixers; ++i)
        simPids.push_back(pidIn(net.name(Netns::Mixer, i), "q50-mixer-sim"));
    QTemporaryDir lib;
    std::vector<QByteArray> images;
    for (int t = 0; t < kFirmwareTargets; ++t) {
        images.push_back(image(t, blocks));
        QFile f(lib.filePath(QString::fromLatin1(firmwareFileNames[std::size_t(t)])));
        if (!f.open(QIODevice::WriteOnly) || f.write(images.back()) != images.back().size())
            return report({figure, "", "cannot write the images", "", bound, false});
    }
    const QStringList common{"--lib", lib.path(), "--delay", "0", "--yes"};

    // Processor time, which no other load on the machine changes (the wall clock it does): q50ctl's
    // from the kernel's account of the children waited for, the simulators' from /proc.
    const ChildUsage beforeOne = childUsage();
    const double simsBeforeOne = simulatorSeconds(simPids);
    CtlProcess one;
    one.netns = net.name(Netns::Tool);
    if (one.run(QStringList{"--device", Netns::address(Netns::Mixer, 0), "update", "--json"} + common,
                600000) != 0)
        return report({figure, "", "one update failed: " + one.err().toStdString(), "", bound, false});
    const double single = longestRunMs(one, nullptr);
    const ChildUsage afterOne = childUsage();
    const double oneCtlCpu = afterOne.cpuSeconds - beforeOne.cpuSeconds;
    const double oneSimCpu = simulatorSeconds(simPids) - simsBeforeOne;
    const double simsBeforeFleet = simulatorSeconds(simPids);

    // The fleet with --json, sampling q50ctl's memory and threads as it runs.
    CtlProcess all;
    all.netns = net.name(Netns::Tool);
    const QStringList fleetArgs =
        QStringList{"update", "--all", "--expect", QString::number(mixers), "--seconds", "10", "--json"} +
        common;
    if (!all.start(fleetArgs))
        return report({figure, "", "q50ctl did not start", "", bound, false});
    Usage peak;
    std::atomic<bool> ended = false;
    std::thread sampler([&] {
        qint64 pid = 0;
        while (!ended) {
            if (!pid)
                pid = pidIn(all.netns, "q50ctl");
            if (pid) {
                const Usage now = usageOf(pid);
                peak.peakKb = std::max(peak.peakKb, now.peakKb);
                peak.threads = std::max(peak.threads, now.threads);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    all.wait(600000);
    ended = true;
    sampler.join();
    const ChildUsage afterFleet = childUsage();
    const double fleetCtlCpu = afterFleet.cpuSeconds - afterOne.cpuSeconds;
    const long fleetSwitches = afterFleet.switches - afterOne.switches;
    const double fleetSimCpu = simulatorSeconds(simPids) - simsBeforeFleet;
    int finished = 0;
    const double fleet = longestRunMs(all, &finished);
    if (all.exitCode() != 0 || finished != mixers)
        return report({figure, "",
                       "the fleet's update failed (exit " + std::to_string(all.exitCode()) + ", " +
                           std::to_string(finished) + " finished): " + all.err().toStdString(),
                       "", bound, false});
    int whole = 0;
    for (auto& sim : sims) {
        bool ok = true;
        for (int t = 0; t < kFirmwareTargets; ++t)
            ok = ok && sim->outFile(QStringLiteral("target%1.bin").arg(t)) ==
                           images[std::size_t(t)].left(images[std::size_t(t)].size() - 2);
        whole += ok ? 1 : 0;
    }

    // Once more on an 80-column terminal: one row a mixer, none wrapped, each summing up its run.
    CtlProcess shown;
    shown.netns = net.name(Netns::Tool);
    shown.terminalColumns = 80;
    const int shownCode = shown.run(
        QStringList{"update", "--all", "--expect", QString::number(mixers), "--seconds", "10"} + common,
        600000);
    TermScreen screen(80);
    screen.feed(shown.out().toUtf8());
    const QStringList rows = screen.rows();
    const int doneRows = int(rows.filter(QRegularExpression(R"(^10\.50\.0\.\d+ +  Done: )")).size());
    const bool readable = shownCode == 0 && screen.wrappedRows().empty() && doneRows == mixers;

    const double ratio = fleet / single;
    std::ostringstream how;
    how << "4 targets x " << blocks << " blocks to each of " << mixers
        << " simulators on one bridge of network namespaces, update --all --json (one thread a mixer) "
           "against update --device to one of them; whole runs with their pauses, discovery left out (the "
           "longest mixer's finished event); images compared at every simulator; q50ctl's peak memory "
           "(VmHWM) and threads sampled every 100 ms; processor time (user+system) of q50ctl (the kernel's "
           "account of the child) and of the simulators (/proc), which other load leaves alone; then the "
           "same "
           "update on an 80-column terminal";
    std::ostringstream result;
    result << fmt("%.0f ms", fleet) << fmt(" (one mixer %.0f ms); ", single) << whole << " of " << mixers
           << " mixers hold every image whole; q50ctl " << fmt("%.1f MB", peak.peakKb / 1024.0) << " peak ("
           << fmt("%.0f kB a mixer", double(peak.peakKb) / mixers) << "), " << peak.threads << " threads ("
           << mixers << " mixers); processor time (user+system): one update q50ctl "
           << fmt("%.2f s", oneCtlCpu) << fmt(", its simulator %.2f s", oneSimCpu) << "; the fleet q50ctl "
           << fmt("%.2f s", fleetCtlCpu)
           << fmt(" (%.1f us a block", fleetCtlCpu * 1e6 / (double(mixers) * 4 * blocks))
           << fmt(", %.1f context switches a block)", double(fleetSwitches) / (double(mixers) * 4 * blocks))
           << fmt(", the simulators %.2f s", fleetSimCpu)
           << fmt(" (%.1f us a block)", fleetSimCpu * 1e6 / (double(mixers) * 4 * blocks))
           << "; terminal rows "
           << (readable ? "readable"
                        : "NOT readable: " + std::to_string(doneRows) + " done rows, " +
                              std::to_string(screen.wrappedRows().size()) + " wrapped");
    report({figure, how.str(), result.str(), fmt("%.3f", ratio), bound,
            ratio <= 1.1 && whole == mixers && readable});
}

} // namespace figures
