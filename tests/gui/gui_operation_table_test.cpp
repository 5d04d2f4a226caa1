// Every operation record through the windows, read from the table itself so
// that no operation can be left out: its dialog opens at its lines' defaults
// and limits, each control reaches its own line and no other, OK runs the
// operation with the dialog's values, and its menu item and tool button run
// that record and no other.
#include <QAbstractSlider>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <cmath>
#include <set>
#include <string_view>

#include "gui/dialogs/analysis_forms.h"
#include "gui/dialogs/more_forms.h"
#include "gui/dialogs/parameter_form.h"
#include "gui/process_form.h"
#include "gui_fixture.h"
#include "lang/texts.h"

using namespace sq;
using namespace sq::test;

namespace {

/** The rate the dialogs' limits are checked and the operations run at. */
constexpr uint32_t Rate = 44100;
constexpr uint32_t Frames = 22050;

QString Where(const TOperationRecord& r, const char* line = nullptr) {
    return QString("%1/%2%3").arg(r.Name, r.Dialog ? r.Dialog : "", line ? QString(".") + line : QString());
}

/** Another value the control can show: one step from its value (down at the
 *  top of its range), the next item, the other choice. */
void Nudge(QWidget* c) {
    if (auto* s = qobject_cast<QSpinBox*>(c)) {
        s->setValue(s->value() < s->maximum() ? s->value() + 1 : s->value() - 1);
    } else if (auto* s = qobject_cast<QAbstractSlider*>(c)) {
        s->setValue(s->value() < s->maximum() ? s->value() + 1 : s->value() - 1);
    } else if (auto* b = qobject_cast<QComboBox*>(c)) {
        b->setCurrentIndex((b->currentIndex() + 1) % b->count());
    } else if (auto* r = qobject_cast<QRadioButton*>(c)) {
        // Checked: a button beside it takes the choice.
        for (auto* o : r->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
            if (o != r && r->isChecked()) {
                o->setChecked(true);
                return;
            }
        r->setChecked(true);
    } else if (auto* b = qobject_cast<QCheckBox*>(c)) {
        b->toggle();
    } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
        const auto radios = g->findChildren<QRadioButton*>();
        for (qsizetype i = 0; i < radios.size(); ++i)
            if (radios[i]->isChecked()) {
                radios[(i + 1) % radios.size()]->setChecked(true);
                return;
            }
    }
}

/** The control offers what its line allows for a document of Rate: the same
 *  limits (exact) or limits inside them, every listed number, every item. */
void CheckLimits(QWidget* c, const TParameter& p, bool exact, const QString& where) {
    const int lo = int(p.LowFor(Rate)), hi = int(p.HighFor(Rate));
    auto range = [&](int min, int max) {
        if (exact) {
            QCOMPARE(min, lo);
            QCOMPARE(max, hi);
        } else {
            QVERIFY2(min >= lo && max <= hi && min < max, qPrintable(where));
        }
    };
    if (auto* s = qobject_cast<QSpinBox*>(c)) return range(s->minimum(), s->maximum());
    if (auto* s = qobject_cast<QAbstractSlider*>(c)) return range(s->minimum(), s->maximum());
    if (auto* b = qobject_cast<QComboBox*>(c)) {
        if (p.Values.empty()) {
            QCOMPARE(b->count(), int(p.Items.size()));
            return;
        }
        QStringList want, got;
        for (int64_t v : p.Values) want << QString::number(v);
        for (int i = 0; i < b->count(); ++i) got << b->itemText(i);
        QCOMPARE(got, want);
        return;
    }
    if (auto* g = qobject_cast<QGroupBox*>(c)) {
        QCOMPARE(int(g->findChildren<QRadioButton*>().size()), int(p.Max - p.Min + 1));
        return;
    }
    QVERIFY2(qobject_cast<QAbstractButton*>(c) && p.Min == 0 && p.Max == 1, qPrintable(where));
}

/** A sweep from 50 Hz to 22 kHz on the left, so that every band of a
 *  spectral effect holds sound, and two sines on the right. */
TDocument* SampleDocument(TEditorWindow& w) {
    TDocument* d = w.Main->Editor.NewProject(2, Rate, 16);
    std::vector<int32_t> left(Frames), right(Frames);
    const double seconds = double(Frames) / Rate, f0 = 50, f1 = 22000;
    for (uint32_t i = 0; i < Frames; ++i) {
        const double t = double(i) / Rate;
        left[i] = int32_t(std::lround(7e8 * std::sin(2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * seconds)))));
        right[i] = int32_t(std::lround(3.5e8 * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 3000 * t))));
    }
    d->Stream->WriteBlock(0, 0, Frames, left.data());
    d->Stream->WriteBlock(1, 0, Frames, right.data());
    d->View.SampleCount = Frames;
    w.Main->SyncWindows();
    w.Main->UpdateCommands();
    return d;
}

/** What a document holds: its format and every sample. */
struct TSnapshot {
    uint16_t Channels = 0, Bits = 0;
    uint32_t SampleRate = 0;
    std::vector<std::vector<int32_t>> Samples;
    bool operator==(const TSnapshot&) const = default;
};

TSnapshot Snapshot(TDocument& d) {
    TSnapshot s{d.Stream->ChannelCount, d.Stream->BitsPerSample, d.Stream->SampleRate, {}};
    const uint32_t n = d.Stream->GetLength();
    for (uint16_t c = 0; c < s.Channels; ++c) {
        s.Samples.emplace_back(n);
        if (n) d.Stream->ReadBlock(c, 0, n, s.Samples.back().data());
    }
    return s;
}

}  // namespace

class TOperationTableTest : public QObject {
    Q_OBJECT

private slots:
    // Each dialog opens at its lines' defaults within their limits; moving
    // one control changes its own line's value and no other (a form that
    // ignores a control, or hands it under another line's name, fails here).
    void EveryDialogHandsEachControlToItsOwnLine() {
        TEditorWindow w("ENG", false);
        std::set<QDialog*> checked;
        int lines = 0;
        for (const TOperationRecord& r : OperationTable()) {
            if (!r.Dialog) continue;
            auto* shown = w.Main->findChild<QDialog*>(r.Dialog, Qt::FindDirectChildrenOnly);
            QVERIFY2(shown, qPrintable(Where(r)));
            QVERIFY2(!shown->windowTitle().isEmpty(), qPrintable(Where(r)));
            if (r.OwnCommand) {
                // A window of its own that also asks a line (the analysis's FFT size).
                for (const TParameter& p : r.Parameters) {
                    auto* c = shown->findChild<QWidget*>(p.Name);
                    QVERIFY2(c, qPrintable(Where(r, p.Name)));
                    CheckLimits(c, p, true, Where(r, p.Name));
                }
                continue;
            }
            TParamForm* form = w.Main->DialogOf(r);
            QCOMPARE(form, shown);
            // Two records may share one dialog (the fades): its controls keep
            // what the first check chose.
            if (!checked.insert(form).second) continue;
            if (auto* n = dynamic_cast<TNyquistForm*>(form)) n->SetNyquist(Rate / 2);
            TParamValues before;
            form->Fill(before);
            QCOMPARE(before.size(), r.Parameters.size());
            for (const TParameter& p : r.Parameters) {
                QVERIFY2(before.count(p.Name), qPrintable(Where(r, p.Name)));
                QVERIFY2(before[p.Name] == p.Default, qPrintable(Where(r, p.Name)));
            }
            const bool generated = qobject_cast<TParameterForm*>(form);
            for (const TParameter& p : r.Parameters) {
                QWidget* c = form->Control(p.Name);
                QVERIFY2(c, qPrintable(Where(r, p.Name)));
                CheckLimits(c, p, generated, Where(r, p.Name));
                if (QTest::currentTestFailed()) return;
                Nudge(c);
                TParamValues after;
                form->Fill(after);
                QVERIFY2(after[p.Name] != before[p.Name], qPrintable(Where(r, p.Name) + " ignores its control"));
                QVERIFY2(p.Accepts(after[p.Name], Rate), qPrintable(Where(r, p.Name)));
                for (const TParameter& q : r.Parameters)
                    if (&q != &p)
                        QVERIFY2(after[q.Name] == before[q.Name],
                                 qPrintable(Where(r, q.Name) + " follows the control of " + p.Name));
                before = after;
                ++lines;
            }
        }
        QVERIFY(lines > 0);
    }

    // OK runs the operation with the values the dialog shows: the document it
    // leaves is the one a run with those values leaves, and not the one of a
    // run with the defaults (so the values do reach the samples).
    void OkRunsEachOperationWithTheDialogsValues() {
        for (const TOperationRecord& r : OperationTable()) {
            if (!r.Dialog || r.OwnCommand || !r.MenuItem) continue;
            TEditorWindow w("ENG", false);
            TMainForm& m = *w.Main;
            auto runOnSample = [&](const std::function<void()>& run) {
                SampleDocument(w);
                // Noise reduction reads the profile taken from the document first.
                if (r.Name == std::string("Denoise")) m.RunWith(Operation("NoiseProfile"), {});
                w.Ctx().Random.Seed = 0;
                run();
                return Snapshot(*w.Doc());
            };
            TParamValues chosen;
            w.Prompts.Dialogs.push_back([&](QDialog& d) {
                auto& form = static_cast<TParamForm&>(d);
                for (const TParameter& p : r.Parameters) Nudge(form.Control(p.Name));
                form.Fill(chosen);
                return true;
            });
            const TSnapshot viaMenu = runOnSample([&] { m.MenuItem(r.MenuItem)->trigger(); });
            QCOMPARE(w.Prompts.DialogsShown.value(0), QString(r.Dialog));
            QCOMPARE(chosen.size(), r.Parameters.size());
            const TSnapshot withValues = runOnSample([&] { m.RunWith(r, chosen); });
            const TSnapshot withDefaults = runOnSample([&] { m.RunWith(r, {}); });
            if (!w.Prompts.Messages.empty()) QFAIL(qPrintable(Where(r) + ": " + w.Prompts.Messages[0].Text));
            QVERIFY2(viaMenu == withValues, qPrintable(Where(r) + " runs with other values than its dialog shows"));
            QVERIFY2(withValues != withDefaults, qPrintable(Where(r) + ": the values change nothing"));
        }
    }

    // A new operation needs no form of its own: lines of every kind give
    // their controls, labels, limits and values, in both languages.
    void LinesOfEveryKindBuildTheirDialog() {
        TEditorWindow w("RUS", false);
        std::vector<TParameter> lines{
            {"AmountEdit", 1, 50, 7, "ms"},
            {"RateBox", 8000, 48000, 22050, "Hz", {8000, 22050, 48000}},
            {"ModeBox", 0, 1, 1, "", {}, {items::Clockwise, items::CounterClockwise}},
            {"KeepCB", 0, 1, 1, ""},
            {"DepthBar", 0, 100, 40, "%"},
            {"CutEdit", 1, 0, 22050, "Hz", {}, {}, TLimitRule::UpToNyquist},
        };
        lines[0].Caption = "Label1";  // no catalogue row: an empty caption
        lines[0].UnitLabel = "Label2";
        lines[5].UnitLabel = "Label3";
        TParameterForm f(w.Main.get(), "ProbeForm", lines);
        auto* amount = qobject_cast<QSpinBox*>(f.Control("AmountEdit"));
        auto* rate = qobject_cast<QComboBox*>(f.Control("RateBox"));
        auto* mode = qobject_cast<QComboBox*>(f.Control("ModeBox"));
        auto* keep = qobject_cast<QCheckBox*>(f.Control("KeepCB"));
        auto* depth = qobject_cast<QSlider*>(f.Control("DepthBar"));
        auto* cut = qobject_cast<QSpinBox*>(f.Control("CutEdit"));
        QVERIFY(amount && rate && mode && keep && depth && cut);
        QCOMPARE(amount->value(), 7);
        QCOMPARE(rate->currentText(), QString("22050"));
        QCOMPARE(mode->currentText(), Q(items::CounterClockwise.Rus));
        QVERIFY(keep->isChecked());
        QCOMPARE(depth->value(), 40);
        QCOMPARE(f.findChild<QLabel*>("DepthBarValue")->text(), QString("40 %"));
        QCOMPARE(f.findChild<QLabel*>("Label2")->text(), Q(UnitText("ms", TLang::Rus)));
        QCOMPARE(cut->maximum(), 22050);
        f.SetNyquist(4000);
        QCOMPARE(cut->maximum(), 4000);
        QCOMPARE(cut->value(), 4000);
        depth->setValue(65);
        keep->setChecked(false);
        QVERIFY(f.SetValue("RateBox", 48000) && !f.SetValue("RateBox", 44100));
        TParamValues v;
        f.Fill(v);
        QCOMPARE(v, (TParamValues{{"AmountEdit", 7},
                                  {"RateBox", 48000},
                                  {"ModeBox", 1},
                                  {"KeepCB", 0},
                                  {"DepthBar", 65},
                                  {"CutEdit", 4000}}));
        f.ApplyLanguage(TLang::Eng);
        QCOMPARE(mode->itemText(0), QString(items::Clockwise.Eng));
        QCOMPARE(f.findChild<QLabel*>("Label2")->text(), QString("ms"));
        QCOMPARE(f.findChild<QLabel*>("Label3")->text(), QString("Hz"));
        QCOMPARE(f.findChild<QLabel*>("DepthBarValue")->text(), QString("65 %"));
        // Rows one under another, the check box under them, all inside the form.
        std::vector<QWidget*> placed{amount, rate, mode, depth, cut, keep};
        for (size_t i = 0; i < placed.size(); ++i) {
            QVERIFY(f.rect().contains(placed[i]->geometry()));
            if (i) QVERIFY(placed[i]->y() >= placed[i - 1]->y() + placed[i - 1]->height());
        }
        QVERIFY(f.rect().contains(f.findChild<QPushButton*>("CancelBtn")->geometry()));
    }

    // A number with named values offers them in a list: choosing one sets
    // the number, and a number of none of them shows "own value".
    void PresetsSetTheirNumber() {
        TEditorWindow w("RUS", false);
        TParameterForm& f = *static_cast<TParameterForm*>(w.Main->DialogOf(Operation("LoudnessNormalize")));
        auto* target = qobject_cast<QSpinBox*>(f.Control("TargetEdit"));
        auto* presets = f.findChild<QComboBox*>("TargetEditPresets");
        QVERIFY(target && presets);
        QCOMPARE(presets->count(), 4);
        QCOMPARE(presets->currentIndex(), 0);  // −23, EBU R128
        presets->setCurrentIndex(1);
        emit presets->activated(1);
        QCOMPARE(target->value(), -16);
        target->setValue(-20);
        QCOMPARE(presets->currentText(), Q(items::OwnValue.Rus));
        target->setValue(-14);
        QCOMPARE(presets->currentIndex(), 2);
        f.ApplyLanguage(TLang::Eng);
        QCOMPARE(presets->itemText(1), QString("podcasts: −16 LUFS"));
        QCOMPARE(presets->itemText(3), QString(items::OwnValue.Eng));
        TParamValues v;
        f.Fill(v);
        QCOMPARE(v.at("TargetEdit"), int64_t(-14));
        QVERIFY(f.rect().contains(presets->geometry()));
    }

    // The analysis window's FFT size reaches the analysis it runs again.
    void SpectrumWindowRunsWithItsFftSize() {
        TEditorWindow w("ENG", false);
        SampleDocument(w);
        TSpectraAnalysForm& f = *w.Main->MoreForms->SpectraAnalysForm;
        Nudge(f.FFTSizeBox);
        const uint32_t size = f.FFTSize();
        QVERIFY(size != uint32_t(FindOperationByMenuItem("FreqAnalysMI")->Parameters[0].Default));
        size_t bins = 0;
        w.Prompts.Dialogs.push_back([&](QDialog&) {
            bins = f.Spectrum.size();
            return false;
        });
        w.Main->MenuItem("FreqAnalysMI")->trigger();
        QCOMPARE(bins, size_t(size / 2 + 1));
    }

    // Every record with a menu item has it in its menu, and the item (and its
    // tool button) runs that record and no other: the progress window names
    // it and no other operation.
    void EveryMenuItemRunsItsOwnRecord() {
        // In Russian, where every operation's caption is its own (the
        // English ones of the pastes read alike).
        std::map<QString, const TOperationRecord*> captions;
        for (const TOperationRecord& r : OperationTable())
            QVERIFY2(captions.emplace(Q(OperationCaption(r, TLang::Rus)), &r).second, r.Name);
        // The stages the runner shows around any operation name none.
        for (const TBiText& stage : {texts::CreatingRestorePoint, texts::CreatingGraph, texts::OpeningFile})
            captions.erase(Q(stage.Rus));
        int items = 0;
        for (const TOperationRecord& r : OperationTable()) {
            if (!r.MenuItem) continue;
            TEditorWindow w("RUS", false);
            TMainForm& m = *w.Main;
            QAction* item = m.MenuItem(r.MenuItem);
            QVERIFY2(item, r.MenuItem);
            auto* menu = qobject_cast<QMenu*>(item->parent());
            QVERIFY2(menu && menu->objectName() == r.Menu && menu->actions().contains(item), r.MenuItem);
            // Whatever the record needs: audio, a clipboard, an undo and a redo
            // step, one chosen channel of two, a file to insert.
            TDocument* d = SampleDocument(w);
            d->Stream->CopyRange(-1, 0, Frames, *m.Editor.Clipboard);
            if (r.Needs & (NeedsUndoPoint | NeedsRedoPoint)) m.RunWith("Volume", {{"VolumeEdit", 50}});
            if (r.Needs & NeedsRedoPoint) m.RunWith("Undo", {});
            w.Child()->CurrentChannelBox->setCurrentIndex(1);
            w.Prompts.OpenNames = {WriteWav(w.Folder.filePath("insert.wav"), 2, 500, Rate)};
            // The analysis window asks for no second analysis.
            for (int i = 0; i < 3; ++i)
                w.Prompts.Dialogs.push_back([](QDialog& dlg) { return dlg.objectName() != "SpectraAnalysForm"; });
            m.UpdateCommands();
            QVERIFY2(item->isEnabled(), r.MenuItem);
            QStringList shown;
            connect(m.ProcessForm, &TProcessForm::CaptionShown, [&](const QString& c) { shown << c; });
            const uint32_t length = w.Doc()->Stream->GetLength();
            QSignalSpy triggered(item, &QAction::triggered);
            if (r.Button) {
                // Its tool button goes through the item.
                QToolButton* b = m.ToolButton(QString("SpeedButton%1").arg(r.Button));
                QVERIFY2(b && b->isEnabled(), r.MenuItem);
                b->click();
                QCOMPARE(triggered.size(), 1);
            } else {
                item->trigger();
            }
            if (std::string_view(r.Name) == "InsertFile") {
                // Inserting a file shows the file's opening while it runs.
                QCOMPARE(w.Doc()->Stream->GetLength(), length + 500);
            } else {
                QSet<const TOperationRecord*> ran;
                for (const QString& c : shown)
                    if (captions.count(c)) ran << captions[c];
                QVERIFY2(ran == QSet<const TOperationRecord*>{&r},
                         qPrintable(QString(r.MenuItem) + " shows " + shown.join(" / ")));
            }
            ++items;
        }
        QVERIFY(items > 0);
    }
};

QTEST_MAIN(TOperationTableTest)
#include "gui_operation_table_test.moc"
