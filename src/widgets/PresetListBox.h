#pragma once
#include <QListWidget>

// The list of places. A line counts as chosen only when it is highlighted (selected), which only
// the user's mouse or keyboard does.
class PresetListBox : public QListWidget {
  public:
    using QListWidget::QListWidget;

  protected:
    void focusInEvent(QFocusEvent* e) override;
};
