// The preset window's operations in the logbook, end to end: the real tool's preset service
// against q50-mixer-sim over TCP and a pseudo-terminal, the window's calls passing through the
// recorder the main window puts between them.
#include "PresetsToolRig.h"

#include "logbook/PresetRecorder.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Drives the real preset window against the mixer simulator through a PresetRecorder wrapped
// around the tool's preset service, and reads back the logbook it writes with logbook::Logbook.
// Each test makes the recorder with the mixer name desk and a logbook file in its own temporary
// folder, builds the form on that recorder and clicks its buttons, with file and yes/no prompts
// answered from rig.tool.prompts. Entries are polled until the expected count is reached and the
// newest has left the running state. Delete, rename, memory backup and restore, and preset put are
// checked for their operation, detail, file and SHA-256, and reading a preset into a file for
// leaving no entry.
class LogbookWindow : public PresetsToolTest {};

} // namespace

TEST_P(LogbookWindow, ARenameAndADeleteInThePresetWindowAreRecordedWhenTheMixerHasThem) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.open());
    // The recorder sits between the form and the preset service, writing each operation to path
    // under the mixer name desk.
    auto recorder = std::make_unique<PresetRecorder>(rig.tool.bench().presets, QStringLiteral("desk"), path);
    auto w = std::make_unique<TPrsetSaveLoadForm>(&rig.tool.window(), *recorder);
    // Stands in for the name dialog: it types Show A and clicks save, so the rename runs without a
    // user.
    w->runNameDialog = [](TFPresetNameSave& dialog) {
        dialog.edPstname->setText(QStringLiteral("Show A"));
        dialog.prestSaveBtn->click();
        return dialog.result();
    };
    w->show();
    logbook::Logbook book(path);
    // True once count entries exist and the newest is no longer running, which is when its result
    // can be checked.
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
    // list[1] is the older delete, list[0] the newer rename.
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
    // The form is destroyed before the recorder it was built on, and the count then shows neither
    // added an entry.
    w.reset();
    recorder.reset();
    EXPECT_EQ(book.entries({}).size(), 2u) << "closing the window adds nothing once every entry ended";
}

// The memory's backup and restore from the preset window name the files the user chose in the
// file dialogs, with their SHA-256: the backup's as saved, the restored one's as it was read.
TEST_P(LogbookWindow, TheMemoryBackupAndRestoreRecordTheFileChosenAndItsSha256) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.open());
    auto recorder = std::make_unique<PresetRecorder>(rig.tool.bench().presets, QStringLiteral("desk"), path);
    auto w = std::make_unique<TPrsetSaveLoadForm>(&rig.tool.window(), *recorder);
    w->show();
    logbook::Logbook book(path);
    const auto ended = [&](std::size_t count) {
        return waitUntil([&] {
            const auto list = book.entries({});
            return list.size() == count && list.front().state != QLatin1String(logbook::kRunning);
        });
    };

    // "Memory Import" files the mixer's memory.
    const QString backup = QString::fromStdString(rig.path("backup.ept"));
    // One yes and one save name are queued for the memory backup's prompts.
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.saveNames = {backup.toStdString()};
    w->memImptBtn->click();
    ASSERT_TRUE(ended(1));
    auto list = book.entries({});
    EXPECT_EQ(list[0].operation, QStringLiteral("backup"));
    EXPECT_EQ(list[0].state, QStringLiteral("succeeded")) << list[0].reason.toStdString();
    EXPECT_EQ(list[0].file, QFileInfo(backup).absoluteFilePath());
    ASSERT_TRUE(QFile::exists(backup));
    EXPECT_EQ(list[0].sha256, logbook::fileSha256(backup));
    // A SHA-256 in hex has 64 characters.
    EXPECT_EQ(list[0].sha256.size(), 64);

    // "Memory Export" sends another file back.
    QFile in(backup);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray edited = in.readAll();
    // Flipping the low bit of the last byte gives a file whose sum must differ from the backup's.
    edited[edited.size() - 1] = char(edited[edited.size() - 1] ^ 1);
    const QString restored = QString::fromStdString(rig.path("edited.ept"));
    QFile out(restored);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(edited);
    out.close();
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.openNames = {restored.toStdString()};
    w->memExptBtn->click();
    ASSERT_TRUE(ended(2));
    list = book.entries({});
    EXPECT_EQ(list[0].operation, QStringLiteral("restore"));
    EXPECT_EQ(list[0].state, QStringLiteral("succeeded")) << list[0].reason.toStdString();
    EXPECT_EQ(list[0].file, QFileInfo(restored).absoluteFilePath());
    EXPECT_EQ(list[0].sha256, logbook::fileSha256(restored));
    // The restore's sum, read from the edited file, must not match the backup's.
    EXPECT_NE(list[0].sha256, list[1].sha256);

    // A restore whose file dialog was cancelled sends nothing and says so.
    rig.tool.prompts.yesNo = {true};
    // An empty list of open names acts as a cancelled file dialog.
    rig.tool.prompts.openNames = {};
    w->memExptBtn->click();
    ASSERT_TRUE(ended(3));
    list = book.entries({});
    // A cancelled restore still leaves an entry, stopped and with no file.
    EXPECT_EQ(list[0].state, QStringLiteral("stopped"));
    EXPECT_TRUE(list[0].file.isEmpty());
    EXPECT_EQ(list[0].reason, QStringLiteral("no memory file was loaded; nothing was sent"));
}

// A preset file written to the mixer from the preset window names the file chosen and its SHA-256.
TEST_P(LogbookWindow, APresetFileWrittenToTheMixerRecordsTheFileAndItsSha256) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.sqlite"));
    ASSERT_NO_FATAL_FAILURE(rig.start());
    ASSERT_TRUE(rig.open());
    auto recorder = std::make_unique<PresetRecorder>(rig.tool.bench().presets, QStringLiteral("desk"), path);
    auto w = std::make_unique<TPrsetSaveLoadForm>(&rig.tool.window(), *recorder);
    w->show();
    w->presetTypeRadio->item(DspItem)->click();
    // The mixer's DSP preset of place 3 into a file, then that file back into the mixer.
    const QString file = QString::fromStdString(rig.path("channel.sDsp"));
    PresetsToolRig::clickLine(*w, 2);
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.saveNames = {file.toStdString()};
    w->loadBtn->click();
    // Waits for the file and for the busy bar to hide, so the second click does not start during
    // the first transfer.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file) && !w->cirBar->isVisible(); }));
    // Switching devTypeRadio to its second item makes the next loadBtn click write the chosen file
    // to the mixer, the preset put checked below.
    w->devTypeRadio->item(1)->click();
    rig.tool.prompts.yesNo = {true};
    rig.tool.prompts.openNames = {file.toStdString()};
    w->loadBtn->click();
    logbook::Logbook book(path);
    ASSERT_TRUE(waitUntil([&] {
        const auto list = book.entries({});
        return !list.empty() && list.front().state != QLatin1String(logbook::kRunning);
    }));
    const auto list = book.entries({});
    ASSERT_EQ(list.size(), 1u) << "reading a preset into a file changes nothing on the mixer";
    EXPECT_EQ(list[0].operation, QStringLiteral("preset put"));
    EXPECT_EQ(list[0].state, QStringLiteral("succeeded")) << list[0].reason.toStdString();
    EXPECT_EQ(list[0].file, QFileInfo(file).absoluteFilePath());
    EXPECT_EQ(list[0].sha256, logbook::fileSha256(file));
}

// Runs every LogbookWindow test once per link, named by transportName.
INSTANTIATE_TEST_SUITE_P(Links, LogbookWindow, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const testing::TestParamInfo<Transport>& info) {
                             return transportName(info.param);
                         });
