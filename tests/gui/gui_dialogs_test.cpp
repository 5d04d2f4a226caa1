// The dialogs' ranges and defaults, the settings dialog, the first run's
// language choice and the catalogue reaching every control.
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <cmath>
#include <cstring>

#include "dsp/spectral_frames.h"
#include "gui/dialogs.h"
#include "gui/dialogs/effect_forms.h"
#include "gui/language.h"
#include "gui/settings_file.h"
#include "gui_fixture.h"

using namespace sq;
using namespace sq::test;

// Most tests here follow one pattern: queue a handler in the scripted prompts, run the command
// that opens the dialog, then compare the editor's state. The handler sees the dialog as the user
// would, changes its controls and returns true for OK or false for Cancel. Choices that operations
// use are checked twice, in Editor.Settings and in Editor.Context, because the two must change
// together.
class TDialogsTest : public QObject {
    Q_OBJECT

    static QStringList Items(QComboBox* box) {
        QStringList l;
        for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
        return l;
    }

private slots:
    void SpinBoxesHaveTheirRangesAndDefaults() {
        TEditorWindow w("ENG", false);
        // One row per spin box, found by its object name inside the given form, so renaming a
        // control breaks the lookup here.
        struct TCase {
            QDialog* Form;
            const char* Control;
            int Min, Max, Default;
        };
        TMainForm& m = *w.Main;
        const TCase cases[] = {
            {m.NewProjectForm, "nChannelsEdit", 1, 8, 2},
            {w.Form("InsertSilenceForm"), "LongEdit", 1, 30000, 1000},
            {w.Form("SetSpeedForm"), "SpeedEdit", 20, 1000, 100},
            {w.Form("SetVolumeForm"), "VolumeEdit", 0, 999, 100},
            {w.Form("AddEchoForm"), "nResponsesEdit", 1, 8, 2},
            {w.Form("AddEchoForm"), "ResponseDelayEdit", 1, 1000, 400},
            {w.Form("AddEchoForm"), "ResponseVolumeEdit", 0, 100, 75},
            {w.Form("RevebrationForm"), "nReflectionsEdit", 1, 8, 4},
            {w.Form("RevebrationForm"), "ReflectionDelayEdit", 1, 500, 8},
            {w.Form("RevebrationForm"), "ReflectionVolumeEdit", 0, 100, 95},
            {m.SettingsForm, "nUndosEdit", 0, int(MaxUndosLimit), int(DefaultMaxUndos)},
        };
        for (const TCase& c : cases) {
            // findChild gives null when the name is missing or belongs to another widget type. The
            // check below stops the test before the pointer is used and prints the control's name.
            auto* s = c.Form->findChild<QSpinBox*>(c.Control);
            QVERIFY2(s, c.Control);
            QCOMPARE(s->minimum(), c.Min);
            QCOMPARE(s->maximum(), c.Max);
            // Read from a fresh window in which no dialog has been run, so this is the initial
            // value and not one remembered from earlier use.
            QCOMPARE(s->value(), c.Default);
        }
    }

    void ListsHaveTheirItemsAndDefaults() {
        TEditorWindow w("RUS", false);
        TMainForm& m = *w.Main;
        QCOMPARE(Items(m.NewProjectForm->SamplesPerSecCB), QStringList({"8000", "11025", "22050", "32000", "44100",
                                                                        "48000", "64000", "88200", "96000", "192000"}));
        // The default is compared as text, so adding a rate ahead of it in the list would not
        // disturb this check.
        QCOMPARE(m.NewProjectForm->SamplesPerSecCB->currentText(), QString("44100"));
        QCOMPARE(Items(m.NewProjectForm->nBitsCB), QStringList({"8", "16", "24", "32"}));
        QCOMPARE(m.NewProjectForm->nBitsCB->currentText(), QString("16"));
        // A fixed list: the user can pick a rate but cannot type one.
        QVERIFY(!m.NewProjectForm->SamplesPerSecCB->isEditable());
        // The intended size, wider only when the font needs it.
        QCOMPARE(m.NewProjectForm->height(), 113);
        QVERIFY(m.NewProjectForm->width() >= 342);
        QVERIFY(!(m.NewProjectForm->windowFlags() & Qt::WindowCloseButtonHint));
        auto* alg = w.Form("SetSpeedForm")->findChild<QComboBox*>("AlgBox");
        QCOMPARE(Items(alg), QStringList({Q("Простой"), Q("С сохранением тембра")}));
        QCOMPARE(alg->currentIndex(), 0);
        QVERIFY(!w.Form("SetSpeedForm")->findChild<QCheckBox*>("GlideCB")->isChecked());
        QCOMPARE(Items(m.SettingsForm->LangBox), QStringList({Q("Русский"), Q("Английский")}));
        QVERIFY(m.SettingsForm->FolderNameEdit->isReadOnly());
        QCOMPARE(m.SettingsForm->size(), QSize(517, 271));
        QCOMPARE(Items(m.SettingsForm->FramesBox), QStringList({Q("точные"), Q("плавные")}));
    }

    // The spectral frames box shows the current choice in the interface
    // language; Cancel keeps the choice, OK makes the effects use the new one.
    void SettingsChooseTheSpectralFrames() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        QVERIFY(m.Editor.Settings.SmoothFrames);
        QStringList shown;
        // The handler notes the box before changing it, so each entry in shown tells what the
        // previous opening left behind. It must be queued before SettingsMIClick, which runs it.
        auto choose = [&](int index, bool ok) {
            w.Prompts.Dialogs.push_back([&, index, ok](QDialog& dlg) {
                auto& f = static_cast<TSettingsForm&>(dlg);
                shown << Items(f.FramesBox).join("/") + " " + QString::number(f.FramesBox->currentIndex());
                f.FramesBox->setCurrentIndex(index);
                return ok;
            });
            m.SettingsMIClick();
        };
        choose(0, false);
        // The cancelled choice must reach neither the stored setting nor the flag in the context.
        QVERIFY(m.Editor.Settings.SmoothFrames && m.Editor.Context.SmoothSpectralFrames.load());
        choose(0, true);
        QVERIFY(!m.Editor.Settings.SmoothFrames && !m.Editor.Context.SmoothSpectralFrames.load());
        choose(1, true);
        QVERIFY(m.Editor.Settings.SmoothFrames && m.Editor.Context.SmoothSpectralFrames.load());
        // The first choice of 0 is cancelled, so the second opening still shows 1. The accepted 0
        // appears in the third. The last choice of 1 has no later opening to show it and is
        // covered by the check above.
        QCOMPARE(shown, QStringList({"exact/smooth 1", "exact/smooth 1", "exact/smooth 0"}));
    }

    // The history's disk budget shows the setting; OK makes it the setting
    // (the runner trims the history to it), Cancel keeps the old.
    void SettingsTakeTheHistoryBudget() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        QCOMPARE(m.Editor.Settings.HistoryBudgetMiB, DefaultHistoryBudgetMiB);
        QList<int> shown;
        auto choose = [&](int mib, bool ok) {
            w.Prompts.Dialogs.push_back([&, mib, ok](QDialog& dlg) {
                auto& f = static_cast<TSettingsForm&>(dlg);
                shown << f.HistoryEdit->value();
                f.HistoryEdit->setValue(mib);
                return ok;
            });
            m.SettingsMIClick();
        };
        // Cancelled first, so that the default must still be there both in the setting and at the
        // next opening.
        choose(100, false);
        QCOMPARE(m.Editor.Settings.HistoryBudgetMiB, DefaultHistoryBudgetMiB);
        choose(100, true);
        QCOMPARE(m.Editor.Settings.HistoryBudgetMiB, uint64_t(100));
        // QSpinBox limits setValue to its range, so 2000000 becomes the maximum before OK reads
        // it.
        choose(2000000, true);  // past the range: its top
        QCOMPARE(m.Editor.Settings.HistoryBudgetMiB, MaxHistoryBudgetMiB);
        QCOMPARE(shown, QList<int>({int(DefaultHistoryBudgetMiB), int(DefaultHistoryBudgetMiB), 100}));
        // The setting is in MiB and the run settings are in bytes. Shifting by 20 multiplies by
        // 1048576, so a setting of 100 would give 104857600.
        QCOMPARE(m.Editor.RunSettings().HistoryBudget, MaxHistoryBudgetMiB << 20);
    }

    // The algorithms and dither boxes show the settings in the interface
    // language; OK makes the operations use the new choice, Cancel keeps the
    // old. The bit-depth dialog shows the dither setting and its choice
    // becomes the setting.
    void SettingsChooseTheAlgorithmsAndTheDither() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        QVERIFY(!m.Editor.Settings.ExactAlgorithms);
        QCOMPARE(int(m.Editor.Settings.Dither), 1);
        QStringList shown;
        // Both boxes are recorded before they are changed: the algorithm texts and index first,
        // then the dither index. "… 0 1" therefore means algorithm entry 0 and dither entry 1.
        auto choose = [&](int algorithms, int dither, bool ok) {
            w.Prompts.Dialogs.push_back([&, algorithms, dither, ok](QDialog& dlg) {
                auto& f = static_cast<TSettingsForm&>(dlg);
                shown << Items(f.AlgorithmsBox).join("/") + " " + QString::number(f.AlgorithmsBox->currentIndex()) +
                             " " + QString::number(f.DitherBox->currentIndex());
                f.AlgorithmsBox->setCurrentIndex(algorithms);
                f.DitherBox->setCurrentIndex(dither);
                return ok;
            });
            m.SettingsMIClick();
        };
        // Both boxes are changed and then cancelled, so the context must keep entry 0 for the
        // algorithms and 1 for the dither.
        choose(1, 2, false);
        QVERIFY(!m.Editor.Context.ExactAlgorithms.load() && m.Editor.Context.Dither.load() == 1);
        choose(1, 2, true);
        QVERIFY(m.Editor.Settings.ExactAlgorithms && m.Editor.Context.ExactAlgorithms.load());
        QVERIFY(m.Editor.Settings.Dither == 2 && m.Editor.Context.Dither.load() == 2);
        choose(0, 0, true);
        QVERIFY(!m.Editor.Context.ExactAlgorithms.load() && m.Editor.Context.Dither.load() == 0);
        // The second line repeats the first because the first choice was cancelled; the third
        // shows the accepted 1 and 2. The final 0 and 0 are seen next by the bit-depth dialog.
        QCOMPARE(shown, QStringList({"best quality/exactly as designed 0 1", "best quality/exactly as designed 0 1",
                                     "best quality/exactly as designed 1 2"}));

        w.NewProject(1, 44100, 32);
        // Starts at a value other than the expected 0, so a dialog that did not open fails the
        // comparison below.
        int offered = -1;
        w.Prompts.Dialogs.push_back([&](QDialog& dlg) {
            auto& f = static_cast<TChangeBitsForm&>(dlg);
            offered = f.DitherBox->currentIndex();
            f.DitherBox->setCurrentIndex(2);
            return true;
        });
        m.RunOperation("BitDepth");
        // The dither was last set to 0 in the settings dialog, and this dialog must start from it.
        // Accepting entry 2 here then has to change both the setting and the context.
        QCOMPARE(offered, 0);
        QCOMPARE(int(m.Editor.Settings.Dither), 2);
        QCOMPARE(int(m.Editor.Context.Dither.load()), 2);
    }

    // The normalize dialog's level and choice reach the operation: one gain
    // for both channels by default, each by its own peak when ticked.
    void NormalizeDialogSetsTheLevelAndTheChoice() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        // The order matters: the dialog remembers its last values, and the second pass expects the
        // −6 that the first one entered.
        for (const bool each : {false, true}) {
            TDocument* d = w.NewProject(2, 44100, 32);
            std::vector<int32_t> left(1000), right(1000);
            // The left factor runs from −3 to 3 and the right from −2 to 2, giving peaks of
            // 300000000 and 100000000, a ratio of exactly three.
            for (int i = 0; i < 1000; ++i) left[i] = (i % 7 - 3) * 100000000, right[i] = (i % 5 - 2) * 50000000;
            // Samples go straight into the stream, not through an editing operation, so the view's
            // sample count is set by hand below.
            d->Stream->WriteBlock(0, 0, 1000, left.data());
            d->Stream->WriteBlock(1, 0, 1000, right.data());
            d->View.SampleCount = 1000;
            w.Prompts.Dialogs.push_back([each](QDialog& dlg) {
                auto* level = dlg.findChild<QSpinBox*>("LevelEdit");
                // A wrong starting value answers Cancel. The samples then stay as written, with
                // the left peak near −17.1 dB, and the level check after the operation fails. The
                // tick box must be clear in both passes, since the first one leaves it clear.
                auto* eachBox = dlg.findChild<QCheckBox*>("EachCB");
                // At first the defaults; later what was chosen the time before.
                if (level->value() != (each ? -6 : 0) || level->minimum() != -60 || eachBox->isChecked()) return false;
                level->setValue(-6);
                eachBox->setChecked(each);
                return true;
            });
            m.RunOperation("Normalize");
            // Reads a channel back and gives its peak in dB relative to the largest 32-bit sample.
            // Widening to 64 bits before std::abs matters because the lowest 32-bit value has no
            // positive counterpart of that width.
            auto peak = [&](uint16_t ch) {
                int64_t p = 0;
                std::vector<int32_t> v(1000);
                d->Stream->ReadBlock(ch, 0, 1000, v.data());
                for (int32_t x : v) p = std::max<int64_t>(p, std::abs(int64_t(x)));
                return 20 * std::log10(p / 2147483647.0);
            };
            // The left channel has the higher peak, so it lands on −6 dB with either choice.
            QVERIFY(std::fabs(peak(0) + 6) < 0.001);
            // Right's peak is a third of left's (−9.54 dB below it) unless each channel goes on its own.
            QVERIFY(std::fabs(peak(1) - (each ? -6 : -6 - 20 * std::log10(3.0))) < 0.001);
        }
    }

    // The fade dialog's curve reaches the operation: an S-curve fade in leaves
    // the middle sample at half its level; the curves are named in both languages.
    void FadeDialogSetsTheCurve() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        TDocument* d = w.NewProject(1, 44100, 32);
        // A constant signal makes each sample after the fade a direct reading of the gain at its
        // position.
        std::vector<int32_t> v(1000, 1000000000);
        d->Stream->WriteBlock(0, 0, 1000, v.data());
        d->View.SampleCount = 1000;
        w.Prompts.Dialogs.push_back([](QDialog& dlg) {
            auto* curve = dlg.findChild<QComboBox*>("CurveBox");
            // An unexpected list or default cancels the fade, which leaves the first sample at
            // 1000000000 and fails the comparison with zero.
            if (curve->currentIndex() != 0 || curve->count() != 4) return false;
            curve->setCurrentIndex(3);
            return true;
        });
        m.RunOperation("FadeIn");
        d->Stream->ReadBlock(0, 0, 1000, v.data());
        QCOMPARE(v[0], 0);
        // Sample 500 of 1000 is halfway, where the S-curve's gain is one half. The tolerance of
        // one allows for rounding.
        QVERIFY(std::abs(v[500] - 500000000) <= 1);
        // At a quarter of the way the gain is (1 − √0.5) / 2, about 0.1464, so the sample is near
        // 146446609. A straight line would give 250000000, so this point tells the curves apart
        // where the middle cannot.
        QVERIFY(std::abs(v[250] - int32_t(1000000000 * (1 - std::sqrt(0.5)) / 2)) <= 1);
        TParamForm& form = *w.Form("FadeForm");
        // The texts are read from the same form after each switch, so a dialog that has already
        // been used must be translated as well.
        m.ApplyLanguage("ENG");
        QCOMPARE(form.findChild<QComboBox*>("CurveBox")->itemText(3), QString("S-curve"));
        QCOMPARE(form.windowTitle(), QString("Fade"));
        m.ApplyLanguage("RUS");
        QCOMPARE(form.findChild<QComboBox*>("CurveBox")->itemText(1), Q("Логарифмическая"));
    }

    void NewProjectDialogKeepsItsValuesAndCancelCreatesNothing() {
        TEditorWindow w;
        // Values unlike the dialog's defaults of 2 channels, 44100 Hz and 16 bits, so a dialog
        // that falls back to its defaults is noticed.
        TDocument* d = w.NewProject(3, 22050, 24);
        QCOMPARE(d->Stream->ChannelCount, 3);
        QCOMPARE(d->Stream->SampleRate, 22050u);
        QCOMPARE(d->Stream->BitsPerSample, 24);
        QCOMPARE(w.Child()->AudioPropertiesLB->text(), QString("22050 Hz  24 bit  3 chnl.    0:00:00    0"));
        // One entry more than there are channels. The channels' own names start at index 1, where
        // the language test finds "Left" for a stereo project.
        QCOMPARE(w.Child()->CurrentChannelBox->count(), 4);
        QCOMPARE(w.Main->PageControl->tabText(0), QString("New project"));
        bool kept = false;
        w.Prompts.Dialogs.push_back([&](QDialog& dlg) {
            auto& f = static_cast<TNewProjectForm&>(dlg);
            kept = f.nChannelsEdit->value() == 3 && f.SamplesPerSecCB->currentText() == "22050";
            // Cancel, so the document count below must still be one.
            return false;
        });
        w.Main->NewFileMIClick();
        QVERIFY(kept);
        QCOMPARE(w.Main->Editor.Documents.size(), 1u);
    }

    void SettingsCancelStillSwitchesLanguageButKeepsFolderAndUndoCount() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        // Copies taken before the dialog opens, to compare with after Cancel.
        const std::string folder = w.Ctx().TempDir;
        const std::string setting = m.Editor.Settings.TempFolder;
        QTemporaryDir other;
        // The answers are used in order: the first click on the folder button gets an absolute
        // path, the second a relative one.
        w.Prompts.Folders = {other.path(), "relative/path"};
        w.Prompts.Dialogs.push_back([&](QDialog& dlg) {
            auto& f = static_cast<TSettingsForm&>(dlg);
            // Shown in English: the chooser speaks English too.
            f.SelectFolderBtn->click();
            // QVERIFY cannot be used in a handler that returns a value, so a wrong text answers OK
            // early instead. The language box is then still unchanged and the comparison with
            // "RUS" fails.
            if (f.FolderNameEdit->text() != other.path() + "/") return true;
            f.SelectFolderBtn->click();  // a relative answer is ignored
            if (f.FolderNameEdit->text() != other.path() + "/") return true;
            f.nUndosEdit->setValue(5);
            // Entry 0 is Russian. The language is the one choice in this dialog that takes effect
            // despite Cancel.
            f.LangBox->setCurrentIndex(0);
            return false;
        });
        m.SettingsMIClick();
        QCOMPARE(m.Editor.Settings.Lang, std::string("RUS"));
        QCOMPARE(m.MenuItem("NewFileMI")->text(), Q("Новый"));
        QCOMPARE(m.ToolButton("SpeedButton1")->toolTip(), Q("Создать новый проект"));
        QCOMPARE(m.SettingsForm->CancelBtn->text(), Q("Отмена"));
        // The folder and the undo count were changed in the dialog too, yet both must keep their
        // old values.
        QCOMPARE(w.Ctx().TempDir, folder);
        QCOMPARE(m.Editor.Settings.TempFolder, setting);
        QCOMPARE(m.Editor.Settings.MaxUndos, DefaultMaxUndos);

        // Shown again: the folder box shows the setting, not the abandoned choice; OK stores both.
        w.Prompts.Dialogs.push_back([&](QDialog& dlg) {
            auto& f = static_cast<TSettingsForm&>(dlg);
            // A wrong state cancels here, so the new folder is not stored and the first comparison
            // after the dialog fails.
            if (f.FolderNameEdit->text() != Q(setting) || f.LangBox->currentIndex() != 0) return false;
            f.SelectFolderBtn->click();
            // Zero is the lowest value the box accepts and must be stored as it is, not replaced
            // by the default.
            f.nUndosEdit->setValue(0);
            f.LangBox->setCurrentIndex(1);
            return true;
        });
        // Replaces the answers before the dialog runs; the handler queued above asks for a folder
        // once.
        w.Prompts.Folders = {other.path()};
        m.SettingsMIClick();
        QCOMPARE(m.Editor.Settings.TempFolder, other.path().toStdString() + "/");
        // New channel files go to the editor's own folder under it.
        QVERIFY(w.Ctx().TempDir.rfind(other.path().toStdString() + "/sonquill-", 0) == 0);
        QCOMPARE(m.Editor.Settings.MaxUndos, 0u);
        QCOMPARE(m.Editor.Settings.Lang, std::string("ENG"));
        QCOMPARE(m.MenuItem("NewFileMI")->text(), QString("New"));
    }

    // Builds the main form directly, over a settings store that uses a real file, because the test
    // follows what reaches the disk and what a second start reads back.
    void FirstRunAsksForTheLanguageInFrontOfEnglishTextsAndWritesOnlyAtExit() {
        QTemporaryDir home;
        // The temporary directory is new, so neither the conf folder nor the file exists and the
        // editor starts as on its first run.
        const QString ini = home.filePath("conf/Sonquill_Pro.ini");
        TIniSettingsStore store(ini);
        TScriptedPrompts prompts;
        TMainForm m(prompts, store);
        QString behind;
        // The menu text is read while the question is on screen; after the answer it would already
        // be Russian.
        prompts.Dialogs.push_back([&](QDialog& dlg) {
            behind = m.MenuItem("OpenFileMI")->text();
            static_cast<TSetLangForm&>(dlg).RussianBtn->click();
            return true;
        });
        // The question comes from activation, not from the constructor, which is why the handler
        // can be queued after the form is built.
        m.FormActivate();
        QCOMPARE(prompts.DialogsShown, QStringList({"SetLangForm"}));
        QCOMPARE(behind, QString("Open"));
        QCOMPARE(m.MenuItem("OpenFileMI")->text(), Q("Открыть"));
        QCOMPARE(m.windowTitle(), Q("Sonquill Про"));
        QCOMPARE(m.SetLangForm->size(), QSize(127, 117));
        QCOMPARE(m.SetLangForm->EnglishBtn->text(), QString("English "));
        m.FormActivate();  // later activations re-apply without asking
        QCOMPARE(prompts.DialogsShown.size(), 1);
        // The language is already in use, but nothing may be written before the form closes.
        QVERIFY(!QFile::exists(ini));

        // Follows the order of a normal exit: ask whether closing is allowed, then close. The
        // settings are written by the second step.
        QVERIFY(m.FormCloseQuery());
        m.FormClose();
        // A separate reader, so the values come from the file and not from the editor's memory.
        QSettings written(ini, QSettings::IniFormat);
        QCOMPARE(written.value("Lang").toString(), QString("RUS"));
        QCOMPARE(written.value("MaxUndos").toUInt(), DefaultMaxUndos);

        // The next start reads the language (cut to three characters) without asking.
        written.setValue("Lang", "ENGLISH");
        written.setValue("MaxUndos", 7);
        // Writes the changed values to the file before the second store opens it.
        written.sync();
        TIniSettingsStore again(ini);
        TMainForm second(prompts, again);
        // The undo limit is checked before activation, so the constructor must already have loaded
        // it.
        QCOMPARE(second.Editor.Settings.MaxUndos, 7u);
        second.FormActivate();
        QCOMPARE(second.Editor.Settings.Lang, std::string("ENG"));
        // Both forms share the same prompts, so a total of still one means that the second start
        // did not ask.
        QCOMPARE(prompts.DialogsShown.size(), 1);
    }

    void MainWindowHasItsMenuToolButtonsAndTabStrip() {
        TEditorWindow w("RUS", false);
        TMainForm& m = *w.Main;
        QCOMPARE(m.minimumSize(), QSize(640, 410));
        QCOMPARE(m.ControlPanel->height(), 60);
        QCOMPARE(m.PageControl->height(), 25);
        // Tabs keep their own width instead of stretching to fill the strip.
        QVERIFY(!m.PageControl->expanding());
        // The status bar's one panel is the selection read-out.
        const auto panels = m.statusBar()->findChildren<QLabel*>();
        QCOMPARE(panels.size(), 1);
        QCOMPARE(panels[0]->objectName(), QString("SelectionLabel"));
        // Index 0 is a filler so that xs[n] belongs to button n. The positions do not rise
        // throughout: button 22 stands at 80, between button 3 at 55 and button 4 at 113.
        const int xs[23] = {0,   5,   30,  55,  113, 138, 163, 188, 213, 238, 263, 288,
                            313, 348, 373, 398, 423, 448, 473, 508, 533, 568, 80};
        for (int n = 1; n <= 22; ++n) {
            QToolButton* b = m.ToolButton(QString("SpeedButton%1").arg(n));
            QVERIFY(b);
            // The button's own y is used as the expected one, so only the x position and the size
            // are checked.
            QCOMPARE(b->geometry(), QRect(xs[n], b->y(), 23, 22));
            QVERIFY(!b->icon().isNull());
        }
        // The menu in order, a dash for each separator; items of operations
        // added after the first 37 stand where their records place them; View
        // stands beside Edit.
        QStringList menu;
        for (QAction* top : m.menuBar()->actions()) {
            // A menu's name with a colon opens its group in the joined string, so an item that
            // moves to another menu changes the result even when the overall order stays the same.
            menu << top->menu()->objectName() + ":";
            for (QAction* a : top->menu()->actions()) {
                // Null for items that belong to no operation, and those stay in the list.
                // Operations numbered above 37 are left out, so adding one does not change the
                // expected string.
                const TOperationRecord* r = FindOperationByMenuItem(a->objectName().toStdString());
                if (r && r->Number() > 37) continue;
                menu << (a->isSeparator() ? QString("-") : a->objectName());
            }
        }
        QCOMPARE(
            menu.join(' '),
            QString(
                "N1: NewFileMI OpenFileMI RecentMI - SaveMI SaveAsMI SaveSelectionMI FilePropertiesMI - "
                "SampleRateChangeMI "
                "nBitsChangeMI - CloseFileMI - ExitMI N2: UndoMI HistoryMI - CutMI CopyToMI - InsertMI MixMI "
                "OverwriteMI "
                "InsertSilenceMI InsFromFileMI - DeleteMI EraseMI - AddChannelMI DelChannelMI - SelectAllMI ZeroSnapMI "
                "ViewMenu: WaveViewMI SpectrogramViewMI BothViewMI - LogFrequencyMI SpectrogramRangeMI - VZoomInMI "
                "VZoomOutMI "
                "VZoomNormalMI "
                "N18: ConnectFilesMI MixFilesMI "
                "N13: SetSpeedMI - SetVolumeMI NormalizeVolumeMI UpVolumeMI DownVolumeMI - AddEchoMI "
                "RevebrationMI AddBrainWavesMI RoundSoundMI - EqualizeMI SelDelSpectraMI OffsetSpectraMI "
                "MultiSpectraMI - ReverseMI InvertMI - PluginsMI N19: CreateFreqMI CreateNoiseMI N11: FreqAnalysMI "
                "AllAnalysMI N9: SettingsMI AudioSettingsMI N10: HelpMI NewVersionMI AboutMI"));
        // Redo comes right after Undo.
        const QList<QAction*> edit =
            m.MenuItem("UndoMI")->associatedObjects().isEmpty()
                ? QList<QAction*>()
                : qobject_cast<QMenu*>(m.MenuItem("UndoMI")->associatedObjects().first())->actions();
        // Redo is absent from the string above, so its place needs this check of its own. indexOf
        // gives −1 when Undo is not found or the list is empty, and the bounds are tested before
        // the next entry is read.
        const qsizetype undo = edit.indexOf(m.MenuItem("UndoMI"));
        QVERIFY(undo >= 0 && undo + 1 < edit.size());
        QCOMPARE(edit[undo + 1]->objectName(), QString("RedoMI"));
    }

    // Walks the whole catalogue in both languages and compares each text with what the control
    // really shows. This catches a row whose control was renamed or removed as well as one that is
    // not applied.
    void EveryCatalogueRowHasBothTextsAndReachesItsControl() {
        TEditorWindow w("RUS", false);
        TMainForm& m = *w.Main;
        // Links the form names used in the catalogue to live windows. A row whose form is not
        // listed here still has its two texts checked, but not its control.
        const std::map<std::string, QWidget*> forms = {
            {"MainForm", &m},
            {"NewProjectForm", m.NewProjectForm},
            {"InsertSilenceForm", w.Form("InsertSilenceForm")},
            {"SetSpeedForm", w.Form("SetSpeedForm")},
            {"SetVolumeForm", w.Form("SetVolumeForm")},
            {"AddEchoForm", w.Form("AddEchoForm")},
            {"RevebrationForm", w.Form("RevebrationForm")},
            {"SettingsForm", m.SettingsForm},
        };
        int reached = 0;
        // Russian comes last, so the comparisons after the loops see Russian texts.
        for (const char* lang : {"ENG", "RUS"}) {
            m.ApplyLanguage(lang);
            for (const TCatalogueRow& row : Catalogue()) {
                QVERIFY2(std::strlen(row.Rus) > 0 && std::strlen(row.Eng) > 0, row.Control);
                auto it = forms.find(row.Form);
                if (it == forms.end()) continue;  // a window of a later build
                const QString want = Q(std::strcmp(lang, "RUS") == 0 ? row.Rus : row.Eng);
                // An empty control name marks the row that holds the window's title.
                if (!*row.Control) {
                    QCOMPARE(it->second->windowTitle(), want);
                    continue;
                }
                // findChild searches below a window and does not return the window itself, so a
                // row that names the form is matched first.
                QObject* control =
                    it->second->objectName() == row.Control ? it->second : it->second->findChild<QObject*>(row.Control);
                QVERIFY2(control, (std::string(row.Form) + "." + row.Control).c_str());
                // One control can carry several texts, such as a caption and a tooltip; the row's
                // property says which one to read.
                QCOMPARE(ControlText(control, row.Property), want);
                ++reached;
            }
        }
        // The count covers two passes, so this asks for more than 100 controls per language. It
        // fails if mismatched form names made the loop skip nearly everything.
        QVERIFY(reached > 2 * 100);
        // The same command reads alike in menu and toolbar, except Undo's longer menu text.
        QCOMPARE(m.MenuItem("CopyToMI")->text(), m.ToolButton("SpeedButton6")->toolTip());
        QCOMPARE(m.MenuItem("UndoMI")->text(), Q("Откат на одну операцию"));
        QCOMPARE(m.ToolButton("SpeedButton4")->toolTip(), Q("Откат"));
    }

    void SwitchingLanguageChangesOpenWindowsAtOnce() {
        TEditorWindow w("RUS");
        TMainForm& m = *w.Main;
        // Opened before the switch, so the child window's texts have to be replaced while it is in
        // use.
        w.NewProject(2, 8000, 16);
        TChildForm* c = w.Child();
        QCOMPARE(c->Label1->text(), Q("Обрабатываемый канал:"));
        QCOMPARE(c->ToBeginBtn->text(), Q("Н"));
        QCOMPARE(c->CurrentChannelBox->itemText(1), Q("Левый"));
        m.ApplyLanguage("ENG");
        QCOMPARE(c->Label1->text(), QString("Channel to process:"));
        QCOMPARE(c->ToBeginBtn->text(), QString("S"));
        QCOMPARE(c->ToEndBtn->toolTip(), QString("Go to finish"));
        QCOMPARE(c->Z_1_1Btn->toolTip(), QString("Maximum zoom"));
        // Entries of the list are translated as well as captions and tooltips.
        QCOMPARE(c->CurrentChannelBox->itemText(1), QString("Left"));
        QVERIFY(c->AudioPropertiesLB->text().contains("Hz"));
        // An edit after the switch: the channel list and the audio properties must still be in
        // English, not back in the language the window was opened with.
        w.InsertSilence(10);
        QCOMPARE(c->CurrentChannelBox->itemText(1), QString("Left"));
        QVERIFY(c->AudioPropertiesLB->text().contains("Hz"));
    }
};

QTEST_MAIN(TDialogsTest)
#include "gui_dialogs_test.moc"
