// The file-save prompt hands back the name exactly as typed, on every platform: the preset and
// memory saves add their extension to it where it lacks one, so a dialog that appended one by
// itself would give another file name than the user chose.
#include "shell/QtPrompts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

namespace {
// Types `typed` into the next file dialog that opens and accepts it, as its Save button does.
struct TypeIntoDialog {
    QString typed;
    bool sawOwnDialog = false;
    QString defaultSuffix;
    void arm() {
        QTimer::singleShot(20, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                arm();
                return;
            }
            sawOwnDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
            defaultSuffix = dialog->defaultSuffix();
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            edit->setText(typed);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, through the public slot
        });
    }
};
} // namespace

TEST(QtPromptsSave, TheNameComesBackAsTypedWithOrWithoutTheFiltersExtension) {
    QTemporaryDir dir;
    for (const char* typed : {"scene", "scene.sScen", "scene.txt", "memory.ept"}) {
        SCOPED_TRACE(typed);
        TypeIntoDialog user{dir.path() + QLatin1Char('/') + QLatin1String(typed)};
        user.arm();
        QtPrompts prompts;
        const auto name = prompts.saveFileName("PresetExportFile(*.sScen)|*.sScen");
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(*name, (dir.path() + QLatin1Char('/') + QLatin1String(typed)).toStdString());
        EXPECT_TRUE(user.sawOwnDialog);
        EXPECT_EQ(user.defaultSuffix, QString());
    }
}
