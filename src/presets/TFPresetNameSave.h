#pragma once
// The small modal dialog that asks for the name of one preset place and stores it in the
// local name table; the caller sends it to the mixer once the dialog closes with OK.
#include "presets/Updatedefine.h"

#include <QDialog>

class CSwitchButton;
class PresetOperations;
class QLabel;
class QLineEdit;

class TFPresetNameSave : public QDialog {
    Q_OBJECT
  public:
    TFPresetNameSave(QWidget* owner, PresetOperations& ops);

    QLabel* noteLabel;
    QLabel* inputLabel;
    QLineEdit* edPstname;
    CSwitchButton* prestSaveBtn;
    CSwitchButton* CSwitchButton2;

    // The place whose name is asked for; set by the caller before the dialog is shown.
    PresetKind dialogKind = DspChannel;
    int dialogIndex = 0;

    void prestSaveBtnClick();
    void CSwitchButton2Click();

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    PresetOperations& ops;
};
