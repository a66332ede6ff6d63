#pragma once
// The user's answers: Yes/No boxes, file dialogs and message boxes. One small interface so that
// feature logic can be run headless; the Qt form uses QMessageBox and QFileDialog.
#include <optional>
#include <string>

class UserPrompts {
  public:
    virtual ~UserPrompts() = default;
    // True only for an explicit Yes.
    virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
    // A Yes/No question (No the default) with a check box under it: `choice` its text, `choiceOn`
    // how it starts. The answer and the box as the user left it.
    struct ChoiceAnswer {
        bool yes = false;
        bool choiceOn = false;
    };
    virtual ChoiceAnswer askYesNoWithChoice(const std::string& text, const std::string& caption,
                                            const std::string& choice, bool choiceOn) {
        (void)choice;
        return {askYesNo(text, caption), choiceOn};
    }
    // filter in the classic form "Name(*.ext)|*.ext". nullopt when cancelled.
    virtual std::optional<std::string> openFileName(const std::string& filter) = 0;
    virtual std::optional<std::string> saveFileName(const std::string& filter) = 0;
    // A modal box with one OK button. An empty caption means the application title.
    virtual void showMessage(const std::string& text, const std::string& caption = {}) = 0;
    // A file the user chose was written whole at `path` (as saved, its extension included), so that
    // the window the save started from can say where.
    virtual void fileSaved(const std::string& path) { (void)path; }
};
