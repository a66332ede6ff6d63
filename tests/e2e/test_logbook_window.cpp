// The preset window's operations in the logbook, end to end: the real tool's preset service
// against q50-mixer-sim over TCP and a pseudo-terminal, the window's calls passing through the
// recorder the main window puts between them.
#include "PresetsToolRig.h"

#include "logbook/PresetRecorder.h"

#include <QTemporaryDir>

namespace {

class LogbookWindow : public PresetsToolTest {};

} // namespace

TEST_P(LogbookWindow, ARenameAndADeleteInThePresetWindowAreRecordedWhenTheMixerHasThem) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.open());
    auto recorder = std::make_unique<PresetRecorder>(rig.tool.bench().presets, QStringLiteral("desk"), path);
    auto w = std::make_unique<TPrsetSaveLoadForm>(&rig.tool.window(), *recorder);
    w->runNameDialog = [](TFPresetNameSave& dialog) {
        dialog.edPstname->setText(QStringLiteral("Show A"));
        dialog.prestSaveBtn->click();
        return dialog.result();
    };
    w->show();
    logbook::Logbook book(path);
    const auto done = [&](std::size_t count) {
        return waitUntil([&] {
            const auto list = book.entries({});
            return list.size() == count && list.front().state != QLatin1String(logbook::kRunning);
        });
    };

    w->presetTypeRadio->item(DspItem)->click();
    PresetsToolRig::clickLine(*w, 6);
    w->deleteBtn->click();
    ASSERT_TRUE(done(1));
    w->presetTypeRadio->item(SceneItem)->click();
    PresetsToolRig::clickLine(*w, 5);
    w->saveBtn->click();
    ASSERT_TRUE(done(2));

    const auto list = book.entries({});
    EXPECT_EQ(list[1].operation, QStringLiteral("preset delete"));
    EXPECT_EQ(list[1].detail, QStringLiteral("dsp place 7"));
    EXPECT_EQ(list[0].operation, QStringLiteral("preset rename"));
    EXPECT_TRUE(list[0].detail.startsWith(QStringLiteral("scene place 6"))) << list[0].detail.toStdString();
    for (const logbook::Entry& e : list) {
        EXPECT_EQ(e.state, QStringLiteral("succeeded")) << e.reason.toStdString();
        EXPECT_EQ(e.frontEnd, QStringLiteral("window"));
        EXPECT_EQ(e.mixer, QStringLiteral("desk"));
        EXPECT_GE(e.ms, 0);
    }
    w.reset();
    recorder.reset();
    EXPECT_EQ(book.entries({}).size(), 2u) << "closing the window adds nothing once every entry ended";
}

INSTANTIATE_TEST_SUITE_P(Links, LogbookWindow, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const testing::TestParamInfo<Transport>& info) {
                             return transportName(info.param);
                         });
