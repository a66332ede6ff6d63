// Discovery from both front ends on one computer, on a LAN of network namespaces: the window and
// q50ctl (and two q50ctl) search at the same time and each finds the simulator; a slow link (the
// simulator's latency on every answer, the broadcast's included) is searched through; a host that
// answers the broadcast but not the probe is named as such.
#include "support/CtlProcess.h"
#include "support/HostilePeer.h"
#include "support/Netns.h"
#include "support/SimProcess.h"
#include "support/ToolHarness.h"
#include "support/Wait.h"

#include "link/Discovery.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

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

// The simulator's latency on every answer; a simulator built without it cannot show a slow link.
bool simHasLatency() {
    QProcess help;
    help.start(QStringLiteral(Q50_SIM_PATH), {QStringLiteral("--help")});
    help.waitForFinished(10000);
    return help.readAllStandardOutput().contains("--latency");
}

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
    if (!simHasLatency())
        GTEST_SKIP() << "this simulator has no --latency";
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

// A broadcast answered 2.5 s late tells q50ctl that the link is slow: its probe is given the time
// such a link needs, and the default 3 s of discover find the mixer.
TEST(DiscoveryOnASlowLink, AnAnswerThatCameLateGivesTheProbeTheTimeOfASlowLink) {
    if (!simHasLatency())
        GTEST_SKIP() << "this simulator has no --latency";
    Netns net;
    if (!net.ok())
        GTEST_SKIP() << net.error().toStdString();
    SimProcess sim;
    ASSERT_TRUE(sim.start(simOnLan({"--latency", "2500"}), net.name(Netns::Mixer)))
        << sim.error().toStdString();
    CtlProcess ctl;
    ctl.netns = net.name(Netns::Tool);
    EXPECT_EQ(ctl.run({"discover"}, 30000), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.outLines(), QStringList{kFoundLine}) << ctl.err().toStdString();
    EXPECT_EQ(sim.logLines("LINK").filter("connect ").size(), 1) << "found at the first probe";
}

// A probe that takes longer than its first deadline is made again with twice the time: with 3 s
// on every answer, `discover -d` finds the mixer at its second or third probe.
TEST(DiscoveryOnASlowLink, AProbeGoneUnansweredIsMadeAgainWithMoreTime) {
    if (!simHasLatency())
        GTEST_SKIP() << "this simulator has no --latency";
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-pty", "--latency", "3000"})) << sim.error().toStdString();
    CtlProcess ctl;
    const QString device = QStringLiteral("%1:%2").arg(sim.tcpHost()).arg(sim.tcpPort());
    EXPECT_EQ(ctl.run({"discover", "-d", device, "--seconds", "20"}, 40000), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.outLines(), QStringList{QStringLiteral("tcp     %1").arg(device)});
    // The first probe was cut at its 2 s, the next one was answered.
    EXPECT_GE(sim.logLines("LINK").filter("connect ").size(), 2)
        << sim.logLines("LINK").join('\n').toStdString();
}

// A host that answers the broadcast and refuses the probe, and one given with -d that accepts the
// connection and stays silent: exit 3, saying which step went unanswered and how.
TEST(DiscoveryUnanswered, AHostThatAnsweredTheBroadcastButNotTheProbeIsNamed) {
    Netns net;
    if (!net.ok())
        GTEST_SKIP() << net.error().toStdString();
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--udp", "--no-tcp", "--no-pty"}, net.name(Netns::Mixer)))
        << sim.error().toStdString();
    CtlProcess ctl;
    ctl.netns = net.name(Netns::Tool);
    EXPECT_EQ(ctl.run({"discover", "--seconds", "2"}), 3);
    EXPECT_TRUE(
        ctl.err().contains(QStringLiteral("%1 answered the broadcast but not the probe (TCP port 5000 "
                                          "refused the connection)")
                               .arg(Netns::address(Netns::Mixer))))
        << ctl.err().toStdString();
    EXPECT_TRUE(ctl.err().contains("no mixer answered within 2 s")) << ctl.err().toStdString();

    auto peer = HostilePeer::create(HostilePeer::Transport::Tcp);
    ASSERT_TRUE(peer);
    HostilePeer::Script quiet;
    quiet.repeats = 0;
    peer->start(quiet);
    CtlProcess silent;
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(
        silent.run({"discover", "-d", QStringLiteral("127.0.0.1:%1").arg(peer->port()), "--seconds", "1"}),
        3);
    // The probe under way when the second was up was given the rest of its own 2 s (a coarse
    // timer may fire up to 5 % early).
    EXPECT_GE(took.elapsed(), 1900);
    EXPECT_TRUE(silent.err().contains(QStringLiteral("127.0.0.1 did not answer the link probe (TCP port %1 "
                                                     "accepted the connection but sent nothing within 2 s)")
                                          .arg(peer->port())))
        << silent.err().toStdString();
}
