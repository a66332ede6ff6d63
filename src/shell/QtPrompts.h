#pragma once
#include "protocol/UserPrompts.h"

#include <QString>

class QWidget;

// QMessageBox and QFileDialog. Filters come in the classic "Name(*.ext)|*.ext" form.
class QtPrompts : public UserPrompts {
  public:
    explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    bool askYesNo(const std::string& text, const std::string& caption) override;
    std::optional<std::string> openFileName(const std::string& filter) override;
    std::optional<std::string> saveFileName(const std::string& filter) override;
    void showMessage(const std::string& text, const std::string& caption) override;

    // "Name(*.ext)|*.ext" -> "Name(*.ext) (*.ext)"
    static QString toQtFilter(const std::string& filter);

  private:
    QWidget* parent_;
};
