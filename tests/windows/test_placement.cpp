// Where each window opens: the about window centred on the screen, the others centred on the main
// window, every one wholly inside the screen's available area (tests/CMakeLists.txt runs this
// again at the scale factors 1, 1.5 and 2 on screens of the sizes those factors are used on).
#include "firmware/FirmwareTransfer.h"
#include "firmware/TFirmwareWindow.h"
#include "presets/PresetOperations.h"
#include "presets/TData.h"
#include "presets/TFPresetNameSave.h"
#include "presets/TPrsetSaveLoadForm.h"
#include "protocol/ActiveLink.h"
#include "shell/QtNoticeSink.h"
#include "shell/TMainForm.h"
#include "shell/TfmAbout.h"
#include "support/Fakes.h"
#include "windows/FakePresetOperations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

// No link: nothing any button starts goes anywhere.
struct NoOps : FakePresetOperations {
    NoOps() { connected = false; }
};

std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Inside the area where it fits; where it does not, its title bar and left edge on it.
void expectInside(const QRect& frame, const QRect& area, const std::string& what) {
    if (frame.width() <= area.width()) {
        EXPECT_GE(frame.left(), area.left()) << what;
        EXPECT_LE(frame.right(), area.right()) << what;
    } else {
        EXPECT_EQ(frame.left(), area.left()) << what;
    }
    if (frame.height() <= area.height()) {
        EXPECT_GE(frame.top(), area.top()) << what;
        EXPECT_LE(frame.bottom(), area.bottom()) << what;
    } else {
        EXPECT_EQ(frame.top(), area.top()) << what;
    }
}

TEST(WindowPlacement, EachWindowCentredAsDesignedAndInsideTheScreen) {
    if (!Data)
        Data = new TData;
    QTemporaryDir dir;
    TMainForm form;
    form.libDir = dir.path();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect area = form.screen()->availableGeometry();
    const std::string scale = "at scale " +
                              qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toStdString() +
                              " on " + describe(area);

    const AppConfig cfg{};
    NoOps ops;
    QTemporaryDir images;
    ActiveLink link;
    QtNoticeSink sink;
    FakePump pump;
    FirmwareStore store(std::filesystem::path(images.path().toStdString()));
    FirmwareTransfer transfer(link, sink, pump, store);
    TData versions;
    struct Case {
        const char* name;
        bool onScreen;
        std::function<std::unique_ptr<QDialog>()> make;
    };
    const Case cases[] = {
        {"about window", true, [&] { return std::make_unique<TfmAbout>(cfg, &form); }},
        {"update window", false,
         [&] {
             return std::make_unique<TFirmwareWindow>(
                 &form,
                 FirmwareWindowSetup{transfer, store, pump, versions, 28, [] {}, [] {}, nullptr, nullptr});
         }},
        {"preset window", false, [&] { return std::make_unique<TPrsetSaveLoadForm>(&form, ops); }},
        {"name dialog", false, [&] { return std::make_unique<TFPresetNameSave>(&form, ops); }},
    };
    // The main window where it opens, then pushed against each corner of the screen: the windows
    // it owns follow it but stay on the screen.
    const QPoint centred = form.pos();
    const QPoint corners[] = {centred, area.topLeft(), QPoint(area.right() - 100, area.bottom() - 100),
                              QPoint(area.left() - 300, area.bottom() - 50)};
    for (const QPoint& corner : corners) {
        form.move(corner);
        QApplication::processEvents();
        const QRect owner = form.frameGeometry();
        for (const Case& c : cases) {
            const std::string what =
                std::string(c.name) + " " + scale + ", main window at " + describe(owner);
            std::unique_ptr<QDialog> window = c.make();
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get())) << what;
            QApplication::processEvents();
            const QRect frame = window->frameGeometry();
            expectInside(frame, area, what + ": " + describe(frame));
            // Centred as designed wherever that place lies wholly on the screen.
            const QPoint target = c.onScreen ? area.center() : owner.center();
            if (area.contains(frame.translated(target - frame.center())))
                EXPECT_LE((frame.center() - target).manhattanLength(), 2) << what << ": " << describe(frame);
            window->hide();
        }
    }
    form.hide();
}

} // namespace
