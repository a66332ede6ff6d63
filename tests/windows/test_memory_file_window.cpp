// The preset window's "Memory Export" with a file that is not a whole memory export: the window
// says why in a message, unlocks, and nothing reaches the link.
#include "presets/PresetService.h"
#include "presets/TData.h"
#include "presets/TPrsetSaveLoadForm.h"
#include "shell/QtEventPump.h"
#include "shell/QtNoticeSink.h"
#include "support/Fakes.h"
#include "support/Frames.h"
#include "widgets/CSwitchButton.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

TEST(MemoryFileWindow, ADamagedFileIsRefusedWithItsReasonAndNothingIsSent) {
    QTemporaryDir dir;
    ActiveLink link;
    auto owned = std::make_unique<FakeClient>();
    FakeClient* client = owned.get();
    client->connected = true;
    link.adopt(std::move(owned));
    QtNoticeSink notices;
    ScriptedPrompts prompts;
    TData data;
    QtEventPump pump;
    const bool utype = false;
    PresetService service(link, notices, prompts, data, pump, utype);

    // A file the tool wrote, with slot 4 holding a packet numbered 5.
    auto file = memoryFile();
    file[16 + 3 * 4012 + 10] = 5;
    const std::string path = dir.filePath("desk.ept").toStdString();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

    TPrsetSaveLoadForm win(nullptr, service);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    prompts.yesNo = {true};
    prompts.openNames = {path};
    QTest::mouseClick(win.memExptBtn, Qt::LeftButton);

    EXPECT_EQ(prompts.messages,
              std::vector<std::string>{"The file \"" + path +
                                       "\" was not sent to the mixer: memory packet 4 (file "
                                       "offset 12052) is damaged: it is numbered 5."});
    EXPECT_TRUE(client->writes.empty());
    EXPECT_TRUE(win.memExptBtn->isEnabled()) << "the window stayed locked";
    EXPECT_TRUE(win.memImptBtn->isEnabled());
    EXPECT_FALSE(win.pbar->isVisible());
}
