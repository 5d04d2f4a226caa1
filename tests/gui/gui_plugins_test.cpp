// The effects menu's Plugins submenu and a plugin's dialog: the list comes
// in the background, grouped by category and found by name; a plugin runs
// from its dialog; one that crashes is named and leaves the document; the
// dialog of an equalizer with hundreds of controls fits the screen and scrolls;
// its Preview plays what OK then writes and changes nothing before.
#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "devices/file_backend.h"
#include "gui/plugins_menu.h"
#include "gui_fixture.h"
#include "plugins/plugin_scan.h"
#include "shell/preview.h"

using namespace sq;
using namespace sq::test;

// Drives the editor's real windows, with effects played into a WAV file by a file-based sound card
// where playback matters. A test opens an editor window, waits for the plugin list, and triggers
// menu actions by object name. Handlers queued in the window's Prompts before a trigger stand in
// for the user: they work the dialog and return true for OK or false for Cancel. What they observe
// goes into locals that the test checks after the trigger returns. The environment set in
// initTestCase must be in place before the first window scans for plugins.
class TPluginsTest : public QObject {
    Q_OBJECT

    QTemporaryDir Cache;

    // Starts the background scan and runs the event loop until it is done or a minute has passed.
    // A timeout isn't reported here: the menu comes back either way, so a caller has to check
    // Loaded() or the items it looks up.
    static TPluginsMenu& Loaded(TEditorWindow& w) {
        TPluginsMenu* m = w.Main->PluginsMenu;
        m->Load();
        QTest::qWaitFor([m] { return m->Loaded(); }, 60000);
        return *m;
    }
    // findChild searches the submenus too, so an item is found whatever its category; null means
    // there is no such item.
    static QAction* Item(TPluginsMenu& m, const QString& name) { return m.Menu->findChild<QAction*>(name); }
    // The first channel's value on the 32-bit scale whatever the file's width: a 16-bit sample is
    // this shifted right by 16.
    static int32_t Sample(TEditorWindow& w, uint32_t at) { return w.Doc()->Stream->ReadSample(0, at); }

    /** Stereo 24-bit sines (440 Hz left, 3 kHz right) at half scale: wide
     *  enough that the plugin's result comes back undithered. */
    static QString WriteSines24(const QString& path, uint32_t frames, uint32_t rate) {
        TContext ctx;
        // The stream gets its temporary folder from the context, so this is set before the stream
        // is made.
        ctx.TempDir = NormalTempDir(QFileInfo(path).absolutePath().toStdString());
        TAudioStream s(ctx, 2, rate, 24);
        std::vector<int32_t> v(frames);
        for (uint16_t c = 0; c < 2; ++c) {
            const double hz = c == 0 ? 440 : 3000;
            for (uint32_t i = 0; i < frames; ++i)
                v[i] = static_cast<int32_t>(
                    std::lround(0.5 * 2147483647.0 * std::sin(2 * std::numbers::pi * hz * i / rate)));
            // Samples go in on the 32-bit scale, peaking near 1073741823, and the stream holds
            // them at its own 24 bits. One buffer serves both channels in turn.
            s.WriteBlock(c, 0, frames, v.data());
        }
        SaveWave(s, path.toStdString());
        return path;
    }
    /** The stored bytes of both channels, interleaved as a WAV holds them. */
    static QByteArray Interleaved(TAudioStream& s, uint32_t from, uint32_t count) {
        // At 24 bits b is 3, so frame 1 of channel 1 lands at byte (1 * 2 + 1) * 3 = 9. The 2 is
        // fixed: the stream must be stereo.
        const uint32_t b = s.BytesPerSample;
        QByteArray out(qsizetype(count) * 2 * b, 0);
        std::vector<char> one(size_t(count) * b);
        for (uint16_t c = 0; c < 2; ++c) {
            s.ReadRaw(c, from, count, one.data());
            for (uint32_t i = 0; i < count; ++i)
                std::memcpy(out.data() + (qsizetype(i) * 2 + c) * b, one.data() + size_t(i) * b, b);
        }
        return out;
    }

private slots:
    // Qt Test runs this once, ahead of the test slots. Cache is a member, so its folder outlives
    // the windows that use it.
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
        // An action's parent is the submenu it was made for, which gives the category without
        // walking the menu.
        auto* other = qobject_cast<QMenu*>(late->parent());
        QVERIFY(other);
        QCOMPARE(other->title(), QString("Other"));
        QVERIFY(!Item(*m, "Plugin:ladspa:4242003"));  // the damaged one is left out
        // Checked only where that plugin is installed; the fixture plugins carry the test
        // otherwise.
        if (QAction* amp = Item(*m, "Plugin:http://plugin.org.uk/swh-plugins/amp"))
            QCOMPARE(qobject_cast<QMenu*>(amp->parent())->title(), QString("Amplifier"));
        auto* find = m->Menu->findChild<QLineEdit*>("PluginsFind");
        QVERIFY(find);
        // While there is text to find, matches appear as separate PluginMatch items and the
        // category menus hide. Clearing the text removes the matches and brings the categories
        // back; both are expected at once, with no wait.
        find->setText("late by");
        QAction* match = Item(*m, "PluginMatch:ladspa:4242005");
        QVERIFY(match && match->isVisible());
        QVERIFY(!other->menuAction()->isVisible());
        find->clear();
        QVERIFY(!Item(*m, "PluginMatch:ladspa:4242005"));
        QVERIFY(other->menuAction()->isVisible());
        // The pointers taken before the switch are used again after it: the menus must be renamed
        // in place, not rebuilt.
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
        // With a zero sample the gain check below would pass even if the plugin did nothing.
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
            // −20 dB is a factor of 10^(−20/20) = 0.1. The margin is 0.2% of the source plus
            // 70000, a little over one 16-bit step (65536) on this scale: for 100000000 the result
            // must lie within 270000 of 10000000.
            QVERIFY(std::abs(Sample(w, 10) - before / 10) <= std::abs(before) / 500 + 70000);
            QVERIFY(w.Doc()->UndoCount() > 0);
        }
        // Read again because the amplifier, where installed, has already changed the sample.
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

    void PreviewPlaysWhatOkWritesAndChangesNothingBefore() {
        TEditorWindow w("ENG");
        const QString played = w.Folder.filePath("played.wav");
        TFileBackendOptions o;
        o.PlayFile = played.toStdString();
        o.Pace = 0;
        SetWaveBackend(w.Ctx(), std::make_unique<TFileWaveBackend>(o));
        w.Ctx().PlayDeviceIndex = 0;
        // In frames: the file has 80000, and the piece is 32000 long starting at 16000.
        constexpr uint32_t rate = 8000, frames = 10 * rate, from = 2 * rate, count = 4 * rate;
        w.Main->OpenFile(WriteSines24(w.Folder.filePath("src.wav"), frames, rate));
        QVERIFY(w.Doc());
        TDocument& doc = *w.Doc();
        QCOMPARE(int(doc.Stream->BitsPerSample), 24);
        TPluginsMenu& m = Loaded(w);
        QAction* lowpass = Item(m, "Plugin:http://plugin.org.uk/swh-plugins/lowpass_iir");
        if (!lowpass) QSKIP("swh-lv2 is not installed (scripts/install-deps.sh installs it)");
        doc.View.CursorPos = from;
        doc.View.MarkerSet = doc.View.SelectionSet = true;
        doc.View.SelStart = from;
        // The end is inclusive: 16000 + 32000 − 1 = 47999.
        doc.View.SelEnd = from + count - 1;
        const QByteArray before = Interleaved(*doc.Stream, 0, frames);

        // A low cutoff and three stages: the 3 kHz side all but goes.
        auto setAll = [](QDialog& d) {
            // The cutoff is set a tenth of the way up its own range, so no limits of the plugin
            // are written here. The stages control may be a whole-number or a decimal spin box,
            // hence the lookup by their common base.
            auto* cutoff = d.findChild<QDoubleSpinBox*>("Port:cutoff");
            auto* stages = d.findChild<QAbstractSpinBox*>("Port:stages");
            if (!cutoff || !stages) return false;
            cutoff->setValue(cutoff->minimum() + (cutoff->maximum() - cutoff->minimum()) / 10);
            if (auto* i = qobject_cast<QSpinBox*>(stages))
                i->setValue(3);
            else
                qobject_cast<QDoubleSpinBox*>(stages)->setValue(3);
            return true;
        };
        // QVERIFY leaves the function it stands in without a value, so it can't be used inside a
        // handler that returns bool.
        bool set = false, heldDown = false, released = false;
        QString caption, stopCaption;
        w.Prompts.Dialogs.push_back([&](QDialog& d) {
            auto* dialog = qobject_cast<TPluginDialog*>(&d);
            if (!dialog || !dialog->PreviewBtn) return false;
            set = setAll(d);
            caption = dialog->PreviewBtn->text();
            dialog->PreviewBtn->click();
            heldDown = dialog->PreviewBtn->isChecked();
            stopCaption = dialog->PreviewBtn->text();
            // Nobody presses the button again: it must come up by itself when the piece has played
            // out, which needs the event loop running.
            released = QTest::qWaitFor([&] { return !dialog->PreviewBtn->isChecked(); }, 20000);
            return false;  // Cancel
        });
        lowpass->trigger();
        QVERIFY(set && heldDown && released);
        QCOMPARE(caption, QString("&Preview"));
        QCOMPARE(stopCaption, QString("Stop &preview"));
        QVERIFY2(w.Prompts.Messages.empty(),
                 qPrintable(w.Prompts.Messages.empty() ? QString() : w.Prompts.Messages[0].Text));
        QVERIFY(Interleaved(*doc.Stream, 0, frames) == before);
        QCOMPARE(doc.UndoCount(), 0);
        QVERIFY(!doc.Modified);
        QCOMPARE(w.Main->Preview->LastPiece().Start, from);
        QFile file(played);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Past the 44-byte WAV header the file is plain interleaved samples, comparable byte for
        // byte with Interleaved().
        const QByteArray got = file.readAll().mid(44);

        // OK with the same controls writes what was heard.
        w.Prompts.Dialogs.push_back([&](QDialog& d) { return setAll(d); });
        lowpass->trigger();
        QCOMPARE(doc.UndoCount(), 1);
        const QByteArray want = Interleaved(*doc.Stream, from, count);
        // A frame is 2 channels of 3 bytes, so the piece starts at byte 16000 * 6 = 96000. Without
        // this check a plugin that changes nothing would pass the comparison below.
        QVERIFY(want != before.mid(qsizetype(from) * 6, want.size()));
        QVERIFY(got.size() >= want.size());
        QVERIFY(got.left(want.size()) == want);
        // Playback may run longer than the piece, but the extra must be silence.
        QVERIFY(got.mid(want.size()) == QByteArray(got.size() - want.size(), 0));
    }

    void PreviewRestartsOnAChangeAndEscEndsIt() {
        TEditorWindow w("ENG");
        const QString played = w.Folder.filePath("played.wav");
        TFileBackendOptions o;
        o.PlayFile = played.toStdString();
        o.Pace = 1;  // real time, so it is still playing when the change and Esc come
        SetWaveBackend(w.Ctx(), std::make_unique<TFileWaveBackend>(o));
        w.Ctx().PlayDeviceIndex = 0;
        // Ten seconds at real-time pace leave the preview running through the waits below.
        w.Main->OpenFile(WriteWav(w.Folder.filePath("in.wav"), 1, 10 * 44100, 44100));
        QVERIFY(w.Doc());
        TPluginsMenu& m = Loaded(w);
        QAction* amp = Item(m, "Plugin:http://plugin.org.uk/swh-plugins/amp");
        if (!amp) QSKIP("swh-lv2 is not installed (scripts/install-deps.sh installs it)");
        bool playing = false, again = false, upAfterEsc = false, idle = false, closedByEsc = false;
        w.Prompts.Dialogs.push_back([&](QDialog& d) {
            auto* dialog = qobject_cast<TPluginDialog*>(&d);
            auto* gain = d.findChild<QDoubleSpinBox*>("Port:gain");
            if (!dialog || !gain) return false;
            bool finished = false;
            QObject::connect(&d, &QDialog::finished, &d, [&finished] { finished = true; });
            // The keys go through the dialog's own shortcut handling, so it has to be shown and
            // active first.
            d.show();
            QApplication::setActiveWindow(&d);
            (void)QTest::qWaitForWindowActive(&d);
            gain->setValue(0);
            QTest::keyClick(&d, Qt::Key_P, Qt::AltModifier);
            playing = QTest::qWaitFor([&] { return w.Main->Preview->State() == TPreviewState::Playing; }, 10000);
            // −20 dB: the preview starts again with it.
            gain->setValue(-20);
            // The running one ends at its next buffer.
            QTest::qWait(1000);
            // Right after the change the first run may still report Playing; the pause above keeps
            // that from passing for the restart.
            again = QTest::qWaitFor([&] { return w.Main->Preview->State() == TPreviewState::Playing; }, 10000) &&
                    dialog->PreviewBtn->isChecked();
            // Lets the second run put out more than the 400 frames compared at the end, about 9 ms
            // at 44100 Hz.
            QTest::qWait(300);
            QTest::keyClick(&d, Qt::Key_Escape);
            // The first Esc releases the button and leaves the dialog open. The player may stop a
            // little later, so Idle is waited for before the second Esc, which rejects the dialog.
            upAfterEsc = !dialog->PreviewBtn->isChecked() && !finished;
            idle = QTest::qWaitFor([&] { return w.Main->Preview->State() == TPreviewState::Idle; }, 5000);
            QTest::keyClick(&d, Qt::Key_Escape);
            closedByEsc = finished && d.result() == QDialog::Rejected;
            return false;
        });
        amp->trigger();
        QVERIFY(playing && again && upAfterEsc && idle && closedByEsc);
        QCOMPARE(w.Doc()->UndoCount(), 0);
        QVERIFY(!w.Doc()->Modified);
        // The file card holds the last playback: from the cursor, at a tenth.
        QFile file(played);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray b = file.readAll();
        QVERIFY(b.size() > 44 + 2 * 400);
        for (uint32_t i = 0; i < 400; i += 37) {
            const qsizetype at = 44 + 2 * qsizetype(i);
            // Low byte first; the cast restores the sign, so 0x9C 0xFF reads as −100.
            const int v = int16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
            const int source = Sample(w, i) >> 16;
            // With the cursor at the start, played sample i is document sample i. A source of
            // 12345 gives 1234, and 1232 to 1236 passes, leaving room for rounding.
            QVERIFY2(std::abs(v - source / 10) <= 2, qPrintable(QString("%1: %2 %3").arg(i).arg(v).arg(source)));
        }
    }

    void DialogOfManyControlsFitsTheScreenAndScrolls() {
        TEditorWindow w("ENG");
        TPluginsMenu& m = Loaded(w);
        QVERIFY(m.Loaded());
        const TPluginInfo* big = m.PluginOf("Plugin:http://lsp-plug.in/plugins/lv2/para_equalizer_x32_stereo");
        if (!big) QSKIP("lsp-plugins-lv2 is not installed (scripts/install-deps.sh installs it)");
        QVERIFY(big->Count(TPortKind::ControlIn) > 200);
        // Captions differ in length between the languages, so the size is checked in both.
        for (TLang lang : {TLang::Eng, TLang::Rus}) {
            TPluginDialog d(w.Main.get(), *big, 48000, lang);
            d.show();
            // Lets the layout settle before the height is read.
            QApplication::processEvents();
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            QVERIFY2(d.height() <= screen.height(), qPrintable(QString::number(d.height())));
            auto* scroll = d.findChild<QScrollArea*>("PluginControls");
            QVERIFY(scroll);
            // A maximum above zero means the controls are taller than the area showing them.
            QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
            auto* defaults = d.findChild<QAbstractButton*>("DefaultsButton");
            QCOMPARE(defaults->text(), lang == TLang::Rus ? QString("По умолчанию") : QString("Defaults"));
            // Nothing touched: the plugin keeps its own defaults.
            QVERIFY(d.Controls().empty());
            auto* first = d.findChildren<QDoubleSpinBox*>().value(0);
            QVERIFY(first);
            // The single entry expected next relies on this control not starting at its minimum,
            // since setting the value it already has changes nothing.
            first->setValue(first->minimum());
            QCOMPARE(d.Controls().size(), size_t(1));
            // Resetting empties the list again rather than filling it with default values.
            defaults->click();
            QVERIFY(d.Controls().empty());
        }
    }
};

// Supplies main with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TPluginsTest)
#include "gui_plugins_test.moc"
