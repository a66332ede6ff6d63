// Every window in each of its states, with the default application font and with one 20 % larger:
// each visible label, button, radio, edit and box title fits its control by the control's own
// font metrics, no control pokes out of its parent, and no two visible controls overlap. CTest
// runs this file once more at each further scale factor (QT_SCALE_FACTOR needs a fresh process).
#include "firmware/FirmwareWindow.h"
#include "presets/PresetOperations.h"
#include "presets/TData.h"
#include "presets/TFPresetNameSaveDialog.h"
#include "presets/TPrsetSaveLoadForm.h"
#include "protocol/ActiveLink.h"
#include "protocol/Commands.h"
#include "protocol/Dispatcher.h"
#include "protocol/Notices.h"
#include "protocol/RxAssembler.h"
#include "shell/EndProcess.h"
#include "shell/QtNoticeSink.h"
#include "shell/TMainForm.h"
#include "shell/TfmAboutForm.h"
#include "shell/ToolApplication.h"
#include "support/Fakes.h"
#include "widgets/CSwitchButton.h"
#include "widgets/TextFit.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

// ---- what "fits" means, measured the way the style draws each kind of control ----------------

QString describe(const QWidget* w) {
    return QStringLiteral("%1 \"%2\"")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(),
             w->property("fitText").toString());
}

// Why the text of w does not fit it, or an empty string.
QString misfit(const QWidget* w) {
    const QFontMetrics fm = w->fontMetrics();
    QStyle* style = w->style();
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->text().isEmpty())
            return {};
        const int m = l->margin();
        const QRect room = l->contentsRect().adjusted(m, m, -m, -m);
        const int flags = int(l->alignment()) | Qt::TextExpandTabs | (l->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect need = fm.boundingRect(room, flags, l->text());
        if (need.width() > room.width() || need.height() > room.height())
            return QStringLiteral("needs %1x%2, has %3x%4")
                .arg(need.width())
                .arg(need.height())
                .arg(room.width())
                .arg(room.height());
        return {};
    }
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        QRect room;
        if (qobject_cast<const QRadioButton*>(b))
            room = style->subElementRect(QStyle::SE_RadioButtonContents, &opt, b);
        else {
            if (auto* p = qobject_cast<const QPushButton*>(b); p && p->autoDefault())
                opt.features |= QStyleOptionButton::AutoDefaultButton;
            room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        }
        const int width = fm.horizontalAdvance(b->text());
        if (width > room.width() || fm.height() > room.height())
            return QStringLiteral("needs %1x%2, has %3x%4")
                .arg(width)
                .arg(fm.height())
                .arg(room.width())
                .arg(room.height());
        return {};
    }
    if (auto* e = qobject_cast<const QLineEdit*>(w)) {
        QStyleOptionFrame opt;
        opt.initFrom(e);
        opt.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
        const QRect room = style->subElementRect(QStyle::SE_LineEditContents, &opt, e)
                               .marginsRemoved(e->textMargins())
                               .adjusted(2, 0, -2, 0); // the edit's own margin beside its text
        const int width = fm.horizontalAdvance(e->text());
        if (width > room.width() || fm.height() > room.height())
            return QStringLiteral("needs %1x%2, has %3x%4")
                .arg(width)
                .arg(fm.height())
                .arg(room.width())
                .arg(room.height());
        return {};
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w)) {
        const int width = fm.horizontalAdvance(g->title()) + 16;
        if (!g->title().isEmpty() && width > g->width())
            return QStringLiteral("title needs %1, has %2").arg(width).arg(g->width());
        return {};
    }
    return {};
}

QString textOf(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    return {};
}

// The controls a person sees: texts, buttons, edits, lists, gauges, LEDs, and the boxes and
// panels that hold them. Bevels and rules are decoration and are left out.
bool isControl(const QWidget* w) {
    if (qobject_cast<const QLabel*>(w) || qobject_cast<const QPushButton*>(w) ||
        qobject_cast<const QRadioButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
        qobject_cast<const QComboBox*>(w) || qobject_cast<const QListWidget*>(w) ||
        qobject_cast<const QProgressBar*>(w) || qobject_cast<const XLed*>(w) ||
        qobject_cast<const QGroupBox*>(w))
        return !(qobject_cast<const QLineEdit*>(w) && qobject_cast<const QComboBox*>(w->parentWidget()));
    // A panel: a plain frame that holds controls.
    if (w->metaObject() == &QFrame::staticMetaObject)
        return !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
    return false;
}

bool isTextControl(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QGroupBox*>(w);
}

QRect inWindow(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

QStringList layoutProblems(QWidget* window) {
    QStringList problems;
    std::vector<QWidget*> shown;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window || !isControl(w))
            continue;
        shown.push_back(w);
        w->setProperty("fitText", textOf(w));
        if (isTextControl(w))
            if (const QString why = misfit(w); !why.isEmpty())
                problems << describe(w) + QStringLiteral(" is cut: ") + why;
        // Whatever lies outside its parent is cut off.
        if (QWidget* parent = w->parentWidget(); parent && !parent->rect().contains(w->geometry()))
            problems << describe(w) + QStringLiteral(" pokes out of ") + parent->objectName();
    }
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            QWidget* a = shown[i];
            QWidget* b = shown[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            if (inWindow(a, window).intersects(inWindow(b, window)))
                problems << describe(a) + QStringLiteral(" overlaps ") + describe(b);
        }
    return problems;
}

// ---- the windows and what drives them into their states -------------------------------------

Frame reply(std::initializer_list<int> body) {
    Frame f = {0x01, 0x20, 0x03, 0, 0x00, 0x01, 0x00, 0x01};
    for (int b : body)
        f.push_back(uint8_t(b));
    f.push_back(0x40);
    f[3] = uint8_t(f.size());
    return f;
}

// Answers the firmware frames as the console does; a target listed in failAtBlock reports that
// block failed; after `blocksUntilSilent` data frames it stops answering (a transfer under way).
struct FakeMixer {
    void onWrite(const std::vector<uint8_t>& f) {
        if (blocksUntilSilent == 0)
            return;
        if (f.size() == 15 && (f[8] == FIRMWARE_START || f[8] == FIRMWARE_START_MAIN)) {
            outbox.push_back(reply({f[8], f[9], f[10], f[11], 0}));
        } else if (f.size() == kFirmwareFrameSize) {
            if (blocksUntilSilent > 0)
                --blocksUntilSilent;
            const int t = f[9];
            const int n = f[10] << 8 | f[11];
            const bool fail = failAtBlock.count(t) && failAtBlock.at(t) == n;
            const int next = fail ? n : n + 1;
            outbox.push_back(reply({f[8], t, next >> 8, next & 0xFF, fail ? 1 : 0, 0}));
        }
    }
    std::deque<Frame> outbox;
    std::map<int, int> failAtBlock;
    int blocksUntilSilent = -1;
};

class PresetOps : public PresetOperations {
  public:
    TData& data() override { return tdata; }
    bool isConnected() override { return true; }
    void waitMs(int) override {}
    void requestPresetList(int) override {}
    void sendPresetNameSave(int, int, int) override {}
    void sendPresetDelete(int, int) override {}
    void sendPresetDataRead(int, int) override {}
    bool loadPresetFile(int) override { return false; }
    void sendPresetDataWrite(int, int) override {}
    // A memory transfer starts: the window's choosers lock as the main window makes them.
    void startMemoryExport() override { notifyPresetWindow(sink, NOTICE_MEMORY_CONTROLS, 0); }
    void startMemoryImport() override { notifyPresetWindow(sink, NOTICE_MEMORY_CONTROLS, 0); }
    void showMessage(const std::string&) override {}
    TData tdata;
    QtNoticeSink sink;
};

void showAndSettle(QWidget* w) {
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QApplication::processEvents();
}

void click(QWidget* w) {
    ASSERT_TRUE(w && w->isVisible()) << (w ? w->objectName().toStdString() : "no control");
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QApplication::processEvents();
}

const std::array<int32_t, 4> kBlocks = {3, 2, 4, 2};
const std::array<const char*, 4> defaults = {config::kDefaultMcuVersion, config::kDefaultKeyVersion,
                                             config::kDefaultDsp1Version, config::kDefaultDsp2Version};

// The update window with everything it works with: images on disk, the transfer over a fake
// link, a mixer that answers, and a clock that only moves when the window waits.
struct FirmwareRig {
    explicit FirmwareRig(const std::array<const char*, 4>& texts)
        : dir(fs::temp_directory_path() / ("q50_fit_" + std::to_string(std::random_device{}()))) {
        fs::create_directories(dir);
        for (int t = 0; t < kFirmwareTargets; ++t) {
            std::ofstream f(dir / firmwareFileNames[std::size_t(t)], std::ios::binary);
            const std::vector<char> bytes(std::size_t(kBlocks[std::size_t(t)]) * 1024, char(0x30 + t));
            f.write(bytes.data(), std::streamsize(bytes.size()));
        }
        store = std::make_unique<FirmwareStore>(dir);
        transfer = std::make_unique<FirmwareTransfer>(link, sink, pump, *store);
        transfer->registerHandlers(dispatcher);
        auto client = std::make_unique<FakeClient>();
        client->onWrite = [this](const std::vector<uint8_t>& f) { mixer.onWrite(f); };
        link.adopt(std::move(client));
        versions.mcuVersion = texts[0];
        versions.keyVersion = texts[1];
        versions.dsp1Version = texts[2];
        versions.dsp2Version = texts[3];
        std::promise<void> loaded;
        store->startLoading([&](const FirmwareLoadReport&) { loaded.set_value(); });
        EXPECT_EQ(loaded.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    ~FirmwareRig() {
        win.reset();
        transfer.reset();
        store.reset();
        fs::remove_all(dir);
    }
    TFirmwareWindow& window() {
        if (!win)
            win = std::make_unique<TFirmwareWindow>(
                nullptr, FirmwareWindowSetup{*transfer, *store, pump, versions, 28, [this] { rx.clear(); },
                                             [this] {
                                                 rx.clear();
                                                 mixer.outbox.clear();
                                             },
                                             &prompts, [] { return true; }});
        return *win;
    }
    void runMixer() {
        for (int guard = 0; !mixer.outbox.empty() && guard < 100000; ++guard) {
            Frame f = std::move(mixer.outbox.front());
            mixer.outbox.pop_front();
            rx.feed(f.data(), f.size());
        }
    }

    fs::path dir;
    ActiveLink link;
    QtNoticeSink sink;
    FakePump pump;
    std::unique_ptr<FirmwareStore> store;
    std::unique_ptr<FirmwareTransfer> transfer;
    Dispatcher dispatcher;
    RxAssembler rx{[this](Frame f) { dispatcher.dispatchResponse(std::move(f)); }};
    FakeMixer mixer;
    TData versions;
    ScriptedPrompts prompts;
    std::unique_ptr<TFirmwareWindow> win;
};

class WindowTextFit : public ::testing::TestWithParam<double> {
  protected:
    void SetUp() override {
        original = QApplication::font();
        QFont f = original;
        if (f.pointSizeF() > 0)
            f.setPointSizeF(f.pointSizeF() * GetParam());
        else
            f.setPixelSize(int(f.pixelSize() * GetParam() + 0.5));
        QApplication::setFont(f);
        if (!Data)
            Data = new TData;
        setApplicationTitle(QStringLiteral("Q50UpdateTool"));
    }
    void TearDown() override { QApplication::setFont(original); }

    void expectFits(QWidget* window, const std::string& state) {
        QApplication::processEvents();
        const QStringList problems = layoutProblems(window);
        EXPECT_TRUE(problems.isEmpty())
            << state << " at scale "
            << qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toStdString() << ", font x"
            << GetParam() << ":\n  " << problems.join(QStringLiteral("\n  ")).toStdString();
        ++checked;
    }

    QFont original;
    int checked = 0;
};

TEST_P(WindowTextFit, MainWindow) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("lib"));
    {
        TMainForm form;
        form.libDir = dir.path() + QStringLiteral("/lib");
        showAndSettle(&form);
        expectFits(&form, "main window");
        for (const char* found :
             {"/dev/ttyUSB0", "192.168.100.200", "/dev/serial/by-id/usb-FTDI_FT232R_A50"}) {
            form.ipLabel->setText(QLatin1String(found));
            expectFits(&form, std::string("main window showing ") + found);
        }
        form.hide();
    }
}

TEST_P(WindowTextFit, AboutWindow) {
    struct Case {
        const char* name;
        AppConfig cfg;
    };
    const Case cases[] = {
        {"defaults",
         {config::kDefaultAppName, config::kDefaultAppVersion, config::kDefaultUrl, config::kDefaultCompany}},
        {"long texts",
         {"RereredAvivu Rodozavi RareraVazo Professional Edition", "V1.0.1-rc3 (build 20261213)",
          "https://www.morvane.com/support/q50/downloads", "MORVANE Technical Group Ltd. of Somewhere Far"}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        TfmAbout about(c.cfg);
        showAndSettle(&about);
        expectFits(&about, std::string("about window, ") + c.name);
        // Centred on the screen, as the design places it.
        const QRect screen = about.screen()->availableGeometry();
        EXPECT_LE((about.frameGeometry().center() - screen.center()).manhattanLength(), 2) << c.name;
    }
}

TEST_P(WindowTextFit, FirmwareWindowThroughAnUpdate) {
    struct Case {
        const char* name;
        std::map<int, int> failAtBlock;
        int blocksUntilSilent;
        std::array<const char*, 4> versions;
    };
    const Case cases[] = {
        {"all succeed", {}, -1, defaults},
        {"the last target fails", {{DSP2, 1}}, -1, defaults},
        {"the first target fails", {{MCU, 0}}, -1, defaults},
        {"a transfer under way", {}, 4, defaults},
        {"long version texts",
         {},
         2,
         {"MCU_Firmware_1_V4.5_build20261213", "MCU_Firmware_2_V2.8_build20261213",
          "DSP_Firmware_1_V4.0_build20261213", "DSP_Firmware_2_V4.0_build20261213"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareRig rig(c.versions);
        rig.mixer.failAtBlock = c.failAtBlock;
        rig.mixer.blocksUntilSilent = c.blocksUntilSilent;
        TFirmwareWindow& window = rig.window();
        FakeMixer& mixer = rig.mixer;
        FakePump& pump = rig.pump;
        showAndSettle(&window);
        expectFits(&window, std::string(c.name) + ": idle");

        // The countdown, seen as it counts: at its first and its last second.
        std::set<std::string> seen;
        pump.onProcessEvents = [&] {
            auto* countdown = window.findChild<QLabel*>(QStringLiteral("txtSLB"));
            if (!countdown->isVisible())
                return;
            const QString text = countdown->text();
            for (const char* second : {" 28", " 1"})
                if (text.endsWith(QLatin1String(second)) && seen.insert(second).second) {
                    QApplication::processEvents();
                    expectFits(&window, std::string(c.name) + ": countdown at" + second);
                }
        };
        click(window.findChild<CSwitchButton*>(QStringLiteral("btnTotal")));
        rig.runMixer();
        pump.onProcessEvents = nullptr;
        expectFits(&window, std::string(c.name) + ": at the end");
        if (c.blocksUntilSilent < 0 && !c.failAtBlock.count(MCU))
            EXPECT_EQ(seen.size(), 2u) << "the countdown was not seen at 28 and at 1";
        window.hide();
    }
}

TEST_P(WindowTextFit, PresetWindowInEveryKindAndSource) {
    PresetOps ops;
    TPrsetSaveLoadForm form(nullptr, ops);
    showAndSettle(&form);
    expectFits(&form, "preset window as opened");
    for (int source = 0; source < form.devTypeRadio->count(); ++source) {
        click(form.devTypeRadio->item(source));
        for (int kind = 0; kind < form.presetTypeRadio->count(); ++kind) {
            click(form.presetTypeRadio->item(kind));
            expectFits(&form, "preset window, " + form.devTypeRadio->item(source)->text().toStdString() +
                                  ", " + form.presetTypeRadio->item(kind)->text().toStdString());
        }
    }
    click(form.devTypeRadio->item(0));
    // Each memory transfer under way: its button lit, the other one and the choosers locked.
    for (CSwitchButton* memory : {form.memImptBtn, form.memExptBtn}) {
        click(memory);
        ASSERT_TRUE(form.pbar->isVisible());
        notifyPresetWindow(
            ops.sink,
            memory == form.memImptBtn ? NOTICE_MEMORY_EXPORT_PROGRESS : NOTICE_MEMORY_IMPORT_PROGRESS, 12);
        expectFits(&form, "preset window during a memory transfer from " + memory->text().toStdString());
        notifyPresetWindow(ops.sink, NOTICE_MEMORY_CONTROLS, 1);
    }
    // The longest status text the window shows.
    notifyPresetWindow(ops.sink, NOTICE_MEMORY_IMPORT_PROGRESS, 30);
    expectFits(&form, "preset window after a memory import");
}

TEST_P(WindowTextFit, NameDialog) {
    PresetOps ops;
    TFPresetNameSave dialog(nullptr, ops);
    showAndSettle(&dialog);
    expectFits(&dialog, "name dialog");
    QTest::keyClicks(dialog.edPstname, QStringLiteral("Warm Vocal Hall2"));
    expectFits(&dialog, "name dialog with a name of 16 letters");
}

INSTANTIATE_TEST_SUITE_P(Fonts, WindowTextFit, ::testing::Values(1.0, 1.2),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param == 1.0 ? std::string("DefaultFont")
                                                      : std::string("FontPlus20");
                         });

// ---- the switch button: readable captions in every state, a visible focus -------------------

TEST(SwitchButtonLook, CaptionsReadOnEveryFaceAndState) {
    struct Case {
        const char* name;
        QColor select;
        bool selected;
        bool enabled;
    };
    const Case cases[] = {
        {"lime selected", QColor(0, 255, 0), true, true},
        {"lime selected, disabled", QColor(0, 255, 0), true, false},
        {"red selected", QColor(255, 0, 0), true, true},
        {"red selected, disabled", QColor(255, 0, 0), true, false},
        {"not selected", QColor(0, 255, 0), false, true},
        {"not selected, disabled", QColor(0, 255, 0), false, false},
        {"dark blue selected", QColor(0, 0, 128), true, true},
    };
    for (const Case& c : cases) {
        CSwitchButton b(QStringLiteral("Memory Import"));
        b.setSelectColor(c.select);
        b.setSelected(c.selected);
        b.setEnabled(c.enabled);
        const QPalette::ColorGroup group = c.enabled ? QPalette::Active : QPalette::Disabled;
        const double ratio = CSwitchButton::contrastRatio(b.palette().color(group, QPalette::Button),
                                                          b.palette().color(group, QPalette::ButtonText));
        EXPECT_GE(ratio, c.enabled ? 4.5 : 3.0) << c.name;
        if (!c.enabled) {
            // Still visibly disabled: fainter than the enabled caption on the same face.
            const QColor face = b.palette().color(QPalette::Active, QPalette::Button);
            EXPECT_LT(ratio, CSwitchButton::contrastRatio(
                                 face, b.palette().color(QPalette::Active, QPalette::ButtonText)))
                << c.name;
        }
    }
}

} // namespace

// ---- the keyboard: Tab reaches every button, and the focused button shows it ----------------

namespace {
void expectTabReachesEveryButton(QWidget* window, const std::string& name) {
    SCOPED_TRACE(name);
    showAndSettle(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    std::set<QWidget*> wanted;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisibleTo(window) && b->isEnabled() && b->window() == window)
            wanted.insert(b);
    ASSERT_FALSE(wanted.empty());
    std::set<QWidget*> reached;
    for (int i = 0; i < 80 && reached.size() < wanted.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
        if (QWidget* now = QApplication::focusWidget(); now && wanted.count(now))
            reached.insert(now);
    }
    for (QWidget* b : wanted)
        EXPECT_TRUE(reached.count(b)) << b->objectName().toStdString() << " is never reached with Tab";
    // A switch button looks different while it has the focus, on its plain and its lit face.
    for (CSwitchButton* b : window->findChildren<CSwitchButton*>()) {
        if (!wanted.count(b))
            continue;
        for (bool lit : {false, true}) {
            const bool wasLit = b->isSelected();
            b->setSelected(lit);
            b->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_TRUE(b->hasFocus()) << b->objectName().toStdString();
            const QImage focused = b->grab().toImage();
            b->clearFocus();
            QApplication::processEvents();
            EXPECT_NE(focused, b->grab().toImage())
                << b->objectName().toStdString() << " shows no focus, lit " << lit;
            b->setSelected(wasLit);
        }
    }
    window->hide();
}
} // namespace

TEST(KeyboardFocus, TabReachesEveryButtonAndTheFocusShows) {
    if (!Data)
        Data = new TData;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("lib"));
    {
        TMainForm form;
        form.libDir = dir.path() + QStringLiteral("/lib");
        expectTabReachesEveryButton(&form, "main window");
    }
    {
        FirmwareRig rig(defaults);
        expectTabReachesEveryButton(&rig.window(), "update window");
    }
    PresetOps ops;
    {
        TPrsetSaveLoadForm form(nullptr, ops);
        expectTabReachesEveryButton(&form, "preset window");
    }
    {
        TFPresetNameSave dialog(nullptr, ops);
        expectTabReachesEveryButton(&dialog, "name dialog");
    }
}

// ---- the rules themselves: the design stays exact where texts fit it ------------------------

TEST(TextFitRules, DesignKeptWhereTextsFitGrownAndMovedAsideWhereNot) {
    QDialog window;
    window.setFixedSize(300, 100);
    auto* caption = new QLabel(QStringLiteral("Ab:"), &window);
    caption->setGeometry(10, 10, 60, 16);
    auto* value = new QLabel(QStringLiteral("x"), &window);
    value->setGeometry(72, 10, 80, 16);
    auto* below = new QLabel(QStringLiteral("y"), &window);
    below->setGeometry(72, 40, 80, 16);
    auto& fit = *new TextFit(&window);
    fit.grow(caption).rightOf(value, caption, 2, {below}).grow(value).contain(&window, 10);
    fit.apply();
    showAndSettle(&window);
    // A label's text takes the width of its bounding rectangle, as the label lays it out.
    const auto textWidth = [fm = caption->fontMetrics()](const QString& text) {
        return fm.boundingRect(QRect(0, 0, 100000, 100), int(Qt::AlignLeft | Qt::AlignVCenter), text).width();
    };

    struct Case {
        QString caption;
        QString value;
    };
    const Case cases[] = {
        {QStringLiteral("Ab:"), QStringLiteral("x")},
        {QStringLiteral("A much longer caption than its box:"), QStringLiteral("x")},
        {QStringLiteral("Ab:"), QStringLiteral("a value far too long for eighty pixels and more")},
        {QStringLiteral("Ab:"), QStringLiteral("x")}, // back to the design
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString() + " / " + c.value.toStdString());
        caption->setText(c.caption);
        value->setText(c.value);
        QApplication::processEvents();
        const int captionWidth = std::max(60, textWidth(c.caption));
        EXPECT_EQ(caption->geometry(), QRect(10, 10, captionWidth, 16));
        const int valueLeft = std::max(72, 10 + captionWidth + 2);
        EXPECT_EQ(value->geometry(), QRect(valueLeft, 10, std::max(80, textWidth(c.value)), 16));
        EXPECT_EQ(below->pos(), QPoint(valueLeft, 40)) << "a companion moves with its row";
        EXPECT_EQ(window.size(), QSize(std::max(300, value->geometry().right() + 1 + 10), 100));
    }
}
