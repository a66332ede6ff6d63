// The update window's runs in the logbook, end to end: the real main window and update window
// against q50-mixer-sim over TCP and a pseudo-terminal. A run stopped by closing the window is
// recorded with its images and their SHA-256; the window opened again shows it and resumes it,
// and the mixer ends up holding every image.
#include "firmware/FirmwareStore.h"
#include "firmware/TFirmwareWindow.h"
#include "logbook/Logbook.h"
#include "shell/TMainForm.h"
#include "support/ToolHarness.h"
#include "support/Wait.h"
#include "widgets/CSwitchButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

constexpr int kRunTimeoutMs = 60000;

class FirmwareLogbook : public testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        for (int t = 0; t < 4; ++t) {
            // Six blocks for the main controller: a close comes while it is under way.
            QByteArray bytes((t == 0 ? 6 : 1) * 1024 + 2, char(0x30 + t));
            images[std::size_t(t)] = bytes;
            tool.writeLibFile(QString::fromLatin1(firmwareFileNames[std::size_t(t)]), bytes);
        }
        // A reply every 40 ms, as a busy console answers.
        ASSERT_TRUE(sim.start({QStringLiteral("--delay"), QStringLiteral("40")}))
            << sim.error().toStdString();
        tool.show();
        ASSERT_TRUE(tool.connect(sim, GetParam()));
    }

    // "Update Firmware" on the main window, then `body` inside the modal window's own loop; the
    // window is closed when the body returns.
    void inFirmwareWindow(const std::function<void(TFirmwareWindow&)>& body) {
        bool ran = false;
        QTimer::singleShot(0, &tool.window(), [&] {
            auto* w = qobject_cast<TFirmwareWindow*>(QApplication::activeModalWidget());
            if (!w) {
                ADD_FAILURE() << "no update window";
                return;
            }
            ran = true;
            body(*w);
            w->reject();
        });
        tool.window().upateFirmwareBtn->click();
        EXPECT_TRUE(ran);
    }

    bool targetStarted(int target) const {
        for (const auto& f : sim.receivedFrames())
            if (f.size() == 1040 && f[9] == target)
                return true;
        return false;
    }

    // The newest update entries first.
    std::vector<logbook::Entry> updates() {
        logbook::Logbook book;
        logbook::Filter filter;
        filter.operation = QStringLiteral("update");
        return book.entries(filter);
    }

    ToolHarness tool;
    SimProcess sim;
    std::array<QByteArray, 4> images;
};

} // namespace

TEST_P(FirmwareLogbook, AStoppedRunIsShownWhenTheWindowOpensAgainAndItsResumeCompletesTheUpdate) {
    const std::size_t before = updates().size();
    inFirmwareWindow([&](TFirmwareWindow& w) {
        QTest::mouseClick(w.findChild<CSwitchButton*>(QStringLiteral("btnTotal")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return targetStarted(0); }));
        // Closed during the main controller, Yes: it is completed, nothing after it starts.
        w.reject();
        ASSERT_NE(w.stopQuestion(), nullptr);
        QTest::mouseClick(w.stopQuestion()->button(QMessageBox::Yes), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !w.firmwareUpdate().running(); }, kRunTimeoutMs));
    });
    auto list = updates();
    ASSERT_EQ(list.size(), before + 1);
    const logbook::Entry stopped = list.front();
    EXPECT_EQ(stopped.frontEnd, QStringLiteral("window"));
    EXPECT_EQ(stopped.link, GetParam() == Transport::Tcp ? QStringLiteral("tcp") : QStringLiteral("serial"));
    EXPECT_EQ(stopped.state, QStringLiteral("stopped")) << stopped.reason.toStdString();
    ASSERT_EQ(stopped.targets.size(), 4u);
    EXPECT_EQ(stopped.targets[0].result, QStringLiteral("succeeded"));
    EXPECT_EQ(stopped.targets[0].blocksDone, 6);
    EXPECT_EQ(stopped.targets[0].image, QString::fromLatin1(firmwareFileNames[0]));
    EXPECT_EQ(stopped.targets[0].sha256,
              logbook::fileSha256(tool.libDir() + QLatin1Char('/') + QLatin1String(firmwareFileNames[0])));
    EXPECT_TRUE(stopped.targets[1].result.isEmpty());

    inFirmwareWindow([&](TFirmwareWindow& w) {
        auto* resume = w.findChild<QPushButton*>(QStringLiteral("resumeBtn"));
        ASSERT_TRUE(resume->isVisible());
        EXPECT_EQ(resume->text(), QStringLiteral("Resume from target 2"));
        const QString line = w.findChild<QLabel*>(QStringLiteral("progressLine"))->text();
        EXPECT_TRUE(line.startsWith(QStringLiteral("Last update of this mixer (window, ")))
            << line.toStdString();
        EXPECT_NE(line.indexOf(QStringLiteral("stopped. Main controller programmed; key panel not started")),
                  -1)
            << line.toStdString();
        QTest::mouseClick(resume, Qt::LeftButton);
        ASSERT_TRUE(waitUntil(
            [&] {
                return !w.firmwareUpdate().running() &&
                       w.targetState(DSP2) != TFirmwareWindow::TargetState::Pending;
            },
            kRunTimeoutMs));
        for (int t = KEY; t <= DSP2; ++t)
            EXPECT_EQ(w.targetState(t), TFirmwareWindow::TargetState::Succeeded) << t;
    });
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(sim.outFile(QStringLiteral("target%1.bin").arg(t)).left(1024),
                  images[std::size_t(t)].left(1024))
            << t;
    list = updates();
    ASSERT_EQ(list.size(), before + 2);
    EXPECT_EQ(list.front().state, QStringLiteral("succeeded")) << list.front().reason.toStdString();
    EXPECT_EQ(list.front().mixer, stopped.mixer);
    EXPECT_EQ(list.front().detail, QStringLiteral("resumed from target 2 of 4, key panel"));

    inFirmwareWindow([&](TFirmwareWindow& w) {
        EXPECT_FALSE(w.findChild<QPushButton*>(QStringLiteral("resumeBtn"))->isVisible())
            << "the update completed";
    });
}

INSTANTIATE_TEST_SUITE_P(Links, FirmwareLogbook, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const testing::TestParamInfo<Transport>& info) {
                             return transportName(info.param);
                         });
