/*
 * Fills a submenu with the plugins found and shows one plugin's controls as a form. The menu reads
 * its list on a worker thread that writes List and Failure, then queues Fill to the object's own
 * thread; menu items keep pointers into List, so it must not change after that. The dialog makes
 * one Fields entry per control input port, and each widget marks its entry as touched when its
 * value changes. Controls and Preset turn that state into what StartPreview receives, and further
 * changes during a preview go through the Restart timer.
 */
#include "gui/plugins_menu.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <cmath>
#include <map>

#include "gui/language.h"
#include "lang/plugin_texts.h"
#include "lang/texts.h"
#include "plugins/host_process.h"
#include "plugins/plugin_error.h"

namespace sq {

namespace {

// PluginOf compares against this same text, so menu items and lookups must both build their names
// here.
QString ItemName(const TPluginInfo& p) {
    return "Plugin:" + Q(p.Id);
}

}  // namespace

TPluginsMenu::TPluginsMenu(QMenu* effects, TLang lang, std::function<void(const TPluginInfo&)> run)
    : QObject(effects), Lang(lang), Run(std::move(run)) {
    effects->addSeparator();
    Menu = effects->addMenu(Q(lang, plugintexts::MenuTitle));
    Menu->setObjectName("PluginsMenu");
    Menu->menuAction()->setObjectName("PluginsMI");
    QAction* wait = Menu->addAction(Q(lang, plugintexts::Searching));
    wait->setObjectName("PluginsSearching");
    wait->setEnabled(false);
    // The signal comes on every opening of the menu; Load ignores all but the first.
    connect(effects, &QMenu::aboutToShow, this, &TPluginsMenu::Load);
}

TPluginsMenu::~TPluginsMenu() {
    // The worker writes to members through this. Scan is declared before List and Failure and so
    // is destroyed after them; without this wait the worker could write to members already gone.
    // Scan is not valid if Load never ran.
    if (Scan.valid()) Scan.wait();
}

void TPluginsMenu::Load() {
    if (Started) return;
    Started = true;
    // Both catches turn an exception into text. If one escaped, it would stay in the future and
    // Fill would never be queued, leaving the submenu on its searching line.
    Scan = std::async(std::launch::async, [this] {
        try {
            List = LoadPluginList(DefaultPluginCache(), PluginHostPath());
        } catch (const TPluginError& e) {
            Failure = e.Text(Lang);
        } catch (const std::exception& e) {
            Failure = e.what();
        }
        // Queued, because menus may be touched only on the UI thread.
        QMetaObject::invokeMethod(this, &TPluginsMenu::Fill, Qt::QueuedConnection);
    });
}

void TPluginsMenu::Fill() {
    // The worker queues this call from inside its own task, so it may not have quite returned yet.
    Scan.wait();
    Menu->clear();
    Categories.clear();
    Matches.clear();
    Ready = true;
    // A failure is shown only when there are no plugins at all; its text then replaces the plain
    // "none found" line.
    if (List.Plugins.empty()) {
        QAction* none = Menu->addAction(Failure.empty() ? Q(Lang, plugintexts::NoneFound) : Q(Failure));
        none->setObjectName("PluginsNone");
        none->setEnabled(false);
        return;
    }
    // A line to find a plugin by name among hundreds.
    auto* findAction = new QWidgetAction(Menu);
    Find = new QLineEdit(Menu);
    Find->setObjectName("PluginsFind");
    Find->setPlaceholderText(Q(Lang, plugintexts::FindPlaceholder));
    Find->setClearButtonEnabled(true);
    findAction->setDefaultWidget(Find);
    Menu->addAction(findAction);
    connect(Find, &QLineEdit::textChanged, this, &TPluginsMenu::Filter);
    Menu->addSeparator();
    // By the plugin's own category, in name order; those without one last.
    std::map<std::string, std::vector<const TPluginInfo*>> byCategory;
    // Only pointers are grouped; they stay good because List.Plugins is not changed once Fill has
    // run.
    for (const TPluginInfo& p : List.Plugins) byCategory[p.Category].push_back(&p);
    auto add = [this](QMenu* m, const TPluginInfo* p) {
        QAction* a = m->addAction(Q(p->Name));
        a->setObjectName(ItemName(*p));
        a->setToolTip(Q(p->Id + " (" + AudioPortsText(*p) + ")"));
        connect(a, &QAction::triggered, this, [this, p] { Run(*p); });
        return a;
    };
    auto fillCategory = [&](const std::string& name, std::vector<const TPluginInfo*>& list) {
        std::sort(list.begin(), list.end(),
                  [](const TPluginInfo* a, const TPluginInfo* b) { return a->Name < b->Name; });
        QMenu* m = Menu->addMenu(name.empty() ? Q(Lang, plugintexts::OtherCategory) : Q(name));
        // The name carries the raw category, empty for the last group, which is how ApplyLanguage
        // finds the one title it has to translate.
        m->setObjectName("PluginCategory:" + Q(name));
        m->setToolTipsVisible(true);
        for (const TPluginInfo* p : list) add(m, p);
        Categories.push_back(m);
    };
    // An empty key sorts first in the map, so it is skipped here and added after the loop.
    for (auto& [name, list] : byCategory)
        if (!name.empty()) fillCategory(name, list);
    if (auto it = byCategory.find(""); it != byCategory.end()) fillCategory("", it->second);
}

void TPluginsMenu::Filter(const QString& text) {
    // Deleting an action also takes it out of the menu, so the old matches vanish before new ones
    // are added.
    for (QObject* o : Matches) delete o;
    Matches.clear();
    const QString wanted = text.trimmed();
    // Text of blanks alone counts as empty and brings the categories back.
    for (QMenu* m : Categories) m->menuAction()->setVisible(wanted.isEmpty());
    if (wanted.isEmpty()) return;
    // The matches in place of the categories, at most a screenful.
    int shown = 0;
    for (const TPluginInfo& p : List.Plugins) {
        // The counter moves only for a name that matches, since the test before it cuts the
        // expression short. Matches 1 to 40 are added and the 41st onwards skipped, in List order
        // rather than sorted.
        if (!Q(p.Name).contains(wanted, Qt::CaseInsensitive) || ++shown > 40) continue;
        QAction* a = Menu->addAction(Q(p.Name));
        a->setObjectName("PluginMatch:" + Q(p.Id));
        const TPluginInfo* plugin = &p;
        connect(a, &QAction::triggered, this, [this, plugin] { Run(*plugin); });
        Matches.push_back(a);
    }
}

// Accepts the names of both category items and search matches. The pointer leads into List and
// lives as long as this object; call it once Loaded() is true, as the worker fills List before
// that.
const TPluginInfo* TPluginsMenu::PluginOf(const QString& objectName) const {
    for (const TPluginInfo& p : List.Plugins)
        if (ItemName(p) == objectName || "PluginMatch:" + Q(p.Id) == objectName) return &p;
    return nullptr;
}

// Finds the lines to translate by object name, so it works before and after Fill. A failure text
// stays in the language it was made in, and Find is null until a list with plugins has arrived.
void TPluginsMenu::ApplyLanguage(TLang lang) {
    Lang = lang;
    Menu->setTitle(Q(lang, plugintexts::MenuTitle));
    for (QAction* a : Menu->actions()) {
        if (a->objectName() == "PluginsSearching") a->setText(Q(lang, plugintexts::Searching));
        if (a->objectName() == "PluginsNone" && Failure.empty()) a->setText(Q(lang, plugintexts::NoneFound));
    }
    if (Find) Find->setPlaceholderText(Q(lang, plugintexts::FindPlaceholder));
    for (QMenu* m : Categories)
        if (m->objectName() == "PluginCategory:") m->setTitle(Q(lang, plugintexts::OtherCategory));
}

TPluginDialog::TPluginDialog(QWidget* parent, const TPluginInfo& plugin, uint32_t sampleRate, TLang lang)
    : QDialog(parent), Plugin(plugin), Lang(lang) {
    setObjectName("PluginDialog");
    setWindowTitle(Q(plugin.Name));
    auto* layout = new QVBoxLayout(this);
    if (!plugin.Presets.empty()) {
        auto* row = new QFormLayout;
        Presets = new QComboBox(this);
        Presets->setObjectName("PresetBox");
        // Entry 0 stands for no preset and carries no URI; Preset() relies on that position.
        Presets->addItem(Q(lang, plugintexts::NoPreset));
        for (const TPluginPreset& p : plugin.Presets) Presets->addItem(Q(p.Label), Q(p.Uri));
        row->addRow(Q(lang, plugintexts::PresetLabel), Presets);
        layout->addLayout(row);
        connect(Presets, &QComboBox::currentIndexChanged, this, &TPluginDialog::ValuesChanged);
    }
    auto* inner = new QWidget;
    auto* form = new QFormLayout(inner);
    for (const TPluginPort& q : plugin.Ports) {
        if (q.Kind != TPortKind::ControlIn) continue;
        const TControlRange r = ControlRange(q, sampleRate);
        // The handler keeps an index, not a pointer, because later push_back calls may move the
        // entries of Fields.
        const size_t k = Fields.size();
        Fields.push_back({q.Index, r.Default, nullptr});
        auto touch = [this, k] {
            Fields[k].Touched = true;
            ValuesChanged();
        };
        QWidget* w = nullptr;
        // The order decides: a toggle wins over an enumeration, and an enumeration without points
        // falls through to a number box.
        if (q.Toggle) {
            auto* c = new QCheckBox(inner);
            connect(c, &QCheckBox::toggled, this, touch);
            w = c;
        } else if (q.Enumeration && !q.Points.empty()) {
            auto* c = new QComboBox(inner);
            for (const TScalePoint& p : q.Points) c->addItem(Q(p.Label), static_cast<double>(p.Value));
            connect(c, &QComboBox::currentIndexChanged, this, touch);
            w = c;
        } else if (q.Integer) {
            auto* s = new QSpinBox(inner);
            // Rounds inwards so that no whole number outside the range can be chosen: 0.5 to 3.7
            // becomes 1 to 3.
            s->setRange(r.HasMin ? int(std::ceil(r.Min)) : -1000000000, r.HasMax ? int(std::floor(r.Max)) : 1000000000);
            connect(s, &QSpinBox::valueChanged, this, touch);
            w = s;
        } else {
            auto* s = new QDoubleSpinBox(inner);
            // The span sets precision and step: -1 to 1 gives 4 decimals and steps of 0.02, 0 to
            // 10 gives 2 decimals and steps of 0.1. With a limit missing, the span of 1e6 gives 1
            // decimal and steps of 1.
            const double span = r.HasMin && r.HasMax ? double(r.Max) - r.Min : 1e6;
            s->setDecimals(span <= 2 ? 4 : span <= 200 ? 2 : 1);
            s->setRange(r.HasMin ? r.Min : -1e9, r.HasMax ? r.Max : 1e9);
            s->setSingleStep(span > 0 && span < 1e6 ? span / 100 : 1);
            // A logarithmic control steps by its own size.
            if (q.Logarithmic) s->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
            connect(s, &QDoubleSpinBox::valueChanged, this, touch);
            w = s;
        }
        w->setObjectName(Q("Port:" + q.Symbol));
        Fields.back().Control = w;
        form->addRow(Q(q.Name + (q.Unit.empty() ? "" : " (" + q.Unit + ")")), w);
    }
    if (Fields.empty()) form->addRow(new QLabel(Q(lang, plugintexts::NoControls), inner));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("PluginControls");
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* defaults = buttons->addButton(Q(lang, plugintexts::DefaultsButton), QDialogButtonBox::ResetRole);
    defaults->setObjectName("DefaultsButton");
    connect(defaults, &QPushButton::clicked, this, &TPluginDialog::Defaults);
    // Created with the stop caption so that its width can be measured before the text is switched
    // below.
    PreviewBtn = buttons->addButton(Q(lang, texts::StopPreviewButton), QDialogButtonBox::ActionRole);
    PreviewBtn->setObjectName("PreviewBtn");
    PreviewBtn->setCheckable(true);
    // Enter still means OK; wide enough for both captions, so the row never moves.
    PreviewBtn->setAutoDefault(false);
    PreviewBtn->setMinimumWidth(PreviewBtn->sizeHint().width());
    PreviewBtn->setText(Q(lang, texts::PreviewButton));
    connect(PreviewBtn, &QPushButton::clicked, this, &TPluginDialog::PreviewClicked);
    Restart = new QTimer(this);
    Restart->setSingleShot(true);
    // Each change starts the wait anew: changes at 0, 100 and 200 ms give one restart, at 350 ms.
    Restart->setInterval(150);
    connect(Restart, &QTimer::timeout, this, [this] {
        if (PreviewBtn->isChecked() && StartPreview) StartPreview(Controls(), Preset());
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Gives the widgets their first values; the signals this sets off start nothing, as the
    // preview button is not down.
    Defaults();
    // As tall as the controls, but never taller than the screen: past that it scrolls.
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    // With 1000 pixels available, room is 800: the controls get a minimum height of at most 680
    // and the dialog never exceeds 800.
    const int room = screen ? screen->availableGeometry().height() * 4 / 5 : 600;
    const int wanted = inner->sizeHint().height() + 8;
    scroll->setMinimumWidth(inner->sizeHint().width() + 24);
    scroll->setMinimumHeight(std::min(wanted, std::max(120, room - 120)));
    setMaximumHeight(std::max(240, room));
}

// Leaves the chosen preset alone, as it is not one of Fields. During a preview the changed widgets
// also start the Restart timer.
void TPluginDialog::Defaults() {
    for (TField& f : Fields) {
        if (auto* c = qobject_cast<QCheckBox*>(f.Control)) {
            c->setChecked(f.Default > 0);
        } else if (auto* c = qobject_cast<QComboBox*>(f.Control)) {
            // Picks the point nearest the default; on a tie the earlier one stays. Points 0, 1, 2
            // with a default of 1.4 give index 1.
            int best = 0;
            for (int i = 0; i < c->count(); ++i)
                if (std::fabs(c->itemData(i).toDouble() - f.Default) <
                    std::fabs(c->itemData(best).toDouble() - f.Default))
                    best = i;
            c->setCurrentIndex(best);
        } else if (auto* s = qobject_cast<QSpinBox*>(f.Control)) {
            s->setValue(static_cast<int>(std::lround(f.Default)));
        } else if (auto* s = qobject_cast<QDoubleSpinBox*>(f.Control)) {
            s->setValue(f.Default);
        }
        // Must follow the setters above, whose change signals have just marked the field as
        // touched.
        f.Touched = false;
    }
}

float TPluginDialog::ValueOf(const TField& f) const {
    if (auto* c = qobject_cast<QCheckBox*>(f.Control)) return c->isChecked() ? 1.0f : 0.0f;
    if (auto* c = qobject_cast<QComboBox*>(f.Control)) return static_cast<float>(c->currentData().toDouble());
    if (auto* s = qobject_cast<QSpinBox*>(f.Control)) return static_cast<float>(s->value());
    if (auto* s = qobject_cast<QDoubleSpinBox*>(f.Control)) return static_cast<float>(s->value());
    return f.Default;
}

// Untouched fields are left out, so a default that its box had to round is not sent. A control
// moved and put back by hand still counts as touched.
TPluginControls TPluginDialog::Controls() const {
    TPluginControls out;
    for (const TField& f : Fields)
        if (f.Touched) out.emplace_back(f.Port, ValueOf(f));
    return out;
}

std::string TPluginDialog::Preset() const {
    return Presets && Presets->currentIndex() > 0 ? Presets->currentData().toString().toStdString() : "";
}

// The button has already flipped when clicked arrives, so down is its new state. With no
// StartPreview set it springs back.
void TPluginDialog::PreviewClicked(bool down) {
    if (!down) {
        EndPreview();
        return;
    }
    if (!StartPreview) {
        PreviewBtn->setChecked(false);
        return;
    }
    // Comes before the call, so that a state reported from within StartPreview is not overwritten.
    ShowPreviewRunning(true);
    StartPreview(Controls(), Preset());
}

void TPluginDialog::EndPreview() {
    // A pending restart must go first: while it is active, PreviewStateChanged ignores the news
    // that the preview has stopped.
    Restart->stop();
    ShowPreviewRunning(false);
    unsetCursor();
    if (StopPreview) StopPreview();
}

void TPluginDialog::ValuesChanged() {
    if (PreviewBtn && PreviewBtn->isChecked()) Restart->start();
}

// Setting the state from code does not emit clicked, so this never leads back into PreviewClicked.
void TPluginDialog::ShowPreviewRunning(bool running) {
    PreviewBtn->setChecked(running);
    PreviewBtn->setText(Q(Lang, running ? texts::StopPreviewButton : texts::PreviewButton));
}

void TPluginDialog::PreviewStateChanged(bool running, bool rendering) {
    // The old preview ending must not release the button here, or the timer would find it up and
    // skip the restart.
    if (!running && Restart->isActive()) return;  // a restart is on its way
    ShowPreviewRunning(running);
    if (rendering)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TPluginDialog::keyPressEvent(QKeyEvent* e) {
    // Esc first ends a preview; the next one closes the dialog.
    if (e->key() == Qt::Key_Escape && PreviewBtn->isChecked()) {
        EndPreview();
        e->accept();
        return;
    }
    // QDialog closes on Esc and presses the default button on Enter, so other keys have to reach
    // it.
    QDialog::keyPressEvent(e);
}

// Accepting and rejecting both end here, so no way of closing through them leaves a preview
// running.
void TPluginDialog::done(int r) {
    if (PreviewBtn->isChecked()) EndPreview();
    QDialog::done(r);
}

}  // namespace sq
