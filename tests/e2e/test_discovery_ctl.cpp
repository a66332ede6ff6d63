// q50ctl's discovery through a slow or half-answering network, on a LAN of network namespaces: a
// broadcast answered late gives the probe the time of a slow link, an unanswered probe is made again
// with more time, and a host that answers the broadcast but not the probe is named as such.
#include "support/CtlProcess.h"
#include "support/HostilePeer.h"
#include "support/Netns.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdio>

namespace {

const QString kFoundLine = QStringLiteral("tcp     %1").arg(Netns::address(Netns::Mixer));

} // namespace

// A broadcast answered 2.5 s late tells q50ctl that the link is slow: its probe is given the time
// such a link needs, and the default 3 s of discover find the mixer.
TEST(DiscoveryOnASlowLink, AnAnswerThatCameLateGivesTheProbeTheTimeOfASlowLink) {
    Netns net;
    if (!net.ok())
        GTEST_SKIP() << net.error().toStdString();
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {"--udp", "--bind", Netns::address(Netns::Mixer), "--port", "5000", "--no-pty", "--latency", "2500"},
        net.name(Netns::Mixer)))
        << sim.error().toStdString();
    CtlProcess ctl;
    ctl.netns = net.name(Netns::Tool);
    EXPECT_EQ(ctl.run({"discover"}, 30000), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.outLines(), QStringList{kFoundLine}) << ctl.err().toStdString();
    EXPECT_EQ(sim.logLines("LINK").filter("connect ").size(), 1) << "found at the first probe";
}

// The one mixer named with -d is given twice the search's time for its probe: with 3 s on every
// answer and 20 s to search, the first probe waits for its answer, where a probe cut at 2 s and
// made again would start the connection over.
TEST(DiscoveryOnASlowLink, TheMixerNamedIsGivenTimeForItsAnswer) {
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-pty", "--latency", "3000"})) << sim.error().toStdString();
    CtlProcess ctl;
    const QString device = QStringLiteral("%1:%2").arg(sim.tcpHost()).arg(sim.tcpPort());
    EXPECT_EQ(ctl.run({"discover", "-d", device, "--seconds", "20"}, 40000), 0) << ctl.err().toStdString();
    EXPECT_EQ(ctl.outLines(), QStringList{QStringLiteral("tcp     %1").arg(device)});
    EXPECT_EQ(sim.logLines("LINK").filter("connect ").size(), 1)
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
    // The last line says what happened, not that no mixer answered; a command that needed the
    // mixer says the same.
    const QString found =
        QStringLiteral("no mixer found within 2 s: %1 answered the broadcast but not the probe")
            .arg(Netns::address(Netns::Mixer));
    EXPECT_TRUE(ctl.err().trimmed().endsWith(found)) << ctl.err().toStdString();
    EXPECT_FALSE(ctl.err().contains("no mixer answered")) << ctl.err().toStdString();
    EXPECT_EQ(ctl.run({"presets", "list", "--seconds", "2"}), 3);
    EXPECT_TRUE(ctl.err().trimmed().endsWith(found)) << ctl.err().toStdString();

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
