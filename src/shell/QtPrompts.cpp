#include "shell/QtPrompts.h"

#include "shell/ToolApplication.h"
#include "widgets/FileSavedEvent.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace {
QWidget* activeParent(QWidget* fallback) {
    QWidget* w = QApplication::activeModalWidget();
    return w ? w : fallback;
}

// Where the tool keeps the user's small choices between starts.
const char* const kSettingsOrganisation = "Q50";
const char* const kSettingsApplication = "Q50UpdateTool";

// The settings key of a filter's file type: "folders/ept" for "MemoryExportFile(*.ept)|*.ept".
QString folderKey(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QString type = parts.size() > 1 ? parts[1] : parts.value(0);
    type.remove(QStringLiteral("*."));
    type.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")));
    return QStringLiteral("folders/") + (type.isEmpty() ? QStringLiteral("any") : type.toLower());
}
} // namespace

QString QtPrompts::lastFolder(const std::string& filter) {
    const QSettings s{QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication)};
    const QString folder = s.value(folderKey(filter)).toString();
    // A folder removed since, or moved away, leaves the choice to the dialog.
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
}

void QtPrompts::rememberFolder(const std::string& filter, const QString& fileName) {
    QSettings s{QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication)};
    s.setValue(folderKey(filter), QFileInfo(fileName).absolutePath());
    s.sync();
}

std::optional<std::string> QtPrompts::askFileName(const std::string& filter, bool save) {
    QFileDialog dialog(activeParent(parent_), QString(), lastFolder(filter), toQtFilter(filter));
    dialog.setObjectName(QStringLiteral("fileDialog"));
    if (save) {
        dialog.setOptions(saveDialogOptions());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString name = dialog.selectedFiles().constFirst();
    if (name.isEmpty())
        return std::nullopt;
    rememberFolder(filter, name);
    return name.toStdString();
}

QString QtPrompts::toQtFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // "PresetExportFile(*.sDsp)" names its pattern already: shown once, not twice.
        const QString pattern = QLatin1Char('(') + parts[i + 1] + QLatin1Char(')');
        out << (parts[i].contains(pattern) ? parts[i] : parts[i] + QLatin1Char(' ') + pattern);
    }
    return out.join(QStringLiteral(";;"));
}

bool QtPrompts::askYesNo(const std::string& text, const std::string& caption) {
    return QMessageBox::question(activeParent(parent_), QString::fromStdString(caption),
                                 QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

UserPrompts::ChoiceAnswer QtPrompts::askYesNoWithChoice(const std::string& text, const std::string& caption,
                                                        const std::string& choice, bool choiceOn) {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, activeParent(parent_));
    box.setObjectName(QStringLiteral("choiceQuestion"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    auto* check = new QCheckBox(QString::fromStdString(choice), &box);
    check->setObjectName(QStringLiteral("choiceBox"));
    check->setChecked(choiceOn);
    box.setCheckBox(check);
    const bool yes = box.exec() == QMessageBox::Yes;
    return {yes, check->isChecked()};
}

std::optional<std::string> QtPrompts::openFileName(const std::string& filter) {
    return askFileName(filter, false);
}

QFileDialog::Options QtPrompts::saveDialogOptions() {
    // The caller appends the type's extension in every case, so the name must come back as
    // typed. The Windows and KDE save dialogs append the filter's extension by themselves when
    // the typed name has none ("scene" would end as "scene.sScen.sScen" there, "scene.sScen"
    // here), and no option of Qt's turns that off in them: Qt's own dialog never appends one.
    return QFileDialog::DontUseNativeDialog;
}

std::optional<std::string> QtPrompts::saveFileName(const std::string& filter) {
    return askFileName(filter, true);
}

void QtPrompts::showMessage(const std::string& text, const std::string& caption) {
    QMessageBox::information(activeParent(parent_),
                             caption.empty() ? applicationTitle() : QString::fromStdString(caption),
                             QString::fromStdString(text));
}

void QtPrompts::fileSaved(const std::string& path) {
    if (QWidget* w = activeParent(parent_)) {
        FileSavedEvent e(QString::fromStdString(path));
        QCoreApplication::sendEvent(w, &e);
    }
}
