// The tool's link and name-list chain against the simulator, over TCP and a pseudo-terminal.
#include "presets/TData.h"
#include "shell/TMainForm.h"
#include "support/ToolHarness.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

#include <QPushButton>

class ToolLink : public testing::TestWithParam<Transport> {};

TEST_P(ToolLink, ConnectReadsTheFourNameListsInOrderAndDisconnectsAndConnectsAgain) {
    SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    ToolHarness tool;
    tool.show();

    ASSERT_TRUE(tool.connect(sim, GetParam()));
    EXPECT_TRUE(tool.window().xled->isActive());
    EXPECT_EQ(tool.window().connectButton->text(), "Disconnect");
    EXPECT_FALSE(tool.window().refleshBtn->isEnabled());

    // The whole chain: lists 1 to 4, each asked for after the previous reply.
    ASSERT_TRUE(
        waitUntil([&] { return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos; }));
    const auto frames = sim.receivedFrames();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(toHex(frames[0]), "01 20 03 0B 00 01 00 01 18 01 40");
    for (int list = 1; list <= 4; ++list)
        EXPECT_EQ(toHex(frames[size_t(list - 1)]),
                  "01 20 03 0B 00 01 00 01 18 0" + std::to_string(list) + " 40");
    const QStringList rx = sim.logLines(QStringLiteral("RX"));
    const QStringList tx = sim.logLines(QStringLiteral("TX"));
    ASSERT_GE(tx.size(), 4);
    // Each request after the previous reply: the log lines' order shows it.
    const QStringList all = sim.logLines();
    int lastReply = -1;
    for (int list = 1; list <= 4; ++list) {
        const int request = all.indexOf(rx[list - 1]);
        EXPECT_GT(request, lastReply) << "list " << list;
        lastReply = all.indexOf(tx[list - 1]);
        EXPECT_GT(lastReply, request);
    }
    for (int kind = 0; kind < kPresetKinds; ++kind)
        for (int i = 0; i < TData::capacity(kind); ++i)
            EXPECT_EQ(Data->presetItemText(i, kind).find("------empty"), std::string::npos)
                << kind << ":" << i;

    ASSERT_TRUE(tool.disconnect());
    EXPECT_FALSE(tool.window().xled->isActive());
    EXPECT_EQ(tool.window().connectButton->text(), "Connect");
    ASSERT_TRUE(tool.connect(sim, GetParam()));
    EXPECT_TRUE(waitUntil([&] { return sim.receivedFrames().size() >= 8; }));
}

INSTANTIATE_TEST_SUITE_P(Links, ToolLink, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
