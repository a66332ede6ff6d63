/*
 * A fixed-size modal dialog that takes a preset name. On OK it writes the name into the local
 * TData table at dialogKind and dialogIndex, which the caller must set before showing it, then
 * accepts. Cancel rejects and leaves the table unchanged. Sending the name to the mixer is left to
 * whoever ran the dialog.
 */
#include "presets/TFPresetNameSave.h"

#include "presets/PresetOperations.h"
#include "presets/TData.h"
#include "widgets/CSwitchButton.h"
#include "widgets/TextFit.h"
#include "widgets/Theme.h"

#include <QLabel>
#include <QLineEdit>

TFPresetNameSave::TFPresetNameSave(QWidget* owner, PresetOperations& ops) : QDialog(owner), ops(ops) {
    setObjectName("FPresetNameSave");
    setWindowTitle("FPresetNameSave");
    setFont(QFont("Tahoma", 8));
    setFixedSize(263, 172);

    noteLabel = new QLabel(
        "Noting\nInput a name for the preset choosed:\nwhich can't be null or contains -,/'. \\ etc", this);
    noteLabel->setObjectName("noteLabel");
    noteLabel->setGeometry(16, 12, 236, 52);
    noteLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    inputLabel = new QLabel("InputName:", this);
    inputLabel->setObjectName("inputLabel");
    inputLabel->setGeometry(16, 80, 68, 22);

    edPstname = new QLineEdit(this);
    edPstname->setObjectName("edPstname");
    edPstname->setGeometry(88, 80, 160, 22);
    // The limit equals the 16 bytes of a name entry, so typed text always fits one place.
    edPstname->setMaxLength(kPresetNameSize);

    prestSaveBtn = new CSwitchButton("OK", this);
    prestSaveBtn->setObjectName("prestSaveBtn");
    prestSaveBtn->setGeometry(40, 124, 80, 28);
    prestSaveBtn->setDefault(true);

    CSwitchButton2 = new CSwitchButton("Cancel", this);
    CSwitchButton2->setObjectName("CSwitchButton2");
    CSwitchButton2->setGeometry(144, 124, 80, 28);
    CSwitchButton2->setAutoDefault(false);

    // Where the local font needs more room, texts grow and what they would cover moves aside.
    auto& fit = *new TextFit(this);
    // Each step lays its control out relative to the previous ones, and contain grows the dialog
    // to hold them all, so the order of these calls matters.
    fit.grow(noteLabel)
        .below(inputLabel, noteLabel, 8, {edPstname, prestSaveBtn, CSwitchButton2})
        .grow(inputLabel)
        .rightOf(edPstname, inputLabel, 4)
        .grow(edPstname)
        .grow(prestSaveBtn)
        .grow(CSwitchButton2)
        .rightOf(CSwitchButton2, prestSaveBtn, 16)
        .contain(this, 12);
    // The layout takes effect only here, after all the rules above are set.
    fit.apply();

    connect(prestSaveBtn, &QPushButton::clicked, this, &TFPresetNameSave::prestSaveBtnClick);
    connect(CSwitchButton2, &QPushButton::clicked, this, &TFPresetNameSave::CSwitchButton2Click);
    prestSaveBtn->setToolTip("Give the preset the name typed above (Enter)");
    CSwitchButton2->setToolTip("Close without renaming the preset (Esc)");
    theme::setMnemonic(prestSaveBtn, 'O');
    theme::setMnemonic(CSwitchButton2, 'C');
}

// The dialog is centred on its owner before the base show runs, so it first appears in place.
void TFPresetNameSave::showEvent(QShowEvent* e) {
    theme::centreWindow(this, parentWidget());
    QDialog::showEvent(e);
}

void TFPresetNameSave::prestSaveBtnClick() {
    // Trimming happens before the length test, so blanks alone, or a single character, are refused
    // and the dialog stays open.
    const QString name = edPstname->text().trimmed();
    // Only the length is enforced; the characters the label warns about are let through.
    if (name.size() < 2) {
        ops.showMessage("cannot empty......");
        return;
    }
    // The mixer's names are single-byte characters.
    ops.data().setPresetName(dialogKind, dialogIndex, name.toLatin1().toStdString());
    accept();
}

void TFPresetNameSave::CSwitchButton2Click() {
    reject();
}
