#pragma once

#include <string>
#include <vector>

#include "gui/dialogs.h"

class QLabel;

namespace sq {

/**
 * A parameter dialog built from the parameter lines of its form name: one
 * row per line with the caption, the control and the unit label the line
 * names, check boxes under the rows, then OK and Cancel. The controls carry
 * the lines' names, ranges and defaults and keep their values between uses;
 * limits that follow the document's Nyquist frequency are set before each
 * showing (those of a 44100 Hz document until then).
 */
class TParameterForm : public TNyquistForm {
    Q_OBJECT
public:
    /** The dialog of an operation record's lines (DialogParameters of the form name). */
    TParameterForm(QWidget* parent, const char* formName);
    /** A dialog of these lines. */
    TParameterForm(QWidget* parent, const char* formName, std::vector<TParameter> lines);
    void Fill(TParamValues& v) const override;
    void SetNyquist(uint32_t nyquist) override;
    void ApplyLanguage(TLang lang) override;
    /** The control of a line by the line's name, or null. */
    QWidget* Control(const std::string& line) const override;
    /** A line's value as its control shows it (a list of numbers: the chosen number). */
    int64_t Value(const std::string& line) const;
    /** A line's control set to a value; false when the control cannot show it. */
    bool SetValue(const std::string& line, int64_t v);

protected:
    void Arrange() override;

private:
    struct TLineControl {
        const TParameter* Line;
        QWidget* Control;
        /** A slider's value and unit, beside it. */
        QLabel* ValueLabel = nullptr;
        /** The named values a number offers, under the rows. */
        QComboBox* Presets = nullptr;
    };
    /** Shows the preset the number is, or "own value". */
    void ShowPreset(const TLineControl& c);
    void AddLine(const TParameter& p);
    void ShowSliderValue(const TLineControl& c);
    const TLineControl* Find(const std::string& line) const;
    /** The lines the controls show, kept as long as the form. */
    const std::vector<TParameter> Parameters;
    std::vector<TLineControl> Lines;
};

}  // namespace sq
