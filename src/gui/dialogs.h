#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "shell/operation_table.h"
#include "shell/parameters.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace sq {

/**
 * A dialog created once at start-up that keeps its control values between
 * uses. Its controls carry the names the language catalogue uses; their
 * ranges and defaults come from the core's parameter tables.
 */
class TFormBase : public QDialog {
    Q_OBJECT
public:
    TFormBase(QWidget* parent, const char* formName, Qt::WindowFlags flags);
    const char* FormName() const { return Form; }
    /** Catalogue rows of this form, then the texts of its lists; the rows
     *  are laid out again for the new texts. */
    virtual void ApplyLanguage(TLang lang);
    /** The language last applied (Russian until then: the forms are built
     *  with their Russian texts). */
    TLang Language() const { return Lang; }

protected:
    /** One line of the form: caption, control, unit (either label may be null). */
    struct TRow {
        QLabel* Caption;
        QWidget* Control;
        QLabel* Unit;
    };
    /** A caption, the control and a unit on the next line of the form. A null
     *  text is the catalogue's Russian text of that control. */
    void AddRow(const char* captionName, const char* captionRus, QWidget* control, const char* unitName = nullptr,
                const char* unitRus = nullptr);
    /** The catalogue's Russian text of a control of this form ("" for the
     *  form's title); a label named after a line edit with "Label" appended
     *  takes the edit's row. */
    QString Initial(const char* control, const char* property = "Caption") const;
    /** Places the rows so no text is cut whatever the font: controls line up
     *  after the widest caption; the form grows to hold the widest line (never
     *  below its intended width), and the buttons go below or to the right. */
    virtual void Arrange();
    std::vector<TRow> Rows;
    std::vector<QWidget*> Below;
    std::vector<QPushButton*> ButtonColumn;
    int DesignWidth = 0, DesignHeight = 0;
    QLabel* AddLabel(const char* name, const char* rus, int x, int y);
    /** A spin box for a parameter line of this form, at its default. */
    QSpinBox* AddSpin(const char* name, int x, int y, int w);
    QPushButton* AddButton(const char* name, const char* text, int x, int y, int w, bool ok);
    const TParameter& Param(const char* name) const;
    /** OK (and Cancel, when the form offers one) side by side, centred in
     *  `width` at `y`; the width the row needs. */
    int PlaceOkCancel(int width, int y);
    /** Width a window manager needs to show the whole title with its buttons. */
    int TitleRoom() const;

    const char* Form;
    TLang Lang = TLang::Rus;
    /** The form gets a Cancel button beside its OK button. */
    bool WantsCancel = false;
    QPushButton* CancelBtn = nullptr;

private:
    int OwnWidth = -1;
};

/** Base of every parameter dialog an operation record names: a small tool
 *  window with an OK button; the caption's close button counts as Cancel. */
class TParamForm : public TFormBase {
    Q_OBJECT
public:
    TParamForm(QWidget* parent, const char* formName, int w, int h);
    /** The controls' values by the names of their parameter lines. */
    virtual void Fill(TParamValues& v) const = 0;
    /** The control that shows a parameter line (the one named after it, or
     *  the group that stands for it), or null. */
    virtual QWidget* Control(const std::string& line) const;

    /** "Preview", beside OK and Cancel on the forms of operations that change
     *  the audio (null elsewhere): held down while a preview runs; pressed
     *  again, or Esc, ends it. */
    QPushButton* PreviewBtn = nullptr;
    /** Set by the window that runs the dialog: start (or start again, after
     *  a value changed) a preview with these values, and end it. */
    std::function<void(const TParamValues&)> StartPreview;
    std::function<void()> StopPreview;
    /** The preview's state, from the window (UI thread): whether one runs,
     *  and whether it is still being rendered (the wait is shown). */
    void PreviewStateChanged(bool running, bool rendering);
    /** Moves the button clear of every other control (a form laid out by
     *  hand gives it a row of its own); the window calls it before showing. */
    void PlacePreview();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

private:
    void PreviewClicked(bool down);
    /** The button held down and reading "Stop preview" while one runs. */
    void ShowPreviewRunning(bool running);
    void ValuesChanged();
    void EndPreview();
    /** Coalesces a run of changes (a spin box held down) into one restart. */
    QTimer* Restart = nullptr;
    bool Watching = false;
};

/** A dialog whose limits follow the document's Nyquist frequency
 *  (SampleRate div 2), handed over by the menu command before it is shown. */
class TNyquistForm : public TParamForm {
    Q_OBJECT
public:
    using TParamForm::TParamForm;
    /** Takes the document's Nyquist frequency and applies the on-show limits. */
    virtual void SetNyquist(uint32_t nyquist) = 0;
};

/** Channels, rate and depth of a new project; the values are kept for the
 *  caller when the dialog closes with OK. No close box. */
class TNewProjectForm : public TFormBase {
    Q_OBJECT
public:
    explicit TNewProjectForm(QWidget* parent);
    QSpinBox* nChannelsEdit;
    QComboBox* SamplesPerSecCB;
    QComboBox* nBitsCB;
    uint16_t Channels = 2;
    uint32_t SampleRate = 44100;
    uint16_t Bits = 16;

    void accept() override;
};

/** The general settings: temporary folder, language, undo count, spectral frames. */
class TSettingsForm : public TFormBase {
    Q_OBJECT
public:
    explicit TSettingsForm(QWidget* parent);
    void ApplyLanguage(TLang lang) override;
    void Arrange() override;
    QLineEdit* FolderNameEdit;
    QPushButton* SelectFolderBtn;
    QComboBox* LangBox;
    QSpinBox* nUndosEdit;
    /** The history's disk budget, MiB. */
    QSpinBox* HistoryEdit;
    /** 0 exact, 1 smooth spectral frames. */
    QComboBox* FramesBox;
    /** Best quality, exactly as designed (the setting "Algorithms"). */
    QComboBox* AlgorithmsBox;
    /** None, TPDF, shaped (the setting "Dither"). */
    QComboBox* DitherBox;
    QPushButton* CancelBtn;
};

/** The first-run language chooser: "RUS" or "ENG" in Answer. */
class TSetLangForm : public QDialog {
    Q_OBJECT
public:
    explicit TSetLangForm(QWidget* parent);
    QString Answer;
    QPushButton* RussianBtn;
    QPushButton* EnglishBtn;

protected:
    void paintEvent(QPaintEvent* e) override;
};

}  // namespace sq
