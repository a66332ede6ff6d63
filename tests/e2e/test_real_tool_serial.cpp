// The unmodified executable, as a technician starts it, finds a mixer on the computer's first
// serial port by its own serial scan, connects and updates it over the line. The simulator's
// pseudo-terminal is bound over /dev/ttyS0 in the tool's own mount namespace (every other serial
// port of the computer masked), and the tool runs on a virtual display where its buttons are
// clicked with the mouse (xdotool), as a person would click them.
#include "firmware/FirmwareStore.h"
#include "support/MaskedSerial.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <array>

#include <unistd.h>

namespace {
// The buttons' centres in the main window and in the firmware window, from the window's top
// left corner: the design's places plus the menu bar and tab bar above the first page.
constexpr int kPageLeft = 3, kPageTop = 46;
constexpr int kConnectX = kPageLeft + 361 + 81 / 2, kConnectY = kPageTop + 75 + 50 / 2;
constexpr int kUpdateX = kPageLeft + 372 + 132 / 2, kUpdateY = kPageTop + 266 + 71 / 2;
constexpr int kProgramX = 184 + 117 / 2, kProgramY = 124 + 53 / 2;
const char* kCaption = "Q50 serial scan e2e V9";

struct Stopper {
    QProcess& p;
    ~Stopper() {
        if (p.state() != QProcess::NotRunning) {
            p.kill(); // by its handle: only what this test started
            p.waitForFinished(5000);
        }
    }
};

QString runXdotool(const QString& display, const QStringList& args) {
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    x.setProcessEnvironment(env);
    x.start("xdotool", args);
    x.waitForFinished(5000);
    return QString::fromLocal8Bit(x.readAllStandardOutput()).trimmed();
}

// The id of the first window whose title is exactly `title`, once it is mapped.
QString findWindow(const QString& display, const QString& title, int timeoutMs) {
    QString id;
    waitUntil(
        [&] {
            id = runXdotool(display, {"search", "--onlyvisible", "--name", "^" + title + "$"})
                     .section('\n', 0, 0);
            return !id.isEmpty();
        },
        timeoutMs);
    return id;
}

void click(const QString& display, const QString& window, int x, int y) {
    runXdotool(display, {"windowactivate", "--sync", window});
    runXdotool(display,
               {"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
}
} // namespace

TEST(RealToolOverSerial, FindsTheMixerOnTtyS0ByItsScanConnectsAndUpdatesIt) {
#if defined(__SANITIZE_ADDRESS__)
    // libxkbcommon-x11 hands strndup a name that is not NUL-terminated, which the sanitizer's
    // strict string checks report on a real X server; the offscreen runs cover this build.
    GTEST_SKIP() << "a real X server under AddressSanitizer: reported inside libxkbcommon-x11";
#endif
    if (geteuid() != 0)
        GTEST_SKIP() << "binding a pseudo-terminal over /dev/ttyS0 needs root";
    if (!QFileInfo::exists("/dev/ttyS0"))
        GTEST_SKIP() << "this computer has no /dev/ttyS0 to stand in for";
    for (const char* program : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(program).isEmpty())
            GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh installs it)";

    SimProcess sim;
    ASSERT_TRUE(sim.start({"--no-tcp"})) << sim.error().toStdString();
    const QString pty = sim.ptyPath();
    ASSERT_FALSE(pty.isEmpty());

    // A copy of the real executable with the demo's sample images and the shortest reboot wait.
    QTemporaryDir dir;
    const QString copy = dir.filePath("q50-serial-e2e-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(QFile::copy(Q50_TOOL_PATH, copy));
    QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner);
    QDir().mkpath(dir.filePath("lib"));
    std::array<QByteArray, 4> images;
    for (int t = 0; t < 4; ++t) {
        const QString name = firmwareFileNames[std::size_t(t)];
        QFile f(QStringLiteral(Q50_DEMO_DIR "/lib/") + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        images[std::size_t(t)] = f.readAll();
        ASSERT_TRUE(QFile::copy(f.fileName(), dir.filePath("lib/" + name)));
    }
    {
        QFile ini(dir.filePath("lib/Ver.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[App-config]\nName=Q50 serial scan e2e\nVer=V9\nDelay=28\n");
    }

    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    Stopper stopXvfb{xvfb};
    QByteArray number;
    ASSERT_TRUE(waitUntil(
        [&] {
            number += xvfb.readAllStandardOutput();
            return number.contains('\n') || xvfb.state() == QProcess::NotRunning;
        },
        10000));
    const QString display = ":" + QString::fromLatin1(number).trimmed();
    ASSERT_NE(display, ":") << "Xvfb did not start";

    // The update question's backup box as the user left it last time: off. The tool reads it
    // from the test run's own settings folder (XDG_CONFIG_HOME), which it inherits.
    {
        QSettings remembered(QStringLiteral("Q50"), QStringLiteral("Q50UpdateTool"));
        remembered.setValue(QStringLiteral("update/backupFirst"), false);
    }
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    const MaskedCommand masked = maskedSerial(copy, {}, {"/dev/ttyS0=" + pty});
    tool.start(masked.program, masked.arguments);
    Stopper stopTool{tool};

    // Found by the serial scan: the probe the tool wrote to /dev/ttyS0 reached the simulator,
    // and its answer went back.
    ASSERT_TRUE(sim.waitForLog(" TX pty ", 30000))
        << "no probe reached the simulator: " << tool.readAll().toStdString();
    const QString probe = sim.logLines("RX").value(0).section(' ', 3);
    const QString main = findWindow(display, kCaption, 15000);
    ASSERT_FALSE(main.isEmpty()) << tool.readAll().toStdString();
    // The answer is recorded on the tool's discovery thread a moment after it arrives.
    waitUntil([] { return false; }, 1000);

    // "Connect" opens the link the scan found; the open link asks for the first preset names.
    const auto linkFrames = [&] {
        int n = 0;
        for (const QString& line : sim.logLines("RX"))
            n += line.section(' ', 3) != probe;
        return n;
    };
    click(display, main, kConnectX, kConnectY);
    ASSERT_TRUE(waitUntil([&] { return linkFrames() > 0; }, 10000))
        << "Connect opened no link: " << sim.logLines().join('\n').toStdString();

    click(display, main, kUpdateX, kUpdateY);
    const QString firmware = findWindow(display, "FirmwareWindow", 10000);
    ASSERT_FALSE(firmware.isEmpty()) << "the firmware window did not open";
    click(display, firmware, kProgramX, kProgramY);
    // "Program" asks first, No the default: Yes, as a person answers it (the memory backup it
    // offers is switched off above, as a person leaves it: over 19200 baud it takes a minute).
    waitUntil(
        [&] {
            return runXdotool(display, {"search", "--onlyvisible", "--name", "^FirmwareWindow$"})
                       .split('\n', Qt::SkipEmptyParts)
                       .size() > 1;
        },
        10000);
    runXdotool(display, {"key", "--clearmodifiers", "alt+y"});

    // All four targets over the line, the reboot wait and the pauses between them included.
    ASSERT_TRUE(waitUntil([&] { return !sim.outFile("target3.bin").isEmpty(); }, 120000))
        << sim.logLines("NOTE").join('\n').toStdString();
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        const QByteArray got = sim.outFile(QStringLiteral("target%1.bin").arg(t));
        const QByteArray image = images[std::size_t(t)].chopped(2);
        ASSERT_EQ(got.size() % 1024, 0);
        ASSERT_GE(got.size(), image.size());
        EXPECT_EQ(got.left(image.size()), image);
        EXPECT_EQ(got.mid(image.size()), QByteArray(got.size() - image.size(), char(0xFF)));
    }
}
