#pragma once
// The History window: the logbook as a table by time, mixer, operation and result, newest
// first, filtered by mixer; the chosen entry in full below it (targets, images and their sums,
// files), copied as text for a report, and the folder of its file opened.
#include "logbook/Logbook.h"

#include <QDialog>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class HistoryWindow : public QDialog {
  public:
    explicit HistoryWindow(QWidget* owner, const QString& logbookPath = logbook::Logbook::defaultPath());

    // Reads the logbook again, keeping the mixer chosen.
    void reload();
    const std::vector<logbook::Entry>& shown() const { return shown_; }

    // Opens a folder in the desktop's file manager; a test replaces it.
    std::function<void(const QString& folder)> openFolder;

    QComboBox* mixerBox = nullptr;
    QLabel* fileLabel = nullptr;
    QTableWidget* table = nullptr;
    QPlainTextEdit* details = nullptr;
    QPushButton* copyBtn = nullptr;
    QPushButton* folderBtn = nullptr;
    QPushButton* closeBtn = nullptr;

  private:
    void showChosen();
    const logbook::Entry* chosen() const;
    QString path_;
    std::vector<logbook::Entry> shown_;
};
