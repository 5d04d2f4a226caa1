#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

namespace sq {

/**
 * Everything that waits for the user: message boxes, the Yes/No/Cancel
 * prompts, file and folder choosers and the modal parameter dialogs. The
 * windows ask through this seam only, so tests answer without a real modal
 * wait. UI thread.
 */
class IPrompts {
public:
    virtual ~IPrompts() = default;
    /** A box with an OK button. An empty caption shows the application's title. */
    virtual void Message(QWidget* parent, const QString& caption, const QString& text) = 0;
    /** Yes, No or Cancel. */
    virtual QMessageBox::StandardButton AskYesNoCancel(QWidget* parent, const QString& caption,
                                                       const QString& text) = 0;
    /** A file to open, or empty. */
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter) = 0;
    /** A file to save and the filter entry chosen (0 first), or an empty name. */
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& filter, int& filterIndex) = 0;
    /** The save chooser opened on a name (a document's own file) and type. */
    virtual QString SaveFileNameFor(QWidget* parent, const QString& caption, const QString& filter, int& filterIndex,
                                    const QString& name) {
        (void)name;
        return SaveFileName(parent, caption, filter, filterIndex);
    }
    /** A folder, or empty when the chooser was cancelled. */
    virtual QString ExistingFolder(QWidget* parent, const QString& caption, const QString& accept,
                                   const QString& cancel) = 0;
    /** Shows a dialog modally; true when it closed with OK. */
    virtual bool Exec(QDialog& dialog) = 0;
};

/** Widens a message box so the window frame shows its whole title. */
void FitTitle(QMessageBox& box);

/** The real boxes and dialogs. */
class TQtPrompts : public IPrompts {
public:
    void Message(QWidget* parent, const QString& caption, const QString& text) override;
    QMessageBox::StandardButton AskYesNoCancel(QWidget* parent, const QString& caption, const QString& text) override;
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& filter, int& filterIndex) override;
    QString SaveFileNameFor(QWidget* parent, const QString& caption, const QString& filter, int& filterIndex,
                            const QString& name) override;
    QString ExistingFolder(QWidget* parent, const QString& caption, const QString& accept,
                           const QString& cancel) override;
    bool Exec(QDialog& dialog) override;
};

}  // namespace sq
