/*
 * Shows the logbook as a dialog: a mixer filter, a table of entries, the chosen entry's text and
 * buttons to copy it or open its file's folder. reload reads the whole logbook again on each call.
 * It rebuilds the filter from the mixers found, fills shown_ with the entries that pass, refills
 * the table from shown_ and selects the first row. A change of selection calls showChosen, which
 * fills the text and enables the buttons. Both buttons act on chosen(), the shown_ entry of the
 * current selected row.
 */
#include "logbook/HistoryWindow.h"

#include "widgets/Theme.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

HistoryWindow::HistoryWindow(QWidget* owner, const QString& logbookPath)
    : QDialog(owner), path_(logbookPath) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    // openFolder is a replaceable hook; the button checks it is set before calling it.
    openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* mixerLabel = new QLabel(QStringLiteral("&Mixer:"), this);
    mixerBox = new QComboBox(this);
    mixerBox->setObjectName(QStringLiteral("mixerBox"));
    mixerBox->setMinimumContentsLength(24);
    mixerLabel->setBuddy(mixerBox);
    top->addWidget(mixerLabel);
    top->addWidget(mixerBox);
    top->addStretch(1);
    layout->addLayout(top);

    table = new QTableWidget(0, 4, this);
    table->setObjectName(QStringLiteral("historyTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Mixer"),
                                      QStringLiteral("Operation"), QStringLiteral("Result")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setTabKeyNavigation(false);
    layout->addWidget(table, 3);

    details = new QPlainTextEdit(this);
    details->setObjectName(QStringLiteral("entryDetails"));
    details->setReadOnly(true);
    details->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(details, 2);

    fileLabel = new QLabel(this);
    fileLabel->setObjectName(QStringLiteral("fileLabel"));
    fileLabel->setTextFormat(Qt::PlainText);
    fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileLabel->setText(QStringLiteral("Logbook: %1").arg(QDir::toNativeSeparators(path_)));
    layout->addWidget(fileLabel);

    auto* buttons = new QHBoxLayout;
    copyBtn = new QPushButton(QStringLiteral("&Copy Entry"), this);
    copyBtn->setObjectName(QStringLiteral("copyBtn"));
    folderBtn = new QPushButton(QStringLiteral("&Open File's Folder"), this);
    folderBtn->setObjectName(QStringLiteral("folderBtn"));
    closeBtn = new QPushButton(QStringLiteral("Close"), this);
    closeBtn->setObjectName(QStringLiteral("closeBtn"));
    buttons->addWidget(copyBtn);
    buttons->addWidget(folderBtn);
    buttons->addStretch(1);
    buttons->addWidget(closeBtn);
    layout->addLayout(buttons);
    // With auto-default off, none of these buttons becomes the default when focused, so Enter does
    // not press one.
    for (QPushButton* b : {copyBtn, folderBtn, closeBtn})
        b->setAutoDefault(false);

    // Changing the filter rereads the logbook rather than filtering what is already loaded.
    connect(mixerBox, &QComboBox::currentIndexChanged, this, [this] { reload(); });
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] { showChosen(); });
    connect(copyBtn, &QPushButton::clicked, this, [this] {
        if (const logbook::Entry* e = chosen())
            QGuiApplication::clipboard()->setText(logbook::entryText(*e));
    });
    connect(folderBtn, &QPushButton::clicked, this, [this] {
        const logbook::Entry* e = chosen();
        if (e && !e->file.isEmpty() && openFolder)
            openFolder(QFileInfo(e->file).absolutePath());
    });
    connect(closeBtn, &QPushButton::clicked, this, &QDialog::reject);
    theme::closeOnEscape(this);

    resize(760, 520);
    reload();
    theme::centreWindow(this, owner);
}

void HistoryWindow::reload() {
    logbook::Logbook book(path_);
    // Every mixer for the filter, then this mixer's entries.
    bool ok = true;
    QString error;
    const std::vector<logbook::Entry> all = book.entries({}, &ok, &error);
    // Index 0 is "Every mixer", so an empty string means no filter. The choice is read before the
    // box is cleared below.
    const QString mixer = mixerBox->currentIndex() > 0 ? mixerBox->currentText() : QString();
    QStringList mixers;
    // Each mixer is listed once, then the list is sorted by name.
    for (const logbook::Entry& e : all)
        if (!mixers.contains(e.mixer))
            mixers << e.mixer;
    std::sort(mixers.begin(), mixers.end());
    {
        // The blocker keeps the refill from firing currentIndexChanged and running reload again.
        const QSignalBlocker quiet(mixerBox);
        mixerBox->clear();
        mixerBox->addItem(QStringLiteral("Every mixer"));
        mixerBox->addItems(mixers);
        // Mixer i of the sorted list sits at box index i+1. A name no longer listed gives -1+1 =
        // 0.
        mixerBox->setCurrentIndex(mixer.isEmpty() ? 0 : std::max(0, int(mixers.indexOf(mixer)) + 1));
    }
    // shown_ keeps the logbook's order, so a table row number indexes it directly.
    shown_.clear();
    for (const logbook::Entry& e : all)
        if (mixer.isEmpty() || e.mixer == mixer)
            shown_.push_back(e);

    // The rebuild and row selection fire no selection signal; showChosen runs once at the end
    // instead.
    const QSignalBlocker quiet(table);
    table->clearContents();
    table->setRowCount(int(shown_.size()));
    for (int row = 0; row < int(shown_.size()); ++row) {
        const logbook::Entry& e = shown_[std::size_t(row)];
        const QStringList cells{e.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                e.mixer, e.operation, e.state};
        for (int column = 0; column < cells.size(); ++column)
            table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    table->resizeColumnsToContents();
    if (!shown_.empty())
        table->selectRow(0);
    if (!ok)
        details->setPlainText(QStringLiteral("The logbook cannot be read: %1").arg(error));
    showChosen();
}

const logbook::Entry* HistoryWindow::chosen() const {
    const int row = table->currentRow();
    // Null with no current row or no selection. The pointer stays valid only until the next reload
    // refills shown_.
    if (row < 0 || row >= int(shown_.size()) || table->selectedItems().isEmpty())
        return nullptr;
    return &shown_[std::size_t(row)];
}

void HistoryWindow::showChosen() {
    const logbook::Entry* e = chosen();
    if (e)
        details->setPlainText(logbook::entryText(*e));
    else if (shown_.empty())
        details->setPlainText(QStringLiteral("Nothing has been done to a mixer yet."));
    copyBtn->setEnabled(e != nullptr);
    // Open File's Folder needs an entry with a file path.
    folderBtn->setEnabled(e && !e->file.isEmpty());
}
