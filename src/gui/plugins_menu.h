#pragma once

// The effects menu's Plugins submenu and the dialog of one plugin. The list
// is read on a thread of its own the first time the effects menu opens (the
// helper scans only when a plugin file changed), so neither the start nor
// the menu ever waits; until then the submenu says it is looking.

#include <QDialog>
#include <QObject>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "lang/catalogue.h"
#include "plugins/apply_plugin.h"
#include "plugins/plugin_scan.h"

class QMenu;
class QLineEdit;
class QComboBox;
class QPushButton;
class QTimer;
class QWidget;

namespace sq {

class TPluginsMenu : public QObject {
    Q_OBJECT
public:
    /** A submenu "Plugins" at the end of effects; run is called with the
     *  plugin the user chose. */
    TPluginsMenu(QMenu* effects, TLang lang, std::function<void(const TPluginInfo&)> run);
    /** Waits for a scan still running. */
    ~TPluginsMenu() override;

    void ApplyLanguage(TLang lang);
    /** Starts reading the list, once. */
    void Load();
    /** Whether the list has been read (the tests wait for it). */
    bool Loaded() const { return Ready; }
    /** The plugin of a menu item's object name ("Plugin:<id>"), or null. */
    const TPluginInfo* PluginOf(const QString& objectName) const;

    QMenu* Menu = nullptr;

private:
    void Fill();
    void Filter(const QString& text);

    TLang Lang;
    std::function<void(const TPluginInfo&)> Run;
    std::future<void> Scan;
    TPluginList List;
    std::string Failure;
    bool Started = false, Ready = false;
    QLineEdit* Find = nullptr;
    std::vector<QMenu*> Categories;
    std::vector<QObject*> Matches;
};

/** A plugin's controls as a form: a check box for a toggle, a list for an
 *  enumeration, a whole-number or a decimal box within the control's range
 *  for the rest, each labelled with its name and unit; a preset list when
 *  the plugin ships presets. It scrolls where the controls do not fit the
 *  screen. */
class TPluginDialog : public QDialog {
    Q_OBJECT
public:
    TPluginDialog(QWidget* parent, const TPluginInfo& plugin, uint32_t sampleRate, TLang lang);
    /** The controls the user changed (the others keep the plugin's or the
     *  preset's values). */
    TPluginControls Controls() const;
    /** The chosen preset's URI, or empty. */
    std::string Preset() const;
    /** Every control back to its default. */
    void Defaults();

    /** "Preview", as on the effect dialogs: held down while a preview runs;
     *  pressed again, or Esc, ends it; a changed control or preset starts it
     *  again. */
    QPushButton* PreviewBtn = nullptr;
    /** Set by the window that runs the dialog: start (or start again) a
     *  preview with these controls and preset, and end it. */
    std::function<void(const TPluginControls&, const std::string&)> StartPreview;
    std::function<void()> StopPreview;
    /** The preview's state, from the window (UI thread). */
    void PreviewStateChanged(bool running, bool rendering);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void done(int r) override;

private:
    void PreviewClicked(bool down);
    void ShowPreviewRunning(bool running);
    void ValuesChanged();
    void EndPreview();

    struct TField {
        uint32_t Port;
        float Default;
        QWidget* Control;
        bool Touched = false;
    };
    float ValueOf(const TField& f) const;
    const TPluginInfo& Plugin;
    std::vector<TField> Fields;
    QComboBox* Presets = nullptr;
    TLang Lang;
    /** Coalesces a run of changes (a spin box held down) into one restart. */
    QTimer* Restart = nullptr;
};

}  // namespace sq
