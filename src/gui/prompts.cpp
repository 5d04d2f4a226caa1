/*
 * Shows the real message boxes and file choosers behind the prompt interface, each one modal: a
 * call returns only when the user has answered. Message boxes pass through FitTitle before they
 * run. A cancelled chooser comes back as an empty string, so callers need no separate flag.
 */
#include "gui/prompts.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>

#include "gui/dialogs/file_forms.h"

namespace sq {

// Call it after the title is set and before exec. A spacer of no height in a new last row, across
// all columns, forces the width: a title of 300 pixels asks for 410. A layout that is not a grid
// is left as it is.
void FitTitle(QMessageBox& box) {
    QFont f = box.font();
    f.setBold(true);
    // Title text, the frame's icon and buttons.
    const int room = QFontMetrics(f).horizontalAdvance(box.windowTitle()) + 110;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

void TQtPrompts::Message(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, caption.isEmpty() ? QApplication::applicationDisplayName() : caption, text,
                    QMessageBox::Ok, parent);
    FitTitle(box);
    box.exec();
}

QMessageBox::StandardButton TQtPrompts::AskYesNoCancel(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption.isEmpty() ? QApplication::applicationDisplayName() : caption, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    FitTitle(box);
    // Esc or closing the box counts as Cancel, because the box has that button.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString TQtPrompts::OpenFileName(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString TQtPrompts::SaveFileName(QWidget* parent, const QString& caption, const QString& filter, int& filterIndex) {
    return SaveFileNameFor(parent, caption, filter, filterIndex, QString());
}

// filterIndex goes in as the type to preselect and comes out as the one chosen; on a cancel it
// keeps its old value.
QString TQtPrompts::SaveFileNameFor(QWidget* parent, const QString& caption, const QString& filter, int& filterIndex,
                                    const QString& name) {
    (void)filter;  // the save dialog carries the editor's two file types
    TSaveDialog dialog(parent, caption);
    dialog.SelectType(filterIndex);
    if (!name.isEmpty()) dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    filterIndex = dialog.TypeIndex();
    return dialog.selectedFiles().first();
}

QString TQtPrompts::ExistingFolder(QWidget* parent, const QString& caption, const QString& accept,
                                   const QString& cancel) {
    // Built by hand because the static folder chooser takes no texts for its buttons.
    QFileDialog dialog(parent, caption);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, accept);
    dialog.setLabelText(QFileDialog::Reject, cancel);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

bool TQtPrompts::Exec(QDialog& dialog) {
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace sq
