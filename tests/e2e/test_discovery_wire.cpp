// q50ctl's discovery through a wire of the test's own that delays every frame, ARP and the TCP
// handshake included. Not among the thread tests: the wire carries its frames on a thread of the
// test's own while the test starts processes, and ThreadSanitizer ended the test there ("starting
// new threads after multi-threaded fork is not supported").
#include "support/CtlProcess.h"
#include "support/DelayWire.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdio>

// A wire that holds every frame half a second, then a second, each way (ARP and the TCP handshake
// included, a tenth of that as jitter): discover and discover -d find the mixer, with the default
// 3 s of search through half a second, with 6 s through a whole one (its answer to the broadcast
// alone comes after four crossings of the wire). The figures go to the test's output.
TEST(DiscoveryOnASlowLink, TheMixerIsFoundThroughAWireThatDelaysEveryFrame) {
    struct Case {
        int delayMs;
        QStringList seconds;
    };
    for (const Case& c : {Case{500, {}}, Case{1000, {"--seconds", "6"}}}) {
        SCOPED_TRACE(c.delayMs);
        DelayWire wire(c.delayMs, c.delayMs / 10);
        if (!wire.ok())
            GTEST_SKIP() << wire.error().toStdString();
        SimProcess sim;
        ASSERT_TRUE(
            sim.start({"--udp", "--bind", DelayWire::address(DelayWire::Mixer), "--port", "5000", "--no-pty"},
                      wire.name(DelayWire::Mixer)))
            << sim.error().toStdString();
        const QString found = QStringLiteral("tcp     %1").arg(DelayWire::address(DelayWire::Mixer));
        for (const QStringList& args :
             {QStringList{"discover"} + c.seconds,
              QStringList{"discover", "-d", DelayWire::address(DelayWire::Mixer)} + c.seconds}) {
            SCOPED_TRACE(args.join(' ').toStdString());
            CtlProcess ctl;
            ctl.netns = wire.name(DelayWire::Tool);
            QElapsedTimer took;
            took.start();
            EXPECT_EQ(ctl.run(args, 60000), 0) << ctl.err().toStdString();
            EXPECT_EQ(ctl.outLines(), QStringList{found}) << ctl.err().toStdString();
            std::printf("[ figure ] q50ctl %s found the mixer through a wire of %d ms each way in %lld ms\n",
                        qPrintable(args.join(' ')), c.delayMs, static_cast<long long>(took.elapsed()));
        }
        EXPECT_GT(wire.framesCarried(), 0);
    }
}
