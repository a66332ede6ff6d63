// The file dialogs open in the folder last used for the same kind of file, also after a restart.
#include "shell/QtPrompts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace {
const std::string kMemoryFiles = "MemoryExportFile(*.ept)|*.ept";
const std::string kDspPresets = "DspPresetFile(*.sDsp)|*.sDsp";

// Answers the next file dialog as a person would: notes the folder it opened in, then picks
// `file` (or cancels when it is empty). The dialog lists its folder in the background, and a
// pick made before that listing is in can be refused: the answer is given again until the
// dialog has closed.
void answerNextDialog(QString* openedIn, const QString& file) {
    // Owned by the application, so a timer whose dialog closed after its last tick goes with it.
    auto* timer = new QTimer(qApp);
    auto answered = std::make_shared<QPointer<QFileDialog>>();
    auto seen = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, openedIn, file, answered, seen] {
        if (*seen && (answered->isNull() || !(*answered)->isVisible())) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (!*seen) {
            *seen = true;
            *answered = dialog;
            *openedIn = QDir(dialog->directory()).absolutePath();
        }
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        // As a person would: the whole path typed into the name field, then accepted.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(file);
        else
            dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept();
    });
    timer->start(10);
}

class FileDialogFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settingsHome.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsHome.path());
        QSettings(QStringLiteral("Q50"), QStringLiteral("Q50UpdateTool")).clear();
        for (const char* name : {"a", "b"})
            QDir(root.path()).mkpath(QLatin1String(name));
        touch(folder("a") + QStringLiteral("/scenes.ept"));
    }
    QString folder(const char* name) const { return root.path() + QLatin1Char('/') + QLatin1String(name); }
    static void touch(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // One dialog: which folder it opened in, what it returned.
    std::pair<QString, std::optional<std::string>> ask(QtPrompts& prompts, const std::string& filter,
                                                       bool save, const QString& pick) {
        QString openedIn;
        answerNextDialog(&openedIn, pick);
        auto chosen = save ? prompts.saveFileName(filter) : prompts.openFileName(filter);
        return {openedIn, chosen};
    }

    QTemporaryDir settingsHome;
    QTemporaryDir root;
};
} // namespace

TEST_F(FileDialogFolders, EachKindOfFileOpensWhereItWasLastUsed) {
    const QString memoryFile = folder("a") + QStringLiteral("/scenes.ept");
    const QString presetFile = folder("b") + QStringLiteral("/kick.sDsp");
    touch(presetFile);
    {
        QtPrompts prompts;
        EXPECT_EQ(ask(prompts, kMemoryFiles, false, memoryFile).second, memoryFile.toStdString());
        EXPECT_EQ(ask(prompts, kDspPresets, false, presetFile).second, presetFile.toStdString());
        // The last dialog was in b, but memory files were last taken from a; cancelling there
        // changes nothing.
        auto [savedIn, cancelled] = ask(prompts, kMemoryFiles, true, QString());
        EXPECT_EQ(savedIn, folder("a"));
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(ask(prompts, kDspPresets, false, QString()).first, folder("b"));
        EXPECT_EQ(ask(prompts, kMemoryFiles, false, QString()).first, folder("a"));
    }
    // Across a restart: both folders are in the settings file, and the dialogs open there.
    QFile stored(settingsHome.path() + QStringLiteral("/Q50/Q50UpdateTool.conf"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray text = stored.readAll();
    EXPECT_TRUE(text.contains(folder("a").toUtf8())) << text.toStdString();
    EXPECT_TRUE(text.contains(folder("b").toUtf8())) << text.toStdString();
    QtPrompts prompts;
    EXPECT_EQ(ask(prompts, kMemoryFiles, false, QString()).first, folder("a"));

    // A folder that is gone is not offered again.
    QDir(folder("a")).removeRecursively();
    EXPECT_EQ(QtPrompts::lastFolder(kMemoryFiles), QString());
    EXPECT_NE(ask(prompts, kMemoryFiles, false, QString()).first, folder("a"));
}
