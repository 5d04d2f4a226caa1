// The effects menu's Plugins submenu and a plugin's dialog: the list comes
// in the background, grouped by category and found by name; a plugin runs
// from its dialog; one that crashes is named and leaves the document; the
// dialog of an equalizer with hundreds of controls fits the screen and scrolls.
#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <cstdlib>

#include "gui/plugins_menu.h"
#include "gui_fixture.h"
#include "plugins/plugin_scan.h"

using namespace sq;
using namespace sq::test;

class TPluginsTest : public QObject {
    Q_OBJECT

    QTemporaryDir Cache;

    static TPluginsMenu& Loaded(TEditorWindow& w) {
        TPluginsMenu* m = w.Main->PluginsMenu;
        m->Load();
        QTest::qWaitFor([m] { return m->Loaded(); }, 60000);
        return *m;
    }
    static QAction* Item(TPluginsMenu& m, const QString& name) { return m.Menu->findChild<QAction*>(name); }
    static int32_t Sample(TEditorWindow& w, uint32_t at) { return w.Doc()->Stream->ReadSample(0, at); }

private slots:
    void initTestCase() {
        // The fixtures' plugins beside the installed ones; a cache of the test's own.
        ::setenv("LADSPA_PATH", SQ_TEST_LADSPA_DIR, 1);
        ::setenv("XDG_CACHE_HOME", Cache.path().toUtf8().constData(), 1);
    }

    void ListComesByCategoryAndIsFoundByName() {
        TEditorWindow w("ENG");
        TPluginsMenu* m = w.Main->PluginsMenu;
        QVERIFY(m);
        QCOMPARE(m->Menu->title(), QString("Plugins"));
        QVERIFY(!m->Loaded());  // nothing is read before the effects menu opens
        QVERIFY(Item(*m, "PluginsSearching"));
        QVERIFY(Loaded(w).Loaded());
        QAction* late = Item(*m, "Plugin:ladspa:4242005");
        QVERIFY(late);
        auto* other = qobject_cast<QMenu*>(late->parent());
        QVERIFY(other);
        QCOMPARE(other->title(), QString("Other"));
        QVERIFY(!Item(*m, "Plugin:ladspa:4242003"));  // the damaged one is left out
        if (QAction* amp = Item(*m, "Plugin:http://plugin.org.uk/swh-plugins/amp"))
            QCOMPARE(qobject_cast<QMenu*>(amp->parent())->title(), QString("Amplifier"));
        auto* find = m->Menu->findChild<QLineEdit*>("PluginsFind");
        QVERIFY(find);
        find->setText("late by");
        QAction* match = Item(*m, "PluginMatch:ladspa:4242005");
        QVERIFY(match && match->isVisible());
        QVERIFY(!other->menuAction()->isVisible());
        find->clear();
        QVERIFY(!Item(*m, "PluginMatch:ladspa:4242005"));
        QVERIFY(other->menuAction()->isVisible());
        w.Main->ApplyLanguage("RUS");
        QCOMPARE(m->Menu->title(), QString("Плагины"));
        QCOMPARE(other->title(), QString("Прочие"));
        QCOMPARE(find->placeholderText(), QString("Найти по названию"));
    }

    void PluginRunsFromItsDialogAndACrashIsNamed() {
        TEditorWindow w("ENG");
        w.Main->OpenFile(WriteWav(w.Folder.filePath("in.wav"), 1, 4000));
        QVERIFY(w.Doc());
        TPluginsMenu& m = Loaded(w);
        QVERIFY(m.Loaded());
        const int32_t before = Sample(w, 10);
        QVERIFY(before != 0);
        if (QAction* amp = Item(m, "Plugin:http://plugin.org.uk/swh-plugins/amp")) {
            w.Prompts.Dialogs.push_back([](QDialog& d) {
                auto* gain = d.findChild<QDoubleSpinBox*>("Port:gain");
                if (!gain) return false;
                gain->setValue(-20);
                return true;
            });
            amp->trigger();
            QCOMPARE(w.Prompts.DialogsShown.last(), QString("PluginDialog"));
            QVERIFY(std::abs(Sample(w, 10) - before / 10) <= std::abs(before) / 500 + 70000);
            QVERIFY(w.Doc()->UndoCount() > 0);
        }
        const int32_t now = Sample(w, 10);
        const size_t shown = w.Prompts.Messages.size();
        Item(m, "Plugin:ladspa:4242001")->trigger();
        QCOMPARE(w.Prompts.Messages.size(), shown + 1);
        QVERIFY2(w.Prompts.Messages.back().Text.contains("SQ Crash In Run"),
                 qPrintable(w.Prompts.Messages.back().Text));
        QVERIFY(w.Prompts.Messages.back().Text.contains("crashed"));
        QCOMPARE(Sample(w, 10), now);
        QCOMPARE(w.Doc()->Stream->GetLength(), 4000u);
    }

    void DialogOfManyControlsFitsTheScreenAndScrolls() {
        TEditorWindow w("ENG");
        TPluginsMenu& m = Loaded(w);
        QVERIFY(m.Loaded());
        const TPluginInfo* big = m.PluginOf("Plugin:http://lsp-plug.in/plugins/lv2/para_equalizer_x32_stereo");
        if (!big) QSKIP("lsp-plugins-lv2 is not installed (scripts/install-deps.sh installs it)");
        QVERIFY(big->Count(TPortKind::ControlIn) > 200);
        for (TLang lang : {TLang::Eng, TLang::Rus}) {
            TPluginDialog d(w.Main.get(), *big, 48000, lang);
            d.show();
            QApplication::processEvents();
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            QVERIFY2(d.height() <= screen.height(), qPrintable(QString::number(d.height())));
            auto* scroll = d.findChild<QScrollArea*>("PluginControls");
            QVERIFY(scroll);
            QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
            auto* defaults = d.findChild<QAbstractButton*>("DefaultsButton");
            QCOMPARE(defaults->text(), lang == TLang::Rus ? QString("По умолчанию") : QString("Defaults"));
            // Nothing touched: the plugin keeps its own defaults.
            QVERIFY(d.Controls().empty());
            auto* first = d.findChildren<QDoubleSpinBox*>().value(0);
            QVERIFY(first);
            first->setValue(first->minimum());
            QCOMPARE(d.Controls().size(), size_t(1));
            defaults->click();
            QVERIFY(d.Controls().empty());
        }
    }
};

QTEST_MAIN(TPluginsTest)
#include "gui_plugins_test.moc"
