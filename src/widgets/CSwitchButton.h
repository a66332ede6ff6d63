#pragma once
// A push button that shows a "selected" state by its colour.
#include <QColor>
#include <QPushButton>

class CSwitchButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(bool dp_isSelected READ isSelected WRITE setSelected)
    Q_PROPERTY(QColor dp_selectColor READ selectColor WRITE setSelectColor)
    Q_PROPERTY(QColor dp_unSelectColor READ unSelectColor WRITE setUnSelectColor)
  public:
    // clRed
    static inline const QColor kDefaultSelectColor{255, 0, 0};

    explicit CSwitchButton(QWidget* parent = nullptr);
    explicit CSwitchButton(const QString& text, QWidget* parent = nullptr);

    bool isSelected() const { return dp_isSelected; }
    QColor selectColor() const { return dp_selectColor; }
    QColor unSelectColor() const { return dp_unSelectColor; }

    void setSelected(bool b);
    void setSelectColor(const QColor& colour);
    void setUnSelectColor(const QColor& colour);

    // The control colour the button is painted with now.
    QColor currentColor() const;

    // The contrast ratio of two colours by their relative luminance (1 to 21).
    static double contrastRatio(const QColor& a, const QColor& b);
    // The caption colour that reads best on `face`; when `enabled` is false, one that still reads
    // (at least 3:1) but looks fainter than the enabled one.
    static QColor captionColor(const QColor& face, bool enabled);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void init();
    void setControlColor(const QColor& colour);

    bool dp_isSelected = false;
    QColor dp_selectColor = kDefaultSelectColor;
    QColor dp_unSelectColor;
};
