// Discovery from both front ends on one computer, on a LAN of network namespaces: the window and
// q50ctl (and two q50ctl) search at the same time and each finds the simulator, also through a slow
// link (the simulator's latency on every answer, the broadcast's included).
//
// These show the window, so they stay out of the ThreadSanitizer run (Debian's Qt paints with
// pooled threads it cannot see into); q50ctl's side of a slow search runs there, in
// test_discovery_ctl.cpp.
#include "support/CtlProcess.h"
#include "support/Netns.h"
#include "support/SimProcess.h"
#include "support/ToolHarness.h"
#include "support/Wait.h"

#include "link/Discovery.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {

QStringList simOnLan(const QStringList& more = {}) {
    return QStringList{"--udp", "--bind", Netns::address(Netns::Mixer), "--port", "5000", "--no-pty"} + more;
}

// The window's discovery as it ships, network only (this computer's serial ports stay out).
Workbench::Options windowSearch() {
    Workbench::Options o;
    o.discovery.serialScan = false;
    return o;
}

const QString kFoundLine = QStringLiteral("tcp     %1").arg(Netns::address(Netns::Mixer));

} // namespace

// The window holds UDP port 8000; two q50ctl started beside it search at the same time. Each of
// the three hears the mixer's answers to its own broadcasts and finds it.
TEST(DiscoveryOnOneComputer, TheWindowAndTwoQ50ctlSearchAtOnceAndEachFindsTheMixer) {
    Netns net;
    if (!net.ok())
        GTEST_SKIP() << net.error().toStdString();
    SimProcess sim;
    ASSERT_TRUE(sim.start(simOnLan(), net.name(Netns::Mixer))) << sim.error().toStdString();
    Netns::Scope inTool(net, Netns::Tool);
    ASSERT_TRUE(inTool.ok());
    ToolHarness tool(windowSearch());
    tool.show();
    Discovery& discovery = tool.bench().discovery;
    ASSERT_TRUE(waitUntil([&] { return discovery.discoveryPort() != 0; }));
    EXPECT_EQ(discovery.discoveryPort(), kDiscoveryUdpPort);

    CtlProcess first, second;
    for (CtlProcess* ctl : {&first, &second}) {
        ctl->netns = net.name(Netns::Tool);
        ASSERT_TRUE(ctl->start({"discover", "--seconds", "4"}));
    }
    for (CtlProcess* ctl : {&first, &second}) {
        ASSERT_TRUE(ctl->wait(30000));
        EXPECT_EQ(ctl->exitCode(), 0) << ctl->err().toStdString();
        EXPECT_EQ(ctl->outLines(), QStringList{kFoundLine}) << ctl->err().toStdString();
        EXPECT_EQ(ctl->err(), QString());
    }
    ASSERT_TRUE(waitUntil([&] { return discovery.deviceFound(); }, 10000));
    EXPECT_EQ(discovery.foundDevices(), QStringList{Netns::address(Netns::Mixer)});
    // Three searches, each answered where its broadcast came from.
    EXPECT_GE(sim.logLines("UDP").filter("answered").size(), 3);
}

// 1000 ms on every answer, the broadcast's and the probe's, with 200 ms of jitter: the window and
// q50ctl (discover, and discover -d) find the mixer. The figures go to the test's output.
TEST(DiscoveryOnASlowLink, BothFrontEndsFindTheMixerThroughASecondOfDelay) {
    Netns net;
    if (!net.ok())
        GTEST_SKIP() << net.error().toStdString();
    SimProcess sim;
    ASSERT_TRUE(sim.start(simOnLan({"--latency", "1000", "--jitter", "200"}), net.name(Netns::Mixer)))
        << sim.error().toStdString();
    Netns::Scope inTool(net, Netns::Tool);
    ASSERT_TRUE(inTool.ok());

    QElapsedTimer took;
    took.start();
    {
        ToolHarness tool(windowSearch());
        tool.show();
        ASSERT_TRUE(waitUntil([&] { return tool.bench().discovery.deviceFound(); }, 20000));
        std::printf("[ figure ] the window found the mixer through 1000 ms of delay in %lld ms\n",
                    static_cast<long long>(took.elapsed()));
    }
    for (const QStringList& args :
         {QStringList{"discover"}, QStringList{"discover", "-d", Netns::address(Netns::Mixer)}}) {
        CtlProcess ctl;
        ctl.netns = net.name(Netns::Tool);
        took.restart();
        EXPECT_EQ(ctl.run(args, 30000), 0) << ctl.err().toStdString();
        EXPECT_EQ(ctl.outLines(), QStringList{kFoundLine}) << ctl.err().toStdString();
        std::printf("[ figure ] q50ctl %s found the mixer through 1000 ms of delay in %lld ms\n",
                    qPrintable(args.join(' ')), static_cast<long long>(took.elapsed()));
    }
}
