// The History window over a logbook of a few entries: the table newest first, the mixer
// filter, an entry's details, the copy for a report and the folder of a backup; and the main
// window's menu entry that opens it from the keyboard.
#include "logbook/HistoryWindow.h"
#include "logbook/Logbook.h"
#include "shell/TMainForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// An entry as the command-line front end writes it after discovery on the network link; only the
// mixer, operation and start time differ between uses.
logbook::Entry entry(const QString& mixer, const QString& operation, const QDateTime& when) {
    logbook::Entry e;
    e.mixer = mixer;
    e.link = QStringLiteral("tcp");
    e.found = QStringLiteral("discovery");
    e.frontEnd = QStringLiteral("q50ctl");
    e.operation = operation;
    e.started = when;
    return e;
}

class HistoryWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        // The logbook goes into the temporary directory; without one nothing below can be written.
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("logbook.sqlite"));
        logbook::Logbook book(path);
        // All start times are in UTC and a minute apart from this one, so newest first is fixed:
        // preset delete, update, backup.
        const QDateTime t0(QDate(2026, 11, 2), QTime(9, 0), Qt::UTC);
        // A backup file with known contents, so the details can show its SHA-256 and the folder
        // button has a folder to open.
        backup = dir.filePath(QStringLiteral("backups/foh.ept"));
        QDir().mkpath(dir.filePath(QStringLiteral("backups")));
        QFile f(backup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("memory");
        f.close();
        {
            // Each run lives in its own block and is finished before that block closes.
            logbook::Run run(book, entry(QStringLiteral("10.0.0.12"), QStringLiteral("backup"), t0));
            // The backup names its file; its details later show that file's sum, and the folder
            // button opens its folder.
            run.setFile(backup);
            run.finish(QLatin1String(logbook::kSucceeded), QStringLiteral("memory saved"));
        }
        {
            logbook::Run run(book,
                             entry(QStringLiteral("10.0.0.12"), QStringLiteral("update"), t0.addSecs(60)));
            // Two targets of 30 and 12 blocks; the sums given here appear as they are in the
            // details.
            run.setTargets({{1,
                             QStringLiteral("main controller"),
                             QStringLiteral("MB0126001505"),
                             QStringLiteral("5f1e"),
                             30,
                             0,
                             {}},
                            {2,
                             QStringLiteral("key panel"),
                             QStringLiteral("KB0122001505"),
                             QStringLiteral("77aa"),
                             12,
                             0,
                             {}}});
            run.targetDone(1, 30, QLatin1String(logbook::kSucceeded));
            // The key panel fails after 4 of its 12 blocks, and the run as a whole is finished as
            // failed.
            run.targetDone(2, 4, QLatin1String(logbook::kFailed));
            run.finish(QLatin1String(logbook::kFailed), QStringLiteral("the key panel reported a failure"));
        }
        {
            // A second mixer, on a serial link, so the mixer filter has an entry to hide.
            logbook::Run run(
                book, entry(QStringLiteral("ttyUSB0"), QStringLiteral("preset delete"), t0.addSecs(120)));
            run.finish(QLatin1String(logbook::kSucceeded));
        }
    }
    QTemporaryDir dir;
    QString path;
    QString backup;
};

// A missing item reads as an empty string, so a wrong row or column fails the comparison instead
// of reaching through null.
QString cell(QTableWidget* t, int row, int column) {
    return t->item(row, column) ? t->item(row, column)->text() : QString();
}

} // namespace

TEST_F(HistoryWindowTest, ListsNewestFirstFiltersByMixerAndShowsCopiesAndOpensAnEntry) {
    HistoryWindow w(nullptr, path);
    QStringList opened;
    // The folder opener is replaced so nothing is launched; the test only records which folder was
    // asked for.
    w.openFolder = [&](const QString& folder) { opened << folder; };
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("History"));
    // The window names the logbook file it reads.
    EXPECT_TRUE(w.fileLabel->text().contains(path));

    // Columns as checked: 1 the mixer, 2 the operation, 3 the result; newest first puts the preset
    // delete on top and the backup last.
    ASSERT_EQ(w.table->rowCount(), 3);
    EXPECT_EQ(cell(w.table, 0, 2), QStringLiteral("preset delete"));
    EXPECT_EQ(cell(w.table, 1, 2), QStringLiteral("update"));
    EXPECT_EQ(cell(w.table, 1, 3), QStringLiteral("failed"));
    EXPECT_EQ(cell(w.table, 2, 1), QStringLiteral("10.0.0.12"));

    // The update's details: each target with its image, sum and blocks, and why it failed.
    QTest::mouseClick(w.table->viewport(), Qt::LeftButton, {},
                      w.table->visualItemRect(w.table->item(1, 0)).center());
    // Clicking the update's row, the second, filled the details.
    const QString text = w.details->toPlainText();
    EXPECT_TRUE(text.contains(
        QStringLiteral("Target 1 of 4, main controller: succeeded (MB0126001505, SHA-256 5f1e), "
                       "30 of 30 blocks")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Target 2 of 4, key panel: failed"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Reason: the key panel reported a failure")));
    EXPECT_FALSE(w.folderBtn->isEnabled()) << "an update has no file of its own";
    // Copy puts exactly the details text on the clipboard.
    QTest::mouseClick(w.copyBtn, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);

    // Only the front-of-house desk's entries; the backup's folder opened.
    w.mixerBox->setFocus();
    // Choosing the host hides the serial mixer's entry; the update is now row 0 and the backup row
    // 1.
    w.mixerBox->setCurrentIndex(w.mixerBox->findText(QStringLiteral("10.0.0.12")));
    ASSERT_EQ(w.table->rowCount(), 2);
    QTest::mouseClick(w.table->viewport(), Qt::LeftButton, {},
                      w.table->visualItemRect(w.table->item(1, 0)).center());
    // The backup's sum in the details matches one computed now from the file.
    EXPECT_TRUE(w.details->toPlainText().contains(QStringLiteral("SHA-256: ") + logbook::fileSha256(backup)));
    ASSERT_TRUE(w.folderBtn->isEnabled());
    QTest::mouseClick(w.folderBtn, Qt::LeftButton);
    // The folder handed out is the backup's folder as an absolute path, not the file itself.
    EXPECT_EQ(opened, QStringList{QFileInfo(backup).absolutePath()});
}

TEST(HistoryMenu, CtrlHInTheMainWindowOpensTheHistory) {
    TMainFormHooks hooks;
    TMainForm form(hooks);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* action = form.findChild<QAction*>(QStringLiteral("historyAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    bool seen = false;
    // The History opens as a modal window, so the key press below does not return until it closes;
    // the check runs from a timer inside its loop, and Escape ends it.
    QTimer::singleShot(50, [&] {
        auto* w = dynamic_cast<HistoryWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        seen = true;
        QTest::keyClick(w, Qt::Key_Escape);
    });
    form.activateWindow();
    QTest::keyClick(&form, Qt::Key_H, Qt::ControlModifier);
    // Stays false if no History window opened while the key press was handled.
    EXPECT_TRUE(seen);
}
