/*
 * Builds one radio button per item with its list index as its button-group id, placed row by row
 * in `columns` columns, and the first item checked at start. Reading and setting the choice both
 * go through that group.
 */
#include "widgets/RadioGroupBox.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

RadioGroupBox::RadioGroupBox(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent), group(new QButtonGroup(this)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 2, 6, 2);
    for (int i = 0; i < items.size(); ++i) {
        auto* r = new QRadioButton(items[i], this);
        group->addButton(r, i);
        // Row-major placement: with 3 columns, item 4 lands at row 1, column 1. `columns` must be
        // above zero.
        grid->addWidget(r, i / columns, i % columns);
    }
    // An empty list leaves nothing checked, so itemIndex() returns -1.
    if (!items.isEmpty())
        item(0)->setChecked(true);
}

int RadioGroupBox::itemIndex() const {
    return group->checkedId();
}
void RadioGroupBox::setItemIndex(int index) {
    // An index with no button, such as one out of range, changes nothing.
    if (QRadioButton* r = item(index))
        r->setChecked(true);
}
QRadioButton* RadioGroupBox::item(int index) const {
    return qobject_cast<QRadioButton*>(group->button(index));
}
int RadioGroupBox::count() const {
    return int(group->buttons().size());
}
