#pragma once

#include <QDialog>

#include "lang/catalogue.h"

class QListWidget;
class QPushButton;

namespace sq {

class TDocument;

/** Edit → History: the document's states, oldest first, the current one
 *  marked and those only redo reaches greyed; "Go to" jumps to the chosen one. */
class THistoryForm : public QDialog {
    Q_OBJECT
public:
    explicit THistoryForm(QWidget* parent);
    /** Lists doc's states in lang, the current one chosen. */
    void Show(const TDocument& doc, TLang lang);
    /** Operations from the current state to the chosen one: > 0 undo, < 0 redo. */
    int Steps() const;

    QListWidget* List;
    QPushButton* GoBtn;
    QPushButton* CancelBtn;

private:
    int Current = 0;
};

}  // namespace sq
