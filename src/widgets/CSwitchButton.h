#pragma once
// A push button that shows a "selected" state by its colour.
#include <QColor>
#include <QPushButton>

class CSwitchButton : public QPushButton {
    Q_OBJECT
  public:
    explicit CSwitchButton(QWidget* parent = nullptr);
    CSwitchButton(const QString& text, QWidget* parent = nullptr);

    void setSelected(bool selected);
    void setSelectColor(const QColor& colour);
    void setUnSelectColor(const QColor& colour);

    bool dp_isSelected = false;
    QColor dp_selectColor{255, 0, 0};
    QColor dp_unSelectColor;

    // The colour the button is drawn in now.
    QColor currentColor() const { return palette().color(QPalette::Button); }

  private:
    void paintState();
};
