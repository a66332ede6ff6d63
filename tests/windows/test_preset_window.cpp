// The preset manager window and the name dialog, driven through their controls with a fake
// of the operations they call; notices reach the window through the real notice sink.
#include "presets/PresetOperations.h"
#include "presets/PresetService.h"
#include "presets/TData.h"
#include "presets/TFPresetNameSave.h"
#include "presets/TPrsetSaveLoadForm.h"
#include "protocol/BusyRun.h"
#include "protocol/Trace.h"
#include "shell/QtNoticeSink.h"
#include "shell/QtPrompts.h"
#include "support/Fakes.h"
#include "widgets/CSwitchButton.h"
#include "windows/FakePresetOperations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using Calls = std::vector<std::string>;

namespace {

std::string call(const char* name, std::initializer_list<int> args) {
    return presetCall(name, args);
}

using FakePresetOps = FakePresetOperations;

QStringList lines(const QListWidget* list) {
    QStringList l;
    for (int i = 0; i < list->count(); ++i)
        l << list->item(i)->text();
    return l;
}

QStringList items(const QComboBox* box) {
    QStringList l;
    for (int i = 0; i < box->count(); ++i)
        l << box->itemText(i);
    return l;
}

const QString kEmptyName = "------empty-----";
const QString kNoSelection = "No item selected or selected item is empty";
enum TypeItem { SceneItem, DspItem, Dfx1Item, Dfx2Item, GeqItem };

class PresetWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        win = std::make_unique<TPrsetSaveLoadForm>(nullptr, ops);
        win->show();
    }

    void chooseType(int item) { win->presetTypeRadio->item(item)->click(); }
    void chooseLocal(bool local) { win->devTypeRadio->item(local ? 1 : 0)->click(); }
    void clickLine(int row) {
        win->preList->setCurrentRow(row);
        emit win->preList->itemClicked(win->preList->item(row));
    }
    // Answers the next name dialog by typing a name and pressing OK, or by pressing Cancel.
    void answerNameDialog(const QString& name, bool ok = true) {
        win->runNameDialog = [this, name, ok](TFPresetNameSave& d) {
            asked.push_back({int(d.dialogKind), d.dialogIndex});
            d.edPstname->setText(name);
            (ok ? d.prestSaveBtn : d.CSwitchButton2)->click();
            return d.result();
        };
    }
    bool busy() const { return win->cirBar->isVisible(); }

    FakePresetOps ops;
    std::unique_ptr<TPrsetSaveLoadForm> win;
    std::vector<std::pair<int, int>> asked;
};

TEST_F(PresetWindowTest, OpensInTheDesignState) {
    EXPECT_STREQ(win->metaObject()->className(), "TPrsetSaveLoadForm");
    EXPECT_EQ(win->windowTitle(), "Save/Load Presets Form");
    // The design size, or larger where the local font needs room for the texts.
    EXPECT_GE(win->width(), 804);
    EXPECT_GE(win->height(), 543);

    EXPECT_EQ(win->RzLabel1->text(), "Presets  list below:");
    EXPECT_EQ(win->presetTypeRadio->count(), 5);
    EXPECT_EQ(win->presetTypeRadio->item(Dfx2Item)->text(), "DFX2");
    EXPECT_EQ(win->presetTypeRadio->itemIndex(), 0);
    EXPECT_EQ(win->devTypeRadio->item(1)->text(), "Local Computer");
    EXPECT_EQ(win->devTypeRadio->itemIndex(), 0);
    EXPECT_EQ(win->chooseGp->title(), "Choose from remote devie or local");
    EXPECT_EQ(win->RzLabel4->text(), "Channel:");

    // Scene is chosen: its 24 names, and the hidden selector still holds its design items.
    const QStringList shown = lines(win->preList);
    ASSERT_EQ(shown.size(), 24);
    EXPECT_EQ(shown.front(), "001." + kEmptyName);
    EXPECT_EQ(shown.back(), "024." + kEmptyName);
    EXPECT_TRUE(win->chboxPanel->isHidden());
    EXPECT_FALSE(win->chBx->isEditable());
    const QStringList design = items(win->chBx);
    ASSERT_EQ(design.size(), 30);
    EXPECT_EQ(design[0], "CH01");
    EXPECT_EQ(design[15], "CH16");
    EXPECT_EQ(design[28], "USB/Tape");
    EXPECT_EQ(design[29], "MAIN");
    EXPECT_EQ(win->chBx->currentIndex(), 0);

    EXPECT_TRUE(win->stsEd->isReadOnly());
    EXPECT_EQ(win->stsEd->text(), "Choose Mode Type: Scene");
    EXPECT_EQ(win->stsEd->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_EQ(win->selectedIndex, -1);
    EXPECT_FALSE(busy());
    EXPECT_FALSE(win->pbar->isVisible());

    EXPECT_EQ(win->loadBtn->toolTip(),
              "Load preset from device to local or Load preset from local to device\n"
              "case when you choose device,you must select a item from the presetList");
    EXPECT_EQ(win->deleteBtn->toolTip(),
              "Delete preset from device,you must select a item from presetlist before");
    EXPECT_EQ(win->saveBtn->toolTip(),
              "it will save preset as a name to device,before you should choose device\n"
              "and select a item as  position on the preset list box");
    EXPECT_EQ(win->recallBtn->toolTip(),
              "It will recall all the presets ,all type:dsp/geq/dfx/scene from device");
    EXPECT_EQ(win->memImptBtn->text(), "Memory Import");
    EXPECT_EQ(win->memImptLabel->text(), "Downloads all memory parameters\nfrom mixer to computer");
    EXPECT_EQ(win->memExptBtn->text(), "Memory Export");
    EXPECT_EQ(win->memExptLabel->text(), "Uploads all memory parameters\nfrom computer to mixer");
    EXPECT_EQ(win->memImptBtn->selectColor(), QColor(0, 255, 0));
    EXPECT_FALSE(win->memImptBtn->isSelected());

    for (const char* name :
         {"RzLabel1", "preList", "presetTypeRadio", "chboxPanel", "RzLabel4", "chBx", "chooseGp",
          "devTypeRadio", "loadBtn", "deleteBtn", "saveBtn", "recallBtn", "memImptBtn", "memExptBtn",
          "RzLabel2", "stsEd", "cirBar", "pbar", "choosetypeP"})
        EXPECT_NE(win->findChild<QWidget*>(name), nullptr) << name;
}

TEST_F(PresetWindowTest, EachKindShowsItsListAndDestinations) {
    const QStringList dfx{"DFX1", "DFX2"};
    const QStringList geq{"MAIN", "SUB1", "SUB2", "SUB3", "SUB4", "AUX1", "AUX2", "AUX3", "AUX4"};
    struct Case {
        int item;
        int typeIndex;
        int lineCount;
        bool selectorShown;
        int itemCount;
        QString lastItem;
        int chosen;
        QString status;
    } cases[] = {
        {DspItem, 1, 48, true, 30, "MAIN", 0, "Choose Mode Type: DSP Channel"},
        {Dfx1Item, 2, 104, false, 2, "DFX2", 0, "Choose Mode Type: DFX"},
        // The second DFX unit takes the second destination.
        {Dfx2Item, 2, 104, false, 2, "DFX2", 1, "Choose Mode Type: DFX"},
        {GeqItem, 3, 48, true, 9, "AUX4", 0, "Choose Mode Type: GEQ"},
        {Dfx1Item, 2, 104, false, 2, "DFX2", 0, "Choose Mode Type: DFX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        clickLine(3);
        chooseType(c.item);
        EXPECT_EQ(win->presetTypeIndex(), c.typeIndex);
        const QStringList shown = lines(win->preList);
        ASSERT_EQ(shown.size(), c.lineCount);
        EXPECT_EQ(shown.back(), QString("%1.").arg(c.lineCount, 3, 10, QChar('0')) + kEmptyName);
        EXPECT_EQ(!win->chboxPanel->isHidden(), c.selectorShown);
        EXPECT_EQ(win->chBx->count(), c.itemCount);
        EXPECT_EQ(win->chBx->itemText(c.itemCount - 1), c.lastItem);
        EXPECT_EQ(win->chBx->currentIndex(), c.chosen);
        EXPECT_EQ(win->stsEd->text(), c.status);
        EXPECT_EQ(win->selectedIndex, -1);
    }
    chooseType(DspItem);
    EXPECT_EQ(win->chBx->itemText(28), "USB");
}

TEST_F(PresetWindowTest, TracesTheChoiceOfKind) {
    std::vector<std::string> trace;
    setDebugSink([&](std::string_view line) { trace.emplace_back(line); });
    chooseType(GeqItem);
    setDebugSink(nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"choose diff value is    3", "smode click index is :   1"}));
}

TEST_F(PresetWindowTest, SceneAfterDspChannelKeepsTheHiddenSelector) {
    chooseType(DspItem);
    win->chBx->setCurrentIndex(4);
    chooseType(SceneItem);
    EXPECT_TRUE(win->chboxPanel->isHidden());
    EXPECT_EQ(win->chBx->count(), 30);
    EXPECT_EQ(win->chBx->itemText(28), "USB");
    EXPECT_EQ(win->chBx->currentIndex(), 4);

    clickLine(5);
    answerNameDialog("Rock");
    win->saveBtn->click();
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", "renamePreset(3,5,4)"}));
}

TEST_F(PresetWindowTest, LocalComputerKeepsTheLinesShown) {
    chooseType(GeqItem);
    clickLine(2);
    chooseLocal(true);
    EXPECT_EQ(win->selectedIndex, -1);
    EXPECT_TRUE(win->deleteBtn->isHidden());
    EXPECT_TRUE(win->saveBtn->isHidden());
    EXPECT_TRUE(win->recallBtn->isHidden());
    EXPECT_FALSE(win->loadBtn->isHidden());
    ASSERT_EQ(win->preList->count(), 48);

    // Another kind changes the selector but leaves the GEQ lines in the list.
    ops.tdata.setPresetName(Geq, 0, "Vocal");
    chooseType(Dfx1Item);
    EXPECT_EQ(win->preList->count(), 48);
    EXPECT_EQ(win->preList->item(0)->text(), "001." + kEmptyName);
    EXPECT_EQ(items(win->chBx), (QStringList{"DFX1", "DFX2"}));

    // Rename and delete belong to the device; they stop without a word.
    clickLine(1);
    win->saveBtn->click();
    win->deleteBtn->click();
    EXPECT_TRUE(ops.calls.empty());

    chooseLocal(false);
    EXPECT_EQ(win->preList->count(), 104);
    EXPECT_FALSE(win->saveBtn->isHidden());
}

TEST_F(PresetWindowTest, ButtonsNeedALineOnTheDevice) {
    for (auto* button : {win->saveBtn, win->deleteBtn, win->loadBtn}) {
        SCOPED_TRACE(button->objectName().toStdString());
        ops.calls.clear();
        win->stsEd->clear();
        button->click();
        EXPECT_EQ(win->stsEd->text(), kNoSelection);
        // Only the load waits first; nothing is ever sent.
        for (const std::string& c : ops.calls)
            EXPECT_EQ(c, "waitMs(1000)");
    }
    // A refresh forgets the selection even when the same line stays highlighted.
    clickLine(3);
    ops.notice(NOTICE_PRESET_LISTS_READ, 0);
    win->deleteBtn->click();
    EXPECT_EQ(win->stsEd->text(), kNoSelection);
}

TEST_F(PresetWindowTest, LoadFromDeviceReadsTheChosenPlace) {
    chooseType(Dfx2Item);
    clickLine(7);
    win->loadBtn->click();
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", "sendPresetDataRead(2,7)"}));
    EXPECT_TRUE(busy());
    ops.notice(NOTICE_PRESET_READ, 0);
    EXPECT_FALSE(busy());

    // Without a link the request still goes to the operations, but nothing spins.
    ops.connected = false;
    ops.calls.clear();
    win->loadBtn->click();
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", "sendPresetDataRead(2,7)"}));
    EXPECT_FALSE(busy());
}

TEST_F(PresetWindowTest, LoadFromLocalWritesTheFileToTheChosenDestination) {
    chooseType(GeqItem);
    chooseLocal(true);
    win->chBx->setCurrentIndex(2);
    win->loadBtn->click();
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", "loadPresetFile(1)", "sendPresetDataWrite(1,2)"}));
    EXPECT_TRUE(busy());
    ops.notice(NOTICE_PRESET_WRITTEN, Geq);
    EXPECT_EQ(win->stsEd->text(), "Load GEQ from local finished ~!");
    EXPECT_FALSE(busy());

    ops.calls.clear();
    ops.fileAccepted = false;
    win->loadBtn->click();
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", "loadPresetFile(1)"}));
    EXPECT_FALSE(busy());
}

TEST_F(PresetWindowTest, SaveRenamesThroughTheDialog) {
    struct Case {
        int item;
        int row;
        int expectedKind;
        int expectedChannel;
    } cases[] = {{Dfx1Item, 0, Dfx, 0}, {Dfx2Item, 1, Dfx, 1}, {GeqItem, 47, Geq, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        ops.calls.clear();
        asked.clear();
        chooseType(c.item);
        clickLine(c.row);
        answerNameDialog("  Rock  ");
        win->saveBtn->click();
        EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{c.expectedKind, c.row}}));
        // The mixer does not answer a name: the window reads the lists back.
        EXPECT_EQ(ops.calls,
                  (Calls{"waitMs(1000)", call("renamePreset", {c.expectedKind, c.row, c.expectedChannel})}));
        EXPECT_EQ(ops.tdata.presetItemText(c.row, c.expectedKind).substr(4), "Rock            ");
        // The list shows the new name only after the name lists are read back.
        EXPECT_EQ(win->preList->item(c.row)->text().mid(4), kEmptyName);
        // The busy indicator runs until the read-back ends it.
        EXPECT_TRUE(busy());
        ops.notice(NOTICE_PRESET_LISTS_READ, 0);
        EXPECT_FALSE(busy());
        EXPECT_EQ(win->preList->item(c.row)->text().mid(4), "Rock            ");
    }
}

TEST_F(PresetWindowTest, CancelledOrDoubleClickedSave) {
    chooseType(DspItem);
    clickLine(9);
    answerNameDialog("Kick", false);
    win->saveBtn->click();
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)"}));
    EXPECT_EQ(ops.tdata.presetItemText(9, DspChannel), "010." + kEmptyName.toStdString());

    ops.calls.clear();
    answerNameDialog("Kick");
    emit win->preList->itemDoubleClicked(win->preList->item(9));
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", "renamePreset(0,9,0)"}));
}

TEST_F(PresetWindowTest, DeleteSendsThePlaceAndReadsTheListsBack) {
    chooseType(DspItem);
    ops.tdata.setPresetName(DspChannel, 12, "Snare");
    chooseType(SceneItem);
    chooseType(DspItem);
    clickLine(12);
    win->deleteBtn->click();
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", "deletePreset(0,12)"}));
    EXPECT_EQ(win->preList->item(12)->text(), "013.Snare           ");
    EXPECT_TRUE(busy());
    // The mixer's lists come back with the place emptied.
    ops.tdata.resetPresetNames(DspChannel);
    ops.notice(NOTICE_PRESET_LISTS_READ, 0);
    EXPECT_EQ(win->preList->item(12)->text(), "013." + kEmptyName);
    EXPECT_FALSE(busy());
}

TEST_F(PresetWindowTest, RecallReadsAllListsUntilTheyAreIn) {
    win->recallBtn->click();
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", "requestPresetList(1)"}));
    EXPECT_TRUE(busy());

    clickLine(1);
    ops.tdata.setPresetName(Scene, 1, "Live");
    ops.notice(NOTICE_PRESET_LISTS_READ, 0);
    EXPECT_EQ(win->preList->item(1)->text(), "002.Live            ");
    EXPECT_EQ(win->selectedIndex, -1);
    EXPECT_FALSE(busy());
    EXPECT_EQ(win->stsEd->text(), "Update Presets sucessfully ..~!");
}

TEST_F(PresetWindowTest, PresetNoticesUpdateTheStatusLine) {
    struct Case {
        int code;
        int value;
        QString status; // empty: unchanged
        bool endsBusy;
    } cases[] = {
        {NOTICE_PRESET_WRITTEN, 0, "Load DSP Channel from local finished ~!", true},
        {NOTICE_PRESET_WRITTEN, 2, "Load DFX from local finished ~!", true},
        {NOTICE_PRESET_WRITTEN, 3, "Load Scene from local finished ~!", true},
        {NOTICE_PRESET_WRITTEN, 9, "", false},
        {NOTICE_PRESET_WRITTEN, -1, "", false},
        {NOTICE_PRESET_MISMATCH, 0, "The preset mismatch current mode type or file is invalided", true},
        {NOTICE_PRESET_READ, 0, "", true},
        {NOTICE_NO_ANSWER, UNANSWERED_PRESET_READ, "The mixer did not answer the preset read in time", true},
        // A write the mixer did not confirm may still have been stored.
        {NOTICE_NO_ANSWER, UNANSWERED_PRESET_WRITE,
         "The mixer did not confirm; it may have stored the preset: read it back to check", true},
        {NOTICE_NO_ANSWER, UNANSWERED_NAME_LISTS,
         "The mixer did not answer the preset name list request in time", true},
        {NOTICE_LINK_CLOSED, UNANSWERED_PRESET_READ,
         "The link closed before the mixer answered the preset read", true},
        {NOTICE_LINK_CLOSED, UNANSWERED_NAME_LISTS,
         "The link closed before the mixer answered the preset name list request", true},
        {NOTICE_NO_ANSWER, 9, "", false},
        {402, 0, "", false},
        {412, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code * 100 + c.value);
        win->recallBtn->click();
        ASSERT_TRUE(busy());
        win->stsEd->setText("before");
        ops.notice(c.code, c.value);
        EXPECT_EQ(win->stsEd->text(), c.status.isEmpty() ? "before" : c.status);
        EXPECT_EQ(busy(), !c.endsBusy);
    }
}

// A preset or memory file written whole is named in the status line of the window it was saved
// from (the modal one in front, as the tool shows it), whole in the line's tooltip.
TEST_F(PresetWindowTest, ASavedFileIsNamedInTheStatusLine) {
    win->hide();
    win->setWindowModality(Qt::ApplicationModal);
    win->show();
    ASSERT_EQ(QApplication::activeModalWidget(), win.get());
    const QString path = QDir::toNativeSeparators(
        "/home/technician/backups/front of house, before the tour/" + QString(40, QChar('x')) + ".ept");
    QtPrompts prompts;
    static_cast<UserPrompts&>(prompts).fileSaved(path.toStdString());
    EXPECT_EQ(win->stsEd->text(), "Saved " + path);
    EXPECT_EQ(win->stsEd->toolTip(), "Saved " + path);
    // Too long for the line: its end, the file's name, is what shows.
    EXPECT_EQ(win->stsEd->cursorPosition(), win->stsEd->text().size());
    // The next status replaces it.
    ops.notice(NOTICE_PRESET_MISMATCH, 0);
    EXPECT_EQ(win->stsEd->text(), "The preset mismatch current mode type or file is invalided");
}

TEST_F(PresetWindowTest, MemoryProgressNotices) {
    win->memImptBtn->click();
    ASSERT_TRUE(win->pbar->isVisible());
    const QString start = win->stsEd->text();

    ops.notice(NOTICE_MEMORY_EXPORT_PROGRESS, 12);
    EXPECT_EQ(win->pbar->value(), 12);
    EXPECT_EQ(win->pbar->maximum(), 30);
    EXPECT_EQ(win->stsEd->text(), start);
    EXPECT_TRUE(win->pbar->isVisible());

    ops.notice(NOTICE_MEMORY_EXPORT_PROGRESS, 30);
    EXPECT_EQ(win->stsEd->text(), "Memory export from device over .....~!");
    EXPECT_FALSE(win->pbar->isVisible());
    ops.notice(NOTICE_MEMORY_CONTROLS, 1);
    EXPECT_TRUE(win->chooseGp->isEnabled());

    win->memExptBtn->click();
    ops.notice(NOTICE_MEMORY_IMPORT_PROGRESS, 29);
    EXPECT_EQ(win->pbar->value(), 29);
    EXPECT_TRUE(win->pbar->isVisible());
    EXPECT_EQ(ops.calls, (Calls{"startMemoryExport", "startMemoryImport"}));

    ops.notice(NOTICE_MEMORY_IMPORT_PROGRESS, 30);
    EXPECT_FALSE(win->pbar->isVisible());
    EXPECT_EQ(win->stsEd->text(),
              "Memory export over ,begin to synchronize presetList from device,waiting.....~!");
    EXPECT_TRUE(busy());
    // The names are read again by the memory transfer itself, not by this window.
    EXPECT_EQ(ops.calls.back(), "startMemoryImport");
}

TEST_F(PresetWindowTest, MemoryControlsNoticeLocksAndUnlocks) {
    win->pbar->show();
    ops.notice(NOTICE_MEMORY_CONTROLS, 0);
    for (QWidget* w : {static_cast<QWidget*>(win->chooseGp), static_cast<QWidget*>(win->choosetypeP),
                       static_cast<QWidget*>(win->memImptBtn), static_cast<QWidget*>(win->memExptBtn),
                       static_cast<QWidget*>(win->saveBtn), static_cast<QWidget*>(win->presetTypeRadio)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(win->preList->isEnabled());
    EXPECT_FALSE(win->pbar->isVisible());

    ops.notice(NOTICE_MEMORY_CONTROLS, 1);
    for (QWidget* w : {static_cast<QWidget*>(win->chooseGp), static_cast<QWidget*>(win->choosetypeP),
                       static_cast<QWidget*>(win->memImptBtn), static_cast<QWidget*>(win->memExptBtn)})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(PresetWindowTest, AMemoryTransferTheMixerStopsAnsweringEndsUnlockedWithItsStatus) {
    struct Case {
        CSwitchButton* TPrsetSaveLoadForm::*button;
        int code;
        int request;
        QString status;
    } cases[] = {
        {&TPrsetSaveLoadForm::memImptBtn, NOTICE_NO_ANSWER, UNANSWERED_MEMORY_EXPORT,
         "The mixer did not answer the memory download in time"},
        {&TPrsetSaveLoadForm::memExptBtn, NOTICE_LINK_CLOSED, UNANSWERED_MEMORY_IMPORT,
         "The link closed before the mixer answered the memory upload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        QTest::mouseClick(win.get()->*c.button, Qt::LeftButton);
        ASSERT_TRUE(win->pbar->isVisible());
        ASSERT_FALSE(win->chooseGp->isEnabled());
        // As the transfer sends them when it gives up.
        ops.notice(c.code, c.request);
        ops.notice(NOTICE_MEMORY_CONTROLS, 1);
        EXPECT_EQ(win->stsEd->text(), c.status);
        EXPECT_FALSE(win->pbar->isVisible());
        EXPECT_FALSE(busy());
        for (QWidget* w : {static_cast<QWidget*>(win->chooseGp), static_cast<QWidget*>(win->memImptBtn),
                           static_cast<QWidget*>(win->memExptBtn)})
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
}

// An upload's late acknowledgement is waited for and shown; its stop (a lost link or the user's)
// says what it leaves.
TEST_F(PresetWindowTest, AnUploadShowsItsWaitAndItsStop) {
    QTest::mouseClick(win->memExptBtn, Qt::LeftButton);
    ops.uploadPacket = 12;
    ops.notice(NOTICE_MEMORY_IMPORT_PROGRESS, 11);
    ops.notice(NOTICE_MEMORY_IMPORT_WAITING, 40);
    EXPECT_EQ(win->stsEd->text(), "waiting for the mixer to acknowledge packet 12 of 30 (40 s)");
    EXPECT_FALSE(win->memExptBtn->isEnabled());
    EXPECT_TRUE(win->pbar->isVisible());
    // The acknowledgement came: the wait is no longer shown.
    ops.notice(NOTICE_MEMORY_IMPORT_PROGRESS, 12);
    EXPECT_EQ(win->stsEd->text(), "Begin to import memory file to device now,please wait~~!");
    ops.notice(NOTICE_LINK_CLOSED, UNANSWERED_MEMORY_IMPORT);
    ops.notice(NOTICE_MEMORY_CONTROLS, 1);
    ops.notice(NOTICE_MEMORY_IMPORT_CUT, 13);
    EXPECT_EQ(win->stsEd->text(),
              "The memory upload stopped at packet 13 of 30: the mixer's memory is now part "
              "old, part new and must be loaded again.");
    EXPECT_FALSE(win->pbar->isVisible());
    EXPECT_TRUE(win->memExptBtn->isEnabled());
}

// Opened while an upload or an update runs (its window closed or not): every operation waits for
// it, and the status line and gauge show it.
TEST_F(PresetWindowTest, OpenedDuringAnUploadOrAnUpdateItShowsItAndLocksEveryOperation) {
    const auto locked = [&] {
        for (QWidget* w :
             std::initializer_list<QWidget*>{win->memImptBtn, win->memExptBtn, win->loadBtn, win->saveBtn,
                                             win->deleteBtn, win->recallBtn, win->chooseGp, win->choosetypeP})
            if (w->isEnabled())
                return false;
        return true;
    };
    struct Case {
        int packet;
        int overdue;
        const char* run;
        QString status;
        int gauge;
    } cases[] = {
        {12, -1, nullptr, "The memory upload to the mixer is under way: packet 12 of 30", 11},
        {12, 75, nullptr, "waiting for the mixer to acknowledge packet 12 of 30 (75 s)", 11},
        {0, -1, kFirmwareUpdateRun, "The firmware update is under way: the buttons wait until it has ended.",
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        win->hide();
        ops.uploadPacket = c.packet;
        ops.uploadOverdue = c.overdue;
        std::optional<BusyRun> update;
        if (c.run)
            update.emplace(ExclusiveRun{c.run, kFirmwareUpdateStopLeaves});
        win->show();
        EXPECT_EQ(win->stsEd->text(), c.status);
        EXPECT_TRUE(locked());
        if (c.overdue >= 0) // the picture for the user guide, at the scale the test runs at
            win->grab().save(QStringLiteral(Q50_BUILD_DIR "/preset-window-waiting.png"));
        if (c.gauge >= 0) {
            EXPECT_TRUE(win->pbar->isVisible());
            EXPECT_EQ(win->pbar->value(), c.gauge);
        }
        ops.calls.clear();
        QTest::mouseClick(win->memImptBtn, Qt::LeftButton);
        QTest::mouseClick(win->recallBtn, Qt::LeftButton);
        EXPECT_TRUE(ops.calls.empty()) << "nothing starts beside it";
        // Its end unlocks the window.
        ops.uploadPacket = 0;
        ops.notice(NOTICE_MEMORY_CONTROLS, 1);
        EXPECT_FALSE(locked());
    }
    // Nothing under way: a plain window.
    win->hide();
    win->show();
    EXPECT_TRUE(win->memImptBtn->isEnabled());
    EXPECT_TRUE(win->loadBtn->isEnabled());
}

// An upload that ended while no preset window was open: the next one opened says how, whole or
// stopped with what that left, and every operation is free again; the one after that is plain.
TEST_F(PresetWindowTest, OpenedAfterAnUploadEndedUnseenItSaysHowItEndedOnce) {
    const std::string whole =
        "The memory upload to the mixer ended whole at 14:02:31: the mixer's memory now holds the file.";
    const std::string stopped = memoryUploadCutText(12) + " (14:02:31)";
    struct Case {
        MemoryUploadState::UploadEnd end;
        std::vector<std::string> messages;
    } cases[] = {
        {{whole, true}, {}},
        // Longer than the status line shows: said whole in a message as well.
        {{stopped, false}, {stopped}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end.text);
        win->hide();
        ops.messages.clear();
        ops.unseenEnd = c.end;
        win->show();
        EXPECT_EQ(win->stsEd->text().toStdString(), c.end.text);
        EXPECT_EQ(win->stsEd->cursorPosition(), 0) << "its beginning in view";
        EXPECT_FALSE(win->pbar->isVisible());
        EXPECT_TRUE(win->memExptBtn->isEnabled());
        EXPECT_TRUE(win->recallBtn->isEnabled());
        QTest::qWait(50);
        EXPECT_EQ(ops.messages, c.messages);
        if (c.end.whole) { // the picture, at the scale the test runs at
            const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
            win->grab().save(QStringLiteral(Q50_BUILD_DIR "/preset-window-upload-ended%1.png")
                                 .arg(scale == QLatin1String("1") ? QString() : "-" + scale + "x"));
        }
        win->hide();
        TPrsetSaveLoadForm next(nullptr, ops);
        next.show();
        QTest::qWait(50);
        EXPECT_EQ(next.stsEd->text(), "Choose Mode Type: Scene") << "said once";
        EXPECT_EQ(ops.messages, c.messages);
    }
    // The window given an operations object that does not hold the upload (the logbook's) reads
    // it from the one that does.
    win->hide();
    FakePresetOps holder;
    holder.uploadPacket = 5;
    TPrsetSaveLoadForm other(nullptr, ops, &holder);
    other.show();
    EXPECT_EQ(other.stsEd->text(), "The memory upload to the mixer is under way: packet 5 of 30");
    holder.uploadOverdue = 70;
    ops.notice(NOTICE_MEMORY_IMPORT_WAITING, 70);
    EXPECT_EQ(other.stsEd->text(), "waiting for the mixer to acknowledge packet 5 of 30 (70 s)");
}

TEST_F(PresetWindowTest, MemoryButtonsMarkTheirDirectionAndAnnounceTheStart) {
    struct Case {
        CSwitchButton* pressed;
        CSwitchButton* other;
        std::string operation;
        QString startText;
    } cases[] = {
        {win->memImptBtn, win->memExptBtn, "startMemoryExport",
         "Begin to export all memory to files now,please wait~~!"},
        {win->memExptBtn, win->memImptBtn, "startMemoryImport",
         "Begin to import memory file to device now,please wait~~!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ops.notice(NOTICE_MEMORY_CONTROLS, 1);
        ops.calls.clear();
        c.pressed->click();
        EXPECT_EQ(ops.calls, Calls{c.operation});
        // Each button lights the other one, the direction of the data as the mixer sees it.
        EXPECT_FALSE(c.pressed->isSelected());
        EXPECT_TRUE(c.other->isSelected());
        EXPECT_FALSE(c.pressed->isEnabled());
        EXPECT_FALSE(win->chooseGp->isEnabled());
        EXPECT_TRUE(win->pbar->isVisible());
        EXPECT_EQ(win->pbar->value(), 0);
        EXPECT_EQ(win->pbar->maximum(), 30);
        EXPECT_EQ(win->stsEd->text(), c.startText);
    }
    ops.notice(NOTICE_MEMORY_CONTROLS, 1);
    EXPECT_TRUE(win->memImptBtn->isEnabled());
    EXPECT_TRUE(win->memImptBtn->isSelected());
}

TEST_F(PresetWindowTest, MemoryButtonsAnnounceNothingWhenNothingStarts) {
    // Without a link, and with a link but the file turned down.
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        ops.connected = connected;
        ops.fileAccepted = false;
        ops.messages.clear();
        win->stsEd->setText("before");
        win->memExptBtn->click();
        if (!connected) {
            win->memImptBtn->click();
            EXPECT_EQ(ops.messages, (std::vector<std::string>(2, "No connected to device")));
        }
        EXPECT_FALSE(win->pbar->isVisible());
        EXPECT_EQ(win->stsEd->text(), "before");
        EXPECT_TRUE(win->memImptBtn->isEnabled());
        EXPECT_TRUE(win->memExptBtn->isEnabled());
        EXPECT_TRUE(win->chooseGp->isEnabled());
    }
}

TEST_F(PresetWindowTest, NoticesReachOnlyTheOpenWindow) {
    win->hide();
    ops.notice(NOTICE_PRESET_MISMATCH, 0);
    EXPECT_EQ(win->stsEd->text(), "Choose Mode Type: Scene");
    // A second showing starts again from the names Data holds.
    ops.tdata.setPresetName(Scene, 0, "Show");
    win->show();
    EXPECT_EQ(win->preList->item(0)->text(), "001.Show            ");
}

// ---------------------------------------------------------------------------------------------

class NameDialogTest : public ::testing::Test {
  protected:
    FakePresetOps ops;
};

TEST_F(NameDialogTest, OpensEmptyWithItsTexts) {
    TFPresetNameSave d(nullptr, ops);
    EXPECT_EQ(d.windowTitle(), "FPresetNameSave");
    EXPECT_GE(d.width(), 263);
    EXPECT_GE(d.height(), 172);
    EXPECT_EQ(d.noteLabel->text(),
              "Noting\nInput a name for the preset choosed:\nwhich can't be null or contains -,/'. \\ etc");
    EXPECT_EQ(d.inputLabel->text(), "InputName:");
    EXPECT_EQ(d.prestSaveBtn->text(), "OK");
    EXPECT_EQ(d.CSwitchButton2->text(), "Cancel");
    EXPECT_TRUE(d.edPstname->text().isEmpty());
    EXPECT_EQ(d.edPstname->maxLength(), 16);
    EXPECT_EQ(d.dialogKind, 0);
    EXPECT_EQ(d.dialogIndex, 0);
}

TEST_F(NameDialogTest, ShortNamesAreRefusedAndTheDialogStaysOpen) {
    TFPresetNameSave d(nullptr, ops);
    d.dialogKind = Geq;
    d.dialogIndex = 2;
    d.show();
    for (const char* name : {"", "x", "     ", " x  ", "\t \t"}) {
        SCOPED_TRACE(name);
        ops.messages.clear();
        d.edPstname->setText(name);
        d.prestSaveBtn->click();
        EXPECT_EQ(ops.messages, std::vector<std::string>{"cannot empty......"});
        EXPECT_TRUE(d.isVisible());
    }
    EXPECT_EQ(ops.tdata.presetItemText(2, Geq), "003." + kEmptyName.toStdString());

    d.CSwitchButton2->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(ops.tdata.presetItemText(2, Geq), "003." + kEmptyName.toStdString());
}

TEST_F(NameDialogTest, OkStoresTheTrimmedName) {
    TFPresetNameSave d(nullptr, ops);
    d.dialogKind = Scene;
    d.dialogIndex = 23;
    d.show();
    d.edPstname->setText(" -/'. \\ ok ");
    d.prestSaveBtn->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(ops.messages.empty());
    EXPECT_EQ(ops.tdata.presetItemText(23, Scene), "024.-/'. \\ ok       ");
}

// The window's own way of running the dialog: modal, answered from inside its event loop.
TEST(PresetWindowModalTest, SaveRunsTheNameDialogModally) {
    FakePresetOps ops;
    ops.connected = false; // a rename without a link still stores the name
    TPrsetSaveLoadForm win(nullptr, ops);
    win.show();
    win.presetTypeRadio->item(GeqItem)->click();
    win.preList->setCurrentRow(4);

    bool answered = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TFPresetNameSave*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->parentWidget(), &win);
        EXPECT_EQ(d->dialogKind, Geq);
        EXPECT_EQ(d->dialogIndex, 4);
        d->edPstname->setText("Rock");
        d->prestSaveBtn->click();
        answered = true;
    });
    win.saveBtn->click();
    EXPECT_TRUE(answered);
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", "renamePreset(1,4,0)"}));
    EXPECT_EQ(ops.tdata.presetItemText(4, Geq), "005.Rock            ");

    // The list shows it after its next refresh, here a change of kind and back.
    win.presetTypeRadio->item(SceneItem)->click();
    win.presetTypeRadio->item(GeqItem)->click();
    EXPECT_EQ(win.preList->item(4)->text(), "005.Rock            ");
}

// The window as a person opens it: shown, activated, the list holding the focus, events
// processed. Only then does the list make its first line current, which must not choose it.
// These cases also run on a real X server (see the test after them).
class PresetSelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        win = std::make_unique<TPrsetSaveLoadForm>(nullptr, ops);
        // A name dialog that opens at all is a fault here: it is recorded and cancelled.
        win->runNameDialog = [this](TFPresetNameSave& d) {
            ops.calls.push_back(call("nameDialog", {d.dialogIndex}));
            d.CSwitchButton2->click();
            return d.result();
        };
        win->show();
        win->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
        win->preList->setFocus(Qt::ActiveWindowFocusReason);
        settle();
        ASSERT_TRUE(win->preList->hasFocus());
        ops.calls.clear();
    }

    static void settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    void clickWithMouse(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton);
        settle();
    }
    // On the round mark, where a click always lands (the middle of a wide item may be past its
    // text, where a click does nothing).
    void clickChoiceWithMouse(QRadioButton* choice) {
        QStyleOptionButton option;
        option.initFrom(choice);
        const QRect mark = choice->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, choice);
        QTest::mouseClick(choice, Qt::LeftButton, {}, mark.center());
        settle();
        ASSERT_TRUE(choice->isChecked());
    }
    void clickLineWithMouse(int row) {
        QListWidgetItem* item = win->preList->item(row);
        win->preList->scrollToItem(item);
        settle();
        QTest::mouseClick(win->preList->viewport(), Qt::LeftButton, {},
                          win->preList->visualItemRect(item).center());
        settle();
    }
    // The highlighted lines, by row.
    std::vector<int> highlighted() const {
        std::vector<int> rows;
        for (QListWidgetItem* item : win->preList->selectedItems())
            rows.push_back(win->preList->row(item));
        return rows;
    }
    // Save, Delete and Load from Device each refuse and send nothing.
    void expectEveryPressRefused() {
        for (CSwitchButton* button : {win->deleteBtn, win->saveBtn, win->loadBtn}) {
            SCOPED_TRACE(button->objectName().toStdString());
            win->stsEd->clear();
            ops.calls.clear();
            clickWithMouse(button);
            EXPECT_EQ(win->stsEd->text(), kNoSelection);
            for (const std::string& c : ops.calls)
                EXPECT_EQ(c, "waitMs(1000)");
        }
    }

    FakePresetOps ops;
    std::unique_ptr<TPrsetSaveLoadForm> win;
};

TEST_F(PresetSelectionTest, AnOpenedWindowHasNoPlaceChosenAndEveryPressIsRefused) {
    EXPECT_EQ(win->selectedIndex, -1);
    EXPECT_TRUE(highlighted().empty());
    EXPECT_FALSE(win->preList->currentIndex().isValid());
    expectEveryPressRefused();
    // Focus leaving and coming back chooses nothing either.
    win->stsEd->setFocus(Qt::TabFocusReason);
    win->preList->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(win->selectedIndex, -1);
    expectEveryPressRefused();
}

TEST_F(PresetSelectionTest, ThePressActsOnTheLineTheUserHighlighted) {
    clickLineWithMouse(2);
    EXPECT_EQ(highlighted(), std::vector<int>{2});
    clickWithMouse(win->deleteBtn);
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", call("deletePreset", {Scene, 2})}));

    // A second click elsewhere moves the choice with the highlight.
    ops.calls.clear();
    clickLineWithMouse(20);
    EXPECT_EQ(highlighted(), std::vector<int>{20});
    clickWithMouse(win->loadBtn);
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", call("sendPresetDataRead", {Scene, 20})}));

    // The keyboard is the user's choice too: from nothing chosen, Down highlights the first line.
    ops.notice(NOTICE_PRESET_LISTS_READ, 0);
    win->preList->setFocus(Qt::TabFocusReason);
    QTest::keyClick(win->preList, Qt::Key_Down);
    settle();
    EXPECT_EQ(highlighted(), std::vector<int>{0});
    QTest::keyClick(win->preList, Qt::Key_Down);
    settle();
    EXPECT_EQ(highlighted(), std::vector<int>{1});
    ops.calls.clear();
    clickWithMouse(win->deleteBtn);
    EXPECT_EQ(ops.calls, (Calls{"waitMs(1000)", call("deletePreset", {Scene, 1})}));
}

TEST_F(PresetSelectionTest, EveryRefreshLeavesNoPlaceChosenAndNoLineHighlighted) {
    struct Case {
        const char* name;
        bool localBefore; // the source chosen when the line is clicked
        std::function<void()> act;
    } cases[] = {
        {"names read", false, [&] { ops.notice(NOTICE_PRESET_LISTS_READ, 0); }},
        {"another kind", false, [&] { clickChoiceWithMouse(win->presetTypeRadio->item(GeqItem)); }},
        {"the other DFX unit", false, [&] { clickChoiceWithMouse(win->presetTypeRadio->item(Dfx2Item)); }},
        {"Recall", false, [&] { clickWithMouse(win->recallBtn); }},
        // The lines stay with "Local Computer"; the highlight must go all the same.
        {"Local Computer", false, [&] { clickChoiceWithMouse(win->devTypeRadio->item(1)); }},
        {"a kind while local", true, [&] { clickChoiceWithMouse(win->presetTypeRadio->item(SceneItem)); }},
        {"back to Device", true, [&] { clickChoiceWithMouse(win->devTypeRadio->item(0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickChoiceWithMouse(win->devTypeRadio->item(c.localBefore ? 1 : 0));
        clickLineWithMouse(1);
        ASSERT_EQ(win->selectedIndex, 1);
        ASSERT_EQ(highlighted(), std::vector<int>{1});
        const int linesBefore = win->preList->count();
        c.act();
        settle();
        EXPECT_EQ(win->selectedIndex, -1);
        EXPECT_TRUE(highlighted().empty());
        EXPECT_FALSE(win->preList->currentIndex().isValid());
        if (!win->deviceChosen())
            EXPECT_EQ(win->preList->count(), linesBefore);
        else
            expectEveryPressRefused();
        // Focus coming back to the list after the refresh chooses nothing.
        win->preList->setFocus(Qt::TabFocusReason);
        settle();
        EXPECT_EQ(win->selectedIndex, -1);
        EXPECT_TRUE(highlighted().empty());
    }
}

// The selection cases above, run once more by this test binary on a virtual X server: there the
// window manager protocol, real activation and focus decide which line is current.
TEST(PresetSelectionOnX, TheSelectionCasesPassOnARealXServer) {
#if defined(__SANITIZE_ADDRESS__)
    // libxkbcommon-x11 hands strndup a name that is not NUL-terminated, which the sanitizer's
    // strict string checks report on a real X server; the offscreen runs cover this build.
    GTEST_SKIP() << "a real X server under AddressSanitizer: reported inside libxkbcommon-x11";
#endif
    if (QGuiApplication::platformName() == "xcb")
        GTEST_SKIP() << "already on an X server";
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (package xvfb): the selection cases ran on the offscreen "
                        "platform only";

    // Xvfb picks a free display itself and writes its number to the descriptor given.
    QProcess server;
    server.setProgram(xvfb);
    server.setArguments({"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    server.start();
    ASSERT_TRUE(server.waitForStarted(5000)) << server.errorString().toStdString();
    QByteArray display;
    for (int i = 0; i < 100 && !display.contains('\n'); ++i) {
        server.waitForReadyRead(100);
        display += server.readAllStandardOutput();
    }
    display = display.trimmed();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display number: "
                                    << server.readAllStandardError().toStdString();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", ":" + QString::fromLatin1(display));
    env.remove("WAYLAND_DISPLAY");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PresetSelectionTest.*"});
    const bool finished = child.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (!finished)
        child.kill();
    server.terminate();
    server.waitForFinished(5000);

    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 3 tests")) << output.toStdString();
    EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}

} // namespace

// The real preset features behind the window, over a fake link and a clock that only the test
// moves: a request the mixer never answers ends at its deadline, in the window too.
TEST(PresetWindowWithService, RequestsTheMixerNeverAnswersEndWithTheirStatusAndNoIndicator) {
    ActiveLink link;
    auto owned = std::make_unique<FakeClient>();
    FakeClient* client = owned.get();
    link.adopt(std::move(owned));
    QtNoticeSink sink;
    ScriptedPrompts prompts;
    TData data;
    FakePump pump;
    bool utype = false;
    PresetService service(link, sink, prompts, data, pump, utype);

    TPrsetSaveLoadForm win(nullptr, service);
    win.show();
    win.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&win));
    const auto clickLine = [&](int row) {
        QTest::mouseClick(win.preList->viewport(), Qt::LeftButton, {},
                          win.preList->visualItemRect(win.preList->item(row)).center());
        QApplication::processEvents();
    };
    const auto runOut = [&] {
        pump.now += kDefaultReplyTimeoutMs - 1;
        service.checkDeadlines();
        EXPECT_TRUE(win.cirBar->isVisible()) << "given up early";
        pump.now += 1;
        service.checkDeadlines();
    };

    clickLine(3);
    QTest::mouseClick(win.loadBtn, Qt::LeftButton);
    ASSERT_EQ(client->writes.size(), 1u);
    EXPECT_TRUE(win.cirBar->isVisible());
    EXPECT_TRUE(BusyRun::active());
    runOut();
    EXPECT_EQ(win.stsEd->text(), "The mixer did not answer the preset read in time");
    EXPECT_FALSE(win.cirBar->isVisible());
    EXPECT_FALSE(BusyRun::active());

    // A delete is answered by nothing; the lists read back after it are not answered either.
    clickLine(5);
    QTest::mouseClick(win.deleteBtn, Qt::LeftButton);
    ASSERT_EQ(client->writes.size(), 3u);
    EXPECT_EQ(toHex(client->writes[2]), "01 20 03 0B 00 01 00 01 18 01 40");
    EXPECT_TRUE(win.cirBar->isVisible());
    runOut();
    EXPECT_EQ(win.stsEd->text(), "The mixer did not answer the preset name list request in time");
    EXPECT_FALSE(win.cirBar->isVisible());
}
