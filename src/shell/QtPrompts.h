#pragma once
#include "protocol/UserPrompts.h"

#include <QFileDialog>
#include <QString>

class QWidget;

// QMessageBox and QFileDialog. Filters come in the classic "Name(*.ext)|*.ext" form.
class QtPrompts : public UserPrompts {
  public:
    explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    bool askYesNo(const std::string& text, const std::string& caption) override;
    ChoiceAnswer askYesNoWithChoice(const std::string& text, const std::string& caption,
                                    const std::string& choice, bool choiceOn) override;
    std::optional<std::string> openFileName(const std::string& filter) override;
    std::optional<std::string> saveFileName(const std::string& filter) override;
    void showMessage(const std::string& text, const std::string& caption) override;
    // Handed to the window in front (the one the save started from) as a FileSavedEvent.
    void fileSaved(const std::string& path) override;

    // "Name(*.ext)|*.ext" -> "Name(*.ext) (*.ext)"
    static QString toQtFilter(const std::string& filter);
    // The same save dialog on every platform: one that returns the name as the user typed it.
    static QFileDialog::Options saveDialogOptions();

    // The folder the file dialogs open in for files of this filter's type: the one a file of
    // that type was last opened from or saved into, remembered across starts; else empty (the
    // dialog's own choice).
    static QString lastFolder(const std::string& filter);
    static void rememberFolder(const std::string& filter, const QString& fileName);

  private:
    std::optional<std::string> askFileName(const std::string& filter, bool save);

    QWidget* parent_;
};
