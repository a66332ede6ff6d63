#include "presets/TPrsetSaveLoadForm.h"

#include "presets/NameText.h"
#include "presets/PresetOperations.h"
#include "presets/PresetReports.h"
#include "presets/TData.h"
#include "presets/TFPresetNameSave.h"
#include "protocol/BusyRun.h"
#include "protocol/Notices.h"
#include "protocol/Trace.h"
#include "widgets/CSwitchButton.h"
#include "widgets/FileSavedEvent.h"
#include "widgets/NoticeEvent.h"
#include "widgets/TextFit.h"
#include "widgets/Theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QShortcut>
#include <QShowEvent>

#include <algorithm>
#include <span>
#include <string_view>

namespace {

const char* const kNoSelection = "No item selected or selected item is empty";
const QColor kLime(0, 255, 0);

// The mixer's texts are single-byte characters.
QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QStringList toList(auto names) {
    QStringList list;
    for (std::string_view n : names)
        list << latin1(n);
    return list;
}

CSwitchButton* makeButton(const char* name, const char* text, const QString& hint, QWidget* parent) {
    auto* b = new CSwitchButton(text, parent);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// The request a NOTICE_NO_ANSWER or NOTICE_LINK_CLOSED names, as the window's captions call it.
QString unansweredText(int request) {
    switch (request) {
    case UNANSWERED_NAME_LISTS:
        return QStringLiteral("preset name list request");
    case UNANSWERED_PRESET_READ:
        return QStringLiteral("preset read");
    case UNANSWERED_PRESET_WRITE:
        return QStringLiteral("preset write");
    case UNANSWERED_MEMORY_EXPORT:
        return QStringLiteral("memory download");
    case UNANSWERED_MEMORY_IMPORT:
        return QStringLiteral("memory upload");
    default:
        return {};
    }
}

} // namespace

TPrsetSaveLoadForm::TPrsetSaveLoadForm(QWidget* owner, PresetOperations& ops, MemoryUploadState* upload)
    : QDialog(owner), ops(ops), upload_(upload ? upload : dynamic_cast<MemoryUploadState*>(&ops)) {
    runNameDialog = [](TFPresetNameSave& dialog) { return dialog.exec(); };
    buildControls();
    formCreate();
}

TPrsetSaveLoadForm::~TPrsetSaveLoadForm() = default;

void TPrsetSaveLoadForm::buildControls() {
    setObjectName("PrsetSaveLoadForm");
    setWindowTitle("Save/Load Presets Form");
    setFont(QFont("Tahoma", 8));
    setFixedSize(804, 543);

    RzLabel1 = new QLabel("Presets  list below:", this);
    RzLabel1->setObjectName("RzLabel1");
    RzLabel1->setGeometry(16, 10, 240, 18);

    preList = new PresetListBox(this);
    preList->setObjectName("preList");
    preList->setGeometry(16, 30, 384, 498);
    preList->setFont(QFont("Tahoma", 10));
    preList->setUniformItemSizes(true);
    preList->setStyleSheet("QListWidget::item { height: 16px; }");
    // Lime names on the dark list background of the palette: on the light caption colour they
    // could not be read.
    QPalette lp = preList->palette();
    lp.setColor(QPalette::Text, kLime);
    preList->setPalette(lp);

    choosetypeP = new QFrame(this);
    choosetypeP->setObjectName("choosetypeP");
    choosetypeP->setFrameShape(QFrame::StyledPanel);
    choosetypeP->setGeometry(416, 10, 372, 112);

    presetTypeRadio =
        new RadioGroupBox(QString(), {"Scene", "DSP Channel", "DFX1", "DFX2", "GEQ"}, 5, choosetypeP);
    presetTypeRadio->setObjectName("presetTypeRadio");
    presetTypeRadio->setGeometry(6, 6, 360, 52);

    chboxPanel = new QFrame(choosetypeP);
    chboxPanel->setObjectName("chboxPanel");
    chboxPanel->setGeometry(6, 66, 360, 38);
    RzLabel4 = new QLabel("Channel:", chboxPanel);
    RzLabel4->setObjectName("RzLabel4");
    RzLabel4->setGeometry(8, 10, 60, 18);
    chBx = new QComboBox(chboxPanel);
    chBx->setObjectName("chBx");
    chBx->setEditable(false);
    chBx->setGeometry(72, 7, 150, 24);
    QStringList design;
    for (int i = 1; i <= 16; ++i)
        design << QString("CH%1").arg(i, 2, 10, QChar('0'));
    design << "AUX1"
           << "AUX2"
           << "AUX3"
           << "AUX4"
           << "SUB1"
           << "SUB2"
           << "SUB3"
           << "SUB4"
           << "CH17_18"
           << "CH19_20"
           << "FX1"
           << "FX2"
           << "USB/Tape"
           << "MAIN";
    chBx->addItems(design);
    chBx->setCurrentIndex(0);
    chboxPanel->hide();

    chooseGp = new QGroupBox("Choose from remote devie or local", this);
    chooseGp->setObjectName("chooseGp");
    chooseGp->setGeometry(416, 132, 372, 152);

    devTypeRadio = new RadioGroupBox(QString(), {"Device", "Local Computer"}, 2, chooseGp);
    devTypeRadio->setObjectName("devTypeRadio");
    devTypeRadio->setGeometry(10, 24, 352, 44);

    loadBtn = makeButton("loadBtn", "Load",
                         "Load preset from device to local or Load preset from local to device\n"
                         "case when you choose device,you must select a item from the presetList",
                         chooseGp);
    deleteBtn =
        makeButton("deleteBtn", "Delete",
                   "Delete preset from device,you must select a item from presetlist before", chooseGp);
    saveBtn = makeButton("saveBtn", "Save",
                         "it will save preset as a name to device,before you should choose device\n"
                         "and select a item as  position on the preset list box",
                         chooseGp);
    recallBtn =
        makeButton("recallBtn", "Recall",
                   "It will recall all the presets ,all type:dsp/geq/dfx/scene from device", chooseGp);
    int x = 10;
    for (CSwitchButton* b : {loadBtn, deleteBtn, saveBtn, recallBtn}) {
        b->setGeometry(x, 88, 80, 40);
        x += 90;
    }

    memImptBtn = makeButton("memImptBtn", "Memory Import", QString(), this);
    memImptBtn->setGeometry(416, 300, 176, 40);
    memImptBtn->setSelectColor(kLime);
    memImptLabel = new QLabel("Downloads all memory parameters\nfrom mixer to computer", this);
    memImptLabel->setObjectName("memImptLabel");
    memImptLabel->setGeometry(416, 344, 194, 34);

    memExptBtn = makeButton("memExptBtn", "Memory Export", QString(), this);
    memExptBtn->setGeometry(612, 300, 176, 40);
    memExptBtn->setSelectColor(kLime);
    memExptLabel = new QLabel("Uploads all memory parameters\nfrom computer to mixer", this);
    memExptLabel->setObjectName("memExptLabel");
    memExptLabel->setGeometry(612, 344, 186, 34);

    RzLabel2 = new QLabel("Status:", this);
    RzLabel2->setObjectName("RzLabel2");
    RzLabel2->setGeometry(416, 404, 60, 18);
    stsEd = new QLineEdit(this);
    stsEd->setObjectName("stsEd");
    stsEd->setGeometry(416, 424, 372, 24);
    // A status longer than the line (a saved file's path) can still be read whole.
    connect(stsEd, &QLineEdit::textChanged, stsEd, &QLineEdit::setToolTip);

    cirBar = new CircularProgress(this);
    cirBar->setObjectName("cirBar");
    cirBar->setGeometry(752, 456, 36, 36);

    pbar = new QProgressBar(this);
    pbar->setObjectName("pbar");
    pbar->setOrientation(Qt::Horizontal);
    pbar->setGeometry(416, 500, 372, 22);
    pbar->setRange(0, 100);
    QPalette gp = pbar->palette();
    gp.setColor(QPalette::Highlight, QColor(0, 128, 0));
    gp.setColor(QPalette::HighlightedText, CSwitchButton::captionColor(QColor(0, 128, 0), true));
    pbar->setPalette(gp);
    pbar->hide();

    // The places above are the design at its own font. Where the local font needs more room,
    // texts grow and what they would cover moves aside: the choosers and the buttons in their
    // rows, the memory column beside the longer caption, the boxes downwards; the window grows
    // to hold it all.
    auto& fit = *new TextFit(this);
    fit.grow(RzLabel1)
        .grow(presetTypeRadio)
        .grow(RzLabel4)
        .rightOf(chBx, RzLabel4, 4)
        .below(chboxPanel, presetTypeRadio, 2)
        .contain(chboxPanel, 4)
        .contain(choosetypeP, 6)
        .below(chooseGp, choosetypeP, 10)
        .grow(devTypeRadio)
        .grow(loadBtn)
        .grow(deleteBtn)
        .grow(saveBtn)
        .grow(recallBtn)
        .below(loadBtn, devTypeRadio, 8, {deleteBtn, saveBtn, recallBtn})
        .rightOf(deleteBtn, loadBtn, 10, {saveBtn, recallBtn})
        .rightOf(saveBtn, deleteBtn, 10, {recallBtn})
        .rightOf(recallBtn, saveBtn, 10)
        .grow(chooseGp)
        .contain(chooseGp, 10)
        .below(memImptBtn, chooseGp, 16,
               {memImptLabel, memExptBtn, memExptLabel, RzLabel2, stsEd, cirBar, pbar})
        .grow(memImptBtn)
        .grow(memExptBtn)
        .grow(memImptLabel)
        .grow(memExptLabel)
        .rightOf(memExptBtn, memImptBtn, 20, {memExptLabel})
        .rightOf(memExptLabel, memImptLabel, 2, {memExptBtn})
        .below(RzLabel2, memImptLabel, 16, {stsEd, cirBar, pbar})
        .grow(RzLabel2)
        .below(stsEd, RzLabel2, 2, {cirBar, pbar})
        .grow(stsEd)
        .below(cirBar, stsEd, 8, {pbar})
        .contain(this, 16);
    fit.apply();

    connect(presetTypeRadio->group, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            presetTypeRadioClick();
    });
    connect(devTypeRadio->group, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            devTypeRadioClick();
    });
    // Only a highlighted line is a chosen place. The current row alone is not: the list makes
    // its first line current when it takes focus, and a press must never act on a place the
    // user did not choose.
    connect(preList, &QListWidget::itemSelectionChanged, this, &TPrsetSaveLoadForm::preListClick);
    connect(preList, &QListWidget::itemDoubleClicked, this, &TPrsetSaveLoadForm::preListDblClick);
    connect(saveBtn, &QPushButton::clicked, this, &TPrsetSaveLoadForm::saveBtnClick);
    connect(deleteBtn, &QPushButton::clicked, this, &TPrsetSaveLoadForm::deleteBtnClick);
    connect(loadBtn, &QPushButton::clicked, this, &TPrsetSaveLoadForm::loadBtnClick);
    connect(recallBtn, &QPushButton::clicked, this, &TPrsetSaveLoadForm::recallBtnClick);
    connect(memImptBtn, &QPushButton::clicked, this, &TPrsetSaveLoadForm::memImptBtnClick);
    connect(memExptBtn, &QPushButton::clicked, this, &TPrsetSaveLoadForm::memExptBtnClick);
    memImptBtn->setToolTip("Copy all of the mixer's memory into a file on this computer (Alt+I)");
    memExptBtn->setToolTip("Copy all of the memory from a file on this computer into the mixer (Alt+E)");
    theme::setMnemonic(loadBtn, 'L');
    theme::setMnemonic(deleteBtn, 'D');
    theme::setMnemonic(saveBtn, 'S');
    theme::setMnemonic(recallBtn, 'R');
    theme::setMnemonic(memImptBtn, 'I');
    theme::setMnemonic(memExptBtn, 'E');
    theme::addShortcut(recallBtn, QKeySequence(Qt::Key_F5));
    // The key asks first, naming what it would erase; the button deletes as it always did.
    auto* deleteKey = new QShortcut(QKeySequence(QKeySequence::Delete), preList);
    deleteKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(deleteKey, &QShortcut::activated, this, &TPrsetSaveLoadForm::deleteKeyPress);
}

void TPrsetSaveLoadForm::deleteKeyPress() {
    if (!deleteBtn->isEnabled() || !deleteBtn->isVisible())
        return;
    if (devicePlaceChosen()) {
        const QString item = latin1(ops.data().presetItemText(selectedIndex, presetKind()));
        const QString name = item.mid(int(presetNumberPrefix(selectedIndex + 1).size())).trimmed();
        QMessageBox box(
            QMessageBox::Question, QStringLiteral("Delete preset"),
            QStringLiteral("Delete the%1 preset %2 at place %3 from the mixer?")
                .arg(QLatin1String(presetTypeNames[std::size_t(presetTypeIndex())]),
                     name.isEmpty() ? QStringLiteral("(no name)") : QStringLiteral("\"%1\"").arg(name))
                .arg(selectedIndex + 1),
            QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("deleteQuestion"));
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes)
            return;
    }
    deleteBtnClick();
}

// ---------------------------------------------------------------------------------------------

int TPrsetSaveLoadForm::presetTypeIndex() const {
    const int item = std::max(presetTypeRadio->itemIndex(), 0);
    return item > 2 ? item - 1 : item;
}

int TPrsetSaveLoadForm::presetKind() const {
    return presetTypeToKind[std::size_t(presetTypeIndex())];
}

bool TPrsetSaveLoadForm::deviceChosen() const {
    return devTypeRadio->itemIndex() == 0;
}

void TPrsetSaveLoadForm::showModeType(int typeIndex) {
    if (typeIndex < 0 || typeIndex >= int(presetTypeNames.size()))
        return;
    stsEd->setText(QString("Choose Mode Type:") + presetTypeNames[std::size_t(typeIndex)]);
    debugLogNumber("choose diff value is  ", typeIndex);
}

void TPrsetSaveLoadForm::setupChannelBox(int kind) {
    debugLogNumber("smode click index is : ", kind);
    chboxPanel->setVisible(kind == DspChannel || kind == Geq);
    QStringList items;
    switch (kind) {
    case DspChannel:
        items = toList(channelNames);
        break;
    case Geq:
        items = toList(std::span(busNames).first(9));
        break;
    case Dfx:
        items = toList(std::span(busNames).last(2));
        break;
    default:
        // A scene takes no destination: the selector keeps what it held.
        return;
    }
    chBx->clear();
    chBx->addItems(items);
    chBx->setCurrentIndex(0);
}

void TPrsetSaveLoadForm::fillPresetList(int kind) {
    if (!isPresetKind(kind))
        return;
    const TData& data = ops.data();
    preList->clear();
    for (int i = 0; i < TData::capacity(kind); ++i)
        preList->addItem(latin1(data.presetItemText(i, kind)));
}

void TPrsetSaveLoadForm::refreshPresetView() {
    const int kind = presetKind();
    setupChannelBox(kind);
    // Both DFX items share one kind; the unit goes to the mixer as the selector's destination.
    if (kind == Dfx && presetTypeRadio->itemIndex() == 3)
        chBx->setCurrentIndex(1);
    if (deviceChosen())
        fillPresetList(kind);
    forgetChosenPlace();
}

void TPrsetSaveLoadForm::forgetChosenPlace() {
    // With "Local Computer" the lines stay, so the highlight has to go explicitly.
    preList->clearSelection();
    preList->selectionModel()->clearCurrentIndex();
    selectedIndex = -1;
}

void TPrsetSaveLoadForm::setBusy(bool on) {
    if (on) {
        // Nothing goes out without a link, so there is nothing to wait for.
        if (!ops.isConnected())
            return;
        cirBar->setEnabled(true);
        cirBar->setPosition(0);
        cirBar->show();
    } else {
        cirBar->setEnabled(false);
        cirBar->setPosition(0);
        cirBar->hide();
    }
}

void TPrsetSaveLoadForm::setGaugeRange(int max) {
    pbar->setRange(0, max);
    pbar->setValue(0);
}

void TPrsetSaveLoadForm::setGaugeProgress(int value) {
    // A gauge pins values outside its range to the nearest end rather than ignoring them.
    pbar->setValue(std::clamp(value, pbar->minimum(), pbar->maximum()));
}

void TPrsetSaveLoadForm::markMemoryDirection(int direction) {
    if (direction != 0 && direction != 1)
        return;
    CSwitchButton* lit = direction == 0 ? memImptBtn : memExptBtn;
    CSwitchButton* other = direction == 0 ? memExptBtn : memImptBtn;
    lit->setSelected(true);
    lit->setEnabled(true);
    other->setEnabled(false);
    other->setSelected(false);
}

void TPrsetSaveLoadForm::enableChoosers(bool on) {
    chooseGp->setEnabled(on);
    choosetypeP->setEnabled(on);
    memImptBtn->setEnabled(on);
    memExptBtn->setEnabled(on);
    // A preset request in the middle of a memory transfer would cut into it.
    for (CSwitchButton* b : {loadBtn, deleteBtn, saveBtn, recallBtn})
        b->setEnabled(on);
}

int TPrsetSaveLoadForm::uploadPacket() const {
    return upload_ ? upload_->memoryUploadPacket() : 0;
}

bool TPrsetSaveLoadForm::showRunUnderWay() {
    const int packet = uploadPacket();
    if (packet != 0) {
        // An upload this window or an earlier one started: it goes on to its end, shown here.
        enableChoosers(false);
        setGaugeRange(30);
        setGaugeProgress(packet - 1);
        pbar->show();
        const int overdue = upload_->memoryUploadOverdueSeconds();
        stsEd->setText(
            overdue >= 0
                ? QString::fromStdString(memoryUploadWaitText(packet, overdue))
                : QString("The memory upload to the mixer is under way: packet %1 of 30").arg(packet));
        return true;
    }
    if (const std::optional<ExclusiveRun> run = BusyRun::exclusive()) {
        enableChoosers(false);
        stsEd->setText(QString::fromStdString(run->what) +
                       " is under way: the buttons wait until it has ended.");
        return true;
    }
    // An upload that ended after its window was closed: whether the mixer's memory is whole is
    // what the user opens this window to learn.
    const MemoryUploadState::UploadEnd end =
        upload_ ? upload_->takeUnseenUploadEnd() : MemoryUploadState::UploadEnd{};
    if (end.text.empty())
        return false;
    stsEd->setText(QString::fromStdString(end.text));
    stsEd->home(false);
    // A stopped upload left the mixer's memory part old, part new, and the status line holds only
    // the beginning of that sentence: it is said whole, once the window is up.
    if (!end.whole)
        QTimer::singleShot(0, this, [this, text = end.text] { ops.showMessage(text); });
    return false;
}

// ---------------------------------------------------------------------------------------------

void TPrsetSaveLoadForm::formCreate() {
    stsEd->setReadOnly(true);
    showModeType(0);
    QPalette p = stsEd->palette();
    // Red on white reads at 4 to 1 only; on the black plate at 5.25, drawn whole.
    p.setColor(QPalette::Text, Qt::red);
    p.setColor(QPalette::Base, theme::kDarkPlate);
    stsEd->setPalette(p);
    theme::drawTextWhole(stsEd);
    setBusy(false);
}

void TPrsetSaveLoadForm::formShow() {
    refreshPresetView();
    enableChoosers(true);
    setBusy(false);
    showRunUnderWay();
}

void TPrsetSaveLoadForm::showEvent(QShowEvent* e) {
    theme::centreWindow(this, parentWidget());
    QDialog::showEvent(e);
    // A window restored by the system is not a new showing.
    if (!e->spontaneous())
        formShow();
}

void TPrsetSaveLoadForm::presetTypeRadioClick() {
    showModeType(presetTypeIndex());
    refreshPresetView();
}

void TPrsetSaveLoadForm::devTypeRadioClick() {
    refreshPresetView();
    const bool device = deviceChosen();
    deleteBtn->setVisible(device);
    saveBtn->setVisible(device);
    recallBtn->setVisible(device);
}

void TPrsetSaveLoadForm::preListClick() {
    const QList<QListWidgetItem*> chosen = preList->selectedItems();
    selectedIndex = chosen.isEmpty() ? -1 : preList->row(chosen.front());
}

void TPrsetSaveLoadForm::preListDblClick() {
    saveBtnClick();
}

bool TPrsetSaveLoadForm::devicePlaceChosen() {
    if (selectedIndex < 0) {
        stsEd->setText(kNoSelection);
        return false;
    }
    return deviceChosen();
}

void TPrsetSaveLoadForm::saveBtnClick() {
    const int kind = presetKind();
    if (!devicePlaceChosen())
        return;
    ops.waitMs(1000);
    debugLogNumber("save.... itemindex is : ", selectedIndex);

    TFPresetNameSave dialog(this, ops);
    dialog.dialogKind = PresetKind(kind);
    dialog.dialogIndex = selectedIndex;
    // Notices keep arriving while the dialog is open and a list refresh clears the selection
    // and the selector; the name goes to the place and destination the user saw.
    const int channel = chBx->currentIndex();
    if (runNameDialog(dialog) == QDialog::Accepted) {
        setBusy(true);
        // The mixer does not answer a name: the lists read back show what it took, and their
        // end stops the indicator.
        ops.renamePreset(dialog.dialogKind, dialog.dialogIndex, channel);
    }
}

void TPrsetSaveLoadForm::deleteBtnClick() {
    const int kind = presetKind();
    if (!devicePlaceChosen())
        return;
    ops.waitMs(1000);
    setBusy(true);
    // No answer comes to a delete: the lists read back show the place as the mixer has it now.
    ops.deletePreset(kind, selectedIndex);
}

void TPrsetSaveLoadForm::loadBtnClick() {
    ops.waitMs(1000);
    const int kind = presetKind();
    const int channel = chBx->currentIndex();
    if (deviceChosen()) {
        if (selectedIndex < 0) {
            stsEd->setText(kNoSelection);
            return;
        }
        ops.sendPresetDataRead(kind, selectedIndex);
        setBusy(true);
    } else if (ops.loadPresetFile(kind)) {
        ops.sendPresetDataWrite(kind, channel);
        setBusy(true);
    }
}

void TPrsetSaveLoadForm::recallBtnClick() {
    // The places are about to be read anew: what was chosen may no longer be what it was.
    forgetChosenPlace();
    ops.waitMs(1000);
    setBusy(true);
    ops.requestPresetList(1);
}

void TPrsetSaveLoadForm::memImptBtnClick() {
    memoryUnlockedMeanwhile = false;
    setGaugeRange(30);
    markMemoryDirection(1);
    ops.startMemoryExport();
    showMemoryStart("Begin to export all memory to files now,please wait~~!");
}

void TPrsetSaveLoadForm::memExptBtnClick() {
    memoryUnlockedMeanwhile = false;
    setGaugeRange(30);
    markMemoryDirection(0);
    ops.startMemoryImport();
    showMemoryStart("Begin to import memory file to device now,please wait~~!");
}

void TPrsetSaveLoadForm::showMemoryStart(const char* text) {
    // Without a link, or when the user turned the file down, the operation has already unlocked
    // the window (notice 407 with 1): nothing started, so there is nothing to announce.
    if (!ops.isConnected() || memoryUnlockedMeanwhile)
        return;
    pbar->show();
    stsEd->setText(text);
}

// ---------------------------------------------------------------------------------------------

bool TPrsetSaveLoadForm::event(QEvent* e) {
    if (e->type() == FileSavedEvent::type()) {
        showSavedFile(static_cast<const FileSavedEvent*>(e)->path);
        return true;
    }
    if (e->type() == QEvent::Type(kNoticeMessage)) {
        if (auto* notice = dynamic_cast<NoticeEvent*>(e)) {
            presetNotice(int(notice->lParam), int(notice->wParam));
            return true;
        }
    }
    return QDialog::event(e);
}

void TPrsetSaveLoadForm::showSavedFile(const QString& path) {
    stsEd->setText(QStringLiteral("Saved ") + QDir::toNativeSeparators(path));
    // Where the line is too short, its end is what it keeps in view: the file's name.
    stsEd->end(false);
}

void TPrsetSaveLoadForm::presetNotice(int code, int value) {
    switch (code) {
    case NOTICE_PRESET_LISTS_READ:
        refreshPresetView();
        setBusy(false);
        stsEd->setText("Update Presets sucessfully ..~!");
        break;
    case NOTICE_MEMORY_EXPORT_PROGRESS:
        setGaugeProgress(value);
        if (value == 30) {
            stsEd->setText("Memory export from device over .....~!");
            pbar->hide();
        }
        break;
    case NOTICE_MEMORY_CONTROLS:
        if (value == 1)
            memoryUnlockedMeanwhile = true;
        enableChoosers(value == 1);
        pbar->hide();
        break;
    case NOTICE_PRESET_WRITTEN:
        if (isPresetKind(value)) {
            stsEd->setText(
                QString("Load %1 from local finished ~!").arg(latin1(presetKindNames[std::size_t(value)])));
            setBusy(false);
        }
        break;
    case NOTICE_PRESET_READ:
        setBusy(false);
        break;
    case NOTICE_PRESET_MISMATCH:
        stsEd->setText("The preset mismatch current mode type or file is invalided");
        setBusy(false);
        break;
    case NOTICE_NO_ANSWER:
    case NOTICE_LINK_CLOSED: {
        const QString what = unansweredText(value);
        if (what.isEmpty())
            break;
        setBusy(false);
        pbar->hide();
        // A write that went unconfirmed may still have been stored: only a read tells.
        if (code == NOTICE_NO_ANSWER && value == UNANSWERED_PRESET_WRITE) {
            QString text = QString::fromLatin1(kUnconfirmedWriteText);
            text[0] = text[0].toUpper();
            stsEd->setText(text);
            break;
        }
        stsEd->setText(code == NOTICE_NO_ANSWER
                           ? QString("The mixer did not answer the %1 in time").arg(what)
                           : QString("The link closed before the mixer answered the %1").arg(what));
        break;
    }
    case NOTICE_MEMORY_IMPORT_WAITING:
        stsEd->setText(QString::fromStdString(memoryUploadWaitText(uploadPacket(), value)));
        break;
    case NOTICE_MEMORY_IMPORT_CUT:
        setBusy(false);
        pbar->hide();
        stsEd->setText(QString::fromStdString(memoryUploadCutText(value)));
        break;
    case NOTICE_MEMORY_IMPORT_PROGRESS:
        // The mixer went on: a wait shown before is over.
        if (stsEd->text().startsWith("waiting for the mixer") && value != 30)
            stsEd->setText("Begin to import memory file to device now,please wait~~!");
        setGaugeProgress(value);
        if (value == 30) {
            pbar->hide();
            stsEd->setText("Memory export over ,begin to synchronize presetList from device,waiting.....~!");
            // The memory transfer reads the names again; this window waits for them.
            setBusy(true);
        }
        break;
    default:
        break;
    }
}
