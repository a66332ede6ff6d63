/*
 * Runs the real tool inside the test process, around a temporary lib folder and a freshly reset
 * global TData. Unless the options supply their own, the Workbench gets the harness's FastPump and
 * ScriptedPrompts, so tests can read `pump.now` and script dialog answers. A test shows the
 * window, which waits for the firmware image loader. It then connects by recording the simulator
 * as the found device, clicking the connect button and polling the active client until it links or
 * the timeout passes. Disconnecting clicks the same button.
 */
#include "support/ToolHarness.h"

#include "presets/TData.h"
#include "shell/TMainForm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QThread>

std::string transportName(Transport t) {
    return t == Transport::Tcp ? "Tcp" : "Pty";
}

void FastPump::processEvents() {
    QCoreApplication::processEvents();
}

// Each call moves the virtual clock by the full `ms` but sleeps only `ms / speedUp` real time:
// with speedUp 20, sleepMs(5000) adds 5000 to `now` and sleeps 250 ms. Zero or negative waits
// change nothing, and speedUp 0 never sleeps.
void FastPump::sleepMs(int ms) {
    if (ms <= 0)
        return;
    now += ms;
    if (speedUp > 0)
        QThread::usleep(ulong(ms) * 1000 / ulong(speedUp));
}

Workbench::Options ToolHarness::quietOptions() {
    Workbench::Options o;
    o.discovery.serialScan = false;
    o.discovery.network = false;
    return o;
}

ToolHarness::ToolHarness(Workbench::Options options) {
    libDir_ = dir_.path() + QStringLiteral("/lib");
    QDir().mkpath(libDir_);
    // The data module outlives a test; every run starts from fresh names and versions.
    if (!Data)
        Data = new TData;
    *Data = TData();
    // A caller's own lib folder replaces the temporary one in `libDir_` too, so writeLibFile
    // writes where the tool reads.
    if (options.libDir.isEmpty())
        options.libDir = libDir_;
    else
        libDir_ = options.libDir;
    if (!options.pump)
        options.pump = &pump;
    if (!options.prompts)
        options.prompts = &prompts;
    bench_ = std::make_unique<Workbench>(std::move(options));
    // Closing the window must not end the test runner.
    bench_->window().hooks.endProcess = {};
}

// Resetting here destroys the Workbench first, while the pump, prompts and lib folder it was given
// still exist.
ToolHarness::~ToolHarness() {
    bench_.reset();
}

TMainForm& ToolHarness::window() {
    return bench_->window();
}

void ToolHarness::writeLibFile(const QString& name, const QByteArray& bytes) {
    QFile f(libDir_ + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

void ToolHarness::show() {
    window().show();
    // Waits up to five seconds for the firmware images to finish loading, then runs the events
    // that finished loading posted.
    waitUntil([&] { return bench_->firmwareImages.loadFinished(); }, 5000);
    QCoreApplication::processEvents();
}

bool ToolHarness::connect(SimProcess& sim, Transport t, int timeoutMs) {
    if (t == Transport::Tcp) {
        bench_->link.setNetworkPort(sim.tcpPort());
        // A simulator without its own host address is reached on IPv4 loopback.
        bench_->discovery.addFoundDevice(
            sim.tcpHost().isEmpty() ? QStringLiteral("127.0.0.1") : sim.tcpHost(), LinkNetwork);
    } else {
        bench_->discovery.addFoundDevice(sim.ptyPath(), LinkSerial);
    }
    window().connectButton->click();
    return waitUntil([&] { return bench_->activeClient.isConnected(); }, timeoutMs);
}

bool ToolHarness::disconnect(int timeoutMs) {
    // Already closed counts as success without a click, since the same button would open the link
    // again.
    if (!bench_->activeClient.isConnected())
        return true;
    window().connectButton->click();
    return waitUntil([&] { return !bench_->activeClient.isConnected(); }, timeoutMs);
}
