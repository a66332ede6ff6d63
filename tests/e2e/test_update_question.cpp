// "Program" in the real update window against the simulator, over TCP and a pseudo-terminal:
// the question it asks first, the memory backup it takes before the first firmware frame, and
// the lib folder's SHA256SUMS the images are checked against. Whatever is refused or answered No
// sends no firmware frame at all.
#include "firmware/FirmwareStore.h"
#include "firmware/ImageManifest.h"
#include "firmware/TFirmwareWindow.h"
#include "logbook/Logbook.h"
#include "presets/TData.h"
#include "protocol/CmdFrame.h"
#include "shell/TMainForm.h"
#include "support/ToolHarness.h"
#include "support/Wait.h"
#include "widgets/CSwitchButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <functional>

namespace {

using Frame = std::vector<uint8_t>;
using Answer = UserPrompts::ChoiceAnswer;

bool isFirmware(const Frame& f) {
    // Frames of eight bytes or fewer, such as the single-byte 0x04, never count. Any command at or
    // above FIRMWARE_START counts except the link probe.
    return f.size() > 8 && f[8] >= FIRMWARE_START && f[8] != LINK_PROBE;
}
bool isMemoryRequest(const Frame& f) {
    return f.size() > 8 && f[8] == MEMORY_EXPORT;
}

// Index of the first frame since `from` that `match` takes; -1 when none.
long firstFrame(const std::vector<Frame>& frames, size_t from, bool (*match)(const Frame&)) {
    // The search starts at `from`, so frames sent before the action under test, such as the
    // connect's name lists, are ignored.
    for (size_t i = from; i < frames.size(); ++i)
        if (match(frames[i]))
            return long(i);
    return -1;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    // Returns an empty array when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class UpdateQuestion : public testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The logbook is placed in the temporary folder, so backups and entries from one test do
        // not reach another.
        qputenv("Q50_LOGBOOK", dir.filePath(QStringLiteral("logbook.sqlite")).toLocal8Bit());
        for (int t = 0; t < 4; ++t) {
            // The four images are 1026, 1126, 1226 and 1326 bytes long, filled with 0x11, 0x22,
            // 0x33 and 0x44.
            QByteArray image(1024 + 100 * t + 2, char(0x11 * (t + 1)));
            images[std::size_t(t)] = image;
            tool.writeLibFile(firmwareFileNames[std::size_t(t)], image);
        }
        tool.writeLibFile(QStringLiteral("Ver.ini"), "[App-config]\r\nDelay=3\r\n");
    }
    void TearDown() override { qunsetenv("Q50_LOGBOOK"); }

    // The simulator started with `args`, the tool shown and connected, its name lists read.
    void start(QStringList args = {}) {
        // Over the pseudo-terminal, the simulator is told where to put its link inside the
        // temporary folder. The tool is handed that path as a found device and connects through
        // its button.
        if (GetParam() == Transport::Pty)
            args << QStringLiteral("--pty-link") << dir.filePath(QStringLiteral("ttyQ50"));
        ASSERT_TRUE(sim.start(args)) << sim.error().toStdString();
        tool.show();
        // The scene names are reset before connecting, so the wait for "SimScene 24" passes only
        // once this connect has read list 4.
        Data->resetPresetNames(Scene);
        if (GetParam() == Transport::Tcp) {
            ASSERT_TRUE(tool.connect(sim, Transport::Tcp));
        } else {
            tool.bench().discovery.addFoundDevice(dir.filePath(QStringLiteral("ttyQ50")), LinkSerial);
            tool.window().connectButton->click();
            ASSERT_TRUE(waitUntil([&] { return tool.bench().activeClient.isConnected(); }));
        }
        ASSERT_TRUE(waitUntil(
            [&] { return Data->presetItemText(23, Scene).find("SimScene 24") != std::string::npos; }));
    }

    // "Update Firmware", then `body` inside the modal window's loop; closed afterwards.
    void inWindow(const std::function<void(TFirmwareWindow&)>& body) {
        bool ran = false;
        // The zero-delay timer runs inside the modal loop that the button's click starts. It takes
        // the visible update window, runs the body and rejects the window, so the click returns.
        QTimer::singleShot(0, &tool.window(), [&] {
            TFirmwareWindow* w = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<TFirmwareWindow*>(top); f && f->isVisible())
                    w = f;
            if (w) {
                ran = true;
                body(*w);
                w->reject();
            } else if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        tool.window().upateFirmwareBtn->click();
        EXPECT_TRUE(ran) << "no update window";
    }

    static void program(TFirmwareWindow& w) {
        w.findChild<CSwitchButton*>(QStringLiteral("btnTotal"))->click();
    }

    static bool finished(TFirmwareWindow& w) {
        // The update is over when no target is Pending, the sequence is idle and no firmware
        // update is running. The wait lasts up to 60 s.
        return waitUntil(
            [&] {
                for (int t = 0; t < 4; ++t)
                    if (w.targetState(t) == TFirmwareWindow::TargetState::Pending)
                        return false;
                return !w.sequenceBusy() && !w.firmwareUpdate().running();
            },
            60000);
    }

    // A short while of the window's own loop: long enough for a frame to reach the mixer.
    void settle() {
        // Waits for one new frame or 300 ms, whichever comes first. The result is ignored; it only
        // lets a wrongly sent frame arrive.
        const size_t before = sim.receivedFrames().size();
        waitUntil([&] { return sim.receivedFrames().size() > before; }, 300);
    }

    QString mixerName() {
        const Client* client = tool.bench().activeClient.client();
        // Empty when there is no active client.
        return client ? QString::fromStdString(client->getAddress()) : QString();
    }

    QStringList backups() const {
        return QDir(dir.filePath(QStringLiteral("backups")))
            .entryList({QStringLiteral("*.ept")}, QDir::Files);
    }

    QTemporaryDir dir;
    ToolHarness tool;
    SimProcess sim;
    std::array<QByteArray, 4> images;
};

} // namespace

TEST_P(UpdateQuestion, NoSendsNothingAndTheQuestionNamesTheMixerTargetsTimeAndTheWarning) {
    ASSERT_NO_FATAL_FAILURE(start());
    const size_t before = sim.receivedFrames().size();
    // The answers are No to the question with the backup box ticked, so even a ticked backup must
    // send nothing.
    tool.prompts.choiceAnswers = {Answer{false, true}};
    inWindow([&](TFirmwareWindow& w) {
        program(w);
        settle();
        EXPECT_EQ(w.firmwareUpdate().running(), false);
        EXPECT_EQ(w.backup(), nullptr);
    });
    ASSERT_EQ(tool.prompts.choiceQuestions.size(), 1u);
    const QString q = QString::fromStdString(tool.prompts.choiceQuestions[0]);
    EXPECT_TRUE(q.contains(mixerName())) << q.toStdString();
    for (const char* part :
         {"Target 1, main controller", "Target 2, key panel", "Target 3", "Target 4", "It takes about ",
          "Do not switch the mixer off or close the tool until the update has finished",
          "|Back up the mixer's memory first [x]"})
        EXPECT_TRUE(q.contains(QLatin1String(part))) << part << "\n" << q.toStdString();
    // With no manifest in the lib folder, the question must not call the images verified.
    EXPECT_FALSE(q.contains(QStringLiteral("verified"))) << "no manifest in the lib folder";
    EXPECT_EQ(firstFrame(sim.receivedFrames(), before, isFirmware), -1);
    EXPECT_EQ(firstFrame(sim.receivedFrames(), before, isMemoryRequest), -1);
    EXPECT_TRUE(backups().isEmpty());
}

TEST_P(UpdateQuestion, YesWithTheBackupSavesTheMixersMemoryWholeBeforeTheFirstFirmwareFrame) {
    ASSERT_NO_FATAL_FAILURE(start());
    const size_t before = sim.receivedFrames().size();
    // Yes with the backup ticked: the memory export must go out and come back before the first
    // firmware frame.
    tool.prompts.choiceAnswers = {Answer{true, true}};
    inWindow([&](TFirmwareWindow& w) {
        program(w);
        ASSERT_TRUE(finished(w));
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(w.targetState(t), TFirmwareWindow::TargetState::Succeeded) << t;
    });
    EXPECT_TRUE(tool.prompts.messages.empty()) << tool.prompts.messages.front();
    const std::vector<Frame> frames = sim.receivedFrames();
    const long request = firstFrame(frames, before, isMemoryRequest);
    const long firmware = firstFrame(frames, before, isFirmware);
    ASSERT_GE(request, 0);
    ASSERT_GT(firmware, request) << "the backup's request goes out before any firmware frame";

    ASSERT_EQ(backups().size(), 1) << backups().join(' ').toStdString();
    const QString name = backups().first();
    QString mixer = mixerName();
    // The expected file name starts with the mixer name, with every character outside letters,
    // digits, dot, underscore and hyphen made an underscore and any leading underscores removed.
    // Eight and six digits follow it.
    mixer.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    while (mixer.startsWith('_'))
        mixer.remove(0, 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^%1-\\d{8}-\\d{6}\\.ept$").arg(QRegularExpression::escape(mixer)))
            .match(name)
            .hasMatch())
        << name.toStdString();
    const QString path = dir.filePath(QStringLiteral("backups/") + name);
    const QByteArray saved = fileBytes(path);
    // The file starts with the 16-character "Q50MemoryExport-", and the rest must equal the
    // simulator's memory dump.
    EXPECT_TRUE(saved.startsWith("Q50MemoryExport-"));
    EXPECT_EQ(saved.mid(16), sim.outFile(QStringLiteral("memory.bin"))) << "the backup is the mixer's memory";
    // Hidden files are counted too, so a leftover temporary file beside the backup would fail the
    // test.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("backups"))).entryList(QDir::Files | QDir::Hidden).size() ==
                1)
        << "nothing half-written is left beside it";

    // The logbook must hold exactly one backup entry. It must have succeeded, come from the
    // window, point at the same file and carry the SHA-256 of the saved bytes.
    logbook::Logbook book(dir.filePath(QStringLiteral("logbook.sqlite")));
    logbook::Filter f;
    f.operation = QStringLiteral("backup");
    const auto entries = book.entries(f);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].state, QLatin1String(logbook::kSucceeded)) << entries[0].reason.toStdString();
    EXPECT_EQ(entries[0].frontEnd, QStringLiteral("window"));
    EXPECT_EQ(QFileInfo(entries[0].file).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(entries[0].sha256,
              QString::fromLatin1(QCryptographicHash::hash(saved, QCryptographicHash::Sha256).toHex()));
}

// A backup that cannot be taken whole stops the update before its first frame, saying why.
TEST_P(UpdateQuestion, AFailedBackupSendsNoFirmwareFrame) {
    struct Case {
        const char* name;
        QStringList simArgs;
        bool folderIsAFile; // "backups" beside the logbook is a file: no folder can be made
        const char* reason;
    };
    // Both cases use one simulator started with the first case's options, so packet 12 stays
    // withheld. In the second case the backups folder cannot be made, and the reason checked is
    // that one.
    const Case cases[] = {
        {"packet withheld",
         {QStringLiteral("--withhold-export"), QStringLiteral("12")},
         false,
         "the memory export lacked packets 12"},
        {"folder", {}, true, "cannot be made"},
    };
    ASSERT_NO_FATAL_FAILURE(start(cases[0].simArgs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folderIsAFile) {
            // A plain file named "backups" takes the folder's place.
            ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("backups"))).removeRecursively());
            QFile f(dir.filePath(QStringLiteral("backups")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        tool.prompts.messages.clear();
        const size_t before = sim.receivedFrames().size();
        tool.prompts.choiceAnswers = {Answer{true, true}};
        inWindow([&](TFirmwareWindow& w) {
            program(w);
            // The wait ends when the window has dropped its backup and shown a message. The
            // program button must then be usable again.
            ASSERT_TRUE(waitUntil([&] { return w.backup() == nullptr && !tool.prompts.messages.empty(); }));
            settle();
            EXPECT_FALSE(w.firmwareUpdate().running());
            EXPECT_TRUE(w.findChild<CSwitchButton*>(QStringLiteral("btnTotal"))->isEnabled());
            const QString line = w.findChild<QLabel*>(QStringLiteral("progressLine"))->text();
            EXPECT_TRUE(line.contains(QLatin1String(c.reason))) << line.toStdString();
        });
        EXPECT_EQ(firstFrame(sim.receivedFrames(), before, isFirmware), -1);
        ASSERT_EQ(tool.prompts.messages.size(), 1u);
        const std::string& m = tool.prompts.messages[0];
        EXPECT_NE(m.find("The backup of the mixer's memory failed"), std::string::npos) << m;
        EXPECT_NE(m.find("Nothing was sent to the mixer"), std::string::npos) << m;
        EXPECT_TRUE(backups().isEmpty());
    }
    logbook::Logbook book(dir.filePath(QStringLiteral("logbook.sqlite")));
    logbook::Filter f;
    f.operation = QStringLiteral("backup");
    const auto entries = book.entries(f);
    // There must be one failed backup entry for each case.
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries)
        EXPECT_EQ(e.state, QLatin1String(logbook::kFailed));
}

// The lib folder's SHA256SUMS: matching images are named verified in the question; an image that
// differs is refused by name before the question, and nothing is sent.
TEST_P(UpdateQuestion, TheLibFoldersManifestVerifiesTheImagesAndATamperedOneIsRefusedByName) {
    QByteArray manifest;
    // Each line is the lowercase SHA-256 hex, two spaces and the file name.
    for (int t = 0; t < 4; ++t)
        manifest += QCryptographicHash::hash(images[std::size_t(t)], QCryptographicHash::Sha256).toHex() +
                    "  " + firmwareFileNames[std::size_t(t)] + "\n";
    tool.writeLibFile(QLatin1String(kImageManifestName), manifest);
    ASSERT_NO_FATAL_FAILURE(start());
    const size_t before = sim.receivedFrames().size();

    // No with no backup: this first run only checks that the question says the images were
    // verified.
    tool.prompts.choiceAnswers = {Answer{false, false}};
    inWindow([&](TFirmwareWindow& w) { program(w); });
    ASSERT_EQ(tool.prompts.choiceQuestions.size(), 1u);
    EXPECT_NE(tool.prompts.choiceQuestions[0].find("The images were verified against "), std::string::npos)
        << tool.prompts.choiceQuestions[0];

    // The key panel's image changed on the disk after the manifest was written.
    QByteArray tampered = images[1];
    // Flipping the low bit of byte 5 of the key panel image makes its hash differ from the
    // manifest.
    tampered[5] = char(tampered[5] ^ 0x01);
    tool.writeLibFile(firmwareFileNames[1], tampered);
    tool.prompts.messages.clear();
    inWindow([&](TFirmwareWindow& w) {
        program(w);
        settle();
        EXPECT_FALSE(w.firmwareUpdate().running());
    });
    // The question count stays at one: the second click is refused before any question is asked.
    EXPECT_EQ(tool.prompts.choiceQuestions.size(), 1u) << "refused before the question";
    ASSERT_EQ(tool.prompts.messages.size(), 1u);
    // rfind from position 0 returning 0 means the message begins with the file name and the
    // refusal text.
    EXPECT_EQ(tool.prompts.messages[0].rfind(std::string(firmwareFileNames[1]) +
                                                 " was refused: SHA-256 differs "
                                                 "from the manifest",
                                             0),
              0u)
        << tool.prompts.messages[0];
    EXPECT_EQ(firstFrame(sim.receivedFrames(), before, isFirmware), -1);
    EXPECT_EQ(firstFrame(sim.receivedFrames(), before, isMemoryRequest), -1);
}

INSTANTIATE_TEST_SUITE_P(Links, UpdateQuestion, testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transportName(info.param); });
