#include "shell/QtPrompts.h"

#include "shell/ToolApplication.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace {
QWidget* activeParent(QWidget* fallback) {
    QWidget* w = QApplication::activeModalWidget();
    return w ? w : fallback;
}
} // namespace

QString QtPrompts::toQtFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
    return out.join(QStringLiteral(";;"));
}

bool QtPrompts::askYesNo(const std::string& text, const std::string& caption) {
    return QMessageBox::question(activeParent(parent_), QString::fromStdString(caption), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtPrompts::openFileName(const std::string& filter) {
    const QString name = QFileDialog::getOpenFileName(activeParent(parent_), QString(), QString(), toQtFilter(filter));
    if (name.isEmpty())
        return std::nullopt;
    return name.toStdString();
}

QFileDialog::Options QtPrompts::saveDialogOptions() {
    // The caller appends the type's extension in every case, so the name must come back as
    // typed. The Windows and KDE save dialogs append the filter's extension by themselves when
    // the typed name has none ("scene" would end as "scene.sScen.sScen" there, "scene.sScen"
    // here), and no option of Qt's turns that off in them: Qt's own dialog never appends one.
    return QFileDialog::DontUseNativeDialog;
}

std::optional<std::string> QtPrompts::saveFileName(const std::string& filter) {
    const QString name = QFileDialog::getSaveFileName(activeParent(parent_), QString(), QString(),
                                                      toQtFilter(filter), nullptr, saveDialogOptions());
    if (name.isEmpty())
        return std::nullopt;
    return name.toStdString();
}

void QtPrompts::showMessage(const std::string& text, const std::string& caption) {
    QMessageBox::information(activeParent(parent_),
                             caption.empty() ? applicationTitle() : QString::fromStdString(caption),
                             QString::fromStdString(text));
}
