/*
 * Creates the main window's secondary dialogs once and connects them to menu items, editor
 * callbacks and keyboard shortcuts. A menu handler typically checks the active document, fills its
 * form, runs it through Main.Prompts and passes the result to an operation of the main window.
 * Analysis results travel through Main.Editor.LastResults, which is cleared before a run so that
 * an empty result can be told from an old one. Questions raised during a save come in through
 * AskMp3 and AskSoundFile and are carried to the UI thread.
 */
#include "gui/dialogs/more_forms.h"

#include <QAction>
#include <QDesktopServices>
#include <QKeySequence>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>

#include "gui/child_form.h"
#include "gui/dialogs/about_forms.h"
#include "gui/dialogs/analysis_forms.h"
#include "gui/dialogs/effect_forms.h"
#include "gui/dialogs/file_forms.h"
#include "gui/dialogs/history_form.h"
#include "gui/dialogs/parameter_form.h"
#include "gui/dialogs/tags_form.h"
#include "gui/help_form.h"
#include "gui/language.h"
#include "gui/main_form.h"
#include "gui/process_form.h"
#include "gui/prompts.h"
#include "lang/texts.h"

namespace sq {

// The main window is the parent of this object and of the forms, so Qt deletes them with it and
// the raw pointers need no cleanup.
TMoreForms::TMoreForms(TMainForm& main) : QObject(&main), Main(main) {
    setObjectName("MoreForms");
    // The hand-made forms have to exist before the loop over OperationTable further down. It looks
    // for a direct child dialog with the record's name and builds a TParameterForm only when it
    // finds none.
    HistoryForm = new THistoryForm(&main);
    ChangeBitsForm = new TChangeBitsForm(&main);
    EqualizeForm = new TEqualizeForm(&main);
    SelDelSpectraForm = new TSelDelSpectraForm(&main);
    CreateFreqForm = new TCreateFreqForm(&main);
    CreateNoiseForm = new TCreateNoiseForm(&main);
    ConnectFilesForm = new TConnectFilesForm(&main);
    MixFilesForm = new TMixFilesForm(&main);
    MP3SettingsForm = new TMP3SettingsForm(&main);
    SoundFileSettingsForm = new TSoundFileSettingsForm(&main);
    TagsForm = new TTagsForm(&main);
    // The tags form gets its file prompt and its messages as callbacks, both shown with the form
    // itself as parent.
    TagsForm->ChoosePicture = [this] {
        return Main.Prompts.OpenFileName(TagsForm, QString(), "*.jpg *.jpeg *.png *.gif *.bmp *.webp");
    };
    TagsForm->Report = [this](const QString& text) { Main.Prompts.Message(TagsForm, QString(), text); };
    StatisticForm = new TStatisticForm(&main);
    SpectraAnalysForm = new TSpectraAnalysForm(&main);
    AboutForm = new TAboutForm(&main);
    VersionInfoForm = new TVersionInfoForm(&main);
    // Every other dialog an operation asks is built from its lines.
    for (const TOperationRecord& r : OperationTable())
        if (r.Dialog && !main.findChild<QDialog*>(r.Dialog, Qt::FindDirectChildrenOnly))
            ParameterForms.push_back(new TParameterForm(&main, r.Dialog));
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    HelpForm = new THelpForm(&main);
    // Calls through the OpenUrl member instead of copying it, so replacing OpenUrl later also
    // affects links opened from the help window.
    HelpForm->OpenExternal = [this](const QUrl& url) { return OpenUrl(url); };
    HelpForm->Report = [this](const QString& text) { Main.Report(text); };

    // A name the menu does not have is skipped, leaving its handler unconnected.
    auto on = [&](const char* item, void (TMoreForms::*handler)()) {
        if (QAction* a = Main.MenuItem(item)) connect(a, &QAction::triggered, this, handler);
    };
    on("ConnectFilesMI", &TMoreForms::ConnectFilesMIClick);
    on("MixFilesMI", &TMoreForms::MixFilesMIClick);
    on("FreqAnalysMI", &TMoreForms::FreqAnalysMIClick);
    on("AllAnalysMI", &TMoreForms::AllAnalysMIClick);
    on("HelpMI", &TMoreForms::HelpMIClick);
    on("AboutMI", &TMoreForms::AboutMIClick);
    on("NewVersionMI", &TMoreForms::NewVersionMIClick);
    on("FilePropertiesMI", &TMoreForms::FilePropertiesMIClick);
    on("HistoryMI", &TMoreForms::HistoryMIClick);

    // The save commands run on a worker; the MP3 settings dialog is shown on
    // this thread while the worker waits for its answer.
    Main.Editor.AskMp3 = [this](TMp3Dialog& state) {
        // The lambda given to OnUi writes ok and state by reference, so OnUi must not return
        // before it has run.
        bool ok = false;
        Main.Host.OnUi([&] {
            // The progress window waits behind no question: it comes back once the answer is OK.
            const bool progress = Main.ProcessForm->isVisible();
            Main.ProcessForm->hide();
            MP3SettingsForm->FormShow(state);
            ok = Main.Prompts.Exec(*MP3SettingsForm);
            // On Cancel state stays as the caller passed it, and the false result tells the save
            // command about it.
            if (ok) MP3SettingsForm->Store(state);
            if (ok && progress) Main.ProcessForm->show();
        });
        return ok;
    };
    Main.Editor.AskSoundFile = [this](TSoundFileSettings& state, const std::string& type) {
        bool ok = false;
        Main.Host.OnUi([&] {
            // The form is refilled for each question, since the type decides which row is enabled.
            SoundFileSettingsForm->FormShow(state, type);
            ok = Main.Prompts.Exec(*SoundFileSettingsForm);
            if (ok) SoundFileSettingsForm->Store(state);
        });
        return ok;
    };

    // Keyboard habits of desktop editors.
    const std::pair<const char*, QKeySequence> keys[] = {
        {"NewFileMI", QKeySequence::New},
        {"OpenFileMI", QKeySequence::Open},
        {"SaveMI", QKeySequence::Save},
        {"CloseFileMI", QKeySequence(Qt::CTRL | Qt::Key_W)},
        {"UndoMI", QKeySequence::Undo},
        {"CutMI", QKeySequence::Cut},
        {"CopyToMI", QKeySequence::Copy},
        {"InsertMI", QKeySequence::Paste},
        {"DeleteMI", QKeySequence(Qt::Key_Delete)},
        {"SaveAsMI", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {"HelpMI", QKeySequence(Qt::Key_F1)},
        {"ExitMI", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"SelectAllMI", QKeySequence::SelectAll},
    };
    // Items the menu lacks are passed over, so the table may name more than the menu offers.
    for (const auto& [item, key] : keys)
        if (QAction* a = Main.MenuItem(item)) a->setShortcut(key);
    // Redo by both keys users bring from other editors.
    if (QAction* redo = Main.MenuItem("RedoMI"))
        redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), &Main);
    space->setObjectName("PlayStopShortcut");
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, [this] {
        TChildForm* w = Main.ActiveChild();
        // Without a child window there may be no active document to dereference below, and during
        // a running operation the key does nothing.
        if (!w || Main.IsBusy()) return;
        // Space starts playback when the transport is idle and stops it otherwise.
        const TAudioStream& s = *Main.Editor.Active()->Stream;
        // Recording counts as running too: the key then stops it instead of starting playback. The
        // states are atomics, hence load().
        if (s.PlayState.load() != TransportState::Stopped || s.RecordState.load() != TransportState::Stopped)
            w->StopBtnClick();
        else
            w->PlaySelectionOrAll();
    });
    auto* loop = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Space), &Main);
    loop->setObjectName("PlayLoopShortcut");
    loop->setContext(Qt::WindowShortcut);
    // Has the same guards and the same way of stopping as the plain Space key; only the idle case
    // differs, starting looped playback.
    connect(loop, &QShortcut::activated, this, [this] {
        TChildForm* w = Main.ActiveChild();
        if (!w || Main.IsBusy()) return;
        const TAudioStream& s = *Main.Editor.Active()->Stream;
        if (s.PlayState.load() != TransportState::Stopped || s.RecordState.load() != TransportState::Stopped)
            w->StopBtnClick();
        else
            w->PlayLoopClick();
    });
    auto* pause = new QShortcut(QKeySequence(Qt::Key_P), &Main);
    pause->setObjectName("PauseShortcut");
    pause->setContext(Qt::WindowShortcut);
    // Passes the key on without looking at the transport state, leaving that to PauseClick.
    connect(pause, &QShortcut::activated, this, [this] {
        TChildForm* w = Main.ActiveChild();
        if (w && !Main.IsBusy()) w->PauseClick();
    });
}

// The history and help windows are not in the list because they are handed the language each time
// they are shown.
void TMoreForms::ApplyLanguage(TLang lang) {
    for (TFormBase* f : std::initializer_list<TFormBase*>{
             ChangeBitsForm, EqualizeForm, SelDelSpectraForm, CreateFreqForm, CreateNoiseForm, ConnectFilesForm,
             MixFilesForm, MP3SettingsForm, SoundFileSettingsForm, TagsForm, StatisticForm, SpectraAnalysForm,
             AboutForm, VersionInfoForm})
        f->ApplyLanguage(lang);
    for (TParameterForm* f : ParameterForms) f->ApplyLanguage(lang);
    // These two also show content of their own beside the captions, so one is filled again and the
    // other repainted after the change.
    StatisticForm->FormShow();
    SpectraAnalysForm->update();
}

void TMoreForms::FilePropertiesMIClick() {
    TDocument* d = Main.Editor.Active();
    if (!d || Main.IsBusy()) return;
    TagsForm->FormShow(d->Tags);
    // The order of the conditions matters: Store runs only after OK, and the document is marked as
    // modified only when Store returns true. Cancel leaves the tags and the flag alone.
    if (Main.Prompts.Exec(*TagsForm) && TagsForm->Store(d->Tags)) d->Modified = true;
}

// Shared by join and mix. The form works on a list of plain pointers, while the editor's Documents
// keeps owning the documents.
void TMoreForms::Combine(TFilesForm& form, bool join) {
    if (!Main.Editor.Active()) return;
    // Listed in the order the documents were opened, whichever is in front.
    std::vector<TDocument*> docs;
    for (const auto& d : Main.Editor.Documents) docs.push_back(d.get());
    std::vector<std::string> captions;
    // Built from docs in the same order, because the form matches captions to documents by
    // position.
    for (TDocument* d : docs) captions.push_back(d->Caption);
    form.SetDocuments(docs, captions);
    if (!Main.Prompts.Exec(form)) return;
    // Takes the list as the user left it, with entries moved or removed, not the docs it was
    // filled from.
    const std::vector<TDocument*> list = form.List;
    const char* op = join ? "Join" : "Mix";
    // The work captures list and form by reference, so it has to be finished when RunLong returns.
    Main.RunLong(Q(OperationCaption(op, Main.Lang())), [&] {
        if (join)
            Main.Editor.Join(list, form.Channels(), form.SampleRate(), form.Bits());
        else
            Main.Editor.Mix(list, form.Channels(), form.SampleRate(), form.Bits());
    });
    // Runs whatever the outcome, since the editor's documents may have changed during the work.
    Main.SyncWindows();
    Main.UpdateCommands();
}

void TMoreForms::HistoryMIClick() {
    TDocument* d = Main.Editor.Active();
    if (!d || Main.IsBusy()) return;
    HistoryForm->Show(*d, Main.Lang());
    if (!Main.Prompts.Exec(*HistoryForm)) return;
    // The sign picks the command and the size becomes its parameter: 3 runs "Undo" with Steps 3,
    // -2 runs "Redo" with Steps 2. Choosing the current row gives 0 and runs nothing.
    const int steps = HistoryForm->Steps();
    if (steps == 0) return;
    Main.RunWith(steps > 0 ? "Undo" : "Redo", {{"Steps", steps < 0 ? -steps : steps}});
}

void TMoreForms::ConnectFilesMIClick() {
    Combine(*ConnectFilesForm, true);
}
void TMoreForms::MixFilesMIClick() {
    Combine(*MixFilesForm, false);
}

void TMoreForms::AllAnalysMIClick() {
    if (!Main.Editor.Active()) return;
    // Cleared first so that a run that delivers nothing leaves SampleRate at 0, and the report is
    // not opened with figures from an earlier analysis.
    Main.Editor.LastResults = {};
    Main.RunOperation("GeneralAnalysis");
    if (Main.Editor.LastResults.Statistics.SampleRate == 0) return;
    StatisticForm->SetReport(Main.Editor.LastResults.Statistics);
    Main.Prompts.Exec(*StatisticForm);
}

void TMoreForms::FreqAnalysMIClick() {
    TDocument* d = Main.Editor.Active();
    if (!d) return;
    // The highest frequency a spectrum can show is half the sample rate: 44100 gives 22050.
    const uint32_t nyquist = d->Stream->SampleRate / 2;
    // Analysed again for as long as the window closes by its "Analyse" button.
    for (;;) {
        Main.Editor.LastResults = {};
        // The size is read from the form on each pass, so a new choice made there applies to the
        // next analysis.
        Main.RunWith("SpectrumAnalysis", {{"FFTSizeBox", SpectraAnalysForm->FFTSize()}});
        if (Main.Editor.LastResults.Spectrum.empty()) break;
        // Moved rather than copied, as the spectrum can be large; the next pass resets LastResults
        // anyway.
        SpectraAnalysForm->SetSpectrum(std::move(Main.Editor.LastResults.Spectrum), nyquist);
        if (!Main.Prompts.Exec(*SpectraAnalysForm)) break;
    }
    // Both holders of the spectrum are emptied once the window is done. clear alone would keep the
    // vector's capacity, so shrink_to_fit asks for the memory back.
    SpectraAnalysForm->SetSpectrum({}, nyquist);
    Main.Editor.LastResults.Spectrum.clear();
    Main.Editor.LastResults.Spectrum.shrink_to_fit();
}

void TMoreForms::HelpMIClick() {
    QString error;
    // The guide is written anew for each request, in the current interface language. An empty path
    // means failure, with the reason in error.
    HelpPath = WriteHelpFile(Main.Lang(), error, HelpBase);
    if (HelpPath.isEmpty()) {
        Main.Report(Q(Main.Lang(), texts::HelpWriteFailed) + error);
        return;
    }
    // The desktop's own program comes first; the built-in window opens only when OpenUrl returns
    // false and ShowFile succeeds.
    if (OpenUrl(QUrl::fromLocalFile(HelpPath))) return;
    // No program on this desktop shows HTML: the editor shows the guide itself.
    if (!HelpForm->ShowFile(HelpPath, Main.Lang())) return;
    HelpForm->show();
    HelpForm->raise();
    HelpForm->activateWindow();
}

void TMoreForms::AboutMIClick() {
    Main.Prompts.Exec(*AboutForm);
}

// A missing setting is passed on as an empty address. The window is opened with show, not through
// Prompts.Exec, so this returns while the window stays open.
void TMoreForms::NewVersionMIClick() {
    const std::string url = Main.Store.ReadString("UpdateUrl").value_or("");
    VersionInfoForm->Check(Q(url), Main.Lang());
    VersionInfoForm->show();
    VersionInfoForm->raise();
}

}  // namespace sq
