/*
 * Builds the editor's main window and keeps it in step with the editor core it owns. A command
 * from a menu item, tool button or dropped file asks for what it needs through Prompts and hands
 * the work to Editor, in most cases by way of RunLong, which runs it on the editor's worker while
 * an event loop here keeps the window painting. Afterwards SyncWindows matches document windows
 * and tabs to Editor.Documents, and UpdateCommands enables what now applies. Two flags hold this
 * together: Busy marks a job in progress, when the documents belong to the worker, and Syncing
 * silences the signals the window's own updates cause. A 100 ms timer moves the progress bar, the
 * play position, titles and selection fields.
 */
#include "gui/main_form.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "devices/transport.h"
#include "formats/atomic_file.h"
#include "gui/child_form.h"
#include "gui/device_form.h"
#include "gui/dialogs.h"
#include "gui/dialogs/effect_forms.h"
#include "gui/dialogs/more_forms.h"
#include "gui/icons.h"
#include "gui/language.h"
#include "gui/plugins_menu.h"
#include "gui/process_form.h"
#include "gui/prompts.h"
#include "gui/settings_file.h"
#include "gui/spectrogram_view.h"
#include "lang/recovery_texts.h"
#include "lang/texts.h"
#include "ops/plugin.h"
#include "plugins/plugin_error.h"
#include "shell/preview.h"
#include "shell/timer.h"

namespace sq {

namespace {

/** The type a save writes: a name typed with an extension of a type the
 *  editor writes keeps it (x.ogg is Ogg Vorbis whatever the filter showed);
 *  otherwise the filter's type, whose extension the name then gets. */
std::string ChosenSaveType(const std::string& name, int filter) {
    const std::string typed = TypeFromExtension(name);
    return typed.empty() ? SaveTypeCode(filter) : typed;
}

const std::string SaveFilter = SaveDialogFilter();

/** Closing a document window by its own frame goes through the Close command. */
class TSubWindowGuard : public QObject {
public:
    // The guard is a child of the main window, not of the frame it watches, so it stays until the
    // main window goes.
    TSubWindowGuard(TMainForm& main, TDocument& doc) : QObject(&main), Main(main), Doc(doc) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Close || Main.IsBusy()) return false;
        e->ignore();
        // Closing is put off to the next turn of the event loop because the command deletes this
        // very frame, which must not happen inside its own event. By then the document may be gone
        // too, so the captured pointer is just compared with the editor's list and used once it is
        // found there.
        QTimer::singleShot(0, &Main, [m = &Main, d = &Doc] {
            for (auto& doc : m->Editor.Documents)
                if (doc.get() == d) {
                    // The Close command acts on the active document, so the one whose frame was
                    // closed has to become active first.
                    m->Editor.Activate(d);
                    m->SyncWindows();
                    m->CloseFileMIClick();
                    return;
                }
        });
        return true;
    }
    TMainForm& Main;
    TDocument& Doc;
};

}  // namespace

TMainForm::TMainForm(IPrompts& prompts, ISettingsStore& store, QWidget* parent, bool probeDevices)
    : QMainWindow(parent), Prompts(prompts), Store(store), Host(*this), Editor(Host) {
    setObjectName("MainForm");
    setWindowIcon(ApplicationIcon());
    resize(640, 410);
    setMinimumSize(640, 410);
    setAcceptDrops(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(pal);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ControlPanel = new QWidget(central);
    ControlPanel->setObjectName("ControlPanel");
    ControlPanel->setFixedHeight(60);
    ControlPanel->setAutoFillBackground(true);
    layout->addWidget(ControlPanel);
    MdiArea = new QMdiArea(central);
    MdiArea->setObjectName("MdiArea");
    MdiArea->setBackground(QColor(128, 128, 128));
    layout->addWidget(MdiArea, 1);
    setCentralWidget(central);
    statusBar()->setObjectName("StatusBar");
    statusBar()->setSizeGripEnabled(true);
    // The three fields differ in name and member alone. Their width is measured from a full clock
    // text in the field's own font, plus 8 pixels for the frame, so a time shows whole whatever
    // font is set.
    for (auto [field, name] : {std::pair{&SelStartEdit, "SelStartEdit"}, std::pair{&SelEndEdit, "SelEndEdit"},
                               std::pair{&SelLengthEdit, "SelLengthEdit"}}) {
        auto* e = new QLineEdit(statusBar());
        e->setObjectName(name);
        e->setFixedWidth(QFontMetrics(e->font()).horizontalAdvance("00:00:00.0000") + 8);
        statusBar()->addPermanentWidget(e);
        connect(e, &QLineEdit::editingFinished, this, [this, e] { SelectionTyped(e); });
        *field = e;
    }
    SelUnitBox = new QComboBox(statusBar());
    SelUnitBox->setObjectName("SelUnitBox");
    SelUnitBox->addItems({Q(texts::ClockUnits.Eng), Q(texts::SampleUnits.Eng)});
    statusBar()->addPermanentWidget(SelUnitBox);
    // Connected after the units are added: the first item added to an empty box changes its index,
    // and ShowSelection would then read SelectionLabel, which is created on the next lines.
    connect(SelUnitBox, &QComboBox::currentIndexChanged, this, [this] { ShowSelection(); });
    SelectionLabel = new QLabel(statusBar());
    SelectionLabel->setObjectName("SelectionLabel");
    statusBar()->addPermanentWidget(SelectionLabel);

    ProcessForm = new TProcessForm(this);
    ProcessForm->OnCancel = [this] { Editor.Context.Progress.Cancel(); };
    NewProjectForm = new TNewProjectForm(this);
    SettingsForm = new TSettingsForm(this);
    SetLangForm = new TSetLangForm(this);
    AudioSettingsForm = new TAudioSettingsForm(this, Editor.Context);
    connect(SettingsForm->SelectFolderBtn, &QPushButton::clicked, this, &TMainForm::SelectFolderBtnClick);

    // The menu comes before the panel because the tool buttons look up their actions in Items,
    // which BuildMenu and BuildViewMenu fill.
    BuildMenu();
    BuildControlPanel();
    MoreForms = new TMoreForms(*this);
    // The user switched windows by the frames themselves, so the editor follows. While SyncWindows
    // activates a frame, Syncing keeps this from calling it again; Qt also reports a null window
    // when none is active.
    connect(MdiArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
        if (Syncing || Busy || !sub) return;
        for (auto& [doc, s] : SubWindows)
            if (s == sub && Editor.Active() != doc) {
                Editor.Activate(doc);
                SyncWindows();
                UpdateCommands();
            }
    });

    // Loading the settings: the clipboard exists (the editor made it), the
    // device choice defaults to what the system offers, the store overrides.
    TContext& ctx = Editor.Context;
    if (probeDevices) InitDeviceIndices(ctx);
    // The settings get the present device choice before Load, so that what the store does not
    // override is the system's choice. After Load the result goes back to the context.
    Editor.Settings.PlayDeviceIndex = ctx.PlayDeviceIndex.load();
    Editor.Settings.RecordDeviceIndex = ctx.RecordDeviceIndex.load();
    Editor.Settings.Load(Store, ctx);
    Editor.UseTempFolder(Editor.Settings.TempFolder);
    ctx.PlayDeviceIndex = Editor.Settings.PlayDeviceIndex;
    ctx.RecordDeviceIndex = Editor.Settings.RecordDeviceIndex;
    RecentFiles.Load(Store);
    DocumentViews.Load(Store);
    RebuildRecentMenu();
    if (QAction* snap = MenuItem("ZeroSnapMI")) snap->setChecked(Editor.Settings.ZeroCrossingSnap);
    // Where the window stood last time, kept on the screen; the first run
    // takes most of the screen rather than the smallest size.
    Placement.Load(Store);
    // With no screen reported, an area of 1024 by 768 stands in, so the fitting below still has a
    // rectangle to work with.
    const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                        : QRect(0, 0, 1024, 768);
    const TWindowPlacement fitted =
        Placement.FittedTo(area.x(), area.y(), area.width(), area.height(), minimumWidth(), minimumHeight());
    // The plain size and place are set before the maximised state, so that leaving that state
    // returns to them and FormClose can read them from normalGeometry.
    resize(fitted.Width, fitted.Height);
    move(fitted.Left, fitted.Top);
    if (fitted.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
    UpdateCommands();

    // Started last, since its handler reaches the process form, the status fields and the tabs. At
    // 100 ms it runs about ten times a second.
    ConrolTimer = new QTimer(this);
    ConrolTimer->setObjectName("ConrolTimer");
    ConrolTimer->setInterval(100);
    connect(ConrolTimer, &QTimer::timeout, this, &TMainForm::ConrolTimerTimer);
    ConrolTimer->start();
}

// The frames are deleted here by hand, while Editor and its documents still exist. Left to
// QWidget's own clean-up, the child windows would go after the members of this class, with
// references to documents already destroyed. Their engines are stopped before that.
TMainForm::~TMainForm() {
    ConrolTimer->stop();
    for (auto& [doc, w] : Windows)
        if (w) w->StopEngines();
    for (auto& [doc, sub] : SubWindows) delete sub;
    SubWindows.clear();
    Windows.clear();
}

// Adds one command and files it in Items under its object name, the key by which UpdateCommands,
// the tool buttons and the other builders find it. The text is the Russian catalogue caption, or
// the bare name when there is no row. A null handler leaves the item for other code to connect.
QAction* TMainForm::AddItem(QMenu* menu, const char* name, void (TMainForm::*handler)()) {
    const TCatalogueRow* row = FindCatalogueRow("MainForm", name);
    QAction* a = menu->addAction(Q(row ? row->Rus : name));
    a->setObjectName(name);
    if (handler) connect(a, &QAction::triggered, this, handler);
    Items[name] = a;
    return a;
}

void TMainForm::BuildMenu() {
    // The commands of the main window itself; every other item comes from an
    // operation record. Place: tens the group between separators, units the order.
    struct TFixedItem {
        const char* Menu;
        int Place;
        const char* Name;
        void (TMainForm::*Handler)();
    };
    static const TFixedItem fixed[] = {
        {"N1", 11, "NewFileMI", &TMainForm::NewFileMIClick},
        {"N1", 12, "OpenFileMI", &TMainForm::OpenFileMIClick},
        {"N1", 21, "SaveMI", &TMainForm::SaveMIClick},
        {"N1", 22, "SaveAsMI", &TMainForm::SaveAsMIClick},
        {"N1", 23, "SaveSelectionMI", &TMainForm::SaveSelectionMIClick},
        {"N1", 24, "FilePropertiesMI", nullptr},  // File → Properties: the tags window wires it
        {"N1", 41, "CloseFileMI", &TMainForm::CloseFileMIClick},
        {"N1", 51, "ExitMI", &TMainForm::ExitMIClick},
        {"N2", 13, "HistoryMI", nullptr},  // TMoreForms
        {"N2", 91, "SelectAllMI", &TMainForm::SelectAllMIClick},
        {"N2", 92, "ZeroSnapMI", &TMainForm::ZeroSnapMIClick},
        {"N9", 11, "SettingsMI", &TMainForm::SettingsMIClick},
        {"N9", 12, "AudioSettingsMI", &TMainForm::AudioSettingsMIClick},
        // Opened by the help and about windows.
        {"N10", 11, "HelpMI", nullptr},
        {"N10", 12, "NewVersionMI", nullptr},
        {"N10", 13, "AboutMI", nullptr},
    };
    // Fixed commands and operation records in one shape, so that both can be sorted into one menu.
    // Record is null for a fixed command; Handler is null for a record.
    struct TEntry {
        int Place;
        const char* Name;
        void (TMainForm::*Handler)();
        const TOperationRecord* Record;
    };
    QMenuBar* bar = menuBar();
    // The order of the names is the order of the menus on the bar. BuildViewMenu later puts its
    // own menu in front of N18.
    for (const char* name : {"N1", "N2", "N18", "N13", "N19", "N11", "N9", "N10"}) {
        const TCatalogueRow* row = FindCatalogueRow("MainForm", name);
        QMenu* m = bar->addMenu(Q(row ? row->Rus : name));
        m->setObjectName(name);
        std::vector<TEntry> entries;
        for (const TFixedItem& f : fixed)
            if (std::strcmp(f.Menu, name) == 0) entries.push_back({f.Place, f.Name, f.Handler, nullptr});
        for (const TOperationRecord& r : OperationTable())
            if (r.MenuItem && std::strcmp(r.Menu, name) == 0) entries.push_back({r.Place, r.MenuItem, nullptr, &r});
        // The sort is stable: with equal places, fixed commands stay ahead of records, and records
        // keep the order of their table.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const TEntry& x, const TEntry& y) { return x.Place < y.Place; });
        for (size_t i = 0; i < entries.size(); ++i) {
            const TEntry& e = entries[i];
            // Integer division by ten gives the group. Place 12 followed by 13 is 1 and 1, no
            // separator; 12 followed by 21 is 1 and 2, so a separator goes between them.
            if (i > 0 && e.Place / 10 != entries[i - 1].Place / 10) m->addSeparator();
            QAction* a = AddItem(m, e.Name, e.Handler);
            // Records the windows run through a command of their own are wired there.
            if (e.Record && !e.Record->OwnCommand) {
                // The pointer to the record is captured rather than e, which refers into a vector
                // that ends with this turn of the loop.
                const TOperationRecord* record = e.Record;
                connect(a, &QAction::triggered, this, [this, record] { RunOperation(*record); });
            }
        }
    }
    // Inserting needs a file name first, so this item has its own handler instead of the general
    // RunOperation. The item itself comes from an operation record; at() throws if that record is
    // missing, which would show at once on starting.
    connect(Items.at("InsFromFileMI"), &QAction::triggered, this, [this] {
        if (!Editor.Active()) return;
        const QString path = Prompts.OpenFileName(this, QString(), Q(OpenDialogFilter(Lang())));
        if (path.isEmpty()) return;
        RunLong(Q(Lang(), texts::OpeningFile), [this, path] { Editor.InsertFile(path.toStdString()); });
        SyncWindows();
        UpdateCommands();
    });
    // Recent files open beside Open; the main window's own items start in Russian.
    QAction* open = Items.at("OpenFileMI");
    // An action made by QMenu::addAction has that menu as its parent, which is how the File menu
    // is found again here.
    QMenu* file = qobject_cast<QMenu*>(open->parent());
    const QList<QAction*> fileItems = file->actions();
    const qsizetype after = fileItems.indexOf(open) + 1;
    RecentMenu = new QMenu(Q(texts::RecentFilesItem.Rus), file);
    RecentMenu->setObjectName("RecentMenu");
    // insertMenu puts the submenu before the given action and appends it when that is null, so
    // this also works if Open were the last item.
    file->insertMenu(after < fileItems.size() ? fileItems[after] : nullptr, RecentMenu);
    RecentMenu->menuAction()->setObjectName("RecentMI");
    Items.at("ExitMI")->setText(Q(texts::ExitItem.Rus));
    Items.at("SelectAllMI")->setText(Q(texts::SelectAllItem.Rus));
    // PluginsMenu is made only when the effects menu is found; ApplyLanguage therefore checks the
    // pointer before it uses it.
    if (QMenu* effects = bar->findChild<QMenu*>("N13"))
        PluginsMenu = new TPluginsMenu(effects, TLang::Rus, [this](const TPluginInfo& p) { RunPluginDialog(p); });
    // Commands with texts outside the catalogue get their captions by hand, here and again in
    // ApplyLanguage. A new command of this kind needs both places.
    Items.at("ZeroSnapMI")->setText(Q(texts::ZeroSnapItem.Rus));
    Items.at("ZeroSnapMI")->setCheckable(true);
    BuildViewMenu();
}

// Builds the View menu with empty captions; ApplyViewMenuTexts at the end fills them in, and does
// so again on a change of language. Its items go into Items like the others, under the names
// SyncViewMenu looks for.
void TMainForm::BuildViewMenu() {
    // Beside Edit, as most editors place it.
    QMenuBar* bar = menuBar();
    // If no menu is named N18 this stays null, and insertMenu then puts the View menu at the end
    // of the bar.
    QAction* before = nullptr;
    for (QAction* a : bar->actions())
        if (a->menu() && a->menu()->objectName() == "N18") before = a;
    ViewMenu = new QMenu(Q(texts::ViewMenu.Rus), bar);
    ViewMenu->setObjectName("ViewMenu");
    bar->insertMenu(before, ViewMenu);
    // An action group is exclusive by default, so checking one of the three modes unchecks the
    // other two.
    auto* modes = new QActionGroup(ViewMenu);
    for (const char* name : {"WaveViewMI", "SpectrogramViewMI", "BothViewMI"}) {
        QAction* a = ViewMenu->addAction(QString());
        a->setObjectName(name);
        a->setCheckable(true);
        modes->addAction(a);
        Items[name] = a;
    }
    Items.at("WaveViewMI")->setChecked(true);
    ViewMenu->addSeparator();
    QAction* log = ViewMenu->addAction(QString());
    log->setObjectName("LogFrequencyMI");
    log->setCheckable(true);
    Items["LogFrequencyMI"] = log;
    QAction* range = ViewMenu->addAction(QString());
    range->setObjectName("SpectrogramRangeMI");
    Items["SpectrogramRangeMI"] = range;
    ViewMenu->addSeparator();
    for (const char* name : {"VZoomInMI", "VZoomOutMI", "VZoomNormalMI"}) {
        QAction* a = ViewMenu->addAction(QString());
        a->setObjectName(name);
        Items[name] = a;
    }
    // Zooming in doubles the height factor and zooming out halves it: 1, 2, 4 and back.
    // SyncViewMenu disables the item that would leave the range from 1 to MaxVerticalZoom.
    connect(Items.at("VZoomInMI"), &QAction::triggered, this, [this] {
        if (TChildForm* w = ActiveChild()) w->SetVerticalZoom(w->VerticalZoom() * 2);
    });
    connect(Items.at("VZoomOutMI"), &QAction::triggered, this, [this] {
        if (TChildForm* w = ActiveChild()) w->SetVerticalZoom(w->VerticalZoom() / 2);
    });
    connect(Items.at("VZoomNormalMI"), &QAction::triggered, this, [this] {
        if (TChildForm* w = ActiveChild()) w->SetVerticalZoom(1);
    });
    connect(Items.at("WaveViewMI"), &QAction::triggered, this, &TMainForm::WaveViewMIClick);
    connect(Items.at("SpectrogramViewMI"), &QAction::triggered, this, &TMainForm::SpectrogramViewMIClick);
    connect(Items.at("BothViewMI"), &QAction::triggered, this, &TMainForm::BothViewMIClick);
    connect(log, &QAction::triggered, this, &TMainForm::LogFrequencyMIClick);
    connect(range, &QAction::triggered, this, &TMainForm::SpectrogramRangeMIClick);
    // The state of these items depends on the active window, so it is worked out afresh each time
    // the menu opens, rather than at every switch of windows.
    connect(ViewMenu, &QMenu::aboutToShow, this, &TMainForm::SyncViewMenu);
    ApplyViewMenuTexts(*this, TLang::Rus);
}

// Copies the active window's view into the check marks and enables what applies to it. Without a
// window the items are disabled and the mode shows as Wave. The names are looked up with at(), so
// BuildViewMenu must have run.
void TMainForm::SyncViewMenu() {
    TChildForm* w = ActiveChild();
    for (const char* name :
         {"WaveViewMI", "SpectrogramViewMI", "BothViewMI", "LogFrequencyMI", "SpectrogramRangeMI", "VZoomNormalMI"})
        Items.at(name)->setEnabled(w != nullptr);
    Items.at("VZoomInMI")->setEnabled(w && w->VerticalZoom() < MaxVerticalZoom);
    Items.at("VZoomOutMI")->setEnabled(w && w->VerticalZoom() > 1);
    const TWaveViewMode mode = w ? w->ViewMode() : TWaveViewMode::Wave;
    Items.at("WaveViewMI")->setChecked(mode == TWaveViewMode::Wave);
    Items.at("SpectrogramViewMI")->setChecked(mode == TWaveViewMode::Spectrogram);
    Items.at("BothViewMI")->setChecked(mode == TWaveViewMode::Both);
    Items.at("LogFrequencyMI")->setChecked(w && w->SpectrogramSettings().LogFrequency);
}

// Applies a mode in three places: the active window, the remembered view of its file, and the
// default that WindowFor gives to windows made later. A new project without a file name has
// nothing to remember it by and changes just the window and the default.
void TMainForm::ChooseView(TWaveViewMode mode) {
    if (TChildForm* w = ActiveChild()) {
        w->SetViewMode(mode);
        // The file opens with it next time, whatever the default by then.
        if (!w->Doc.FileName.empty()) {
            DocumentViews.Set(w->Doc.FileName, static_cast<uint8_t>(mode));
            DocumentViews.Save(Store);
            // Flush belongs to the ini store alone. For another kind of ISettingsStore the cast
            // gives null and the step is skipped.
            if (auto* ini = dynamic_cast<TIniSettingsStore*>(&Store)) ini->Flush();
        }
    }
    Editor.Settings.ViewMode = static_cast<uint8_t>(mode);
    SyncViewMenu();
}

void TMainForm::WaveViewMIClick() {
    ChooseView(TWaveViewMode::Wave);
}

void TMainForm::SpectrogramViewMIClick() {
    ChooseView(TWaveViewMode::Spectrogram);
}

void TMainForm::BothViewMIClick() {
    ChooseView(TWaveViewMode::Both);
}

// Qt flips a checkable action before it sends triggered, so isChecked already gives the new state.
// The other spectrogram settings are read from the window first and go back unchanged.
void TMainForm::LogFrequencyMIClick() {
    if (TChildForm* w = ActiveChild()) {
        TSpectrogramSettings s = w->SpectrogramSettings();
        s.LogFrequency = Items.at("LogFrequencyMI")->isChecked();
        w->SetSpectrogramSettings(s);
        Editor.Settings.SpectrogramLog = s.LogFrequency;
    }
    SyncViewMenu();
}

void TMainForm::SpectrogramRangeMIClick() {
    TChildForm* w = ActiveChild();
    if (!w) return;
    TSpectrogramSettings s = w->SpectrogramSettings();
    // The dialog works on the copy in s; when it is not accepted, neither the window nor the
    // defaults are touched.
    if (!AskSpectrogramRange(this, Lang(), s, [this](QDialog& d) { return Prompts.Exec(d); })) return;
    w->SetSpectrogramSettings(s);
    // The window keeps the exact values, while the defaults for later windows are whole decibels.
    // lround takes halves away from zero, so -72.5 is stored as -73.
    Editor.Settings.SpectrogramFloorDb = static_cast<int32_t>(std::lround(s.MinDb));
    Editor.Settings.SpectrogramCeilingDb = static_cast<int32_t>(std::lround(s.MaxDb));
}

void TMainForm::ZeroSnapMIClick() {
    Editor.Settings.ZeroCrossingSnap = MenuItem("ZeroSnapMI")->isChecked();
}

void TMainForm::SelectAllMIClick() {
    // Left out while a job runs, since the view state belongs to the document the worker may be
    // changing.
    if (TChildForm* w = ActiveChild(); w && !Busy) w->SelectAll();
}

// Makes one tool button that triggers an existing menu action, so button and menu item share the
// same connections. The hint is looked up under the button's own numbered name; without a row
// there is no tool tip.
void TMainForm::AddSpeedButton(int number, int x, const char* icon, QAction* action) {
    auto* b = new QToolButton(ControlPanel);
    const QString name = QString("SpeedButton%1").arg(number);
    b->setObjectName(name);
    // At y 6 and 22 high, the button ends at 28. The tab bar below takes the last 25 of the
    // panel's 60 pixels and begins at 35, so the two do not overlap.
    b->setGeometry(x, 6, 23, 22);
    b->setIcon(EditorIcon(icon));
    b->setIconSize(QSize(16, 16));
    if (const TCatalogueRow* row = FindCatalogueRow("MainForm", name.toStdString(), "Hint")) b->setToolTip(Q(row->Rus));
    b->setAutoRaise(true);
    // A click must not move the keyboard focus away from the document window or from a field being
    // typed into.
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QToolButton::clicked, action, &QAction::trigger);
    Buttons[name] = b;
}

void TMainForm::BuildControlPanel() {
    // The main window's own buttons; the others stand in the operation records.
    struct TButton {
        int Number, X;
        const char* Icon;
        const char* Item;
    };
    // Positions are in pixels from the left. Buttons are 23 wide, so a step of 25 leaves a gap of
    // 2: the first covers 5 to 28 and the next starts at 30. The space between 80 and 508 is left
    // to the buttons of the operation records.
    static const TButton buttons[] = {
        {1, 5, "NewFileMIClick", "NewFileMI"},      {2, 30, "OpenFileMIClick", "OpenFileMI"},
        {3, 55, "SaveMIClick", "SaveMI"},           {22, 80, "CloseFileMIClick", "CloseFileMI"},
        {19, 508, "SettingsMIClick", "SettingsMI"}, {20, 533, "AudioSettingsMIClick", "AudioSettingsMI"},
        {21, 568, "HelpMIClick", "HelpMI"},
    };
    auto* layout = new QVBoxLayout(ControlPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch pushes the tab bar to the bottom of the panel. The buttons are placed by
    // geometry and take no part in this layout.
    layout->addStretch(1);
    for (const TButton& b : buttons) AddSpeedButton(b.Number, b.X, b.Icon, Items.at(b.Item));
    // A record with a button number must also name a menu item that BuildMenu has added; at()
    // throws otherwise.
    for (const TOperationRecord& r : OperationTable())
        if (r.Button) AddSpeedButton(r.Button, r.ButtonX, r.Icon, Items.at(r.MenuItem));
    PageControl = new QTabBar(ControlPanel);
    PageControl->setObjectName("PageControl");
    PageControl->setFixedHeight(25);
    PageControl->setExpanding(false);
    PageControl->setDrawBase(false);
    PageControl->setAttribute(Qt::WA_Hover);
    PageControl->setIconSize(QSize(16, 16));
    layout->addWidget(PageControl);
    connect(PageControl, &QTabBar::currentChanged, this, &TMainForm::PageControlChange);
}

// Returns null for an unknown name, unlike Items.at. UpdateCommands depends on that, since a
// document command may have a menu item, a button or both.
QAction* TMainForm::MenuItem(const QString& name) const {
    auto it = Items.find(name);
    return it == Items.end() ? nullptr : it->second;
}

QToolButton* TMainForm::ToolButton(const QString& name) const {
    auto it = Buttons.find(name);
    return it == Buttons.end() ? nullptr : it->second;
}

// Returns the document's window, making it with its frame on first use. The map holds guarded
// pointers, which turn null when Qt deletes the widget, so an entry can exist and still count as
// no window.
TChildForm* TMainForm::WindowFor(TDocument& doc) {
    auto it = Windows.find(&doc);
    if (it != Windows.end() && it->second) return it->second;
    auto* child = new TChildForm(*this, doc);
    child->SetChildLanguage(doc.View.Lang);
    // A new window shows what the View menu chose last.
    const TSettings& st = Editor.Settings;
    child->SetSpectrogramSettings({double(st.SpectrogramFloorDb), double(st.SpectrogramCeilingDb), st.SpectrogramLog});
    // A file seen before shows what its window showed last.
    const uint8_t mode = DocumentViews.Find(doc.FileName).value_or(std::min<int>(st.ViewMode, 2));
    child->SetViewMode(static_cast<TWaveViewMode>(mode));
    QMdiSubWindow* sub = MdiArea->addSubWindow(child);
    sub->setWindowIcon(EditorIcon("Tab"));
    // The frame's own menu would claim Ctrl+W (and more) beside Close file,
    // and an ambiguous shortcut does nothing at all.
    if (QMenu* system = sub->systemMenu())
        for (QAction* a : system->actions()) a->setShortcut(QKeySequence());
    // From here on, closing the frame goes through the guard and so asks about unsaved changes.
    sub->installEventFilter(new TSubWindowGuard(*this, doc));
    Windows[&doc] = child;
    SubWindows[&doc] = sub;
    sub->showMaximized();
    return child;
}

// Null when no document is open, when its window has not been made yet, or when the widget is
// already deleted. Callers must check for it.
TChildForm* TMainForm::ActiveChild() const {
    TDocument* d = Editor.Active();
    if (!d) return nullptr;
    auto it = Windows.find(d);
    return it == Windows.end() ? nullptr : it->second.data();
}

// Brings frames and tabs in line with Editor.Documents and shows the active document. It is to be
// called after anything that may open, close or switch documents. Syncing is on throughout,
// because removing tabs and activating frames send the same signals as a user's click, and the
// handlers would change the active document halfway.
void TMainForm::SyncWindows() {
    Syncing = true;
    // Windows of documents that are gone.
    for (auto it = SubWindows.begin(); it != SubWindows.end();) {
        bool alive = false;
        for (auto& d : Editor.Documents) alive |= d.get() == it->first;
        if (alive) {
            ++it;
            continue;
        }
        // The document is already destroyed, so its address serves as a key and nothing more. The
        // child is told to forget it before the frame, and the child with it, is deleted;
        // otherwise its clean-up could reach into freed memory.
        if (auto w = Windows[it->first]) w->ForgetDocument();
        Windows.erase(it->first);
        delete it->second;
        it = SubWindows.erase(it);
    }
    // Tabs go by position, not by document, so surplus ones are taken off the end. With A, B and C
    // open and B closed, the third tab goes, and UpdateTitles below renames the second to C.
    const int n = static_cast<int>(Editor.Documents.size());
    while (PageControl->count() > n) PageControl->removeTab(PageControl->count() - 1);
    for (int i = 0; i < n; ++i) {
        TDocument& d = *Editor.Documents[i];
        WindowFor(d);
        if (i >= PageControl->count()) PageControl->addTab(EditorIcon("Tab"), Q(d.Caption));
        // The document's index travels with the tab; PageControlChange reads it back and hands it
        // to Editor.SelectTab.
        PageControl->setTabData(i, d.Index);
    }
    if (TDocument* active = Editor.Active()) {
        QMdiSubWindow* sub = SubWindows[active];
        MdiArea->setActiveSubWindow(sub);
        sub->showMaximized();
        // This needs Index to equal the document's position in Editor.Documents, since tab i was
        // made for document i.
        PageControl->setCurrentIndex(active->Index);
    }
    Syncing = false;
    UpdateTitles();
    ShowSelection();
}

// Called on timer ticks as well, so a text is set only where it differs, which saves repainting
// the tabs and the title ten times a second.
void TMainForm::UpdateTitles() {
    // Tabs and documents can differ in number until SyncWindows has run, so the smaller count
    // limits the loop.
    const int n = std::min<int>(PageControl->count(), static_cast<int>(Editor.Documents.size()));
    for (int i = 0; i < n; ++i) {
        const TDocument& d = *Editor.Documents[i];
        const QString text = Q(d.Caption) + (d.Modified ? "*" : "");
        if (PageControl->tabText(i) != text) PageControl->setTabText(i, text);
    }
    // The document windows have no titles of their own: a maximised one
    // would add its name to this title a second time.
    const TDocument* a = Editor.Active();
    // "[*]" is Qt's placeholder: it shows as an asterisk while the window is marked modified and
    // as nothing otherwise. Tabs have no such feature and get their asterisk as text.
    const QString title = a ? Q(a->Caption) + "[*]" : Q(Lang(), ProductName);
    if (windowTitle() != title) setWindowTitle(title);
    setWindowModified(a && a->Modified);
}

// Shows the selection in the label and in the three fields, as clock time or as sample numbers.
// SelEnd is the last sample selected, while the end field shows the one after it: samples 100 to
// 199 give start 100, end 200 and length 100. During a job and for an empty document the fields
// are blank and disabled.
void TMainForm::ShowSelection() {
    const TDocument* a = Editor.Active();
    const QString text = a && !Busy ? Q(SelectionText(a->View, a->Stream->SampleRate, Lang())) : QString();
    if (SelectionLabel->text() != text) SelectionLabel->setText(text);
    // The fields show the selection (or the cursor) unless one is being typed into.
    const bool samples = SelUnitBox->currentIndex() == 1;
    auto show = [&](QLineEdit* e, uint64_t value, bool shown) {
        if (e->hasFocus() && e->isModified()) return;
        const QString t = !shown    ? QString()
                          : samples ? QString::number(value)
                                    : Q(ClockTextMs(value, a->Stream->SampleRate));
        if (e->text() != t) e->setText(t);
        // Text put here by the program is no edit; SelectionTyped acts on a field only when it is
        // marked modified.
        e->setModified(false);
    };
    // From here on v and a->Stream are read only when this is true, which also covers the null
    // document.
    const bool any = a && !Busy && a->View.SampleCount > 0;
    const TViewState* v = a ? &a->View : nullptr;
    // Without a marker the start field shows the cursor, and end falls back to the same value, so
    // the length comes out as 0.
    const uint64_t start = any ? (v->MarkerSet ? v->SelStart : v->CursorPos) : 0;
    // Widened before the 1 is added, so the sum is made in 64 bits.
    const uint64_t end = any && v->SelectionSet ? uint64_t(v->SelEnd) + 1 : start;
    show(SelStartEdit, start, any);
    show(SelEndEdit, end, any && v->SelectionSet);
    show(SelLengthEdit, end - start, any && v->SelectionSet);
    for (QWidget* e :
         {static_cast<QWidget*>(SelStartEdit), static_cast<QWidget*>(SelEndEdit), static_cast<QWidget*>(SelLengthEdit)})
        e->setEnabled(any);
}

// Turns a typed start, end or length into a selection. editingFinished also comes when a field
// merely loses the focus, so an unmodified field is ignored. Text that does not parse changes
// nothing and is replaced by the present values at the end.
void TMainForm::SelectionTyped(QLineEdit* field) {
    if (!field->isModified()) return;
    // Cleared this early because ShowSelection leaves a focused, modified field alone; with the
    // flag still set, a rejected entry would stay on screen.
    field->setModified(false);
    TDocument* d = Editor.Active();
    TChildForm* w = ActiveChild();
    if (!d || !w || Busy) return;
    const uint32_t rate = d->Stream->SampleRate;
    const std::optional<uint64_t> typed = ParsePosition(field->text().toStdString(), rate);
    TViewState& v = d->View;
    if (typed) {
        // The present range as start and exclusive end, the form SelectRange is given below. With
        // no selection both are the marker or the cursor.
        uint64_t start = v.MarkerSet ? v.SelStart : v.CursorPos;
        uint64_t end = v.SelectionSet ? uint64_t(v.SelEnd) + 1 : start;
        if (field == SelStartEdit) {
            start = *typed;
            // A start at or past the end leaves one sample selected. With 100 to 200 selected,
            // typing 150 gives 150 to 200, and typing 250 gives 250 to 251.
            if (!v.SelectionSet || end <= start) end = start + 1;
        } else if (field == SelEndEdit) {
            end = *typed;
        } else {
            // The length counts from the present start: cursor at 500 and 300 typed give the range
            // 500 to 800.
            end = start + *typed;
        }
        const TViewCommand c = SelectRange(v, start, end, TransportOf(*d->Stream));
        if (c.Applied) {
            // SelectRange is told what the transport is doing and says whether the stream's
            // position has to follow the cursor.
            if (c.SeekPosition) d->Stream->Position = v.CursorPos;
            w->FollowCursor();
            w->TrackBoxPaint();
        }
    }
    // What was typed and not taken gives way to the selection as it stands.
    ShowSelection();
}

// Runs work on the editor's worker and returns once it is finished, while the nested event loop
// keeps the window painting and the Cancel button alive. Because it waits, callers may capture
// their locals by reference. In that loop commands can still arrive, so a handler that touches
// documents has to look at Busy.
void TMainForm::RunLong(const QString& caption, const std::function<void()>& work, bool samplesMayChange) {
    // Called while a job is on, it runs the work directly on the calling thread, with no second
    // progress window and no second wait.
    if (Busy) {
        work();
        return;
    }
    // Set before the progress window appears, because showing it already causes events whose
    // handlers test Busy.
    Busy = true;
    // A job may change or drop any document's samples: no spectrogram reads them meanwhile.
    if (samplesMayChange)
        for (auto& [doc, w] : Windows)
            if (w) w->Spectrogram.Invalidate();
    // Asked before the progress window is shown, which may itself take the activation.
    const bool wasActive = isActiveWindow();
    ProcessForm->SetCaption(caption);
    ProcessForm->ShowOverMain();
    QEventLoop loop;
    // The editor's own worker runs it; its completion reaches this thread as
    // a queued call, which ends the wait.
    Editor.Worker.Post(work, [&loop](std::exception_ptr) {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    ProcessForm->hide();
    // Minimised while it worked: the results and the window come back together.
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    // The keys come back to the editor, not to nowhere.
    if (wasActive) activateWindow();
    // Busy ends before the reports are shown: message boxes run an event loop of their own, and
    // Report would otherwise go on collecting texts.
    Busy = false;
    ShowPendingReports();
}

// Runs f on the window's thread once no job is on. It may be called from another thread, since the
// call is queued. While Busy it tries again every 50 ms, through the queue each time. With the
// window as context, Qt drops a waiting call if the window is destroyed.
void TMainForm::WhenIdle(std::function<void()> f) {
    QMetaObject::invokeMethod(
        this,
        [this, f = std::move(f)]() mutable {
            if (Busy) {
                QTimer::singleShot(50, this, [this, f = std::move(f)]() mutable { WhenIdle(std::move(f)); });
                return;
            }
            f();
        },
        Qt::QueuedConnection);
}

// Shows a message at once, or keeps it for the end of the running job, when RunLong shows the kept
// ones in the order they came. An empty text is ignored.
void TMainForm::Report(const QString& text) {
    if (text.isEmpty()) return;
    if (Busy) {
        PendingReports << text;
        return;
    }
    Prompts.Message(this, QString(), text);
}

void TMainForm::ShowPendingReports() {
    // The list is copied and emptied first: a message box runs an event loop in which another job
    // may finish and come here again, and it must neither repeat these texts nor change the list
    // being walked.
    const QStringList reports = PendingReports;
    PendingReports.clear();
    for (const QString& r : reports) Prompts.Message(this, QString(), r);
}

// Enables menu items and tool buttons from the editor's command states. Enabled[i] belongs to
// entry i of DocumentCommands, so the two must keep the same order. To be called after anything
// that changes the active document, its selection or its undo steps.
void TMainForm::UpdateCommands() {
    const TCommandStates states = Editor.Commands();
    const auto controls = DocumentCommands();
    for (size_t i = 0; i < controls.size(); ++i) {
        const QString name = QString::fromLatin1(controls[i].Name);
        if (QAction* a = MenuItem(name)) a->setEnabled(states.Enabled[i]);
        if (QToolButton* b = ToolButton(name)) b->setEnabled(states.Enabled[i]);
    }
    const TDocument* d = Editor.Active();
    // History is not taken from that table: it is available as soon as there is a step to undo or
    // to redo.
    if (QAction* history = MenuItem("HistoryMI")) history->setEnabled(d && d->UndoCount() + d->RedoCount() > 0);
}

// Puts the whole interface into one language. An unknown code returns before any text changes. The
// catalogue goes first, then the captions kept outside it, then the dialogs and document windows.
void TMainForm::ApplyLanguage(const std::string& code) {
    const bool known = Editor.ApplyLanguage(code);
    // The code is read back from the settings, where the editor keeps the language in force; the
    // lines below use this and not the argument.
    const std::string& c = Editor.Settings.Lang;
    if (!known) return;
    QApplication::setApplicationDisplayName(Q(c, ProductName));
    setWindowTitle(Q(c, ProductName));
    ApplyQtTranslation(TLang(c));
    ApplyCatalogue(this, "MainForm", c);
    ApplyCatalogue(ProcessForm, "ProcessForm", c);
    MenuItem("ExitMI")->setText(Q(c, texts::ExitItem));
    MenuItem("SelectAllMI")->setText(Q(c, texts::SelectAllItem));
    MenuItem("ZeroSnapMI")->setText(Q(c, texts::ZeroSnapItem));
    ApplyViewMenuTexts(*this, c);
    RecentMenu->setTitle(Q(c, texts::RecentFilesItem));
    RebuildRecentMenu();
    if (PluginsMenu) PluginsMenu->ApplyLanguage(TLang(c));
    for (TFormBase* f : std::initializer_list<TFormBase*>{NewProjectForm, SettingsForm, AudioSettingsForm})
        f->ApplyLanguage(c);
    if (MoreForms) MoreForms->ApplyLanguage(c);
    for (auto& [doc, w] : Windows)
        if (w) w->SetChildLanguage(c);
    // The catalogue has just set the window title to the form's own, so the title of the active
    // document is put back here.
    UpdateTitles();
    SelUnitBox->setItemText(0, Q(c, texts::ClockUnits));
    SelUnitBox->setItemText(1, Q(c, texts::SampleUnits));
    SelStartEdit->setToolTip(Q(c, texts::SelStartHint));
    SelEndEdit->setToolTip(Q(c, texts::SelEndHint));
    SelLengthEdit->setToolTip(Q(c, texts::SelLengthHint));
    ShowSelection();
}

// Covers Qt's own texts, such as standard dialog buttons. They are English by themselves, so only
// Russian needs a translator. If its file cannot be loaded, those texts stay English and the next
// call tries again.
void TMainForm::ApplyQtTranslation(TLang lang) {
    if (lang == TLang::Rus) {
        if (QtTranslator) return;
        auto* t = new QTranslator(this);
        if (!t->load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            delete t;
            return;
        }
        QCoreApplication::installTranslator(t);
        QtTranslator = t;
    } else if (QtTranslator) {
        // Taken out of the application before it is deleted, so Qt holds no pointer to a dead
        // translator.
        QCoreApplication::removeTranslator(QtTranslator);
        delete QtTranslator;
        QtTranslator = nullptr;
    }
}

// Fills the submenu anew from RecentFiles, numbered from 1 with the digit as the key to press. The
// first entry R&B.wav gets the text "&1  R&&B.wav" and shows with a single ampersand.
void TMainForm::RebuildRecentMenu() {
    if (!RecentMenu) return;
    RecentMenu->clear();
    const TLang lang = Lang();
    int number = 0;
    for (const std::string& path : RecentFiles.Items) {
        ++number;
        // "&" in a path is a literal character, not a menu accelerator.
        QAction* a =
            RecentMenu->addAction(QString("&%1  ").arg(number) + QDir::toNativeSeparators(Q(path)).replace("&", "&&"));
        a->setObjectName(QString("RecentFile%1").arg(number));
        // The handler keeps its own copy of the path, because the list entry it came from can move
        // or vanish when the list changes.
        const QString file = Q(path);
        connect(a, &QAction::triggered, this, [this, file] {
            if (!Busy) OpenFile(file);
        });
    }
    if (number == 0) RecentMenu->addAction(Q(lang, texts::NoRecentFiles))->setEnabled(false);
}

// Puts a file that was opened or saved into the recent list, in the menu and in the store. An
// empty name is ignored.
void TMainForm::Remember(const std::string& path) {
    if (path.empty()) return;
    RecentFiles.Add(path);
    RebuildRecentMenu();
    // Kept at once: a crash later must not lose the list.
    RecentFiles.Save(Store);
    if (auto* ini = dynamic_cast<TIniSettingsStore*>(&Store)) ini->Flush();
}

// Settles the language when the window becomes active, asking for it if none is stored, and then
// offers recovery once. Its dialogs change the activation and bring the call back here, hence the
// static flag; after FormClose it does nothing.
void TMainForm::FormActivate() {
    static bool activating = false;
    if (activating || Closed) return;
    activating = true;
    // Before the language is known the window stands with its English texts.
    if (Editor.Settings.Lang.empty()) {
        ApplyLanguage("ENG");
        // ApplyLanguage has stored ENG as the language. It is emptied again so that the editor
        // still sees that none was chosen and calls the chooser.
        Editor.Settings.Lang.clear();
    }
    Editor.MainWindowActivated(Store, [this] {
        SetLangForm->Answer.clear();
        Prompts.Exec(*SetLangForm);
        // The chooser closes only by its buttons; anything else keeps English.
        return SetLangForm->Answer.isEmpty() ? std::string("ENG") : SetLangForm->Answer.toStdString();
    });
    ApplyLanguage(Editor.Settings.Lang);
    activating = false;
    if (RecoveryAtStart) {
        // Cleared before the question is asked, since the dialog's closing activates the window
        // again and would repeat the offer.
        RecoveryAtStart = false;
        OfferRecovery();
    }
}

// Offers what earlier sessions left behind. Yes brings it back as documents, No deletes it. Both
// run as long jobs, and the session list stays in this function until they have ended.
void TMainForm::OfferRecovery() {
    std::vector<TDeadSession> sessions = Editor.FindRecoverable();
    if (sessions.empty()) return;
    const QString title = Q(Lang(), recoverytexts::Title);
    const QMessageBox::StandardButton answer =
        Prompts.AskYesNoCancel(this, title, Q(Editor.RecoveryQuestion(sessions)));
    if (answer == QMessageBox::Yes) {
        RunLong(title, [&] { Editor.Recover(sessions); });
        SyncWindows();
        UpdateCommands();
    } else if (answer == QMessageBox::No) {
        RunLong(title, [&] { Editor.DeleteRecoverable(sessions); });
    }
    // Cancel: the locks go with the sessions, which are offered again next time.
}

// The language and recovery questions wait while a job runs; the next activation brings them up.
void TMainForm::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !Busy) FormActivate();
}

void TMainForm::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // A display without a window manager never activates the window; the
    // language must be settled all the same.
    QTimer::singleShot(0, this, [this] {
        // The test on the language makes this harmless where the window was activated in the usual
        // way and the language is already known.
        if (Editor.Settings.Lang.empty() && !Busy) FormActivate();
    });
}

void TMainForm::NewFileMIClick() {
    if (!Prompts.Exec(*NewProjectForm)) return;
    TDocument* d = Editor.NewProject(NewProjectForm->Channels, NewProjectForm->SampleRate, NewProjectForm->Bits);
    SyncWindows();
    // SyncWindows has just made the window, so WindowFor returns that one and does not build a
    // second.
    if (d) WindowFor(*d)->TrackBoxPaint();
    UpdateCommands();
}

void TMainForm::OpenFileMIClick() {
    const QString path = Prompts.OpenFileName(this, QString(), Q(OpenDialogFilter(Lang())));
    if (path.isEmpty()) return;
    OpenFile(path);
}

// Finds the open document for a path. Canonical paths resolve links and "..", so two spellings of
// one file match.
TDocument* TMainForm::DocumentOf(const QString& path) const {
    const QString wanted = QFileInfo(path).canonicalFilePath();
    // A file that does not exist has an empty canonical path. Without this test it would match any
    // document whose own file has been deleted meanwhile.
    if (wanted.isEmpty()) return nullptr;
    for (const auto& d : Editor.Documents)
        if (!d->FileName.empty() && QFileInfo(Q(d->FileName)).canonicalFilePath() == wanted) return d.get();
    return nullptr;
}

// Opens a file, or switches to it if it is open already, with a note in the status bar for 8
// seconds. The path is made absolute first, so the recent list does not depend on the current
// folder.
void TMainForm::OpenFile(const QString& path) {
    const QString file = QFileInfo(path).absoluteFilePath();
    // A second copy of an open file would only compete with the first.
    if (TDocument* open = DocumentOf(file)) {
        Editor.Activate(open);
        SyncWindows();
        UpdateCommands();
        statusBar()->showMessage(Q(FailureText(open->Caption, Lang(), texts::AlreadyOpen)), 8000);
        return;
    }
    const size_t before = Editor.Documents.size();
    RunLong(Q(Lang(), texts::OpeningFile), [this, file] { Editor.Open(file.toStdString()); });
    SyncWindows();
    UpdateCommands();
    // The job returns nothing here, so success is read from the number of documents. After a
    // failure the path leaves the recent list only if the file is no longer there; one that exists
    // but could not be read stays.
    if (Editor.Documents.size() > before) {
        Remember(file.toStdString());
    } else if (!QFileInfo::exists(file) &&
               std::count(RecentFiles.Items.begin(), RecentFiles.Items.end(), file.toStdString()) > 0) {
        RecentFiles.Remove(file.toStdString());
        RebuildRecentMenu();
    }
}

void TMainForm::ExitMIClick() {
    close();
}

// One local file among the dragged items is enough to accept; dropEvent then picks out the local
// ones.
void TMainForm::dragEnterEvent(QDragEnterEvent* e) {
    if (Busy || !e->mimeData()->hasUrls()) return;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) {
            e->acceptProposedAction();
            return;
        }
}

void TMainForm::dropEvent(QDropEvent* e) {
    if (Busy || !e->mimeData()->hasUrls()) return;
    QStringList files;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) files << u.toLocalFile();
    if (files.isEmpty()) return;
    e->acceptProposedAction();
    // Opened once the drop has returned to the source, one after another.
    QTimer::singleShot(0, this, [this, files] {
        for (const QString& f : files) OpenFile(f);
    });
}

// Asks before a read-only file is replaced and returns whether the save may go on. The name must
// be the final one, extension included. A Yes is left in TAtomicFile::ReplaceReadOnly for the
// writer, so the callers set the flag back to false after their save; No and Cancel both refuse.
bool TMainForm::MayReplace(const std::string& name) {
    TAtomicFile::ReplaceReadOnly = false;
    if (!IsReadOnlyFile(name)) return true;
    const std::string file = std::filesystem::path(name).filename().string();
    const std::string quoted = Lang() == TLang::Rus ? "«" + file + "»" : "\"" + file + "\"";
    const QMessageBox::StandardButton answer =
        Prompts.AskYesNoCancel(this, QString(), Q(quoted + Pick(Lang(), mainformtexts::ReplaceReadOnly)));
    TAtomicFile::ReplaceReadOnly = answer == QMessageBox::Yes;
    return answer == QMessageBox::Yes;
}

// Saves one document, asking for a name where needed, and returns true only if the save succeeded
// and nothing is left unsaved. The closing commands rely on that before they destroy the document.
// It makes the document active, because Editor.Save and Editor.SaveAs are given none.
bool TMainForm::SaveFor(TDocument& doc) {
    Editor.Activate(&doc);
    std::string name = doc.FileName, type = doc.FileFormat;
    // A new project, or a file of a type there is no writer for, is saved as.
    const bool ask = name.empty() || !IsWritableType(type);
    if (ask) {
        // The filter offered first: MP3 for an MP2 file, PCM for the rest. An untitled project
        // gets an empty name field, a file its present name.
        int filter = SaveTypeIndex(type == "MP2" ? "MP3" : "PCM");
        const QString chosen = name.empty() ? Prompts.SaveFileName(this, QString(), Q(SaveFilter), filter)
                                            : Prompts.SaveFileNameFor(this, QString(), Q(SaveFilter), filter, Q(name));
        if (chosen.isEmpty()) return false;
        name = chosen.toStdString();
        type = ChosenSaveType(name, filter);
    }
    // The read-only test has to look at the name with its extension in place: "x" saved as another
    // type is a different file on disk.
    if (!MayReplace(ask ? ForceExtension(name, type) : name)) return false;
    TCommandOutcome out;
    RunLong(Q(std::filesystem::path(name).filename().string()),
            [&] { out = ask ? Editor.SaveAs(name, type) : Editor.Save({}); });
    TAtomicFile::ReplaceReadOnly = false;
    SyncWindows();
    if (out.Ok) Remember(doc.FileName);
    return out.Ok && !doc.Modified;
}

void TMainForm::SaveMIClick() {
    if (TDocument* d = Editor.Active()) SaveFor(*d);
    UpdateCommands();
}

void TMainForm::SaveAsMIClick() {
    TDocument* doc = Editor.Active();
    if (!doc) return;
    int filter = SaveTypeIndex(doc->FileFormat);
    // Prompts may change filter to the one picked in the dialog; ChosenSaveType then reads it.
    const QString chosen = Prompts.SaveFileNameFor(this, QString(), Q(SaveFilter), filter, Q(doc->FileName));
    if (chosen.isEmpty()) return;
    const std::string name = chosen.toStdString(), type = ChosenSaveType(name, filter);
    if (!MayReplace(ForceExtension(name, type))) return;
    TCommandOutcome out;
    RunLong(chosen, [&] { out = Editor.SaveAs(name, type); });
    TAtomicFile::ReplaceReadOnly = false;
    SyncWindows();
    if (out.Ok) Remember(doc->FileName);
    UpdateCommands();
}

// Writes the selection to a file of its own. The document keeps its name, and the new file is not
// put into the recent list.
void TMainForm::SaveSelectionMIClick() {
    if (!Editor.Active()) return;
    int filter = 0;
    const QString chosen = Prompts.SaveFileName(this, QString(), Q(SaveFilter), filter);
    if (chosen.isEmpty()) return;
    const std::string name = chosen.toStdString(), type = ChosenSaveType(name, filter);
    if (!MayReplace(ForceExtension(name, type))) return;
    RunLong(Q(OperationCaption("CopySelection", Lang())), [&] { Editor.SaveSelection(name, type); });
    TAtomicFile::ReplaceReadOnly = false;
    SyncWindows();
    UpdateCommands();
}

// Closes the active document without asking; callers have dealt with unsaved changes before.
void TMainForm::DestroyActive() {
    TDocument* d = Editor.Active();
    if (!d) return;
    // The window goes first, while its document still exists.
    if (auto it = SubWindows.find(d); it != SubWindows.end()) {
        // Deleting a frame makes Qt activate another one. Without Syncing the handler would pass
        // that on to the editor, and Editor.Close below would then close the wrong document.
        Syncing = true;
        delete it->second;
        Syncing = false;
        SubWindows.erase(it);
        Windows.erase(d);
    }
    Editor.Close();
    SyncWindows();
}

// Closes the active document after asking about changes where the editor says so. SaveFor leaves
// the same document active, so DestroyActive closes the one asked about.
void TMainForm::CloseFileMIClick() {
    TDocument* d = Editor.Active();
    if (!d) return;
    if (Editor.CloseNeedsPrompt()) {
        const auto answer = Prompts.AskYesNoCancel(this, QString(), Q(Lang(), texts::SaveChanges));
        if (answer == QMessageBox::Cancel) return;
        // A save that was cancelled or failed keeps the document: nothing unsaved is thrown away.
        if (answer == QMessageBox::Yes && !SaveFor(*d)) return;
    }
    DestroyActive();
    UpdateCommands();
}

// Closes the documents one after another and returns true once none is left. A Cancel, a failed
// save or a running recording stops it there, and documents closed before that stay closed.
bool TMainForm::FormCloseQuery() {
    while (!Editor.Documents.empty()) {
        TDocument* d = Editor.Active();
        if (d->Stream->RecordState.load() != TransportState::Stopped) {
            Prompts.Message(this, QString(), Q(Lang(), texts::StopRecordFirst));
            return false;
        }
        // A modified document without any samples is closed with no question.
        if (d->Modified && d->Stream->GetLength() > 0) {
            const QString caption = Q(d->Caption);
            const auto answer = Prompts.AskYesNoCancel(this, caption, Q(Lang(), texts::SaveChanges));
            if (answer == QMessageBox::Cancel) return false;
            if (answer == QMessageBox::Yes && !SaveFor(*d)) return false;
        }
        DestroyActive();
        UpdateCommands();
    }
    return true;
}

// Stores the settings on the way out, once: Closed makes a second call return. The timer stops
// first, so no tick runs after this.
void TMainForm::FormClose() {
    if (Closed) return;
    Closed = true;
    ConrolTimer->stop();
    // An empty stream takes the clipboard's place, which releases the samples it held.
    Editor.Clipboard = std::make_unique<TAudioStream>(Editor.Context);
    Editor.Settings.PlayDeviceIndex = Editor.Context.PlayDeviceIndex.load();
    Editor.Settings.RecordDeviceIndex = Editor.Context.RecordDeviceIndex.load();
    Editor.Settings.Save(Store);
    // A maximised or minimised window would report that state's rectangle, so its normal one is
    // stored instead. Otherwise pos() and size() are used, the pair that move and resize take in
    // the constructor.
    const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : QRect(pos(), size());
    Placement = {normal.x(), normal.y(), normal.width(), normal.height(), isMaximized(), true};
    Placement.Save(Store);
    RecentFiles.Save(Store);
    if (auto* ini = dynamic_cast<TIniSettingsStore*>(&Store)) ini->Flush();
}

void TMainForm::closeEvent(QCloseEvent* e) {
    if (Closed) {
        e->accept();
        return;
    }
    // The documents cannot be closed under a running job, so the close request is dropped and has
    // to be made again.
    if (Busy || !FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}

void TMainForm::SettingsMIClick() {
    SettingsForm->LangBox->setCurrentIndex(TLang(Editor.Settings.Lang) == TLang::Eng ? 1 : 0);
    SettingsForm->FolderNameEdit->setText(Q(Editor.Settings.TempFolder));
    // Stored values are brought into the range the controls can show: a history budget of 0
    // appears as 1, and an undo count above the limit as the limit.
    SettingsForm->nUndosEdit->setValue(static_cast<int>(std::min<uint32_t>(Editor.Settings.MaxUndos, MaxUndosLimit)));
    SettingsForm->HistoryEdit->setValue(
        static_cast<int>(std::clamp<uint64_t>(Editor.Settings.HistoryBudgetMiB, 1, MaxHistoryBudgetMiB)));
    SettingsForm->FramesBox->setCurrentIndex(Editor.Settings.SmoothFrames ? 1 : 0);
    SettingsForm->AlgorithmsBox->setCurrentIndex(Editor.Settings.ExactAlgorithms ? 1 : 0);
    SettingsForm->DitherBox->setCurrentIndex(std::min<int>(Editor.Settings.Dither, 2));
    const bool ok = Prompts.Exec(*SettingsForm);
    // The editor is told of the closing in either case, with ok saying whether the values count.
    // The history budget is not among the arguments and is set on its own below.
    Editor.SettingsDialogClosed(ok, SettingsForm->FolderNameEdit->text().toStdString(),
                                static_cast<uint32_t>(SettingsForm->nUndosEdit->value()),
                                SettingsForm->LangBox->currentIndex(), SettingsForm->FramesBox->currentIndex(),
                                SettingsForm->AlgorithmsBox->currentIndex(), SettingsForm->DitherBox->currentIndex());
    if (ok) Editor.Settings.HistoryBudgetMiB = static_cast<uint64_t>(SettingsForm->HistoryEdit->value());
    // Runs after Cancel as well, so the texts follow whatever language the settings now hold.
    ApplyLanguage(Editor.Settings.Lang);
}

void TMainForm::SelectFolderBtnClick() {
    // The dialog speaks the language the settings window shows now.
    const TLang lang = SettingsForm->Language();
    const QString path = Prompts.ExistingFolder(SettingsForm, Q(lang, mainformtexts::SelectFolder),
                                                Q(lang, mainformtexts::Select), Q(lang, mainformtexts::Cancel));
    // Only a full path names a folder for the channel files.
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return;
    // The folder is kept with a closing slash: "/tmp/a" becomes "/tmp/a/", and a path that has one
    // stays as it is.
    SettingsForm->FolderNameEdit->setText(path.endsWith('/') ? path : path + '/');
}

// Qt sends -1 when the last tab is removed, and Syncing marks changes made by SyncWindows; neither
// is a choice by the user.
void TMainForm::PageControlChange(int index) {
    if (Syncing || Busy || index < 0) return;
    Editor.SelectTab(PageControl->tabData(index).toInt());
    SyncWindows();
    UpdateCommands();
}

// Finds the dialog by its form name among the window's children, at any depth. Null means the
// record names no dialog or none was made, and RunOperation then runs it with empty parameters.
TParamForm* TMainForm::DialogOf(const TOperationRecord& record) const {
    if (!record.Dialog) return nullptr;
    for (TParamForm* f : findChildren<TParamForm*>())
        if (std::strcmp(f->FormName(), record.Dialog) == 0) return f;
    return nullptr;
}

void TMainForm::RunOperation(const std::string& operationName) {
    RunOperation(sq::Operation(operationName));
}

void TMainForm::RunOperation(const TOperationRecord& operation) {
    RunOperation(operation, DialogOf(operation));
}

// Shows the operation's dialog, if it has one, with a preview wired to it, and on OK runs the
// operation with the values entered. Everything is set up before Exec and taken down after it,
// since the preview callbacks hold references to this document and record.
void TMainForm::RunOperation(const TOperationRecord& operation, TParamForm* dialog) {
    TDocument* d = Editor.Active();
    if (!d) return;
    TParamValues values;
    if (dialog) {
        // Frequencies end at half the sampling rate: 44100 gives a limit of 22050.
        if (auto* limited = dynamic_cast<TNyquistForm*>(dialog)) limited->SetNyquist(d->Stream->SampleRate / 2);
        auto* bits = dynamic_cast<TChangeBitsForm*>(dialog);
        if (bits) bits->DitherBox->setCurrentIndex(std::min<int>(Editor.Settings.Dither, 2));
        WirePreview(*dialog, *d, operation);
        const bool ok = Prompts.Exec(*dialog);
        // The preview lets go of the document before anything changes it.
        if (Preview) Preview->StopAndWait();
        dialog->StartPreview = nullptr;
        dialog->StopPreview = nullptr;
        // State changes still queued from the preview's thread look at this pointer, and so no
        // longer reach the closed dialog.
        PreviewForm = nullptr;
        if (!ok) return;
        dialog->Fill(values);
        // The dither chosen here is the setting from now on, as the settings
        // dialog shows it.
        if (bits)
            Editor.Context.Dither = Editor.Settings.Dither = static_cast<uint8_t>(bits->DitherBox->currentIndex());
    }
    RunWith(operation, values);
}

void TMainForm::RunWith(const std::string& operationName, const TParamValues& values) {
    RunWith(sq::Operation(operationName), values);
}

// The last step of the general operations, with or without a dialog. The references captured here
// stay valid because RunLong waits for the job.
void TMainForm::RunWith(const TOperationRecord& operation, const TParamValues& values) {
    RunLong(Q(OperationCaption(operation, Lang())), [&] { Editor.Run(operation, values); });
    SyncWindows();
    UpdateCommands();
}

// The counterpart of RunOperation for plugins, which have no entry in the operation table. Each
// preview wraps the plugin in a record of its own; OK then applies it to the document as a long
// job. A document without samples gets no dialog.
void TMainForm::RunPluginDialog(const TPluginInfo& plugin) {
    TDocument* d = Editor.Active();
    if (!d || Busy || d->Stream->GetLength() == 0) return;
    TPluginDialog dialog(this, plugin, d->Stream->SampleRate, Lang());
    // Each preview's record keeps the controls it started with and lives
    // until the dialog closes, after the preview has let go of it.
    struct TPreviewRun {
        std::string Name;
        TPluginControls Controls;
        std::string Preset;
        TOperationRecord Record;
    };
    // The runs are held by pointer because a growing vector moves its elements, while Record.Name
    // and the Run function point into the run itself.
    std::vector<std::unique_ptr<TPreviewRun>> runs;
    TPreview& preview = EnsurePreview();
    PluginPreviewForm = &dialog;
    dialog.StartPreview = [&](const TPluginControls& controls, const std::string& preset) {
        auto run = std::make_unique<TPreviewRun>(TPreviewRun{plugin.Name, controls, preset, {}});
        TPreviewRun* r = run.get();
        // Filled in once the run has its final place on the heap. A short string keeps its
        // characters inside the object, so a pointer taken before a move would be left dangling.
        r->Record = TOperationRecord{.Name = r->Name.c_str(), .RestorePoint = true, .Needs = NeedsAudio};
        r->Record.Run = [r, &plugin](TOperationContext& c) {
            try {
                ApplyPlugin(*c.Doc.Stream, c.Channel, c.Start, c.Count, plugin, r->Controls, r->Preset);
            } catch (const TPluginError& e) {
                // Turns the plugin's error into the type operations throw, with reason and detail
                // kept, so that the preview sees one kind of failure.
                throw TOperationError(e.Reason, e.Detail);
            }
        };
        runs.push_back(std::move(run));
        // No parameter values are passed: the controls and the preset travel inside the record.
        preview.Start(*d, r->Record, {}, Editor.Settings.PreviewSeconds, Lang());
    };
    dialog.StopPreview = [&preview] { preview.Stop(); };
    const bool ok = Prompts.Exec(dialog);
    // The preview lets go of the document (and of the records) before anything changes it.
    preview.StopAndWait();
    PluginPreviewForm = nullptr;
    dialog.StartPreview = nullptr;
    dialog.StopPreview = nullptr;
    // The records may go only now, after StopAndWait; a preview still rendering would be using
    // them.
    runs.clear();
    if (!ok) return;
    const TPluginControls controls = dialog.Controls();
    const std::string preset = dialog.Preset();
    RunLong(Q(plugin.Name), [&] { RunPlugin(Editor, plugin, controls, preset); });
    SyncWindows();
    UpdateCommands();
}

// Connects a dialog's preview button to the shared preview, or disables it for a record that
// cannot be previewed. The callbacks refer to doc and record, so RunOperation clears them as soon
// as the dialog has closed.
void TMainForm::WirePreview(TParamForm& dialog, TDocument& doc, const TOperationRecord& record) {
    if (!dialog.PreviewBtn || !Previewable(record)) {
        if (dialog.PreviewBtn) dialog.PreviewBtn->setEnabled(false);
        return;
    }
    dialog.PreviewBtn->setEnabled(true);
    EnsurePreview();
    PreviewForm = &dialog;
    dialog.StartPreview = [this, &doc, &record](const TParamValues& v) {
        Preview->Start(doc, record, v, Editor.Settings.PreviewSeconds, Lang());
    };
    dialog.StopPreview = [this] { Preview->Stop(); };
}

// Makes the preview on first use and returns the same one from then on, shared by operation and
// plugin dialogs.
TPreview& TMainForm::EnsurePreview() {
    if (Preview) return *Preview;
    Preview = std::make_unique<TPreview>(Editor.Context);
    // From the preview's thread: the form follows on the UI thread.
    Preview->OnChange = [this](TPreviewState state, const std::string& failure) {
        QMetaObject::invokeMethod(
            this,
            [this, state, failure] {
                const bool running = state != TPreviewState::Idle, rendering = state == TPreviewState::Rendering;
                if (PreviewForm) PreviewForm->PreviewStateChanged(running, rendering);
                if (PluginPreviewForm) PluginPreviewForm->PreviewStateChanged(running, rendering);
                // The failure message belongs over the dialog that is open; if both have closed,
                // it is shown without a parent.
                QWidget* over = PreviewForm ? static_cast<QWidget*>(PreviewForm) : PluginPreviewForm;
                if (!failure.empty()) Prompts.Message(over, QString(), QString::fromStdString(failure));
            },
            Qt::QueuedConnection);
    };
    return *Preview;
}

// The 100 ms tick. TimerTick decides from the progress and the active document what is due, and
// the lines below carry it out on the active window.
void TMainForm::ConrolTimerTimer() {
    if (Busy) {
        // Only the bar moves: the documents belong to the worker now.
        const TProgress& p = Editor.Context.Progress;
        if (p.Active()) ProcessForm->SetGauge(GaugeValue(p.Position(), p.Total()));
        return;
    }
    TDocument* d = Editor.Active();
    TChildForm* w = ActiveChild();
    // A document whose window is missing is passed as null, so that no action is asked for which
    // there is no window to carry out.
    const TTimerActions a = TimerTick(Editor.Context.Progress, w ? d : nullptr);
    if (a.Gauge) ProcessForm->SetGauge(*a.Gauge);
    if (!w) return;
    if (a.FollowCursor) w->FollowCursor();
    if (a.StartPlay) w->StartPlayThread(a.PlayChannel);
    if (a.UpdateCommands) UpdateCommands();
    if (a.StartRecord) w->StartRecordThread(a.RecordChannel);
    if (a.RepaintTrack) w->TrackBoxPaint();
    w->ShowPosition(a.PositionText);
    w->TickLevels();
    // Recording, playing and finished work change titles and selection without a command, so both
    // are refreshed on the tick too.
    UpdateTitles();
    ShowSelection();
}

}  // namespace sq
