#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gui/qt_host.h"
#include "shell/desktop_state.h"
#include "shell/editor.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTabBar;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class QTranslator;

namespace sq {

class IPrompts;
enum class TWaveViewMode;
class TChildForm;
class TProcessForm;
class TNewProjectForm;
class TParamForm;
class TPreview;
class TSettingsForm;
class TSetLangForm;
class TAudioSettingsForm;
class TMoreForms;
class TPluginsMenu;
class TPluginDialog;
struct TPluginInfo;

/**
 * The main window: menu, control panel with the 22 tool buttons and the tab
 * strip, the area of document windows, the status bar and the 100 ms timer.
 * It owns the editor model (settings, clipboard, documents) and a document
 * window per document; every command acts on the active document through the
 * editor. Long work runs on a worker behind the progress window while this
 * thread keeps serving the worker's window updates. UI thread.
 */
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    /** probeDevices: the device choice starts from what the system offers
     *  (the editor itself; tests leave the sound system alone). */
    TMainForm(IPrompts& prompts, ISettingsStore& store, QWidget* parent = nullptr, bool probeDevices = false);
    ~TMainForm() override;

    IPrompts& Prompts;
    ISettingsStore& Store;
    TQtHost Host;
    TEditor Editor;
    /** The effect dialogs' preview, made at the first one (after Editor, so
     *  it ends first). */
    std::unique_ptr<TPreview> Preview;

    /** The dialogs, created once and kept. */
    TProcessForm* ProcessForm;
    TNewProjectForm* NewProjectForm;
    TSettingsForm* SettingsForm;
    TSetLangForm* SetLangForm;
    TAudioSettingsForm* AudioSettingsForm;
    /** The effect, file, analysis, help and about windows. */
    TMoreForms* MoreForms = nullptr;
    /** The effects menu's Plugins submenu. */
    TPluginsMenu* PluginsMenu = nullptr;
    /** A plugin's dialog, then the plugin on the active document. */
    void RunPluginDialog(const TPluginInfo& plugin);

    QWidget* ControlPanel;
    QTabBar* PageControl;
    QMdiArea* MdiArea;
    QTimer* ConrolTimer;

    /** The interface language, Russian or English (English until chosen). */
    TLang Lang() const { return Editor.Lang(); }
    /** The window of a document, created on first sight. */
    TChildForm* WindowFor(TDocument& doc);
    TChildForm* ActiveChild() const;
    /** Menu items and tool buttons by name ("CutMI", "SpeedButton5"). */
    QAction* MenuItem(const QString& name) const;
    QToolButton* ToolButton(const QString& name) const;

    /** Settles the language on the first activation; re-applies it on every one. */
    void FormActivate();
    /** Set by the program before the window shows: the first activation, once
     *  the language is settled, offers the documents a crashed run left. */
    bool RecoveryAtStart = false;
    /** Asks whether to open again (Yes), delete (No) or keep for later
     *  (Cancel) the documents of ended runs; nothing when there are none. */
    void OfferRecovery();
    void ApplyLanguage(const std::string& code);
    void UpdateCommands();
    /** The exit's questions and closings; false when the main window must stay. */
    bool FormCloseQuery();
    /** After the last document: clipboard files deleted, settings written. */
    void FormClose();

    /**
     * Runs work on a helper thread while the progress window stands, modal,
     * over the main window; the worker's window updates are served meanwhile.
     * Messages the work reports are shown once the window has closed.
     */
    /** samplesMayChange false: the job only reads (an overview for a zoom),
     *  and the spectrograms keep what they have built. */
    void RunLong(const QString& caption, const std::function<void()>& work, bool samplesMayChange = true);
    bool IsBusy() const { return Busy; }
    /** Runs f on the UI thread once no long work runs; callable from any thread. */
    void WhenIdle(std::function<void()> f);
    /** Shows a report now, or after the progress window when work runs. */
    void Report(const QString& text);

    /** Windows follow the editor: one per document, tabs in index order with
     *  the documents' captions, the active one in front and maximised. */
    void SyncWindows();
    /** Tab texts and the window title with the modified mark ("*"). */
    void UpdateTitles();
    /** The selection read-out of the active document in the status bar. */
    void ShowSelection();

    /** File → Recent files, newest first (kept in the settings file). */
    TRecentFiles RecentFiles;
    /** What each file's window showed last (kept in the settings file). */
    TDocumentViews DocumentViews;
    QMenu* RecentMenu = nullptr;
    QLabel* SelectionLabel = nullptr;
    /** The typed selection: start, end (the first sample after it) and
     *  length, in the units of SelUnitBox (0 h:mm:ss.mmm, 1 samples). */
    QLineEdit *SelStartEdit = nullptr, *SelEndEdit = nullptr, *SelLengthEdit = nullptr;
    QComboBox* SelUnitBox = nullptr;
    /** A field was typed into: the selection follows it. */
    void SelectionTyped(QLineEdit* field);
    /** Qt's own texts in Russian, installed while the interface is Russian. */
    QTranslator* QtTranslator = nullptr;

    // Command handlers (menu items and tool buttons share them).
    void NewFileMIClick();
    void OpenFileMIClick();
    /** Opens a path directly (the open dialog's answer). */
    void OpenFile(const QString& path);
    /** The open document of that file, or nullptr. */
    TDocument* DocumentOf(const QString& path) const;
    void ExitMIClick();
    void SelectAllMIClick();
    /** Edit → Snap selection to zero crossings: the setting follows the item. */
    void ZeroSnapMIClick();
    /** View menu: what the active document's wave box shows, and how the spectrogram is drawn. */
    /** The View menu's choice for the active window, its file and new windows. */
    void ChooseView(TWaveViewMode mode);
    void WaveViewMIClick();
    void SpectrogramViewMIClick();
    void BothViewMIClick();
    void LogFrequencyMIClick();
    void SpectrogramRangeMIClick();
    /** Checks the View menu's items as the active window has them. */
    void SyncViewMenu();
    void SaveMIClick();
    void SaveAsMIClick();
    void SaveSelectionMIClick();
    void CloseFileMIClick();
    void SettingsMIClick();
    void SelectFolderBtnClick();
    /** The audio device dialog; OK stores the chosen devices. */
    void AudioSettingsMIClick();
    void PageControlChange(int index);
    /** A runner operation with the command's own checks, its record's dialog first. */
    void RunOperation(const TOperationRecord& operation);
    /** The same by the operation's key ("Volume"). */
    void RunOperation(const std::string& operationName);
    /** The same with this dialog first (none when null). */
    void RunOperation(const TOperationRecord& operation, TParamForm* dialog);
    /** Runs an operation with these values of its parameter lines (a line
     *  without a value keeps its default), under the progress window. */
    void RunWith(const TOperationRecord& operation, const TParamValues& values);
    void RunWith(const std::string& operationName, const TParamValues& values);
    /** Lets the dialog's Preview button play doc's piece through the record. */
    void WirePreview(TParamForm& dialog, TDocument& doc, const TOperationRecord& record);
    /** The dialog a preview runs from, while it is shown. */
    TParamForm* PreviewForm = nullptr;
    /** The same for a plugin's dialog. */
    TPluginDialog* PluginPreviewForm = nullptr;
    /** The preview, made at the first dialog that offers one. */
    TPreview& EnsurePreview();
    /** The parameter dialog a record asks, or null. */
    TParamForm* DialogOf(const TOperationRecord& record) const;
    void ConrolTimerTimer();

protected:
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void BuildMenu();
    void BuildControlPanel();
    QAction* AddItem(QMenu* menu, const char* name, void (TMainForm::*handler)());
    void AddSpeedButton(int number, int x, const char* icon, QAction* action);
    /** Removes the active document with its window; tabs follow. */
    void DestroyActive();
    bool SaveFor(TDocument& doc);
    /** Asks before a save over a read-only file: false when the answer is no;
     *  yes lets that save replace it (TAtomicFile::ReplaceReadOnly). */
    bool MayReplace(const std::string& name);
    void ShowPendingReports();
    void RebuildRecentMenu();
    void BuildViewMenu();
    QMenu* ViewMenu = nullptr;
    /** A file opened or saved goes to the front of Recent files. */
    void Remember(const std::string& path);
    /** Qt's translation of its own texts for the language, or none. */
    void ApplyQtTranslation(TLang lang);
    TWindowPlacement Placement;
    bool PlacementApplied = false;

    std::map<TDocument*, QPointer<TChildForm>> Windows;
    std::map<TDocument*, QMdiSubWindow*> SubWindows;
    std::map<QString, QAction*> Items;
    std::map<QString, QToolButton*> Buttons;
    bool Busy = false;
    bool Syncing = false;
    bool Closed = false;
    QStringList PendingReports;
};

}  // namespace sq
