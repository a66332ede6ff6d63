#include "presets/TData.h"
#include "protocol/BusyRun.h"
#include "shell/EndProcess.h"
#include "shell/QtPrompts.h"
#include "shell/TMainForm.h"
#include "shell/TfmAbout.h"
#include "shell/ToolApplication.h"
#include "support/Wait.h"
#include "widgets/TextFit.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {
// Runs inspect on the next modal window as soon as it is up, then closes it. Polls on a timer
// so that it works from inside the modal's own event loop.
void handleNextModal(std::function<void(QWidget*)> inspect) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, inspect] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && ++*tries < 500)
            return;
        timer->stop();
        timer->deleteLater();
        if (!modal)
            return;
        inspect(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    timer->start(10);
}

class MainFormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Data)
            Data = new TData;
        setApplicationTitle(QStringLiteral("Q50UpdateTool"));
        QDir(dir.path()).mkpath(QStringLiteral("lib"));
        libDir = dir.path() + QStringLiteral("/lib");
    }

    TMainFormHooks recordingHooks() {
        TMainFormHooks h;
        auto rec = [this](const char* name) {
            return [this, name](TMainForm&) { steps << QLatin1String(name); };
        };
        h.setupSerialPorts = rec("setupSerialPorts");
        h.startDiscovery = rec("startDiscovery");
        h.endProcess = [this](const QString& name) { steps << QStringLiteral("terminate ") + name; };
        h.onFirstShowLink = [this](TMainForm& f) {
            steps << QStringLiteral("onFirstShowLink caption=%1 timer=%2 reflesh=%3")
                         .arg(f.windowTitle())
                         .arg(f.IPSearchTimer->isActive())
                         .arg(f.refleshBtn->isEnabled());
        };
        h.startFirmwareLoader = [this](TMainForm& f) {
            steps << QStringLiteral("startFirmwareLoader timer=%1 reflesh=%2")
                         .arg(f.IPSearchTimer->isActive())
                         .arg(f.refleshBtn->isEnabled());
        };
        h.stopDiscovery = [this](TMainForm& f) {
            steps << QStringLiteral("stopDiscovery timer=%1").arg(f.IPSearchTimer->isActive());
        };
        h.closeLinks = rec("closeLinks");
        h.connectClick = rec("connectClick");
        h.refreshClick = rec("refreshClick");
        h.openFirmwareWindow = rec("openFirmwareWindow");
        h.openPresetWindow = rec("openPresetWindow");
        return h;
    }

    void writeVerIni(const QByteArray& text) {
        QFile f(libDir + QStringLiteral("/Ver.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir dir;
    QString libDir;
    QStringList steps;
};
} // namespace

TEST_F(MainFormTest, ControlsAsDesigned) {
    TMainForm form;
    EXPECT_STREQ(form.metaObject()->className(), "TMainForm");
    EXPECT_EQ(MainForm, &form);
    EXPECT_EQ(form.centralWidget()->size(), QSize(947, 445));

    struct Control {
        QWidget* widget;
        const char* name;
        const char* text;
        QRect geometry;
    };
    const Control controls[] = {
        {form.libtitle,
         "libtitle",
         "Save/Load Preset and Update Firmware (You should connect to mixer first)",
         {89, 22, 454, 27}},
        {form.upLine, "upLine", nullptr, {89, 58, 460, 1}},
        {form.connectButton, "connectButton", "Connect", {361, 75, 81, 50}},
        {form.xled, "xled", nullptr, {166, 111, 45, 23}},
        {form.Label3, "Label3", "Status:", {120, 118, 40, 16}},
        {form.refleshBtn, "refleshBtn", "Reflesh", {361, 151, 81, 50}},
        {form.Label8, "Label8", "SerialPort/IP:", {120, 173, 74, 13}},
        {form.ipLabel, "ipLabel", "127.0.0.1", {192, 173, 134, 13}},
        {form.mixerBox, "mixerBox", nullptr, {192, 191, 150, 22}},
        {form.bottomLine, "bottomLine", nullptr, {89, 233, 460, 1}},
        {form.saveloadBtn, "saveloadBtn", "Save/Load Presets", {131, 266, 132, 71}},
        {form.upateFirmwareBtn, "upateFirmwareBtn", "Update Firmware", {372, 266, 132, 71}},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.widget, nullptr);
        EXPECT_EQ(c.widget->objectName(), QLatin1String(c.name));
        EXPECT_EQ(c.widget->parentWidget(), form.TabSheet1);
        // The design is the least a control gets: where the local font needs more room, a text
        // grows and its neighbours move aside, right or down, never back over the design.
        const QRect g = c.widget->geometry();
        EXPECT_GE(g.left(), c.geometry.left());
        EXPECT_GE(g.top(), c.geometry.top());
        EXPECT_GE(g.width(), c.geometry.width());
        EXPECT_GE(g.height(), c.geometry.height());
        EXPECT_LE(g.left() - c.geometry.left(), 8) << "moved further than the local font needs";
        if (auto* label = qobject_cast<QLabel*>(c.widget)) {
            EXPECT_EQ(label->text(), QLatin1String(c.text));
        }
        if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
            EXPECT_EQ(button->text(), QLatin1String(c.text));
        }
    }
    // 15 and 13 pixels in any face: where the face is wider than the design's, the text grows.
    EXPECT_EQ(form.libtitle->font().pixelSize(), 15);
    EXPECT_EQ(TextFit::misfit(form.libtitle), QString());
    EXPECT_EQ(form.libtitle->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(form.Label3->font().pixelSize(), 13);
    EXPECT_EQ(TextFit::misfit(form.Label3), QString());
    EXPECT_EQ(form.xled->brushColor(), XLed::clMedGray);
    EXPECT_EQ(form.PageControl1->tabText(0), QStringLiteral("Firware Update"));
    EXPECT_EQ(form.PageControl1->count(), 2);

    // "About" with its one item "Version" as designed, then the tool's own "Trace" and "History"
    // beside it.
    const QList<QAction*> menus = form.menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[2]->text(), QStringLiteral("History"));
    EXPECT_EQ(menus[0]->text(), QStringLiteral("About"));
    ASSERT_EQ(menus[0]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[0]->menu()->actions()[0], form.Version1);
    EXPECT_EQ(form.Version1->text(), QStringLiteral("Version"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("Trace"));
    ASSERT_EQ(menus[1]->menu()->actions().size(), 1);
    EXPECT_EQ(menus[1]->menu()->actions()[0], form.traceAction);
    EXPECT_EQ(form.traceAction->text(), QStringLiteral("Record a trace of the link..."));
    EXPECT_FALSE(form.traceAction->isChecked());

    EXPECT_EQ(form.IPSearchTimer->interval(), 1000);
    EXPECT_FALSE(form.IPSearchTimer->isActive());
}

TEST_F(MainFormTest, CreateShowAndCloseRunTheirStepsInOrder) {
    {
        TMainForm form(recordingHooks());
        EXPECT_EQ(steps, QStringList({"setupSerialPorts", "startDiscovery"}));
        steps.clear();
        form.libDir = libDir;
        form.show();
        EXPECT_EQ(steps,
                  QStringList({"onFirstShowLink caption=Firmware of  Q50  VivudavEroda Update on Line V1.4.0 "
                               "timer=0 reflesh=0",
                               "startFirmwareLoader timer=1 reflesh=1"}));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("RereredAvivu Rodozavi RareraVazo V1.0.1"));
        EXPECT_EQ(applicationTitle(), form.windowTitle());
        EXPECT_FALSE(form.PageControl1->isTabVisible(1));
        EXPECT_TRUE(form.PageControl1->isTabVisible(0));
        EXPECT_FALSE(form.lineM->isVisible());
        EXPECT_EQ(form.centralWidget()->size(), QSize(692, 445));
        EXPECT_EQ(form.config.rebootDelay, 30);
        EXPECT_TRUE(QFile::exists(libDir + QStringLiteral("/Ver.ini")));

        // Only the first showing runs the steps.
        steps.clear();
        form.hide();
        form.show();
        EXPECT_TRUE(steps.isEmpty());

        // The window picture for the README.
        form.grab().save(QStringLiteral(Q50_BUILD_DIR "/main-window.png"));

        form.close();
        EXPECT_EQ(steps,
                  QStringList({"stopDiscovery timer=0", "closeLinks", "terminate " + ownExecutableName()}));
    }
    EXPECT_EQ(MainForm, nullptr);
}

TEST_F(MainFormTest, AFailingCloseStepSkipsTheRestButStillEnds) {
    struct Case {
        const char* failing;
        QStringList expected;
    };
    const QString end = "terminate " + ownExecutableName();
    const Case cases[] = {
        {"stopDiscovery", {end}},
        {"closeLinks", {"stopDiscovery timer=0", end}},
        {"closeLinks, not a std::exception", {"stopDiscovery timer=0", end}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        TMainFormHooks h = recordingHooks();
        auto boom = [](TMainForm&) { throw std::runtime_error("socket gone"); };
        if (QLatin1String(c.failing) == QLatin1String("stopDiscovery"))
            h.stopDiscovery = boom;
        else if (QLatin1String(c.failing) == QLatin1String("closeLinks"))
            h.closeLinks = boom;
        else
            h.closeLinks = [](TMainForm&) { throw 42; };
        TMainForm form(h);
        form.libDir = libDir;
        form.show();
        steps.clear();
        EXPECT_TRUE(form.close());
        EXPECT_EQ(steps, c.expected);
    }
}

TEST_F(MainFormTest, CaptionIsNameBlankVersion) {
    struct Case {
        QByteArray ini;
        const char* caption;
    };
    const Case cases[] = {
        {"[App-config]\nName=Tool\nVer=V2\n", "Tool V2"},
        {"[App-config]\nName=Tool\nVer=\n", "Tool "},
        {"[ver]\nMCU_VER=x\n", "RereredAvivu Rodozavi RareraVazo V1.0.1"},
        {QByteArray("\0\1\2\3[App", 9), "RereredAvivu Rodozavi RareraVazo V1.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        writeVerIni(c.ini);
        TMainForm form;
        form.libDir = libDir;
        form.show();
        EXPECT_EQ(form.windowTitle(), QLatin1String(c.caption));
        EXPECT_EQ(applicationTitle(), QLatin1String(c.caption));
        form.close();
    }
}

TEST_F(MainFormTest, UnwritableLibFolderIsReportedAndTheWindowStaysUsable) {
    TMainForm form(recordingHooks());
    form.libDir = dir.path() + QStringLiteral("/no-such-lib");
    QString boxTitle, boxText;
    bool critical = false;
    handleNextModal([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxTitle = box->windowTitle();
            boxText = box->text();
            critical = box->icon() == QMessageBox::Critical;
        }
    });
    form.show();
    EXPECT_TRUE(critical);
    EXPECT_EQ(boxTitle, QStringLiteral("Q50UpdateTool"));
    EXPECT_EQ(boxText, QStringLiteral("Unable to write to ") +
                           QDir::toNativeSeparators(form.libDir + QStringLiteral("/Ver.ini")));
    EXPECT_EQ(form.windowTitle(), QLatin1String(TMainForm::kStartCaption));
    EXPECT_EQ(applicationTitle(), QStringLiteral("Q50UpdateTool"));
    EXPECT_EQ(form.config.appName, "");
    EXPECT_EQ(form.config.rebootDelay, 30);
    EXPECT_FALSE(QFile::exists(form.libDir));

    steps.clear();
    form.connectButton->click();
    EXPECT_EQ(steps, QStringList({"connectClick"}));
    form.close();
}

TEST_F(MainFormTest, ButtonsAndLinkOperations) {
    TMainForm form(recordingHooks());
    form.libDir = libDir;
    form.show();
    steps.clear();
    form.connectButton->click();
    form.refleshBtn->click();
    form.upateFirmwareBtn->click();
    form.saveloadBtn->click();
    EXPECT_EQ(steps, QStringList({"connectClick", "refreshClick", "openFirmwareWindow", "openPresetWindow"}));

    form.setLinkLed(true);
    EXPECT_EQ(form.xled->brushColor(), XLed::clLime);
    form.setLinkLed(false);
    EXPECT_EQ(form.xled->brushColor(), XLed::clMedGray);
    form.setRefreshEnabled(false);
    EXPECT_FALSE(form.refleshBtn->isEnabled());
    form.setRefreshEnabled(true);
    EXPECT_TRUE(form.refleshBtn->isEnabled());
    form.close();
}

namespace {
// The question that "Disconnect" or closing puts up during a run that must not be cut, once it is
// on screen; null when none came.
QMessageBox* shownQuestion(TMainForm& form) {
    QMessageBox* box = form.stopQuestion();
    if (box && !QTest::qWaitForWindowExposed(box))
        return nullptr;
    return box;
}

void answer(QMessageBox* box, QMessageBox::StandardButton button) {
    QTest::mouseClick(box->button(button), Qt::LeftButton);
}

const ExclusiveRun kUpload{"The memory upload to the mixer",
                           "the mixer's memory part old, part new, and it must be loaded again"};
const ExclusiveRun kUpdate{kFirmwareUpdateRun, kFirmwareUpdateStopLeaves};
} // namespace

// "Disconnect" and closing during a run that must not be cut ask first, as the update window's
// close does: the question names the run and what a stop leaves, the run goes on while it is
// open, No changes nothing, Yes lets the run finish and then does it; asked for again meanwhile,
// a second question offers to do it now, cutting the run. A run that ends while the question is
// open takes the question away. A run whose stop leaves nothing behind is not asked about.
TEST_F(MainFormTest, DisconnectAndCloseDuringAnUploadOrUpdateAskFirst) {
    struct Case {
        const char* name;
        ExclusiveRun run;
        std::function<void(TMainForm&)> request;
        const char* step;
        QString caption;
        QString question;
        QString stopNowQuestion;
        QString pending;
    } cases[] = {
        {"disconnect during an upload", kUpload,
         [](TMainForm& f) { QTest::mouseClick(f.connectButton, Qt::LeftButton); }, "connectClick",
         "Disconnect",
         "The memory upload to the mixer is under way. Stopping it now would leave the mixer's memory part "
         "old, part new, and it must be loaded again.\n\nDisconnect once it has ended?\n(Pressing Disconnect "
         "again meanwhile offers to stop it at once.)",
         "The link closes once the memory upload to the mixer has ended.\nDisconnect now instead? That stops "
         "it at once and leaves the mixer's memory part old, part new, and it must be loaded again.",
         "The memory upload to the mixer goes on; the link closes once it has ended."},
        {"close during an upload", kUpload, [](TMainForm& f) { f.close(); }, "closeLinks", "Close",
         "The memory upload to the mixer is under way. Stopping it now would leave the mixer's memory part "
         "old, part new, and it must be loaded again.\n\nClose the tool once it has ended?\n(Closing again "
         "meanwhile offers to stop it at once.)",
         "The tool closes once the memory upload to the mixer has ended.\nClose the tool now instead? That "
         "stops it at once and leaves the mixer's memory part old, part new, and it must be loaded again.",
         "The memory upload to the mixer goes on; the tool closes once it has ended."},
        {"disconnect during an update", kUpdate,
         [](TMainForm& f) { QTest::mouseClick(f.connectButton, Qt::LeftButton); }, "connectClick",
         "Disconnect",
         "The firmware update is under way. Stopping it now would leave the target under way half-written, "
         "and it must be programmed again.\n\nDisconnect once it has ended?\n(Pressing Disconnect again "
         "meanwhile offers to stop it at once.)",
         "The link closes once the firmware update has ended.\nDisconnect now instead? That stops it at once "
         "and leaves the target under way half-written, and it must be programmed again.",
         "The firmware update goes on; the link closes once it has ended."},
        {"close during an update", kUpdate, [](TMainForm& f) { f.close(); }, "closeLinks", "Close",
         "The firmware update is under way. Stopping it now would leave the target under way half-written, "
         "and it must be programmed again.\n\nClose the tool once it has ended?\n(Closing again meanwhile "
         "offers to stop it at once.)",
         "The tool closes once the firmware update has ended.\nClose the tool now instead? That stops it at "
         "once and leaves the target under way half-written, and it must be programmed again.",
         "The firmware update goes on; the tool closes once it has ended."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMainForm form(recordingHooks());
        form.libDir = libDir;
        const auto ready = [&] {
            form.show();
            form.activateWindow();
            form.setLinkLed(true);
            steps.clear();
        };
        ready();
        {
            std::optional<BusyRun> run(std::in_place, c.run);
            // No, by the button and by Escape: nothing done, nothing waits.
            for (bool byEscape : {false, true}) {
                c.request(form);
                QMessageBox* box = shownQuestion(form);
                ASSERT_NE(box, nullptr) << "asked first";
                EXPECT_EQ(box->windowTitle(), c.caption);
                EXPECT_EQ(box->text(), c.question);
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                EXPECT_TRUE(form.isVisible());
                if (byEscape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    answer(box, QMessageBox::No);
                EXPECT_EQ(form.stopQuestion(), nullptr);
                EXPECT_FALSE(steps.contains(c.step)) << "No: nothing done";
                EXPECT_EQ(form.afterRun(), TMainForm::AfterRun::Nothing);
                EXPECT_FALSE(form.runStatus->isVisible());
            }
            // Yes: the run goes on and the window says what waits for its end.
            c.request(form);
            answer(shownQuestion(form), QMessageBox::Yes);
            EXPECT_FALSE(steps.contains(c.step));
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(form.runStatus->text(), c.pending);
            // Asked for again: cutting it now is offered; No keeps the wait.
            c.request(form);
            QMessageBox* again = shownQuestion(form);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again->text(), c.stopNowQuestion);
            EXPECT_EQ(again->defaultButton(), again->button(QMessageBox::No));
            answer(again, QMessageBox::No);
            EXPECT_FALSE(steps.contains(c.step));
            EXPECT_EQ(form.runStatus->text(), c.pending);
            // The run ends: what waited is done, and no longer said.
            run.reset();
            ASSERT_TRUE(waitUntil([&] { return steps.contains(c.step); }));
            EXPECT_EQ(form.afterRun(), TMainForm::AfterRun::Nothing);
            EXPECT_FALSE(form.runStatus->isVisible());
        }
        // Yes, then Yes to cutting it: done at once, the run still under way.
        ready();
        {
            BusyRun run(c.run);
            c.request(form);
            answer(shownQuestion(form), QMessageBox::Yes);
            c.request(form);
            answer(shownQuestion(form), QMessageBox::Yes);
            EXPECT_TRUE(steps.contains(c.step));
            EXPECT_EQ(form.afterRun(), TMainForm::AfterRun::Nothing);
        }
        // A run that ends while the question is open: the question goes, unanswered, and nothing
        // is done; the next request goes ahead without one.
        ready();
        {
            std::optional<BusyRun> run(std::in_place, c.run);
            c.request(form);
            ASSERT_NE(shownQuestion(form), nullptr);
            run.reset();
            ASSERT_TRUE(waitUntil([&] { return form.stopQuestion() == nullptr; }));
            EXPECT_FALSE(steps.contains(c.step));
            EXPECT_TRUE(form.isVisible());
            c.request(form);
            EXPECT_EQ(form.stopQuestion(), nullptr);
            EXPECT_TRUE(steps.contains(c.step));
        }
    }
    // A memory download: nothing is left half-written by a stop, nothing is asked.
    BusyRun download(ExclusiveRun{"The memory download from the mixer", {}});
    TMainForm form(recordingHooks());
    form.libDir = libDir;
    form.show();
    form.setLinkLed(true);
    steps.clear();
    QTest::mouseClick(form.connectButton, Qt::LeftButton);
    EXPECT_EQ(form.stopQuestion(), nullptr);
    EXPECT_EQ(steps, QStringList{"connectClick"});
}

// The questions and the main window's status as the tool shows them (the pictures for the user
// guide, at the scale the test runs at): an upload whose window was closed, "Disconnect" pressed
// and answered Yes, and pressed again.
TEST_F(MainFormTest, TheDisconnectQuestionsAsShown) {
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    const QString suffix = scale == QLatin1String("1") ? QString() : QStringLiteral("-%1x").arg(scale);
    const auto picture = [&](const char* name) {
        return QStringLiteral(Q50_BUILD_DIR "/%1%2.png").arg(QLatin1String(name), suffix);
    };
    TMainForm form(recordingHooks());
    form.libDir = libDir;
    form.show();
    form.activateWindow();
    form.setLinkLed(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // As the link shows it while open.
    form.connectButton->setText(QStringLiteral("Disconnect"));
    BusyRun upload(kUpload);
    form.showRunStatus("The memory upload to the mixer goes on: packet 14 of 30.");
    form.grab().save(picture("main-window-upload"));
    steps.clear();
    QTest::mouseClick(form.connectButton, Qt::LeftButton);
    QMessageBox* box = shownQuestion(form);
    ASSERT_NE(box, nullptr);
    box->grab().save(picture("disconnect-question"));
    answer(box, QMessageBox::Yes);
    EXPECT_EQ(form.runStatus->text(),
              "The memory upload to the mixer goes on: packet 14 of 30.\nThe link closes once it has ended.");
    form.showRunStatus("The memory upload to the mixer goes on: packet 15 of 30.");
    EXPECT_EQ(form.runStatus->text(),
              "The memory upload to the mixer goes on: packet 15 of 30.\nThe link closes once it has ended.")
        << "the upload's progress keeps what waits for its end in view";
    form.grab().save(picture("main-window-upload-disconnect"));
    QTest::mouseClick(form.connectButton, Qt::LeftButton);
    box = shownQuestion(form);
    ASSERT_NE(box, nullptr);
    box->grab().save(picture("disconnect-now-question"));
    answer(box, QMessageBox::No);
    EXPECT_TRUE(steps.isEmpty()) << "still connected";
    EXPECT_EQ(form.afterRun(), TMainForm::AfterRun::Disconnect);
}

// The list of mixers under the address: empty and disabled until one is found, each listed with
// how it was found, chosen with the keys or the mouse, out of reach while a link is open.
TEST_F(MainFormTest, MixerListIsChosenWithKeysOrMouseAndRestsWhileLinked) {
    TMainFormHooks hooks = recordingHooks();
    std::vector<int> chosen;
    hooks.chooseMixer = [&](int index) { chosen.push_back(index); };
    TMainForm form(std::move(hooks));
    form.libDir = libDir;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QComboBox* box = form.mixerBox;
    EXPECT_EQ(box->accessibleName(), QStringLiteral("Mixer"));
    EXPECT_FALSE(box->toolTip().isEmpty());
    EXPECT_EQ(box->count(), 0);
    EXPECT_FALSE(box->isEnabled());

    form.setMixers({{QStringLiteral("10.50.0.2"), LinkNetwork}, {QStringLiteral("/dev/ttyUSB0"), LinkSerial}},
                   0);
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), QStringLiteral("10.50.0.2 (network)"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("/dev/ttyUSB0 (serial port)"));
    EXPECT_EQ(box->currentIndex(), 0);
    ASSERT_TRUE(box->isEnabled());
    QApplication::processEvents();
    // Wide enough for its longest entry, clear of the buttons beside it.
    EXPECT_GE(box->width(), box->sizeHint().width());
    for (QWidget* w : {static_cast<QWidget*>(form.refleshBtn), static_cast<QWidget*>(form.connectButton),
                       static_cast<QWidget*>(form.ipLabel), static_cast<QWidget*>(form.Label8)})
        EXPECT_FALSE(box->geometry().intersects(w->geometry())) << w->objectName().toStdString();

    // Tab from "Reflesh" reaches it; the arrow key chooses the next one.
    form.refleshBtn->setFocus();
    QTest::keyClick(form.refleshBtn, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), box);
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(chosen, std::vector<int>{1});

    // The mouse opens the list and picks the first again. A release that follows the press that
    // opened the list within a double-click's time is taken as part of that press.
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
    QTest::qWait(QApplication::doubleClickInterval());
    const QPoint first = list->visualRect(list->model()->index(0, 0)).center();
    QTest::mouseMove(list->viewport(), first);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }));
    EXPECT_EQ(chosen, (std::vector<int>{1, 0}));

    form.setLinkLed(true);
    EXPECT_FALSE(box->isEnabled());
    form.setLinkLed(false);
    EXPECT_TRUE(box->isEnabled());
    form.setMixers({}, -1);
    EXPECT_EQ(box->count(), 0);
    EXPECT_FALSE(box->isEnabled());
    form.close();
}

TEST_F(MainFormTest, AboutWindowShowsTheConfigurationAndIsNewEachTime) {
    TMainForm form;
    form.libDir = libDir;
    form.show();

    QStringList seen;
    for (int round = 0; round < 2; ++round) {
        handleNextModal([&](QWidget* w) {
            auto* about = qobject_cast<TfmAbout*>(w);
            ASSERT_NE(about, nullptr);
            EXPECT_EQ(about->parentWidget(), &form);
            // The design size, or larger where the local font needs room for the texts.
            EXPECT_GE(about->width(), 381);
            EXPECT_EQ(about->height(), 175);
            seen << QStringLiteral("%1|%2|%3|%4|%5")
                        .arg(about->windowTitle(), about->lbpro->text(), about->lbv->text(),
                             about->compLabel->text(), about->netul->text());
            // Something left on one showing must not be there on the next.
            about->lbv->setText(QStringLiteral("changed"));
        });
        form.Version1->trigger();
    }
    const QString expected =
        QStringLiteral("RereredAvivu Rodozavi RareraVazo V1.0.1|RereredAvivu Rodozavi RareraVazo|"
                       "V1.0.1|MORVANE Technical Group Ltd.|http://www.morvane.com");
    EXPECT_EQ(seen, QStringList({expected, expected}));
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TfmAbout*>(w), nullptr) << "an about window outlived its showing";
    form.close();
}
