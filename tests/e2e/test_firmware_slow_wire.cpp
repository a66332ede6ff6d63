// The update window through a wire that holds every frame a while, both ways (the TCP handshake
// and the address lookup included): the tool in one network namespace, the simulator in another,
// a venue's slow network between them. The whole update completes with one start frame per target
// and every image whole; the figures go to the test's output.
#include "firmware/FirmwareStore.h"
#include "firmware/TFirmwareWindow.h"
#include "shell/TMainForm.h"
#include "support/DelayWire.h"
#include "support/Netns.h"
#include "support/ToolHarness.h"
#include "support/Wait.h"
#include "widgets/CSwitchButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace {

// The calling thread on the wire's tool side while this lives: the tool's sockets are made there.
class OnToolSide {
  public:
    explicit OnToolSide(const QString& ns) {
        const QString own = QString("/proc/self/task/%1/ns/net").arg(::syscall(SYS_gettid));
        saved_ = ::open(own.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        ok_ = saved_ >= 0 && Netns::moveThreadInto(ns);
    }
    ~OnToolSide() {
        if (saved_ >= 0) {
            ::setns(saved_, CLONE_NEWNET);
            ::close(saved_);
        }
    }
    bool ok() const { return ok_; }

  private:
    int saved_ = -1;
    bool ok_ = false;
};

} // namespace

TEST(FirmwareSlowWire, TheWindowUpdatesTheMixerThroughAWireThatDelaysEveryFrame) {
    struct Case {
        int delayMs;
        int jitterMs;
    };
    for (const Case& c : {Case{200, 100}, Case{1000, 0}}) {
        SCOPED_TRACE(c.delayMs);
        DelayWire wire(c.delayMs, c.jitterMs);
        if (!wire.ok())
            GTEST_SKIP() << wire.error().toStdString();
        SimProcess sim;
        ASSERT_TRUE(sim.start({"--bind", DelayWire::address(DelayWire::Mixer), "--port", "5000", "--no-pty"},
                              wire.name(DelayWire::Mixer)))
            << sim.error().toStdString();
        OnToolSide onTool(wire.name(DelayWire::Tool));
        ASSERT_TRUE(onTool.ok());
        std::array<QByteArray, 4> images;
        ToolHarness tool;
        for (int t = 0; t < 4; ++t) {
            images[std::size_t(t)] = QByteArray((t == 0 ? 3 : 1) * 1024 + 2, char(0x30 + t));
            tool.writeLibFile(QString::fromLatin1(firmwareFileNames[std::size_t(t)]), images[std::size_t(t)]);
        }
        tool.show();
        ASSERT_TRUE(tool.connect(sim, Transport::Tcp, 30000));

        QElapsedTimer took;
        bool ran = false, done = false;
        QTimer::singleShot(0, &tool.window(), [&] {
            auto* w = qobject_cast<TFirmwareWindow*>(QApplication::activeModalWidget());
            if (!w)
                return;
            ran = true;
            took.start();
            QTest::mouseClick(w->findChild<CSwitchButton*>(QStringLiteral("btnTotal")), Qt::LeftButton);
            done = waitUntil(
                [&] {
                    return !w->firmwareUpdate().running() &&
                           w->targetState(DSP2) != TFirmwareWindow::TargetState::Pending;
                },
                240000);
            for (int t = MCU; t <= DSP2; ++t)
                EXPECT_EQ(w->targetState(t), TFirmwareWindow::TargetState::Succeeded) << "target " << t;
            w->reject();
        });
        tool.window().upateFirmwareBtn->click();
        ASSERT_TRUE(ran) << "no update window";
        ASSERT_TRUE(done) << "the update did not end";
        std::printf(
            "[ figure ] the update window updated the mixer through a wire of %d ms (+-%d) each way in "
            "%lld ms\n",
            c.delayMs, c.jitterMs, static_cast<long long>(took.elapsed()));
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(sim.firmwareStarts(t), 1) << "target " << t;
            EXPECT_EQ(sim.outFile(QString("target%1.bin").arg(t)).left(images[std::size_t(t)].size() - 2),
                      images[std::size_t(t)].left(images[std::size_t(t)].size() - 2))
                << "target " << t;
        }
    }
}
