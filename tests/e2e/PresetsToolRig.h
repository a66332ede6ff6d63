#pragma once
// The real tool and a simulator wired together for the preset and memory journeys: the link
// (TCP on loopback, or the simulator's pseudo-terminal through a stable symbolic link so that a
// dropped link can be opened again under the same name), the preset window shown the way a test
// can click it, and a sentinel that proves the tool sent nothing.
#include "presets/TData.h"
#include "presets/TFPresetNameSave.h"
#include "presets/TPrsetSaveLoadForm.h"
#include "shell/TMainForm.h"
#include "support/ToolHarness.h"
#include "widgets/CSwitchButton.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

enum TypeItem { SceneItem, DspItem, Dfx1Item, Dfx2Item, GeqItem };

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray toBytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// The frames the simulator sent, in order, as logged.
inline std::vector<QByteArray> sentBySim(const SimProcess& sim) {
    std::vector<QByteArray> out;
    for (const QString& line : sim.logLines(QStringLiteral("TX")))
        out.push_back(QByteArray::fromHex(line.section(' ', 3, 3).toLatin1()));
    return out;
}

class PresetsToolRig {
  public:
    explicit PresetsToolRig(Transport t) : transport(t) {}

    // Starts the simulator with `args`; Utype goes into Ver.ini before the main window shows.
    void start(const QStringList& args = {}, bool utype = false) {
        ASSERT_TRUE(files.isValid());
        ptyLink = files.filePath(QStringLiteral("ttyQ50"));
        QStringList all = args;
        if (transport == Transport::Pty)
            all << QStringLiteral("--pty-link") << ptyLink;
        if (utype)
            all << QStringLiteral("--utype");
        ASSERT_TRUE(sim.start(all)) << sim.error().toStdString();
        if (utype)
            tool.writeLibFile(QStringLiteral("Ver.ini"), "[App-config]\r\nUtype=1\r\n");
        tool.show();
        ASSERT_EQ(tool.bench().Utype, utype);
    }

    // Records the simulator as the found device, as discovery would, and clicks "Connect";
    // true once the link is open.
    bool connect() {
        record();
        tool.window().connectButton->click();
        return waitUntil([&] { return tool.bench().activeClient.isConnected(); });
    }

    // After the simulator dropped the link: "Connect" until the link is open again. Losing a
    // link forgets the found device until discovery hears it again, so it is recorded anew;
    // a hang-up that went unnoticed makes the first click close the dead link instead.
    bool connectAgain() {
        for (int click = 0; click < 3; ++click) {
            if (connect())
                return true;
        }
        return false;
    }

    void record() {
        if (transport == Transport::Tcp) {
            tool.bench().link.setNetworkPort(sim.tcpPort());
            tool.bench().discovery.addFoundDevice(QStringLiteral("127.0.0.1"), LinkNetwork);
        } else {
            tool.bench().discovery.addFoundDevice(ptyLink, LinkSerial);
        }
    }

    // The simulator's own names fill all four lists.
    bool namesRead(const std::string& lastScene = "SimScene 24") {
        return waitUntil(
            [&] { return Data->presetItemText(23, Scene).find(lastScene) != std::string::npos; });
    }

    bool open() { return connect() && namesRead(); }

    // The whole name-list chain that opening the link starts has run: the last list read is
    // the Scene list, so its names arriving afresh mark the end.
    bool connectAgainAndReadNames() {
        *Data = TData();
        return connectAgain() && namesRead();
    }

    // The preset window as the main window's button makes it, shown without a modal loop.
    std::unique_ptr<TPrsetSaveLoadForm> window() {
        auto w = std::make_unique<TPrsetSaveLoadForm>(&tool.window(), tool.bench().presets);
        // The name dialog is answered from `names`: a text is typed and OK pressed; none: Cancel.
        w->runNameDialog = [this](TFPresetNameSave& dialog) {
            if (names.empty()) {
                dialog.CSwitchButton2->click();
            } else {
                dialog.edPstname->setText(QString::fromStdString(names.front()));
                names.erase(names.begin());
                dialog.prestSaveBtn->click();
            }
            return dialog.result();
        };
        w->show();
        return w;
    }

    static void clickLine(TPrsetSaveLoadForm& w, int row) {
        w.preList->setCurrentRow(row);
        emit w.preList->itemClicked(w.preList->item(row));
    }

    // True when the next frame the tool sends after this point is a sentinel request: whatever
    // the step before meant to send would have gone out ahead of it on the same link.
    ::testing::AssertionResult sentNothingSince(size_t framesBefore) {
        tool.bench().presets.requestPresetList(4);
        if (!sim.waitForFrames(framesBefore + 1)) {
            const auto frames = sim.receivedFrames();
            auto failure = ::testing::AssertionFailure() << "the sentinel never arrived (" << frames.size()
                                                         << " frames, awaited " << framesBefore + 1 << "):";
            for (std::size_t i = framesBefore > 6 ? framesBefore - 6 : 0; i < frames.size(); ++i)
                failure << "\n  " << toHex(frames[i]);
            return failure;
        }
        const auto frames = sim.receivedFrames();
        const std::string first = toHex(frames[framesBefore]);
        if (first != "01 20 03 0B 00 01 00 01 18 04 40")
            return ::testing::AssertionFailure() << "sent " << first;
        return ::testing::AssertionSuccess();
    }

    std::string path(const char* name) const {
        return files.filePath(QString::fromLatin1(name)).toStdString();
    }

    Transport transport;
    QTemporaryDir files;
    QString ptyLink;
    SimProcess sim;
    ToolHarness tool;
    std::vector<std::string> names;
};

class PresetsToolTest : public testing::TestWithParam<Transport> {
  protected:
    PresetsToolRig rig{GetParam()};
};
