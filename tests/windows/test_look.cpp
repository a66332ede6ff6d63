// The look every window shares: each text reads against what it is drawn on (computed from the
// palette and the style's faces, in every state a window test reaches), every window carries the
// application's icon, message boxes have nothing to minimise or maximise, every button explains
// itself in a tooltip and answers the keyboard, and every window opens inside the screen.
#include "core/MixerCore.h"
#include "firmware/FirmwareTransfer.h"
#include "firmware/TFirmwareWindow.h"
#include "presets/PresetOperations.h"
#include "presets/TData.h"
#include "presets/TFPresetNameSave.h"
#include "presets/TPrsetSaveLoadForm.h"
#include "protocol/ActiveLink.h"
#include "protocol/Notices.h"
#include "shell/QtNoticeSink.h"
#include "shell/QtPrompts.h"
#include "shell/TMainForm.h"
#include "shell/TfmAbout.h"
#include "shell/ToolApplication.h"
#include "support/Fakes.h"
#include "support/FirmwareMixer.h"
#include "widgets/CSwitchButton.h"
#include "widgets/Theme.h"
#include "widgets/XLed.h"
#include "windows/FakePresetOperations.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest/QTest>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

// Shows and activates a window, waits until it is exposed, then handles pending events so layout
// and palette settle before anything is looked at; a failed wait returns from this helper only.
void showAndSettle(QWidget* w) {
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QApplication::processEvents();
}

// A click at the centre of a visible control, followed by the events it sets off; a hidden or
// missing control fails with its object name.
void click(QWidget* w) {
    ASSERT_TRUE(w && w->isVisible()) << (w ? w->objectName().toStdString() : "no control");
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QApplication::processEvents();
}

// ---- contrast -------------------------------------------------------------------------------

QString describe(const QWidget* w) {
    // A widget in a report goes by its object name, or by its class when it has none.
    QString name = w->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(w->metaObject()->className());
    return name;
}

// Enabled widgets are judged in the Active colour group and disabled ones in Disabled; Inactive is
// never looked at.
QPalette::ColorGroup groupOf(const QWidget* w) {
    return w->isEnabled() ? QPalette::Active : QPalette::Disabled;
}

// What a widget without a face of its own is drawn on: the nearest ancestor that fills its
// background, or the window.
QColor backgroundOf(const QWidget* w) {
    // Walks up from the widget: the first one that fills its background or is a window gives its
    // Window colour; a scroll area's viewport gives Base, the colour item views draw on.
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (p->autoFillBackground() || p->isWindow())
            return p->palette().color(groupOf(p), QPalette::Window);
        if (auto* view = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
            view && view->viewport() == p)
            return p->palette().color(groupOf(p), QPalette::Base);
    }
    return QApplication::palette().color(QPalette::Window);
}

// WCAG: large is at least 18 pt, or 14 pt bold (24 and 18.67 pixels at 96 dpi).
bool isLarge(const QFont& f) {
    // 24 px is 18 pt at 96 dpi; for bold, px * 3 >= 56 keeps the 18.67 px bound in integers, so 19
    // px bold is large and 18 px bold is not.
    const int px = QFontInfo(f).pixelSize();
    return px >= 24 || (f.bold() && px * 3 >= 56);
}

// Gathers every text that reads too faintly and counts the texts looked at, so a window where
// nothing was checked can be caught.
struct Contrast {
    QStringList problems;
    int checked = 0;

    void expect(const QString& what, const QColor& text, const QColor& face, bool large, bool enabled) {
        ++checked;
        // A disabled control is dimmed on purpose; it still has to be seen.
        const double least = !enabled ? 3.0 : large ? 3.0 : 4.5;
        const double ratio = CSwitchButton::contrastRatio(text, face);
        // The small margin lets a ratio that falls short only by rounding, such as 4.4999999999
        // for 4.5, pass.
        if (ratio + 1e-9 < least)
            problems << QStringLiteral("%1: %2 on %3 is %4 to 1, less than %5")
                            .arg(what, text.name(), face.name())
                            .arg(ratio, 0, 'f', 2)
                            .arg(least);
    }

    // Text and face both come from the widget's own palette, in its colour group.
    void role(const QWidget* w, const QString& part, QPalette::ColorRole fg, QPalette::ColorRole bg) {
        const QPalette& p = w->palette();
        expect(describe(w) + part, p.color(groupOf(w), fg), p.color(groupOf(w), bg), isLarge(w->font()),
               w->isEnabled());
    }

    // Window text against whatever the widget is drawn on, as found by backgroundOf.
    void onBackground(const QWidget* w, const QString& part = {}) {
        expect(describe(w) + part, w->palette().color(groupOf(w), QPalette::WindowText), backgroundOf(w),
               isLarge(w->font()), w->isEnabled());
    }

    // Checks the first column of each row under the view's root; deeper levels and other columns
    // are not visited.
    void items(const QAbstractItemView* view) {
        const QPalette& p = view->palette();
        const QAbstractItemModel* model = view->model();
        const QPalette::ColorGroup g = groupOf(view);
        for (int row = 0; model && row < model->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, view->rootIndex());
            const QVariant fg = index.data(Qt::ForegroundRole);
            const QVariant bg = index.data(Qt::BackgroundRole);
            const bool selected = view->selectionModel() && view->selectionModel()->isSelected(index);
            // A chosen row is drawn in the highlight colours; otherwise a colour the item sets for
            // itself wins over the palette's Text and Base.
            const QColor text = selected                  ? p.color(g, QPalette::HighlightedText)
                                : fg.canConvert<QBrush>() ? fg.value<QBrush>().color()
                                                          : p.color(g, QPalette::Text);
            const QColor face = selected                  ? p.color(g, QPalette::Highlight)
                                : bg.canConvert<QBrush>() ? bg.value<QBrush>().color()
                                                          : p.color(g, QPalette::Base);
            expect(describe(view) + QStringLiteral(" line %1%2").arg(row).arg(selected ? " (chosen)" : ""),
                   text, face, isLarge(view->font()), view->isEnabled());
        }
    }

    // Every visible text of the window, by how the style draws its kind of control.
    void window(QWidget* window) {
        // Pending events first, so what a test just set is laid out and shown.
        QApplication::processEvents();
        QList<QWidget*> all = window->findChildren<QWidget*>();
        all.prepend(window);
        for (QWidget* w : all) {
            // Children hidden within the window are skipped; the window itself is always checked.
            if (!w->isVisibleTo(window) && w != window)
                continue;
            // The check reads only palettes, so any style sheet naming a colour, background-color
            // included, counts as a problem in itself.
            if (w->styleSheet().contains(QLatin1String("color"), Qt::CaseInsensitive))
                problems << describe(w) +
                                QStringLiteral(" sets colours in a style sheet the check cannot read");
            // A label without text draws nothing to read.
            if (auto* label = qobject_cast<QLabel*>(w)) {
                if (!label->text().isEmpty())
                    onBackground(label);
            } else if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) ||
                       qobject_cast<QGroupBox*>(w)) {
                // Radio buttons, check boxes and group titles sit on their parent's background,
                // not on a button face; this branch comes before the plain button one because
                // radio buttons and check boxes are QAbstractButtons too. A group box without a
                // title is skipped.
                const auto* box = qobject_cast<QGroupBox*>(w);
                if (!box || !box->title().isEmpty())
                    expect(describe(w) + QStringLiteral(" ") +
                               (box ? box->title() : static_cast<QAbstractButton*>(w)->text()),
                           w->palette().color(groupOf(w), QPalette::WindowText),
                           backgroundOf(w->parentWidget() ? w->parentWidget() : w), isLarge(w->font()),
                           w->isEnabled());
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                // A tool button with no caption is skipped; push buttons are checked even when
                // their caption is empty.
                if (!button->text().isEmpty() || qobject_cast<QToolButton*>(w) == nullptr)
                    role(w, QStringLiteral(" \"") + button->text() + QStringLiteral("\""),
                         QPalette::ButtonText, QPalette::Button);
            } else if (qobject_cast<QComboBox*>(w)) {
                // The closed combo is drawn as a button; an editable one also has a text field on
                // Base.
                role(w, {}, QPalette::ButtonText, QPalette::Button);
                if (static_cast<QComboBox*>(w)->isEditable())
                    role(w, QStringLiteral(" edit"), QPalette::Text, QPalette::Base);
            } else if (qobject_cast<QLineEdit*>(w)) {
                role(w, {}, QPalette::Text, QPalette::Base);
            } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
                // The percentage can be drawn on either side of the bar's filled edge, so both
                // pairs must pass.
                if (bar->isTextVisible()) {
                    role(w, QStringLiteral(" text beside the bar"), QPalette::Text, QPalette::Base);
                    role(w, QStringLiteral(" text on the bar"), QPalette::HighlightedText,
                         QPalette::Highlight);
                }
            } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
                // Comes before the item-view branch because a header is itself a
                // QAbstractItemView.
                role(header, {}, QPalette::ButtonText, QPalette::Button);
            } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
                items(view);
            } else if (qobject_cast<QTabBar*>(w)) {
                // Tabs and menu titles are checked as window text on the background they sit on.
                onBackground(w, QStringLiteral(" tabs"));
            } else if (qobject_cast<QMenuBar*>(w)) {
                onBackground(w, QStringLiteral(" menus"));
            }
            // Tooltips use the application palette's tooltip colours and are held to 4.5 to 1.
            if (!w->toolTip().isEmpty())
                expect(describe(w) + QStringLiteral(" tooltip"),
                       QApplication::palette().color(QPalette::ToolTipText),
                       QApplication::palette().color(QPalette::ToolTipBase), false, true);
        }
    }
};

class WindowContrast : public ::testing::Test {
  protected:
    void SetUp() override {
        // Data is a global shared by every test here; it is made once and kept.
        if (!Data)
            Data = new TData;
        setApplicationTitle(QStringLiteral("Q50UpdateTool"));
    }
    // Fails on any problem, and also when nothing was checked, so a window showing nothing cannot
    // pass; state says which look failed.
    void expectReadable(QWidget* window, const std::string& state) {
        Contrast c;
        c.window(window);
        EXPECT_GT(c.checked, 0) << state;
        EXPECT_TRUE(c.problems.isEmpty())
            << state << ":\n  " << c.problems.join(QStringLiteral("\n  ")).toStdString();
    }
};

using PresetOps = FakePresetOperations;

// The update window over a fake link and a store of no images: enough for every look it has.
struct FirmwareParts {
    // A store over an empty temporary folder, so it holds no images; the wait polls up to 2000
    // times 5 ms, ten seconds, and goes on whether or not loading finished.
    FirmwareParts() {
        store = std::make_unique<FirmwareStore>(std::filesystem::path(dir.path().toStdString()));
        transfer = std::make_unique<FirmwareTransfer>(link, sink, pump, *store);
        store->startLoading([](const FirmwareLoadReport&) {});
        for (int i = 0; i < 2000 && !store->loadFinished(); ++i)
            QTest::qWait(5);
    }
    // The transfer is released before the store it was built over.
    ~FirmwareParts() {
        transfer.reset();
        store.reset();
    }
    // A setup whose two hooks do nothing and whose last hook always answers true.
    FirmwareWindowSetup setup() {
        return FirmwareWindowSetup{*transfer, *store, pump,     versions,           28,
                                   [] {},     [] {},  &prompts, [] { return true; }};
    }
    QTemporaryDir dir;
    ActiveLink link;
    QtNoticeSink sink;
    FakePump pump;
    std::unique_ptr<FirmwareStore> store;
    std::unique_ptr<FirmwareTransfer> transfer;
    TData versions;
    ScriptedPrompts prompts;
};

// The main window in three states: idle, with two mixers listed, and looking connected, with
// refresh disabled so the Disabled colours are tried as well.
TEST_F(WindowContrast, MainWindowIdleAndConnected) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("lib"));
    TMainForm form;
    form.libDir = dir.path() + QStringLiteral("/lib");
    showAndSettle(&form);
    expectReadable(&form, "main window, idle");
    // One network mixer and one serial mixer.
    form.setMixers({{QStringLiteral("192.168.100.200"), LinkNetwork}, {QStringLiteral("COM3"), LinkSerial}},
                   0);
    expectReadable(&form, "main window, two mixers listed");
    // These four calls give the connected look without any connection.
    form.setLinkLed(true);
    form.connectButton->setText(QStringLiteral("Disconnect"));
    form.ipLabel->setText(QStringLiteral("192.168.100.200"));
    form.setRefreshEnabled(false);
    expectReadable(&form, "main window, connected");
    form.hide();
}

TEST_F(WindowContrast, AboutWindow) {
    AppConfig cfg{config::kDefaultAppName, config::kDefaultAppVersion, config::kDefaultUrl,
                  config::kDefaultCompany};
    TfmAbout about(cfg);
    showAndSettle(&about);
    expectReadable(&about, "about window");
}

// The update window in every look a run gives it, with the texts the run writes: each target
// under way with its LED, gauge and progress line, the reboot countdown, the pauses, and the end of
// a run that programmed every target and of one whose second target failed. Each look is checked
// the first time the run shows it.
TEST_F(WindowContrast, UpdateWindowThroughARunThatSucceedsAndOneThatFails) {
    // Two whole runs, one where every target is programmed and one where the second fails, each
    // with its own images, store, core and mixer.
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "the second target fails" : "every target programmed");
        QTemporaryDir dir;
        // Four images of 3, 2, 2 and 2 blocks.
        writeFirmwareFiles(dir.path().toStdString(), {3, 2, 2, 2});
        FirmwareStore store{std::filesystem::path(dir.path().toStdString())};
        store.startLoading([](const FirmwareLoadReport&) {});
        for (int i = 0; i < 2000 && !store.loadFinished(); ++i)
            QTest::qWait(5);
        // Unlike FirmwareParts, a store that has not finished loading ends this pass here.
        ASSERT_TRUE(store.loadFinished());
        TData versions;
        versions.mcuVersion = "MCU_Firmware_1_V4.5";
        QtNoticeSink sink;
        ScriptedPrompts prompts;
        FakePump pump;
        MixerCore core(MixerCoreSetup{
            .notices = sink, .prompts = prompts, .pump = pump, .data = &versions, .firmwareImages = &store});
        FakeClient client;
        core.activeClient.attach(client);
        FirmwareMixer mixer;
        // The mixer fails the target at index 1, the second, at block 1.
        if (fail)
            mixer.failAtBlock[1] = 1;
        client.onWrite = [&](const std::vector<uint8_t>& frame) { mixer.onWrite(frame); };
        TFirmwareWindow window(nullptr, FirmwareWindowSetup{core.firmware, store, pump, versions, 28,
                                                            [&] { core.RxQueue.clear(); },
                                                            [&] {
                                                                core.RxQueue.clear();
                                                                mixer.outbox.clear();
                                                            },
                                                            &prompts, [] { return true; }});
        showAndSettle(&window);
        expectReadable(&window, "update window, idle");

        auto* pbar = window.findChild<QProgressBar*>(QStringLiteral("pbar"));
        auto* countdown = window.findChild<QLabel*>(QStringLiteral("txtSLB"));
        auto* status = window.findChild<QLabel*>(QStringLiteral("stsLB"));
        auto* line = window.findChild<QLabel*>(QStringLiteral("progressLine"));
        auto* program = window.findChild<CSwitchButton*>(QStringLiteral("btnTotal"));
        ASSERT_TRUE(pbar && countdown && status && line && program);
        std::set<std::string> looks;
        // Runs whenever the run pumps events: the window is described by its visible parts and
        // checked only the first time a description appears, so each look is checked once however
        // long it lasts.
        pump.onProcessEvents = [&] {
            // The gauge in three bands: 0 at its minimum, 2 at its maximum and 1 between, so a bar
            // at 40 of 100 counts as 1.
            const int gauge = pbar->value() <= pbar->minimum() ? 0 : pbar->value() >= pbar->maximum() ? 2 : 1;
            const std::string look = "target " + std::to_string(core.firmware.currentTarget()) + ", gauge " +
                                     std::to_string(gauge) + (countdown->isVisible() ? ", countdown" : "") +
                                     (status->isVisible() ? ", " + status->text().toStdString() : "") +
                                     (line->text().isEmpty() ? "" : ", progress line") +
                                     (program->isEnabled() ? "" : ", Program held off");
            if (looks.insert(look).second)
                expectReadable(&window, "update window, " + look);
        };
        QTest::mouseClick(program, Qt::LeftButton);
        mixer.run(core.RxQueue, pump);
        // Cleared so events pumped after the run are not checked again.
        pump.onProcessEvents = nullptr;

        EXPECT_TRUE(status->isVisible());
        // The end status texts are compared exactly as the window writes them.
        EXPECT_EQ(status->text(),
                  fail ? "Fail to Program~!" : "Sucess to Program,Please Restart the Device~!");
        EXPECT_FALSE(line->text().isEmpty());
        expectReadable(&window, "update window, at the end: " + status->text().toStdString());
        std::string seen;
        for (const std::string& look : looks)
            seen += "\n  " + look;
        // The reboot countdown must have been visible in at least one look.
        EXPECT_TRUE(
            std::any_of(looks.begin(), looks.end(),
                        [](const std::string& l) { return l.find("countdown") != std::string::npos; }))
            << "the run never showed its countdown:" << seen;
        // Program drawn in its lit state as a last look.
        program->setSelected(true);
        expectReadable(&window, "update window, Program lit");
        window.hide();
    }
}

TEST_F(WindowContrast, PresetWindowInEveryKindSourceAndTransfer) {
    PresetOps ops;
    // Every scene place is named, so the list is full.
    for (int i = 0; i < TData::capacity(Scene); ++i)
        ops.tdata.setPresetName(Scene, i, "Scene " + std::to_string(i));
    TPrsetSaveLoadForm form(nullptr, ops);
    showAndSettle(&form);
    expectReadable(&form, "preset window as opened");
    // Each source with each kind, chosen by clicking their radio items.
    for (int source = 0; source < form.devTypeRadio->count(); ++source) {
        click(form.devTypeRadio->item(source));
        for (int kind = 0; kind < form.presetTypeRadio->count(); ++kind) {
            click(form.presetTypeRadio->item(kind));
            expectReadable(&form, "preset window, " + form.devTypeRadio->item(source)->text().toStdString() +
                                      ", " + form.presetTypeRadio->item(kind)->text().toStdString());
        }
    }
    // Back to the first source and kind with the third place chosen, so the colours of a chosen
    // row are checked.
    click(form.devTypeRadio->item(0));
    click(form.presetTypeRadio->item(0));
    form.preList->setCurrentRow(2);
    expectReadable(&form, "preset window, a place chosen");
    // Each memory button is clicked and a progress notice of 15 sent; the window is checked while
    // the transfer shows, then the controls notice with 1 is sent before the next button.
    for (CSwitchButton* memory : {form.memImptBtn, form.memExptBtn}) {
        click(memory);
        notifyPresetWindow(
            ops.sink,
            memory == form.memImptBtn ? NOTICE_MEMORY_EXPORT_PROGRESS : NOTICE_MEMORY_IMPORT_PROGRESS, 15);
        QApplication::processEvents();
        expectReadable(&form, "preset window, memory transfer from " + memory->text().toStdString());
        notifyPresetWindow(ops.sink, NOTICE_MEMORY_CONTROLS, 1);
        QApplication::processEvents();
    }
}

TEST_F(WindowContrast, NameDialogMessageBoxAndFileDialog) {
    PresetOps ops;
    TFPresetNameSave dialog(nullptr, ops);
    showAndSettle(&dialog);
    expectReadable(&dialog, "name dialog");
    dialog.hide();

    // The boxes and dialogs are modal: they are looked at from inside their own loop.
    bool sawBox = false;
    // Fires inside showMessage's own modal loop; accepting the box lets showMessage return.
    QTimer::singleShot(20, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        sawBox = true;
        expectReadable(box, "message box");
        box->accept();
    });
    QtPrompts(nullptr).showMessage("Fail to Program~!", "Q50UpdateTool");
    // Stays false if no box was open when the timer fired.
    EXPECT_TRUE(sawBox);

    QTemporaryDir dir;
    QFileDialog files(nullptr, QStringLiteral("Open"), dir.path(),
                      QStringLiteral("PresetExportFile (*.sScen)"));
    // Qt's own dialog rather than the platform's, so its widgets can be inspected.
    files.setOption(QFileDialog::DontUseNativeDialog);
    showAndSettle(&files);
    expectReadable(&files, "file dialog");
    files.reject();
}

// ---- icon and frames --------------------------------------------------------------------------

TEST(WindowLook, EveryWindowCarriesTheApplicationIcon) {
    // The application icon must be set and give a 32 by 32 picture.
    ASSERT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().pixmap(32, 32).isNull());
    if (!Data)
        Data = new TData;
    PresetOps ops;
    FirmwareParts parts;
    QTemporaryDir dir;
    TMainForm form;
    form.libDir = dir.path();
    const AppConfig cfg{};
    // Each window below is given the main form as parent.
    TfmAbout about(cfg, &form);
    TFirmwareWindow update(&form, parts.setup());
    TPrsetSaveLoadForm presets(&form, ops);
    TFPresetNameSave name(&form, ops);
    for (QWidget* w : std::initializer_list<QWidget*>{&form, &about, &update, &presets, &name})
        EXPECT_FALSE(w->windowIcon().isNull()) << describe(w).toStdString();
}

TEST(WindowLook, MessageBoxesOfferNeitherMinimiseNorMaximise) {
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    // A plain message, a yes/no question and an application error, each opened through the calls
    // the program uses.
    const Case cases[] = {
        {"message", [] { QtPrompts(nullptr).showMessage("cannot empty......", "Q50UpdateTool"); }},
        {"question", [] { QtPrompts(nullptr).askYesNo("Are you sure?", "Q50UpdateTool"); }},
        {"error", [] { showApplicationError(QStringLiteral("Unable to write to Ver.ini")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Qt::WindowFlags flags;
        Qt::WindowFlags shownFlags;
        // Inside the box's loop: records the widget's flags and those of its native window, which
        // can differ, then rejects the box so open() returns.
        QTimer::singleShot(20, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            flags = box->windowFlags();
            // Without a native window these flags stay empty, and the close and title checks below
            // then fail.
            shownFlags = box->windowHandle() ? box->windowHandle()->flags() : Qt::WindowFlags();
            EXPECT_FALSE(box->windowIcon().isNull());
            box->reject();
        });
        c.open();
        // Both sets need a title and a close button, and neither minimise nor maximise.
        for (Qt::WindowFlags f : {flags, shownFlags}) {
            EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
            EXPECT_TRUE(f & Qt::WindowTitleHint);
            EXPECT_FALSE(f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        }
    }
}

// ---- keyboard ---------------------------------------------------------------------------------

TEST(WindowKeys, EveryButtonHasATooltipAndAnUnderlinedLetterWhileItsCaptionStays) {
    if (!Data)
        Data = new TData;
    PresetOps ops;
    FirmwareParts parts;
    QTemporaryDir dir;
    TMainForm form;
    form.libDir = dir.path();
    TFirmwareWindow update(nullptr, parts.setup());
    TPrsetSaveLoadForm presets(nullptr, ops);
    TFPresetNameSave name(nullptr, ops);
    // Every caption the four windows together must show, spelled as the buttons have them.
    const QStringList captions = {
        "Connect", "Reflesh", "Save/Load Presets", "Update Firmware", "Program", "Load",  "Delete",
        "Save",    "Recall",  "Memory Import",     "Memory Export",   "OK",      "Cancel"};
    QStringList seen;
    for (QWidget* window : std::initializer_list<QWidget*>{&form, &update, &presets, &name}) {
        showAndSettle(window);
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            SCOPED_TRACE(b->objectName().toStdString());
            seen << b->text();
            // A tooltip of only spaces counts as none.
            EXPECT_FALSE(b->toolTip().trimmed().isEmpty());
            // No ampersand in the caption: the underlined letter comes from the q50Mnemonic
            // property, so the caption reads as it is.
            EXPECT_FALSE(b->text().contains(QLatin1Char('&')));
            // The letter is drawn underlined: the same button without it looks different.
            const QVariant letter = b->property("q50Mnemonic");
            // Every push button needs the property, shown or not.
            ASSERT_TRUE(letter.isValid());
            // A button shown only in some states (resume) has no caption to underline until then.
            if (!b->isVisible() || b->text().isEmpty())
                continue;
            // Drawn with and without the property: the pictures must differ, showing the letter is
            // drawn; the property is put back afterwards.
            const QImage marked = b->grab().toImage();
            b->setProperty("q50Mnemonic", QVariant());
            EXPECT_NE(marked, b->grab().toImage());
            b->setProperty("q50Mnemonic", letter);
        }
        window->hide();
    }
    // Across all four windows each listed caption appears at least once.
    for (const QString& caption : captions)
        EXPECT_TRUE(seen.contains(caption)) << caption.toStdString();
}

TEST(WindowKeys, MainWindowButtonsAnswerAltLettersAndF5) {
    if (!Data)
        Data = new TData;
    QStringList pressed;
    TMainFormHooks hooks;
    // Each hook records its name, so each key must press exactly one button.
    hooks.connectClick = [&](TMainForm&) { pressed << "connect"; };
    hooks.refreshClick = [&](TMainForm&) { pressed << "refresh"; };
    hooks.openPresetWindow = [&](TMainForm&) { pressed << "presets"; };
    hooks.openFirmwareWindow = [&](TMainForm&) { pressed << "firmware"; };
    QTemporaryDir dir;
    TMainForm form(hooks);
    form.libDir = dir.path();
    showAndSettle(&form);
    // Alt with the underlined letter for each button, and F5 as a second key for refresh.
    const std::pair<QKeyCombination, const char*> keys[] = {
        {Qt::ALT | Qt::Key_C, "connect"}, {Qt::ALT | Qt::Key_R, "refresh"},  {Qt::Key_F5, "refresh"},
        {Qt::ALT | Qt::Key_S, "presets"}, {Qt::ALT | Qt::Key_U, "firmware"},
    };
    for (const auto& [key, what] : keys) {
        pressed.clear();
        QTest::keyClick(&form, key.key(), key.keyboardModifiers());
        QApplication::processEvents();
        EXPECT_EQ(pressed, QStringList{QLatin1String(what)}) << what;
    }
    // A key never presses a button that cannot be clicked.
    form.setRefreshEnabled(false);
    pressed.clear();
    QTest::keyClick(&form, Qt::Key_F5);
    EXPECT_TRUE(pressed.isEmpty());
    form.hide();
}

TEST(WindowKeys, PresetWindowRecallsOnF5AndDeletesTheChosenPlaceOnDeleteAfterAYes) {
    PresetOps ops;
    // Place index 3, which the question calls place 4.
    ops.tdata.setPresetName(Scene, 3, "Matinee");
    TPrsetSaveLoadForm form(nullptr, ops);
    showAndSettle(&form);
    // F5 recalls, seen as one list request to the fake.
    QTest::keyClick(&form, Qt::Key_F5);
    EXPECT_EQ(ops.listRequests, 1);

    // Delete in the list acts on the chosen place only, as the button does.
    form.preList->setFocus();
    // No row is chosen yet, so Delete does nothing.
    QTest::keyClick(form.preList, Qt::Key_Delete);
    EXPECT_TRUE(ops.deleted.empty());
    form.preList->setCurrentRow(3);

    // It asks first, naming the preset and its place; Enter takes the default, No. The timer is
    // the test's own, so that an answer never given cannot fire in a later test.
    QTimer answerer;
    answerer.setSingleShot(true);
    bool answerYes = false;
    QString asked;
    // Inside the question's loop: checks its name and parent, keeps its text, then answers Yes
    // with a click or takes the default with Return.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr) << "no question";
        EXPECT_EQ(box->objectName(), QStringLiteral("deleteQuestion"));
        EXPECT_EQ(box->parentWidget(), &form);
        asked = box->text();
        if (answerYes)
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        else
            QTest::keyClick(box, Qt::Key_Return);
    });
    // Starts the answer timer, then presses Delete with the form active and the list focused; the
    // question's loop runs while keyClick waits, and the timer is stopped after in case no
    // question came.
    const auto pressDelete = [&](bool yes) {
        answerYes = yes;
        asked.clear();
        answerer.start(20);
        QApplication::setActiveWindow(&form);
        form.preList->setFocus();
        QTest::keyClick(form.preList, Qt::Key_Delete);
        answerer.stop();
    };
    pressDelete(false);
    // Row 3 is named place 4 in the question, with its kind and name.
    EXPECT_EQ(asked, QStringLiteral("Delete the Scene preset \"Matinee\" at place 4 from the mixer?"));
    EXPECT_TRUE(ops.deleted.empty()) << "No deletes nothing";
    pressDelete(true);
    EXPECT_FALSE(asked.isEmpty());
    // Yes deletes the chosen place, index 3, and only it.
    EXPECT_EQ(ops.deleted, std::vector<int>{3});
    // The button deletes without a question, as it always has.
    ops.deleted.clear();
    form.preList->setCurrentRow(5);
    // No timer runs here: if the button asked, its question would wait with nothing to answer it.
    QTest::mouseClick(form.deleteBtn, Qt::LeftButton);
    EXPECT_EQ(ops.deleted, std::vector<int>{5});
    // Elsewhere in the window Delete is the key of the text under the cursor, not of the list.
    ops.deleted.clear();
    // With form.chBx focused, Delete goes to that control and no preset is deleted.
    form.chBx->setFocus();
    QTest::keyClick(form.chBx, Qt::Key_Delete);
    EXPECT_TRUE(ops.deleted.empty());
    form.hide();
}

TEST(WindowKeys, EscapeClosesEveryDialog) {
    if (!Data)
        Data = new TData;
    PresetOps ops;
    FirmwareParts parts;
    const AppConfig cfg{};
    TfmAbout about(cfg);
    TFirmwareWindow update(nullptr, parts.setup());
    TPrsetSaveLoadForm presets(nullptr, ops);
    TFPresetNameSave name(nullptr, ops);
    // Each dialog is shown, then Escape is sent where the keyboard focus is, as a person's key
    // press would land.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&about, &update, &presets, &name}) {
        SCOPED_TRACE(describe(dialog).toStdString());
        int result = -1;
        // finished hands over the dialog's result, which must be Rejected.
        QObject::connect(dialog, &QDialog::finished, dialog, [&](int r) { result = r; });
        showAndSettle(dialog);
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : dialog, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(result, QDialog::Rejected);
    }
}

// During an update the window's close path decides what happens (it may ask first): Escape takes
// that path, not a way around it.
TEST(WindowKeys, EscapeInTheUpdateWindowIsItsCloseButton) {
    struct CloseCount : QObject {
        int closes = 0;
        // Counts close events and lets each one through, so the window handles it as usual.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Close)
                ++closes;
            return false;
        }
    } count;
    FirmwareParts parts;
    TFirmwareWindow window(nullptr, parts.setup());
    window.installEventFilter(&count);
    showAndSettle(&window);
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &window, Qt::Key_Escape);
    QApplication::processEvents();
    // Exactly one close event: Escape went through the window's close handling.
    EXPECT_EQ(count.closes, 1);
    EXPECT_FALSE(window.isVisible());
}

// Every menu from the keyboard: Alt and the menu's letter opens that menu, F10 the first one;
// the titles stay as they are.
TEST(WindowKeys, EveryMenuOpensByAltLetterAndF10) {
    if (!Data)
        Data = new TData;
    QTemporaryDir dir;
    TMainForm form;
    form.libDir = dir.path();
    showAndSettle(&form);
    // Alt with each menu's letter, and F10 for the first menu.
    const std::pair<QKeyCombination, const char*> keys[] = {{Qt::ALT | Qt::Key_A, "About"},
                                                            {Qt::ALT | Qt::Key_T, "Trace"},
                                                            {Qt::ALT | Qt::Key_H, "History"},
                                                            {QKeyCombination(Qt::Key_F10), "About"}};
    for (const auto& [key, title] : keys) {
        SCOPED_TRACE(title);
        QTest::keyClick(&form, key.key(), key.keyboardModifiers());
        QMenu* open = nullptr;
        // The menu opens after some events; waits up to 100 tries of 10 ms for it to become the
        // active popup.
        for (int i = 0; i < 100 && !open; ++i) {
            QApplication::processEvents();
            open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!open)
                QTest::qWait(10);
        }
        ASSERT_NE(open, nullptr) << "no menu opened";
        EXPECT_EQ(open->title(), QLatin1String(title));
        // Escape, then close, then clearing the bar's active menu, so the next key starts from a
        // closed menu bar.
        QTest::keyClick(open, Qt::Key_Escape);
        open->close();
        QApplication::processEvents();
        form.menuBar()->setActiveAction(nullptr);
    }
    const QList<QAction*> menus = form.menuBar()->actions();
    // Exactly these three menus, in this order.
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("About"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("Trace"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("History"));
    form.hide();
}

// ---- as drawn --------------------------------------------------------------------------------

double luminanceRatio(const QColor& a, const QColor& b) {
    // The same ratio the palette checks use, here applied to pixels.
    return CSwitchButton::contrastRatio(a, b);
}

// The keyboard focus frame, measured on the pixels: along the whole edge of a focused control,
// its outer band or its inner line differs from what the same pixels show without focus by 3 to 1
// at least, on the dark faces and on a lime one alike.
TEST(WindowLook, TheFocusFrameStandsOutAtThreeToOneOnEveryFace) {
    QWidget window;
    // The application's theme palette, so the faces are those the windows use.
    window.setPalette(theme::palette());
    window.resize(420, 120);
    auto* push = new QPushButton(QStringLiteral("Browse"), &window);
    push->setGeometry(10, 10, 120, 32);
    auto* lime = new CSwitchButton(&window);
    lime->setText(QStringLiteral("Memory Import"));
    // A lime face, the light one among the dark faces.
    lime->setSelectColor(QColor(0, 255, 0));
    lime->setSelected(true);
    lime->setGeometry(140, 10, 120, 32);
    auto* dark = new CSwitchButton(&window);
    dark->setText(QStringLiteral("Connect"));
    dark->setGeometry(270, 10, 120, 32);
    auto* edit = new QLineEdit(QStringLiteral("name"), &window);
    edit->setGeometry(10, 60, 160, 24);
    showAndSettle(&window);
    for (QWidget* w : std::initializer_list<QWidget*>{push, lime, dark, edit}) {
        SCOPED_TRACE(describe(w).toStdString() + " " + w->metaObject()->className());
        // Focus moves to the bare window first, so the plain picture has no focus frame.
        window.setFocus();
        QApplication::processEvents();
        const QImage plain = w->grab().toImage();
        // Focus given as by the Tab key.
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(w->hasFocus());
        const QImage focused = w->grab().toImage();
        ASSERT_EQ(plain.size(), focused.size());
        // Pictures are in device pixels, so the inner line stays 2 logical pixels in at any scale.
        const qreal dpr = focused.devicePixelRatio();
        const int outer = 0, inner = int(2 * dpr);
        int weak = 0, checked = 0;
        // A pixel stands out when its colours with and without focus differ by 3 to 1.
        auto stands = [&](int x, int y) {
            return luminanceRatio(focused.pixelColor(x, y), plain.pixelColor(x, y)) >= 3.0;
        };
        const int wPx = focused.width(), hPx = focused.height();
        // Top and bottom, then left and right: each place needs its outer or its inner pixel to
        // stand out. A 120 by 32 button at scale 1 gives 2 × 116 places along the top and bottom
        // and 2 × 28 along the sides, 288 in all.
        for (int x = inner; x < wPx - inner; ++x)
            for (int side : {0, 1}) {
                const int yo = side ? hPx - 1 - outer : outer, yi = side ? hPx - 1 - inner : inner;
                ++checked;
                weak += stands(x, yo) || stands(x, yi) ? 0 : 1;
            }
        for (int y = inner; y < hPx - inner; ++y)
            for (int side : {0, 1}) {
                const int xo = side ? wPx - 1 - outer : outer, xi = side ? wPx - 1 - inner : inner;
                ++checked;
                weak += stands(xo, y) || stands(xi, y) ? 0 : 1;
            }
        EXPECT_EQ(weak, 0) << weak << " of " << checked << " places along the edge below 3 to 1";
    }
    window.hide();
}

// A text's colour as drawn: the strokes' pixels (those the text covers at least half, its
// anti-aliased edges among them) averaged, against the plate they sit on (the most common colour
// of the widget's picture).
struct Drawn {
    QColor plate, text;
    int strokes = 0;
    double ratio = 0;
};
// The plate is the picture's most common colour; full is how far the nominal text colour lies from
// it.
Drawn measureDrawn(QWidget* w, const QColor& nominal) {
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    Drawn d;
    d.plate =
        QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first);
    auto distance = [](const QColor& a, const QColor& b) {
        return std::sqrt(std::pow(a.red() - b.red(), 2) + std::pow(a.green() - b.green(), 2) +
                         std::pow(a.blue() - b.blue(), 2));
    };
    const double full = distance(nominal, d.plate);
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // A pixel counts when it lies at least halfway from the plate toward the text colour
            // and no farther from the text colour than the plate is. For red on black, full is
            // 255: (100, 0, 0) is 100 from the plate and is left out, while (140, 0, 0), 140 from
            // the plate and 115 from red, counts.
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            // Nearer the text's colour than the plate's, and of its hue (not the frame of an edit).
            if (distance(c, d.plate) * 2 < full || distance(c, nominal) > full)
                continue;
            r += c.red();
            g += c.green();
            b += c.blue();
            ++d.strokes;
        }
    // The counted pixels' average, each channel rounded to the nearest integer.
    if (d.strokes > 0)
        d.text = QColor(int(r / d.strokes + 0.5), int(g / d.strokes + 0.5), int(b / d.strokes + 0.5));
    // With no stroke pixels the ratio is 0, which fails the check.
    d.ratio = d.strokes > 0 ? luminanceRatio(d.text, d.plate) : 0;
    return d;
}

// The red status texts keep their red and their words; measured on the rendered pixels they read
// at 4.5 to 1 against their plate, at every scale the windows run at.
TEST(WindowLook, TheRedTextsReadAtFourAndAHalfToOneAsDrawn) {
    if (!Data)
        Data = new TData;
    FirmwareParts parts;
    TFirmwareWindow window(nullptr, parts.setup());
    showAndSettle(&window);
    auto* stsLB = window.findChild<QLabel*>(QStringLiteral("stsLB"));
    auto* txtSLB = window.findChild<QLabel*>(QStringLiteral("txtSLB"));
    ASSERT_TRUE(stsLB && txtSLB);
    PresetOps ops;
    TPrsetSaveLoadForm form(nullptr, ops);
    showAndSettle(&form);
    auto* stsEd = form.findChild<QLineEdit*>(QStringLiteral("stsEd"));
    ASSERT_TRUE(stsEd);
    // Pure red, the colour each status text must keep in its palette.
    const QColor red(255, 0, 0);
    struct Case {
        QWidget* widget;
        std::function<void()> show;
    };
    // Each case writes a text into its widget before that widget is measured.
    const Case cases[] = {
        {stsLB, [&] { window.showStatus(QStringLiteral("Fail to Program~!")); }},
        {stsLB, [&] { window.showStatus(QStringLiteral("Sucess to Program,Please Restart the Device~!")); }},
        {txtSLB,
         [&] {
             txtSLB->setText(QStringLiteral("Device is rooting now,wait... 28"));
             txtSLB->show();
         }},
        {stsEd, [&] { stsEd->setText(QStringLiteral("No item selected or selected item is empty")); }},
    };
    for (const Case& c : cases) {
        c.show();
        QApplication::processEvents();
        const Drawn d = measureDrawn(c.widget, red);
        SCOPED_TRACE(describe(c.widget).toStdString());
        // The edit's text uses Text; the labels use WindowText.
        EXPECT_EQ(c.widget->palette().color(c.widget == stsEd ? QPalette::Text : QPalette::WindowText), red);
        // More than 20 stroke pixels, so a text that was never drawn fails.
        EXPECT_GT(d.strokes, 20);
        EXPECT_GE(d.ratio, 4.5) << "drawn " << d.text.name().toStdString() << " on "
                                << d.plate.name().toStdString() << ", " << d.strokes << " stroke pixels";
    }
    window.hide();
    form.hide();
}

// A property of a window as xprop prints it ("NAME(TYPE) = ..."), read once the window manager has
// set it, or empty.
QString xProperty(const QWidget* w, const char* name) {
    // The window manager sets properties after the window appears, so xprop runs again every 50
    // ms, up to 100 times, until its output holds a value; each run may take up to 5 s.
    for (int i = 0; i < 100; ++i) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(w->winId()), QLatin1String(name)});
        xprop.waitForFinished(5000);
        const QString out = QString::fromLocal8Bit(xprop.readAllStandardOutput());
        if (out.contains(QStringLiteral(" = ")))
            return out;
        QTest::qWait(50);
    }
    return {};
}

// Under a real window manager (tests/scripts/check_dialog_frames.sh runs this on a virtual
// display with Openbox, as a user's desktop has one) every message box and dialog asks for a
// title, a close button and moving only (its Motif hints: neither minimise nor maximise), and the
// window manager lets it be moved and closed, never resized or maximised (a file dialog resized). Openbox
// offers to minimise every dialog whatever it asks (it never lets the hints take that button away); other
// window managers follow the hints. Offscreen there is no window manager to ask.
TEST(UnderAWindowManager, MessageBoxesAndDialogsOfferNeitherMinimiseNorMaximise) {
    // Needs a real window manager; the variable is set only by the script that starts one.
    if (qEnvironmentVariableIsEmpty("Q50_WINDOW_MANAGER"))
        GTEST_SKIP() << "runs under a window manager, from check_dialog_frames.sh";
    if (!Data)
        Data = new TData;
    // A file dialog keeps its resizing (long names, deep folders), and Openbox lets every window
    // that can be resized be maximised: only the other dialogs are of fixed size.
    const auto expectDialogFrame = [](const QWidget* w, const char* what) {
        // The file dialog keeps its resizing, so only the other windows must refuse maximise and
        // resize.
        const bool fixedSize = qstrcmp(what, "file dialog") != 0;
        // flags, functions, decorations: both given, neither "all", minimise or maximise; close
        // among the functions.
        const QString hints = xProperty(w, "_MOTIF_WM_HINTS");
        // The part after " = " is a comma-separated list whose first three fields are flags,
        // functions and decorations, in hex.
        const QStringList values = hints.section(QStringLiteral(" = "), 1).split(QStringLiteral(", "));
        ASSERT_GE(values.size(), 3) << what << ": no Motif hints: " << hints.toStdString();
        bool ok = false;
        const uint flags = values[0].trimmed().toUInt(&ok, 16);
        const uint functions = values[1].trimmed().toUInt(&ok, 16);
        const uint decorations = values[2].trimmed().toUInt(&ok, 16);
        // Flag bits 1 and 2: both the functions field and the decorations field are given.
        EXPECT_EQ(flags & 3u, 3u) << what << hints.toStdString();
        // Function bits 1, 8 and 16 are all, minimise and maximise; none may be set.
        EXPECT_EQ(functions & (1u | 8u | 16u), 0u) << what << hints.toStdString();
        // Function bit 32 is close, which must be set.
        EXPECT_NE(functions & 32u, 0u) << what << hints.toStdString();
        // Decoration bits 1, 32 and 64 are all, minimise and maximise.
        EXPECT_EQ(decorations & (1u | 32u | 64u), 0u) << what << hints.toStdString();
        // What the window manager itself allows, as against what the window asked for.
        const QString actions = xProperty(w, "_NET_WM_ALLOWED_ACTIONS");
        ASSERT_FALSE(actions.isEmpty()) << what << ": the window manager set no allowed actions";
        for (const char* allowed : {"_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MOVE"})
            EXPECT_TRUE(actions.contains(QLatin1String(allowed))) << what << actions.toStdString();
        for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE", "_NET_WM_ACTION_RESIZE"})
            EXPECT_TRUE(!fixedSize || !actions.contains(QLatin1String(refused)))
                << what << actions.toStdString();
    };
    // Modal boxes are looked at from inside their own loop.
    struct Modal {
        const char* name;
        std::function<void()> open;
    };
    QTemporaryDir dir;
    const Modal modals[] = {
        {"message box", [] { QtPrompts(nullptr).showMessage("cannot empty......", "Q50UpdateTool"); }},
        {"question", [] { QtPrompts(nullptr).askYesNo("Are you sure?", "Q50UpdateTool"); }},
        {"error box", [] { showApplicationError(QStringLiteral("Unable to write to Ver.ini")); }},
        {"file dialog", [] { QtPrompts(nullptr).openFileName("MemoryExportFile(*.ept)|*.ept"); }},
    };
    for (const Modal& m : modals) {
        bool seen = false;
        // Looked at from inside the dialog's own loop 50 ms after it opens; a QDialog is then
        // rejected so open() returns.
        QTimer::singleShot(50, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr) << m.name;
            seen = true;
            expectDialogFrame(box, m.name);
            if (auto* dialog = qobject_cast<QDialog*>(box))
                dialog->reject();
        });
        m.open();
        EXPECT_TRUE(seen) << m.name;
    }

    AppConfig cfg{config::kDefaultAppName, config::kDefaultAppVersion, config::kDefaultUrl,
                  config::kDefaultCompany};
    TfmAbout about(cfg);
    PresetOps ops;
    TFPresetNameSave name(nullptr, ops);
    FirmwareParts parts;
    TFirmwareWindow update(nullptr, parts.setup());
    TPrsetSaveLoadForm presets(nullptr, ops);
    // The program's own windows, shown without a modal loop and checked directly.
    const std::pair<QWidget*, const char*> windows[] = {{&about, "about window"},
                                                        {&name, "name dialog"},
                                                        {&update, "update window"},
                                                        {&presets, "preset window"}};
    for (const auto& [w, what] : windows) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w)) << what;
        expectDialogFrame(w, what);
        w->hide();
    }
}

} // namespace
