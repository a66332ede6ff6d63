#pragma once
// The preset manager window: lists the preset names of one kind, renames, deletes, copies
// presets between the mixer and files, re-reads all names, and starts a memory export or
// import. It does no protocol work itself: it calls PresetOperations and reacts to the window
// notices that those operations and the response dispatcher send to its class name.
#include "presets/Updatedefine.h"
#include "widgets/CircularProgress.h"
#include "widgets/PresetListBox.h"
#include "widgets/RadioGroupBox.h"

#include <QDialog>
#include <QGroupBox>
#include <QListWidget>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>

class CSwitchButton;
class MemoryUploadState;
class PresetOperations;
class TFPresetNameSave;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;

class TPrsetSaveLoadForm : public QDialog {
    Q_OBJECT
  public:
    // `upload`: where the memory upload stands, from whoever holds it; null: `ops` itself, when
    // it holds it (the preset service does), else no upload is ever shown.
    TPrsetSaveLoadForm(QWidget* owner, PresetOperations& ops, MemoryUploadState* upload = nullptr);
    ~TPrsetSaveLoadForm() override;

    QLabel* RzLabel1;
    QListWidget* preList;
    QFrame* choosetypeP;
    RadioGroupBox* presetTypeRadio; // "Scene", "DSP Channel", "DFX1", "DFX2", "GEQ"
    QFrame* chboxPanel;
    QLabel* RzLabel4;
    QComboBox* chBx;
    QGroupBox* chooseGp;
    RadioGroupBox* devTypeRadio; // "Device", "Local Computer"
    CSwitchButton* loadBtn;
    CSwitchButton* deleteBtn;
    CSwitchButton* saveBtn;
    CSwitchButton* recallBtn;
    CSwitchButton* memImptBtn; // "Memory Import": runs the memory export from the mixer
    QLabel* memImptLabel;
    CSwitchButton* memExptBtn; // "Memory Export": runs the memory import into the mixer
    QLabel* memExptLabel;
    QLabel* RzLabel2;
    QLineEdit* stsEd;
    CircularProgress* cirBar;
    QProgressBar* pbar;

    // The preList line the user chose (the highlighted one); -1 when none is, which is the case
    // after opening, after every list refresh, a change of kind or source, and "Recall".
    int selectedIndex = -1;
    static constexpr std::array<const char*, 4> presetTypeNames{" Scene", " DSP Channel", " DFX", " GEQ"};

    // The radio item index, with both DFX items as one: 0 Scene, 1 DSP Channel, 2 DFX, 3 GEQ.
    int presetTypeIndex() const;
    // The PresetKind of presetTypeIndex().
    int presetKind() const;
    bool deviceChosen() const;
    // A place of the list is selected (else the status line says so) and "Device" is chosen.
    bool devicePlaceChosen();

    // Runs the name dialog modally and returns its result. Tests replace it to answer the dialog.
    std::function<int(TFPresetNameSave&)> runNameDialog;

    void showModeType(int typeIndex);
    void setupChannelBox(int kind);
    void fillPresetList(int kind);
    void refreshPresetView();
    // No place chosen and no line highlighted.
    void forgetChosenPlace();
    void setBusy(bool on);
    void setGaugeRange(int max);
    void setGaugeProgress(int value);
    // 0: the "Memory Import" button lit, 1: the "Memory Export" button lit; the other disabled.
    void markMemoryDirection(int direction);
    // The choosers and every operation button.
    void enableChoosers(bool on);
    // A memory upload or an update under way (this window's or not): the buttons locked and the
    // status line and gauge showing it. False when none runs; the status line then tells how an
    // upload ended while no preset window was open, if one did.
    bool showRunUnderWay();

    void formCreate();
    void formShow();
    void presetTypeRadioClick();
    void devTypeRadioClick();
    void preListClick();
    void preListDblClick();
    void saveBtnClick();
    void deleteBtnClick();
    // The Delete key in the preset list: the same delete, after a Yes to a question naming it.
    void deleteKeyPress();
    void loadBtnClick();
    void recallBtnClick();
    void memImptBtnClick();
    void memExptBtnClick();
    // Message 1423: code is the notice code (lParam), value its wParam.
    void presetNotice(int code, int value);
    // A preset or memory file was written whole: the status line says where.
    void showSavedFile(const QString& path);

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void buildControls();
    void showMemoryStart(const char* text);

    PresetOperations& ops;
    MemoryUploadState* upload_;
    int uploadPacket() const;
    // Notice 407 with 1 came while a memory button's operation ran: the transfer did not start.
    bool memoryUnlockedMeanwhile = false;
};
