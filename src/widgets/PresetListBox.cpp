#include "widgets/PresetListBox.h"

#include <QFocusEvent>
#include <QItemSelectionModel>

void PresetListBox::focusInEvent(QFocusEvent* e) {
    const bool hadCurrent = currentIndex().isValid();
    QListWidget::focusInEvent(e);
    // Taking focus makes the first line current (with a focus frame on it) though the user chose
    // nothing; keep the list without a current line until the user picks one. The keyboard
    // still starts at the first line.
    if (!hadCurrent && selectedItems().isEmpty())
        selectionModel()->clearCurrentIndex();
}
