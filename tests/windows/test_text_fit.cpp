// Every window in each of its states, in each face the tests install (never whatever the machine
// happens to resolve the windows' families to), with the default application font and with one
// 20 % larger: each visible label, button, radio, edit and box title fits its control by the
// control's own font metrics, no control pokes out of its parent, and no two visible controls
// overlap. CTest runs this file once more at each further scale factor (QT_SCALE_FACTOR needs a
// fresh process).
#include "firmware/TFirmwareWindow.h"
#include "presets/PresetOperations.h"
#include "presets/TData.h"
#include "presets/TFPresetNameSave.h"
#include "presets/TPrsetSaveLoadForm.h"
#include "protocol/ActiveLink.h"
#include "protocol/Commands.h"
#include "protocol/Dispatcher.h"
#include "protocol/Notices.h"
#include "protocol/RxAssembler.h"
#include "shell/EndProcess.h"
#include "shell/QtNoticeSink.h"
#include "shell/TMainForm.h"
#include "shell/TfmAbout.h"
#include "shell/ToolApplication.h"
#include "support/Fakes.h"
#include "widgets/CSwitchButton.h"
#include "widgets/TextFit.h"
#include "widgets/XLed.h"
#include "windows/FakePresetOperations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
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
#include <QTextDocumentFragment>
#include <QtTest/QTest>

#include <algorithm>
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
    // Names a control by its object name, or by its class name when it has none, and quotes the
    // "fitText" property that layoutProblems stores on each control it collects; a widget it never
    // stored one on shows empty quotes.
    return QStringLiteral("%1 \"%2\"")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName(),
             w->property("fitText").toString());
}

// Why the text of w does not fit it, or an empty string: by the same measure the windows grow
// their controls with, so that a control either fits or grows.
QString misfit(const QWidget* w) {
    // Delegates to the same TextFit measure the windows grow their controls by, so a control the
    // test calls cut is one the window itself would have grown.
    return TextFit::misfit(w);
}

// The text TextFit measures for this control, as TextFit reads it.
QString textOf(const QWidget* w) {
    return TextFit::textOf(w);
}

// The controls a person sees: texts, buttons, edits, lists, gauges, LEDs, and the boxes and
// panels that hold them. Bevels and rules are decoration and are left out.
bool isControl(const QWidget* w) {
    // A line edit whose parent is a combo box is left out, so a combo box's own edit field is not
    // checked as a control separate from the combo box.
    if (qobject_cast<const QLabel*>(w) || qobject_cast<const QPushButton*>(w) ||
        qobject_cast<const QRadioButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
        qobject_cast<const QComboBox*>(w) || qobject_cast<const QListWidget*>(w) ||
        qobject_cast<const QProgressBar*>(w) || qobject_cast<const XLed*>(w) ||
        qobject_cast<const QGroupBox*>(w))
        return !(qobject_cast<const QLineEdit*>(w) && qobject_cast<const QComboBox*>(w->parentWidget()));
    // A panel: a plain frame that holds controls.
    if (w->metaObject() == &QFrame::staticMetaObject)
        return !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
    // Everything else falls through here, including frames of a QFrame subclass and plain frames
    // with no direct child widgets.
    return false;
}

// Which controls carry a text to fit is decided by TextFit, not by isControl: a panel or LED can
// be a control without being a text control.
bool isTextControl(const QWidget* w) {
    return TextFit::isTextControl(w);
}

// Maps the widget's origin into window coordinates so controls under different parents compare in
// one space: a label at (5,5) inside a panel at (10,20) gives a rectangle at (15,25) of the
// label's size.
QRect inWindow(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// Collects the window's visible controls, checks each for a cut text and for lying outside its
// parent, then checks every pair for overlap; the result is a list of readable messages, empty
// when the window is fine.
QStringList layoutProblems(QWidget* window) {
    QStringList problems;
    std::vector<QWidget*> shown;
    // findChildren is recursive, so controls nested in boxes and panels are included.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo counts a control hidden only through a hidden ancestor as not shown; the
        // window() check skips widgets inside separate top-level windows parented to this one.
        if (!w->isVisibleTo(window) || w->window() != window || !isControl(w))
            continue;
        shown.push_back(w);
        // Stored before any message is built, so that describe can quote the text in this
        // control's messages and in later overlap messages.
        w->setProperty("fitText", textOf(w));
        if (isTextControl(w))
            if (const QString why = misfit(w); !why.isEmpty())
                problems << describe(w) + QStringLiteral(" is cut: ") + why;
        // Whatever lies outside its parent is cut off.
        if (QWidget* parent = w->parentWidget(); parent && !parent->rect().contains(w->geometry()))
            problems << describe(w) + QStringLiteral(" pokes out of ") + parent->objectName();
    }
    // Every unordered pair once: ten controls give 45 comparisons.
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            QWidget* a = shown[i];
            QWidget* b = shown[j];
            // A box or panel always intersects the controls inside it, so a pair where one holds
            // the other is not an overlap.
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            // QRect::intersects treats rectangles that only touch as apart: one at x 0 with width
            // 10 ends at 9, so a neighbour starting at x 10 does not count as overlapping.
            if (inWindow(a, window).intersects(inWindow(b, window)))
                problems << describe(a) + QStringLiteral(" overlaps ") + describe(b);
        }
    // Each entry is one problem; the caller joins them into a single failure message.
    return problems;
}

// ---- the windows and what drives them into their states -------------------------------------

Frame reply(std::initializer_list<int> body) {
    // A fixed eight-byte header as the fake sends it; byte 3 is overwritten below with the frame's
    // full length.
    Frame f = {0x01, 0x20, 0x03, 0, 0x00, 0x01, 0x00, 0x01};
    for (int b : body)
        f.push_back(uint8_t(b));
    // Closing byte appended after the body.
    f.push_back(0x40);
    // The length counts header, body and closing byte: a body of five bytes gives 8 + 5 + 1 = 14.
    f[3] = uint8_t(f.size());
    return f;
}

// Answers the firmware frames as the console does; a target listed in failAtBlock reports that
// block failed; after `blocksUntilSilent` data frames it stops answering (a transfer under way).
struct FakeMixer {
    // Each reply is only queued in outbox; nothing reaches the window until runMixer feeds the
    // queue back.
    void onWrite(const std::vector<uint8_t>& f) {
        // Zero means silent: every later frame, start or data, goes unanswered, which leaves the
        // transfer waiting.
        if (blocksUntilSilent == 0)
            return;
        // A start frame is answered by echoing its bytes 8 to 11 followed by a zero status byte.
        if (f.size() == 15 && (f[8] == FIRMWARE_START || f[8] == FIRMWARE_START_MAIN)) {
            outbox.push_back(reply({f[8], f[9], f[10], f[11], 0}));
        } else if (f.size() == kFirmwareFrameSize) {
            // A negative count means never fall silent, so only positive counts are decremented:
            // with 4, four data frames are answered and the fifth finds 0 and returns above.
            if (blocksUntilSilent > 0)
                --blocksUntilSilent;
            // The target comes from byte 9 and the block from bytes 10 and 11, high byte first:
            // 0x01, 0x02 gives block 258.
            const int t = f[9];
            const int n = f[10] << 8 | f[11];
            // On the listed block the reply names the same block again and sets the status byte to
            // 1; otherwise it names the following block with status 0.
            const bool fail = failAtBlock.count(t) && failAtBlock.at(t) == n;
            const int next = fail ? n : n + 1;
            outbox.push_back(reply({f[8], t, next >> 8, next & 0xFF, fail ? 1 : 0, 0}));
        }
    }
    // Replies waiting to be delivered, oldest first.
    std::deque<Frame> outbox;
    // Target index to the block number at which that target reports a failure; targets not listed
    // never fail.
    std::map<int, int> failAtBlock;
    // -1 keeps answering for good; a count of zero or more is handled in onWrite.
    int blocksUntilSilent = -1;
};

using PresetOps = FakePresetOperations;

// Processing events after the window is exposed lets pending resizing and text fitting finish
// before anything is measured.
void showAndSettle(QWidget* w) {
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QApplication::processEvents();
}

// A fatal assertion here ends only this helper, not the calling test; the message names the
// control that was missing or hidden.
void click(QWidget* w) {
    ASSERT_TRUE(w && w->isVisible()) << (w ? w->objectName().toStdString() : "no control");
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QApplication::processEvents();
}

// The image size of each of the four targets in units of 1024 bytes, used by FirmwareRig to write
// the files.
const std::array<int32_t, 4> kBlocks = {3, 2, 4, 2};
// The version texts the update window shows by default, one per target in the same order as
// kBlocks.
const std::array<const char*, 4> defaults = {config::kDefaultMcuVersion, config::kDefaultKeyVersion,
                                             config::kDefaultDsp1Version, config::kDefaultDsp2Version};

// The update window with everything it works with: images on disk, the transfer over a fake
// link, a mixer that answers, and a clock that only moves when the window waits.
struct FirmwareRig {
    // A fresh directory with a random suffix holds the images, so rigs built one after another
    // never share files.
    explicit FirmwareRig(const std::array<const char*, 4>& texts)
        : dir(fs::temp_directory_path() / ("q50_fit_" + std::to_string(std::random_device{}()))) {
        fs::create_directories(dir);
        // Each target's file holds kBlocks of its 1024-byte units, every byte set to a value that
        // differs per target.
        for (int t = 0; t < kFirmwareTargets; ++t) {
            std::ofstream f(dir / firmwareFileNames[std::size_t(t)], std::ios::binary);
            const std::vector<char> bytes(std::size_t(kBlocks[std::size_t(t)]) * 1024, char(0x30 + t));
            f.write(bytes.data(), std::streamsize(bytes.size()));
        }
        // The store is created only after the files exist, so its loading sees every image.
        store = std::make_unique<FirmwareStore>(dir);
        // The transfer works through the link, sink, pump and store held by this rig, and
        // registers its reply handlers with the dispatcher so frames from rx reach it.
        transfer = std::make_unique<FirmwareTransfer>(link, sink, pump, *store);
        transfer->registerHandlers(dispatcher);
        auto client = std::make_unique<FakeClient>();
        // Everything the transfer writes goes to the fake mixer, which only queues its replies.
        client->onWrite = [this](const std::vector<uint8_t>& f) { mixer.onWrite(f); };
        link.adopt(std::move(client));
        versions.mcuVersion = texts[0];
        versions.keyVersion = texts[1];
        versions.dsp1Version = texts[2];
        versions.dsp2Version = texts[3];
        // The constructor waits up to ten seconds for the store to finish loading; a timeout is
        // reported but the test goes on.
        std::promise<void> loaded;
        store->startLoading([&](const FirmwareLoadReport&) { loaded.set_value(); });
        EXPECT_EQ(loaded.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // The window goes first, then the transfer, then the store, and the image files are removed
    // only after the store is released.
    ~FirmwareRig() {
        win.reset();
        transfer.reset();
        store.reset();
        fs::remove_all(dir);
    }
    // Built lazily on first use; 28 is the countdown start the firmware test looks for as " 28".
    // Of the two callbacks, the first clears rx and the second clears both rx and the mixer's
    // queued replies.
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
    // Feeds queued replies in order until the queue stays empty, so replies queued while earlier
    // ones were being delivered are delivered too; the guard stops after 100000 frames should the
    // exchange never end.
    void runMixer() {
        for (int guard = 0; !mixer.outbox.empty() && guard < 100000; ++guard) {
            Frame f = std::move(mixer.outbox.front());
            mixer.outbox.pop_front();
            // rx reassembles the bytes and hands each complete frame to the dispatcher.
            rx.feed(f.data(), f.size());
        }
    }

    // Declared before every other member and so built first; the constructor body writes the
    // images here.
    fs::path dir;
    ActiveLink link;
    QtNoticeSink sink;
    FakePump pump;
    std::unique_ptr<FirmwareStore> store;
    std::unique_ptr<FirmwareTransfer> transfer;
    Dispatcher dispatcher;
    // Every frame rx completes is passed on to dispatcher, declared just above and so already
    // built.
    RxAssembler rx{[this](Frame f) { dispatcher.dispatchResponse(std::move(f)); }};
    // Receives every frame the transfer writes, through the fake client set up in the constructor.
    FakeMixer mixer;
    // Holds the four version texts the window is created with; tests may change them before the
    // window is shown again.
    TData versions;
    // Passed to the window as its prompts, in place of real dialogs.
    ScriptedPrompts prompts;
    std::unique_ptr<TFirmwareWindow> win;
};

// A face the window tests run in, the Debian package that brings it (scripts/install-deps.sh
// installs each), and the application font's size against the default.
struct FontCase {
    const char* face;
    const char* package;
    // Multiplier applied to the application font's size; 1.2 is the 20 % larger case.
    double factor;
};

// Two faces, each at the default size and 20 % larger, give four runs of every WindowTextFit test.
const FontCase kFontCases[] = {
    {"DejaVu Sans", "fonts-dejavu-core", 1.0},
    {"DejaVu Sans", "fonts-dejavu-core", 1.2},
    {"Liberation Sans", "fonts-liberation", 1.0},
    {"Liberation Sans", "fonts-liberation", 1.2},
};

// googletest prints a parameter through this, so failures read as the face and factor instead of
// raw bytes.
void PrintTo(const FontCase& c, std::ostream* os) {
    *os << c.face << " x" << c.factor;
}

class WindowTextFit : public ::testing::TestWithParam<FontCase> {
  protected:
    // Fails the case at once if the face is missing, rather than letting a substituted face decide
    // the outcome.
    void SetUp() override {
        original = QApplication::font();
        face = QString::fromLatin1(GetParam().face);
        ASSERT_TRUE(QFontDatabase::families().contains(face))
            << "the font \"" << GetParam().face << "\" is not installed (Debian package "
            << GetParam().package << ", which scripts/install-deps.sh installs)";
        QFont f = original;
        f.setFamilies({face});
        // A font set in pixels reports a point size of -1, so the pixel size is scaled instead and
        // rounded: 13 px times 1.2 is 15.6, plus 0.5 truncates to 16.
        if (f.pointSizeF() > 0)
            f.setPointSizeF(f.pointSizeF() * GetParam().factor);
        else
            f.setPixelSize(int(f.pixelSize() * GetParam().factor + 0.5));
        QApplication::setFont(f);
        // The global Data is created once for all tests and kept for the rest of the process.
        if (!Data)
            Data = new TData;
        setApplicationTitle(QStringLiteral("Q50UpdateTool"));
    }
    // Restores the font saved in SetUp, so each parameter starts from the same application font.
    void TearDown() override { QApplication::setFont(original); }

    // The windows name the families of their design; whichever of them (or whatever stands in for
    // them) a machine has must not decide the outcome: every font a window sets takes this face.
    void useFace(QWidget* window) {
        // The window itself is included; only widgets whose own font names a family are changed,
        // since all others inherit the application font SetUp already switched to this face.
        QList<QWidget*> all = window->findChildren<QWidget*>();
        all.prepend(window);
        for (QWidget* w : all) {
            if (!(w->font().resolveMask() & (QFont::FamilyResolved | QFont::FamiliesResolved)))
                continue;
            QFont f = w->font();
            f.setFamilies({face});
            w->setFont(f);
        }
    }

    // Faces are replaced before showing, so the first layout already uses the test's face.
    void show(QWidget* window) {
        useFace(window);
        showAndSettle(window);
    }

    // Events are processed first so text changes made by the test are laid out before measuring.
    void expectFits(QWidget* window, const std::string& state) {
        QApplication::processEvents();
        QStringList problems = layoutProblems(window);
        // QFontInfo reports the family actually used, which catches a control falling back to
        // another face even if its font names this one.
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->isVisibleTo(window) && isTextControl(w) && QFontInfo(w->font()).family() != face)
                problems << describe(w) + QStringLiteral(" is drawn in ") + QFontInfo(w->font()).family();
        EXPECT_TRUE(problems.isEmpty())
            << state << " in " << GetParam().face << " at scale "
            << qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toStdString() << ", font x"
            << GetParam().factor << ":\n  " << problems.join(QStringLiteral("\n  ")).toStdString();
        ++checked;
    }

    QFont original;
    QString face;
    int checked = 0;
};

// The temporary directory serves as the main window's library folder.
TEST_P(WindowTextFit, MainWindow) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("lib"));
    {
        // Scoped so the form is destroyed before the temporary directory that holds its library
        // folder.
        TMainForm form;
        form.libDir = dir.path() + QStringLiteral("/lib");
        show(&form);
        expectFits(&form, "main window");
        for (const char* found :
             {"/dev/ttyUSB0", "192.168.100.200", "/dev/serial/by-id/usb-FTDI_FT232R_A50"}) {
            // Each address is shown both alone and, below, as one of two listed consoles.
            form.ipLabel->setText(QLatin1String(found));
            expectFits(&form, std::string("main window showing ") + found);
            // Two consoles found: the list under the address holds both, the longer one whole.
            const QString address = QLatin1String(found);
            // Addresses starting with a slash are listed as serial links, others as network links;
            // the second entry is a fixed network address, and 0 selects the first.
            form.setMixers({{address, address.startsWith(QLatin1Char('/')) ? LinkSerial : LinkNetwork},
                            {QStringLiteral("255.255.255.254"), LinkNetwork}},
                           0);
            QApplication::processEvents();
            expectFits(&form, std::string("main window listing ") + found);
            // The list box must be at least as wide as it asks to be, which holds the longer entry
            // whole.
            EXPECT_GE(form.mixerBox->width(), form.mixerBox->sizeHint().width()) << found;
        }
        form.hide();
    }
}

// The empty case value-initialises the config, so every text in it is empty.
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
        show(&about);
        expectFits(&about, std::string("about window, ") + c.name);
        // Centred on the screen, as the design places it, where the screen can hold it (where it
        // cannot, it keeps its title bar on the screen: WindowPlacement checks that).
        const QRect screen = about.screen()->availableGeometry();
        // expandedTo returns the screen size unchanged only when the frame fits within it both
        // ways: a 400 x 300 frame on 1920 x 1040 keeps 1920 x 1040 and is checked; a 2000-wide
        // frame makes it 2000 x 1040 and is skipped.
        if (screen.size().expandedTo(about.frameGeometry().size()) == screen.size())
            EXPECT_LE((about.frameGeometry().center() - screen.center()).manhattanLength(), 2) << c.name;
    }
}

// Cases: no failure, a failure on block 1 of the last target, one on block 0 of the first, a mixer
// that falls silent after four data frames, and long version texts with silence after two.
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
    // Each case gets a fresh rig, so no frames or window state carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareRig rig(c.versions);
        rig.mixer.failAtBlock = c.failAtBlock;
        rig.mixer.blocksUntilSilent = c.blocksUntilSilent;
        TFirmwareWindow& window = rig.window();
        FakePump& pump = rig.pump;
        show(&window);
        expectFits(&window, std::string(c.name) + ": idle");

        // The countdown, seen as it counts: at its first and its last second.
        std::set<std::string> seen;
        // Runs each time the window processes events while it waits; the leading space keeps " 21"
        // or " 11" from matching " 1", and inserting into seen makes each second checked once.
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
        // Starts the update; the frames it writes wait in the mixer's queue until runMixer below.
        click(window.findChild<CSwitchButton*>(QStringLiteral("btnTotal")));
        rig.runMixer();
        // Cleared before the final check, so the last state is checked only by the line below and
        // not by the countdown hook.
        pump.onProcessEvents = nullptr;
        expectFits(&window, std::string(c.name) + ": at the end");
        // Only cases that never fall silent and do not fail on the first target are required to
        // show the countdown at both 28 and 1.
        if (c.blocksUntilSilent < 0 && !c.failAtBlock.count(MCU))
            EXPECT_EQ(seen.size(), 2u) << "the countdown was not seen at 28 and at 1";
        window.hide();
    }
}

// Every source crossed with every kind of preset, each reached by clicking its radio as a user
// would.
TEST_P(WindowTextFit, PresetWindowInEveryKindAndSource) {
    PresetOps ops;
    TPrsetSaveLoadForm form(nullptr, ops);
    show(&form);
    expectFits(&form, "preset window as opened");
    for (int source = 0; source < form.devTypeRadio->count(); ++source) {
        click(form.devTypeRadio->item(source));
        for (int kind = 0; kind < form.presetTypeRadio->count(); ++kind) {
            click(form.presetTypeRadio->item(kind));
            expectFits(&form, "preset window, " + form.devTypeRadio->item(source)->text().toStdString() +
                                  ", " + form.presetTypeRadio->item(kind)->text().toStdString());
        }
    }
    // Back to the first source before the memory transfers are tried.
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

// The name typed is exactly 16 characters, spaces and digit included.
TEST_P(WindowTextFit, NameDialog) {
    PresetOps ops;
    TFPresetNameSave dialog(nullptr, ops);
    show(&dialog);
    expectFits(&dialog, "name dialog");
    QTest::keyClicks(dialog.edPstname, QStringLiteral("Warm Vocal Hall2"));
    expectFits(&dialog, "name dialog with a name of 16 letters");
}

// Texts from Ver.ini are outside input: one far longer than its place is elided with the whole
// text as its tooltip, and the window keeps the size it has with the shipped texts.
TEST_P(WindowTextFit, TextsFromVerIniNeverWidenAWindow) {
    // 300 characters of a wide letter, far beyond any label's room.
    const std::string longText = "V" + std::string(299, 'W');
    // An elided label keeps the whole text as its tooltip, ends in an ellipsis, and what precedes
    // the ellipsis is a leading part of the whole text.
    const auto expectElided = [](const QLabel* l, const std::string& whole, const std::string& what) {
        SCOPED_TRACE(what + " " + l->objectName().toStdString());
        // The tooltip is read through fromHtml, so the comparison is with the text as shown, not
        // its markup.
        EXPECT_EQ(QTextDocumentFragment::fromHtml(l->toolTip()).toPlainText(), QString::fromStdString(whole));
        EXPECT_TRUE(l->text().endsWith(QChar(0x2026))) << l->text().toStdString();
        EXPECT_TRUE(QString::fromStdString(whole).startsWith(l->text().chopped(1)))
            << l->text().toStdString();
    };

    // The window's size with the shipped texts, against which the long-text window is compared.
    QSize shipped;
    {
        FirmwareRig rig(defaults);
        show(&rig.window());
        shipped = rig.window().size();
        for (const char* name : {"mcuLb", "keyLb", "DSPLB1", "DSPLB2"})
            EXPECT_TRUE(rig.window().findChild<QLabel*>(QLatin1String(name))->toolTip().isEmpty()) << name;
    }
    {
        const std::array<const char*, 4> texts = {longText.c_str(), longText.c_str(), longText.c_str(),
                                                  longText.c_str()};
        FirmwareRig rig(texts);
        TFirmwareWindow& window = rig.window();
        show(&window);
        // The long texts are elided instead of widening the window.
        EXPECT_EQ(window.size(), shipped);
        for (const char* name : {"mcuLb", "keyLb", "DSPLB1", "DSPLB2"})
            expectElided(window.findChild<QLabel*>(QLatin1String(name)), longText, "update window");
        expectFits(&window, "update window with 300-character version texts");
        // Shorter texts on the next showing are whole again, without a tooltip.
        window.hide();
        // Only the first text is restored; showing the window again must bring it back whole and
        // remove its tooltip.
        rig.versions.mcuVersion = defaults[0];
        show(&window);
        auto* mcu = window.findChild<QLabel*>(QStringLiteral("mcuLb"));
        EXPECT_EQ(mcu->text(), QLatin1String(defaults[0]));
        EXPECT_TRUE(mcu->toolTip().isEmpty());
        window.hide();
    }

    const AppConfig defaultConfig{config::kDefaultAppName, config::kDefaultAppVersion, config::kDefaultUrl,
                                  config::kDefaultCompany};
    {
        TfmAbout about(defaultConfig);
        show(&about);
        shipped = about.size();
        // The shipped texts show whole.
        for (QLabel* l : std::initializer_list<QLabel*>{about.lbpro, about.lbv, about.compLabel, about.netul})
            EXPECT_TRUE(l->toolTip().isEmpty())
                << l->objectName().toStdString() << " " << l->text().toStdString();
    }
    // 33 characters of words plus 267 letters make 300, as does the 24-character address prefix
    // plus 276 letters below.
    const std::string longName = "RereredAvivu Rodozavi RareraVazo " + std::string(267, 'M');
    const std::string longUrl = "https://www.morvane.com/" + std::string(276, 'q');
    // Name, version, address and company, in the order the config takes them; name and company
    // share the long name.
    const AppConfig longConfig{longName, longText, longUrl, longName};
    TfmAbout about(longConfig);
    show(&about);
    EXPECT_EQ(about.size(), shipped);
    expectElided(about.lbpro, longName, "about window");
    expectElided(about.lbv, longText, "about window");
    expectElided(about.compLabel, longName, "about window");
    expectElided(about.netul, longUrl, "about window");
    expectFits(&about, "about window with 300-character texts");
}

// Spaces are removed from the face, so the four runs are named like "DejaVuSans_DefaultFont" and
// "LiberationSans_FontPlus20".
INSTANTIATE_TEST_SUITE_P(Fonts, WindowTextFit, ::testing::ValuesIn(kFontCases),
                         [](const ::testing::TestParamInfo<FontCase>& info) {
                             std::string face = info.param.face;
                             face.erase(std::remove(face.begin(), face.end(), ' '), face.end());
                             return face + (info.param.factor == 1.0 ? "_DefaultFont" : "_FontPlus20");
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
        // The disabled cases read their colours from the palette's disabled group, the enabled
        // ones from the active group.
        const QPalette::ColorGroup group = c.enabled ? QPalette::Active : QPalette::Disabled;
        const double ratio = CSwitchButton::contrastRatio(b.palette().color(group, QPalette::Button),
                                                          b.palette().color(group, QPalette::ButtonText));
        // Enabled captions need a ratio of at least 4.5, disabled ones at least 3.0.
        EXPECT_GE(ratio, c.enabled ? 4.5 : 3.0) << c.name;
        // A disabled caption must still read less clearly than the enabled caption of the same
        // button, or it would not look disabled.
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
// Collects the window's visible, enabled push buttons, presses Tab until each has held the focus
// or 80 presses are spent, and then checks every switch button among them for a visible focus.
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
        // The key goes to the focused widget, or to the window when nothing has the focus yet.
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
        // Both the plain and the lit face are checked; the button's own selection is restored
        // after each round.
        for (bool lit : {false, true}) {
            const bool wasLit = b->isSelected();
            b->setSelected(lit);
            b->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            ASSERT_TRUE(b->hasFocus()) << b->objectName().toStdString();
            // The image with focus is compared with one taken after the focus is cleared;
            // identical images mean focus changes nothing visible.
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

// Each window lives in its own scope, so only one is open while Tab is pressed.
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
    // The design: caption at x 10 and 60 wide, value 2 px to its right at 72, a companion label
    // below the value, and a 300 x 100 window kept 10 px around its contents.
    QDialog window;
    window.setFixedSize(300, 100);
    auto* caption = new QLabel(QStringLiteral("Ab:"), &window);
    caption->setGeometry(10, 10, 60, 16);
    auto* value = new QLabel(QStringLiteral("x"), &window);
    value->setGeometry(72, 10, 80, 16);
    auto* below = new QLabel(QStringLiteral("y"), &window);
    below->setGeometry(72, 40, 80, 16);
    auto& fit = *new TextFit(&window);
    // With a caption needing 150 px, the caption grows to 150, the value and its companion move to
    // 10 + 150 + 2 = 162, and the window widens only if the value then ends past 300 - 10.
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
    // The last case repeats the first, so growth must be undone when the texts fit again.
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
        // With the value at 72 and 80 wide its right edge is 151, and 151 + 1 + 10 stays under
        // 300, so the window keeps its design width.
        EXPECT_EQ(window.size(), QSize(std::max(300, value->geometry().right() + 1 + 10), 100));
    }
}

TEST(TextFitRules, OutsideTextGrowsIntoItsPlaceAndIsElidedBeyondIt) {
    QDialog window;
    window.setFixedSize(300, 60);
    auto* value = new QLabel(&window);
    value->setGeometry(20, 10, 80, 16);
    auto& fit = *new TextFit(&window);
    // The label may grow to the right; the cases expect at most 180 px from its x of 20, so
    // elision starts where its right edge would pass 200.
    fit.elide(value, 200).contain(&window, 10);
    fit.apply();
    showAndSettle(&window);
    const QFontMetrics fm = value->fontMetrics();
    const auto widthOf = [&](const QString& text) {
        return fm.boundingRect(QRect(0, 0, 100000, 100), int(Qt::AlignLeft | Qt::AlignVCenter), text).width();
    };
    // Texts that fit the design, that fit the place, that do not, and the design again.
    QString medium = QStringLiteral("i");
    // Grown until wider than 120 px: past the design's 80 px but within the 180 px limit, so it
    // shows whole.
    while (widthOf(medium) <= 120)
        medium += QLatin1Char('i');
    // Markup and runs of spaces from a file show in the tooltip as written.
    QString longer = medium + QStringLiteral("  <b>bold</b> <img src=\"file:///etc/hosts\">");
    // Made wider than 400 px, beyond the limit, so it must be elided.
    while (widthOf(longer) <= 400)
        longer += QLatin1Char('W');
    struct Case {
        QString text;
        int width;
        bool elided;
    };
    const Case cases[] = {
        {QStringLiteral("x"), 80, false},
        {medium, widthOf(medium), false},
        {longer, 180, true},
        {QStringLiteral("x"), 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        value->setText(c.text);
        QApplication::processEvents();
        // Growth and elision never move the label or resize the window.
        EXPECT_EQ(value->pos(), QPoint(20, 10));
        EXPECT_EQ(value->width(), c.width);
        EXPECT_EQ(QTextDocumentFragment::fromHtml(value->toolTip()).toPlainText(),
                  c.elided ? c.text : QString());
        EXPECT_EQ(value->text() == c.text, !c.elided) << value->text().toStdString();
        // Whether grown or elided, the label never counts as cut.
        EXPECT_TRUE(TextFit::misfit(value).isEmpty()) << TextFit::misfit(value).toStdString();
        EXPECT_EQ(window.size(), QSize(300, 60));
    }
}

// ---- the main window's place: centred at the size it shows with, wholly on the screen --------

TEST(MainWindowPlacement, CentredOnTheScreenAtItsShownSize) {
    // The global Data is created here as well, in case this test runs alone.
    if (!Data)
        Data = new TData;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("lib"));
    TMainForm form;
    form.libDir = dir.path() + QStringLiteral("/lib");
    showAndSettle(&form);
    const QRect screen = form.screen()->availableGeometry();
    const QRect frame = form.frameGeometry();
    const std::string where =
        "at scale " + qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toStdString() +
        ": window " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " +
        std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " on a screen of " +
        std::to_string(screen.width()) + "x" + std::to_string(screen.height());
    // The whole frame, title bar included, must lie within the screen's available area.
    EXPECT_TRUE(screen.contains(frame)) << where;
    EXPECT_LE((frame.center() - screen.center()).manhattanLength(), 2) << where;
    form.close();
}

// Only one label has a rule, yet the unnamed label and the button must fit too once the rules are
// applied.
TEST(TextFitRules, ControlsNoRuleNamesGrowToo) {
    QDialog window;
    window.setFixedSize(300, 100);
    auto* named = new QLabel(QStringLiteral("x"), &window);
    named->setGeometry(10, 10, 40, 16);
    auto* unnamed = new QLabel(QStringLiteral("Status:"), &window);
    unnamed->setGeometry(10, 40, 14, 16);
    auto* button = new QPushButton(QStringLiteral("A caption wider than its button"), &window);
    button->setGeometry(10, 60, 30, 30);
    auto& fit = *new TextFit(&window);
    fit.grow(named);
    fit.apply();
    showAndSettle(&window);
    for (QWidget* w : std::initializer_list<QWidget*>{named, unnamed, button})
        EXPECT_EQ(TextFit::misfit(w), QString()) << TextFit::textOf(w).toStdString();
    EXPECT_GT(unnamed->width(), 14);
    // The unnamed label grows in place instead of moving.
    EXPECT_EQ(unnamed->pos(), QPoint(10, 40));
    EXPECT_GT(button->width(), 30);
    // Back to a text that fits the design: back to the design.
    unnamed->setText(QStringLiteral("S"));
    QApplication::processEvents();
    // A text that fits again returns the label to its designed 14 px width.
    EXPECT_EQ(unnamed->geometry(), QRect(10, 40, 14, 16));
}
