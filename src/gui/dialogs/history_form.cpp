/*
 * Shows a document's history rows and turns the chosen row into a signed number of steps. Show
 * refills the list and remembers the current row; after the dialog is accepted, Steps compares the
 * selection with it. The form itself changes nothing in the document.
 */
#include "gui/dialogs/history_form.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/language.h"
#include "lang/texts.h"
#include "shell/operation_table.h"

namespace sq {

THistoryForm::THistoryForm(QWidget* parent) : QDialog(parent) {
    setObjectName("HistoryForm");
    List = new QListWidget(this);
    List->setObjectName("HistoryList");
    GoBtn = new QPushButton(this);
    GoBtn->setObjectName("GoBtn");
    // Enter confirms the selected row, as a double click on it does.
    GoBtn->setDefault(true);
    CancelBtn = new QPushButton(this);
    CancelBtn->setObjectName("CancelBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(GoBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(List);
    layout->addLayout(buttons);
    resize(420, 360);
    connect(GoBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(List, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

void THistoryForm::Show(const TDocument& doc, TLang lang) {
    setWindowTitle(Q(lang, mainformtexts::HistoryTitle));
    GoBtn->setText(Q(lang, mainformtexts::HistoryGo));
    CancelBtn->setText(Q(lang, mainformtexts::Cancel));
    List->clear();
    const std::vector<THistoryRow> rows = HistoryRows(doc, lang);
    for (size_t k = 0; k < rows.size(); ++k) {
        auto* item = new QListWidgetItem(Q(rows[k].Text), List);
        if (rows[k].Current) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
            // Kept as the reference point for Steps, and used below to select the row.
            Current = static_cast<int>(k);
        }
        if (rows[k].Undone) item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    }
    List->setCurrentRow(Current);
}

// Rows run from oldest to newest: with Current 5, choosing row 2 gives 3 (undo) and row 7 gives -2
// (redo). No selection counts as 0.
int THistoryForm::Steps() const {
    return List->currentRow() < 0 ? 0 : Current - List->currentRow();
}

}  // namespace sq
