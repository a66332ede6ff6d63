#pragma once
#include <QGroupBox>
#include <QString>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

// A titled group of radio buttons laid out in columns, whose choice is one item index.
class RadioGroupBox : public QGroupBox {
  public:
    RadioGroupBox(const QString& title, const QStringList& items, int columns, QWidget* parent);

    int itemIndex() const;
    // Chooses an item as a click on it would, reactions included.
    void setItemIndex(int index);
    QRadioButton* item(int index) const;
    int count() const;

    // idToggled(index, true) marks a change of choice.
    QButtonGroup* group;
};
