/*
 * Builds a dialog from a list of parameter lines and moves numbers between its controls and the
 * caller. The constructor stores the lines, turns them into widgets through AddLine, adds the
 * buttons and then calls Arrange. Lines pairs a pointer into Parameters with the widgets made for
 * it, and the later calls work by walking that list. Value and SetValue hide which widget a line
 * uses, while SetNyquist and ApplyLanguage refresh limits and texts without rebuilding anything.
 */
#include "gui/dialogs/parameter_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "gui/dialogs/effect_forms.h"
#include "gui/language.h"
#include "lang/texts.h"

namespace sq {

namespace {

/** The size a dialog was drawn at (the form grows when its texts need more)
 *  and whether its OK and Cancel stand in a column at the right. A dialog not
 *  listed gets the smallest size and grows to its rows. */
struct TDesign {
    const char* Form;
    int Width, Height;
    bool ButtonColumn = false;
};

// The sizes reach the base constructor, while the last flag is read when the buttons are made.
// SampleRateChangeForm is the one entry that sets it.
constexpr TDesign Designs[] = {
    {"InsertSilenceForm", 260, 84}, {"SetSpeedForm", 330, 150},     {"SetVolumeForm", 300, 84},
    {"AddEchoForm", 360, 140},      {"RevebrationForm", 360, 140},  {"NormalizeForm", 300, 100},
    {"FadeForm", 260, 84},          {"MultSpectraForm", 300, 84},   {"SampleRateChangeForm", 250, 84, true},
    {"ChangeBitsForm", 200, 84},    {"OffsetSpectraForm", 260, 84}, {"AddBrainWavesForm", 280, 84},
    {"RoundSoundForm", 300, 110},
};

// The returned reference points to static storage, so it stays valid. A name outside the table
// gives 200 by 84 and no button column.
const TDesign& DesignOf(const char* form) {
    static constexpr TDesign fallback{"", 200, 84};
    for (const TDesign& d : Designs)
        if (std::strcmp(d.Form, form) == 0) return d;
    return fallback;
}

enum class TControlKind { Spin, Numbers, Items, Check, Slider };

// The order of the tests decides: a line with Values is a number list even if it also has Items,
// and a unitless 0 to 1 range is a check box even if its name ends in "Bar". With the unit "%" the
// same range would become a slider or a spin box. Unit is dereferenced, so it must not be null
// here.
TControlKind KindOf(const TParameter& p) {
    if (!p.Values.empty()) return TControlKind::Numbers;
    if (!p.Items.empty()) return TControlKind::Items;
    if (p.Min == 0 && p.Max == 1 && !*p.Unit) return TControlKind::Check;
    if (std::string_view(p.Name).ends_with("Bar")) return TControlKind::Slider;
    return TControlKind::Spin;
}

/** The limits of the line until a document hands its own: a 44100 Hz one. */
constexpr uint32_t InitialRate = 44100;

}  // namespace

TParameterForm::TParameterForm(QWidget* parent, const char* formName)
    : TParameterForm(parent, formName, DialogParameters(formName).Parameters) {}

// Lines will hold pointers to the elements of Parameters, which is why the vector is moved into a
// const member before the first AddLine and never changes size.
TParameterForm::TParameterForm(QWidget* parent, const char* formName, std::vector<TParameter> lines)
    : TNyquistForm(parent, formName, DesignOf(formName).Width, DesignOf(formName).Height),
      Parameters(std::move(lines)) {
    setWindowTitle(Initial(""));
    for (const TParameter& p : Parameters) AddLine(p);
    if (DesignOf(formName).ButtonColumn) {
        ButtonColumn.push_back(AddButton("BitBtn1", "OK", 0, 0, 75, true));
        ButtonColumn.push_back(AddButton("BitBtn2", nullptr, 0, 0, 75, false));
    } else {
        // The literal "OK" is passed just when the catalogue has no row for this button on this
        // form.
        AddButton("OkBtn", FindCatalogueRow(formName, "OkBtn") ? nullptr : "OK", 0, 0, 80, true);
    }
    // This must follow the rows and buttons. Within the constructor the virtual call runs this
    // class's Arrange, even for a derived form.
    Arrange();
}

// Creates the widget KindOf picks, records it in Lines and adds its row. Check boxes leave early,
// and presets or a slider's value label are attached once the row exists. The argument must be an
// element of Parameters, because its address is kept.
void TParameterForm::AddLine(const TParameter& p) {
    const int lo = static_cast<int>(p.LowFor(InitialRate)), hi = static_cast<int>(p.HighFor(InitialRate));
    const int def = static_cast<int>(p.Default);
    QWidget* control = nullptr;
    TLineControl line{&p, nullptr};
    switch (KindOf(p)) {
        case TControlKind::Spin: {
            auto* s = new QSpinBox(this);
            // The range goes first: a new spin box allows 0 to 99, so a default of 1000 set before
            // it would be cut to 99.
            s->setRange(lo, hi);
            s->setValue(def);
            s->resize(std::max(60, s->sizeHint().width()), 22);
            control = s;
            break;
        }
        case TControlKind::Numbers:
        case TControlKind::Items: {
            auto* box = new QComboBox(this);
            box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            // The number is stored as qlonglong item data, the same type that the findData calls
            // search for; the text is for display.
            for (int64_t v : p.Values) box->addItem(QString::number(v), QVariant::fromValue<qlonglong>(v));
            for (const TBiText& item : p.Items) box->addItem(Q(item.Rus));
            // A text list takes the default as an index, a number list looks it up. With Values 8,
            // 16, 24 and the default 16, findData gives index 1; a default not in the list gives
            // -1, which selects nothing.
            box->setCurrentIndex(p.Values.empty() ? def : box->findData(QVariant::fromValue<qlonglong>(def)));
            box->resize(60, 22);
            control = box;
            break;
        }
        case TControlKind::Check: {
            // The check box carries its own caption, so it goes to Below and returns before
            // AddRow.
            auto* c = new QCheckBox(Initial(p.Name), this);
            c->setObjectName(p.Name);
            c->resize(0, 20);
            c->setChecked(def != 0);
            Below.push_back(c);
            Lines.push_back({&p, c});
            return;
        }
        case TControlKind::Slider: {
            auto* s = new QSlider(Qt::Horizontal, this);
            s->setRange(lo, hi);
            // About twenty ticks across the range: -100 to 100 gives a step of 10. A range of 0 to
            // 10 would divide down to 0, so the step is held at 1 or more.
            s->setTickInterval(std::max(1, (hi - lo) / 20));
            s->setTickPosition(QSlider::TicksBelow);
            s->setValue(def);
            s->resize(200, 30);
            line.ValueLabel = new QLabel(this);
            line.ValueLabel->setObjectName(QString(p.Name) + "Value");
            control = s;
            break;
        }
    }
    control->setObjectName(p.Name);
    line.Control = control;
    Lines.push_back(line);
    // A unit label without a catalogue row shows the line's unit.
    const char* unitLabel = line.ValueLabel ? nullptr : p.UnitLabel;
    // The string is a named local so that the pointer from c_str() stays valid during AddRow.
    // ApplyLanguage later replaces this text for the chosen language.
    const std::string unit = unitLabel && Initial(unitLabel).isEmpty() ? UnitText(p.Unit, TLang::Rus) : "";
    AddRow(p.Caption, nullptr, control, unitLabel, unit.empty() ? nullptr : unit.c_str());
    if (!p.Presets.empty() && KindOf(p) == TControlKind::Spin) {
        auto* box = new QComboBox(this);
        box->setObjectName(QString(p.Name) + "Presets");
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (const TPresetValue& v : p.Presets) box->addItem(Q(v.Text.Rus), QVariant::fromValue<qlonglong>(v.Value));
        // The last item has no data. The handler below recognises it by the invalid QVariant, and
        // ShowPreset falls back to it by position, so it must stay last.
        box->addItem(Q(items::OwnValue.Rus));
        box->resize(60, 22);
        Below.push_back(box);
        Lines.back().Presets = box;
        auto* spin = static_cast<QSpinBox*>(control);
        // The activated signal comes from a user's choice and not from setCurrentIndex, so
        // ShowPreset can move the list without writing back to the spin box.
        connect(box, &QComboBox::activated, this, [spin, box](int i) {
            const QVariant v = box->itemData(i);
            if (v.isValid()) spin->setValue(static_cast<int>(v.toLongLong()));
        });
        // The index is captured because later AddLine calls may reallocate Lines, which would
        // leave a captured reference dangling.
        connect(spin, &QSpinBox::valueChanged, this, [this, i = Lines.size() - 1] { ShowPreset(Lines[i]); });
        // The default was set before the signal was connected, so the first match is shown by
        // hand.
        ShowPreset(Lines.back());
    }
    if (line.ValueLabel) {
        Rows.back().Unit = line.ValueLabel;
        connect(static_cast<QSlider*>(control), &QSlider::valueChanged, this,
                [this, i = Lines.size() - 1] { ShowSliderValue(Lines[i]); });
        ShowSliderValue(line);
    }
}

void TParameterForm::ShowSliderValue(const TLineControl& c) {
    const QString unit = Q(UnitText(c.Line->Unit, Language()));
    c.ValueLabel->setText(QString::number(static_cast<QSlider*>(c.Control)->value()) +
                          (unit.isEmpty() ? "" : " " + unit));
    c.ValueLabel->adjustSize();
}

// With presets 100 and 200, the number 150 finds no data and selects index 2, the own value item;
// 200 selects index 1.
void TParameterForm::ShowPreset(const TLineControl& c) {
    const int found = c.Presets->findData(QVariant::fromValue<qlonglong>(static_cast<QSpinBox*>(c.Control)->value()));
    c.Presets->setCurrentIndex(found >= 0 ? found : c.Presets->count() - 1);
}

const TParameterForm::TLineControl* TParameterForm::Find(const std::string& line) const {
    for (const TLineControl& c : Lines)
        if (line == c.Line->Name) return &c;
    return nullptr;
}

QWidget* TParameterForm::Control(const std::string& line) const {
    const TLineControl* c = Find(line);
    return c ? c->Control : nullptr;
}

// An unknown name gives 0, which the caller cannot tell from a real zero. A text list answers with
// its index, a number list with the stored number.
int64_t TParameterForm::Value(const std::string& line) const {
    const TLineControl* c = Find(line);
    if (!c) return 0;
    if (auto* s = qobject_cast<QSpinBox*>(c->Control)) return s->value();
    if (auto* s = qobject_cast<QSlider*>(c->Control)) return s->value();
    if (auto* b = qobject_cast<QCheckBox*>(c->Control)) return b->isChecked() ? 1 : 0;
    auto* box = static_cast<QComboBox*>(c->Control);
    return c->Line->Values.empty() ? box->currentIndex() : box->currentData().toLongLong();
}

// The result comes from reading the control back. A spin box limited to 0 to 100 and given 150
// ends at 100 and returns false, so false does not mean that nothing changed. A list without a
// matching entry does keep its old choice.
bool TParameterForm::SetValue(const std::string& line, int64_t v) {
    const TLineControl* c = Find(line);
    if (!c) return false;
    if (auto* s = qobject_cast<QSpinBox*>(c->Control)) {
        s->setValue(static_cast<int>(v));
    } else if (auto* s = qobject_cast<QSlider*>(c->Control)) {
        s->setValue(static_cast<int>(v));
    } else if (auto* b = qobject_cast<QCheckBox*>(c->Control)) {
        b->setChecked(v != 0);
    } else {
        auto* box = static_cast<QComboBox*>(c->Control);
        const int i = c->Line->Values.empty() ? static_cast<int>(v) : box->findData(QVariant::fromValue<qlonglong>(v));
        if (i < 0 || i >= box->count()) return false;
        box->setCurrentIndex(i);
    }
    return Value(line) == v;
}

void TParameterForm::Fill(TParamValues& v) const {
    for (const TLineControl& c : Lines) v[c.Line->Name] = Value(c.Line->Name);
}

// LowFor and HighFor expect a sample rate, hence the doubling: 24000 asks for the limits at 48000.
// Fixed lines keep the limits from AddLine.
void TParameterForm::SetNyquist(uint32_t nyquist) {
    for (const TLineControl& c : Lines) {
        if (c.Line->Rule == TLimitRule::Fixed) continue;
        const auto lo = static_cast<int>(c.Line->LowFor(nyquist * 2)),
                   hi = static_cast<int>(c.Line->HighFor(nyquist * 2));
        // A value outside the document's limits comes back to the nearest one.
        if (auto* s = qobject_cast<QSpinBox*>(c.Control)) s->setRange(lo, hi);
        // If the new range moves the value, valueChanged fires and refreshes the label beside the
        // slider.
        if (auto* s = qobject_cast<QSlider*>(c.Control)) s->setRange(lo, hi);
    }
}

// Slider texts come after the base call because ShowSliderValue reads Language() and not the
// argument.
void TParameterForm::ApplyLanguage(TLang lang) {
    if (IsKnownLanguage(lang)) {
        for (const TLineControl& c : Lines) {
            if (auto* box = qobject_cast<QComboBox*>(c.Control)) ApplyItems(box, *c.Line, lang);
            if (c.Presets) {
                // Renaming items in place keeps their data and the selection. Item i belongs to
                // Presets[i] because AddLine added them in that order.
                for (size_t i = 0; i < c.Line->Presets.size(); ++i)
                    c.Presets->setItemText(static_cast<int>(i), Q(lang, c.Line->Presets[i].Text));
                c.Presets->setItemText(c.Presets->count() - 1, Q(lang, items::OwnValue));
            }
            // This is the test AddLine used to put the unit in the label. A slider's line has no
            // such label, so the lookup may return null.
            if (c.Line->UnitLabel && !FindCatalogueRow(Form, c.Line->UnitLabel))
                if (auto* unit = findChild<QLabel*>(c.Line->UnitLabel)) unit->setText(Q(UnitText(c.Line->Unit, lang)));
        }
    }
    TFormBase::ApplyLanguage(lang);
    for (const TLineControl& c : Lines)
        if (c.ValueLabel) ShowSliderValue(c);
}

// Widths can grow but not shrink: a 60 wide list whose hint is 90 becomes 106, and repeating the
// call keeps at least that.
void TParameterForm::Arrange() {
    // A list is as wide as its longest item in either language, so the form
    // keeps its size when the language changes.
    for (QComboBox* box : findChildren<QComboBox*>(Qt::FindDirectChildrenOnly))
        box->resize(std::max(box->width(), box->sizeHint().width() + 16), 22);
    TFormBase::Arrange();
}

}  // namespace sq
