// The question "Program" asks first, as the user sees it: a Yes/No box with No the default and
// the backup choice under it, answered with the mouse; its picture at the scale factor the
// process runs at (docs/images/update-question*.png).
#include "firmware/UpdateQuestion.h"
#include "shell/QtPrompts.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const std::string kText =
    "Program the mixer at 10.0.0.12?\n\nTarget 1, main controller: MB0126001505, 49 blocks\n"
    "Target 2, key panel: KB0122001505, 12 blocks\nTarget 3, DSP 1: DA0120001505, 80 blocks\n"
    "Target 4, DSP 2: DB0120001505, 80 blocks\nThe images were verified against "
    "/home/tech/lib/SHA256SUMS.\n\nIt takes about 42 s.\n" +
    std::string(kUpdateWarning) + ".";

// Asks, and lets `act` answer the box once it shows.
UserPrompts::ChoiceAnswer ask(bool choiceOn, const std::function<void(QMessageBox&, QCheckBox&)>& act) {
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(waitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        auto* check = box->findChild<QCheckBox*>(QStringLiteral("choiceBox"));
        ASSERT_NE(check, nullptr);
        act(*box, *check);
    });
    return QtPrompts(nullptr).askYesNoWithChoice(kText, "FirmwareWindow", kBackupChoice, choiceOn);
}

} // namespace

TEST(UpdateQuestionBox, NoIsTheDefaultAndTheBoxComesBackAsTheUserLeftIt) {
    const std::string scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                  ? "-" + qEnvironmentVariable("QT_SCALE_FACTOR").toStdString() + "x"
                                  : std::string();
    // Enter on the box as it opens: No, with the choice as it was offered.
    auto answer = ask(true, [&](QMessageBox& box, QCheckBox& check) {
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::No));
        EXPECT_EQ(check.text(), QLatin1String(kBackupChoice));
        EXPECT_TRUE(check.isChecked());
        EXPECT_TRUE(box.text().contains(QLatin1String(kUpdateWarning)));
        box.grab().save(QString::fromStdString(Q50_BUILD_DIR "/update-question" +
                                               (scale == "-1x" ? "" : scale) + ".png"));
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_FALSE(answer.yes);
    EXPECT_TRUE(answer.choiceOn);

    // The box cleared with the mouse, then Yes.
    answer = ask(true, [](QMessageBox& box, QCheckBox& check) {
        QTest::mouseClick(&check, Qt::LeftButton, {}, QPoint(8, check.height() / 2));
        QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton);
    });
    EXPECT_TRUE(answer.yes);
    EXPECT_FALSE(answer.choiceOn);
}

TEST(UpdateQuestionBox, TheBackupIsNamedByMixerAndTimeAsASafeFileName) {
    const QDateTime at(QDate(2026, 12, 14), QTime(20, 5, 9));
    EXPECT_EQ(updateBackupPath("/b", "10.0.0.12", at), "/b/10.0.0.12-20261214-200509.ept");
    EXPECT_EQ(updateBackupPath("/b", "/dev/ttyUSB0", at), "/b/dev_ttyUSB0-20261214-200509.ept");
    EXPECT_EQ(updateBackupPath("/b", "COM3", at), "/b/COM3-20261214-200509.ept");
    EXPECT_EQ(updateBackupPath("/b", "fe80::1%eth0", at), "/b/fe80__1_eth0-20261214-200509.ept");
    EXPECT_EQ(updateBackupPath("/b", "..", at), "/b/mixer-20261214-200509.ept");
}
