// The effect, file, analysis, help and about windows: ranges and defaults,
// the rules of their buttons, the texts they build at run time in both
// languages, the help file's private folder, the new-version check, and a
// whole session through them.
#include <sys/stat.h>

#include <QDesktopServices>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <cstring>
#include <limits>
#include <set>

#include "dsp/analysis.h"
#include "gui/dialogs/about_forms.h"
#include "gui/dialogs/analysis_forms.h"
#include "gui/dialogs/effect_forms.h"
#include "gui/dialogs/file_forms.h"
#include "gui/dialogs/more_forms.h"
#include "gui/dialogs/tags_form.h"
#include "gui_fixture.h"

using namespace sq;
using namespace sq::test;

/** Takes the addresses the program hands to the desktop, in place of a browser. */
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Urls;
    // The handler is named by the string "Open", which Qt looks up at run time, so that method
    // must stay an invokable slot taking a QUrl. A renamed slot would still compile, but the
    // addresses would no longer arrive.
    explicit TUrlCatcher(std::initializer_list<const char*> schemes) {
        for (const char* s : schemes) QDesktopServices::setUrlHandler(s, this, "Open");
        // The vector copies the pointers and not the characters, so the scheme names passed in
        // must outlive the catcher. String literals, as the tests here use, do.
        Schemes = schemes;
    }
    // Handlers are registered for the whole process. Without this a later test that opens an
    // address would have it sent to a destroyed object.
    ~TUrlCatcher() override {
        for (const char* s : Schemes) QDesktopServices::unsetUrlHandler(s);
    }
public slots:
    void Open(const QUrl& url) { Urls << url; }

private:
    std::vector<const char*> Schemes;
};

// Qt Test runs each private slot as one test. A failing QCOMPARE or QVERIFY records the failure
// and returns from the function it stands in. Inside a lambda that ends just the lambda, and the
// test around it goes on. This is also why the macros stand in functions that return nothing.
class TMoreDialogsTest : public QObject {
    Q_OBJECT

    static QStringList Items(QComboBox* box) {
        QStringList l;
        for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
        return l;
    }
    // Builds the expected list as plain digits. QString::number adds no group separators, so
    // 192000 has to appear in a box as "192000" to match.
    static QStringList Numbers(std::initializer_list<int> v) {
        QStringList l;
        for (int x : v) l << QString::number(x);
        return l;
    }

private slots:
    void SpinBoxesAndSlidersHaveTheirRangesAndDefaults() {
        TEditorWindow w("ENG", false);
        TMoreForms& f = *w.Main->MoreForms;
        struct TCase {
            QWidget* Form;
            const char* Control;
            int Min, Max, Default;
        };
        // The last two rows belong together: the start may reach 22050 - 32 = 22018 and the end
        // may go down to 1 + 32 = 33. Even at the limits of both boxes there is room for a span of
        // 32 Hz.
        const TCase cases[] = {
            {w.Form("MultSpectraForm"), "MultEdit", 50, 200, 100},
            {w.Form("AddBrainWavesForm"), "FreqEdit", 1, 40, 8},
            {w.Form("RoundSoundForm"), "LongRound", 1, 999, 4},
            {f.CreateFreqForm, "FreqValueEdit", 1, 22050, 333},
            {f.CreateFreqForm, "LongEdit", 1, 100000, 10},
            {f.CreateNoiseForm, "LongEdit", 1, 100000, 10},
            {w.Form("OffsetSpectraForm"), "OffsetEdit", -11025, 11025, 0},
            {f.EqualizeForm, "StFrqEd", 1, 22050 - 32, 1},
            {f.EqualizeForm, "FnFrqEd", 33, 22050, 22050},
        };
        for (const TCase& c : cases) {
            // The control is found by its object name and its type, so a renamed control or
            // another widget class gives null. The check after it stops the test before the null
            // is used and prints the name that was missing.
            auto* s = c.Form->findChild<QSpinBox*>(c.Control);
            QVERIFY2(s, c.Control);
            QCOMPARE(s->minimum(), c.Min);
            QCOMPARE(s->maximum(), c.Max);
            QCOMPARE(s->value(), c.Default);
        }
        for (TGeneratorForm* g :
             {static_cast<TGeneratorForm*>(f.CreateFreqForm), static_cast<TGeneratorForm*>(f.CreateNoiseForm)}) {
            QCOMPARE(g->VolumeBar->minimum(), 0);
            QCOMPARE(g->VolumeBar->maximum(), 100);
            QCOMPARE(g->VolumeBar->value(), 100);
            QCOMPARE(g->VolumeBar->tickInterval(), 5);
            QCOMPARE(g->VolumeLabel->text(), QString("100 %"));
            // Moving the bar in code has to update the label as a drag would, so 35 must be read
            // back as "35 %" without a further call.
            g->VolumeBar->setValue(35);
            QCOMPARE(g->VolumeLabel->text(), QString("35 %"));
            QVERIFY(g->RadioButtons[0]->isChecked());
            QCOMPARE(g->PasteTypeBox->currentIndex(), 0);
        }
        // The bars stand in the middle of 0 to 200, which is a gain of 100. The scale runs
        // downwards: the gain is 200 minus the position, as the equalizer test below checks.
        for (QSlider* s : f.EqualizeForm->TrackBars) {
            QCOMPARE(s->minimum(), 0);
            QCOMPARE(s->maximum(), 200);
            QCOMPARE(s->value(), 100);
        }
        QVERIFY(f.SelDelSpectraForm->RB1->isChecked());
        QCOMPARE(f.SelDelSpectraForm->SE1->value(), 1);
        QCOMPARE(f.CreateNoiseForm->findChild<QPushButton*>("OkBtn")->text(), Q("ОК"));
    }

    void ListsHaveTheirItemsDefaultsAndSwitchLanguage() {
        TEditorWindow w("RUS", false);
        TMoreForms& f = *w.Main->MoreForms;
        const QStringList rates = Numbers({8000, 11025, 22050, 32000, 44100, 48000, 64000, 88200, 96000, 192000});
        // These pointers are read again after the language switch further down, so ApplyLanguage
        // has to change the texts of the existing boxes and not build new ones.
        auto* rate = w.Form("SampleRateChangeForm")->findChild<QComboBox*>("NewValueBox");
        QCOMPARE(Items(rate), rates);
        QCOMPARE(rate->currentText(), QString("44100"));
        auto* depth = f.ChangeBitsForm->findChild<QComboBox*>("NewValue");
        QCOMPARE(Items(depth), Numbers({8, 16, 24, 32}));
        QCOMPARE(depth->currentText(), QString("16"));
        QCOMPARE(Items(f.ConnectFilesForm->ChnBox), Numbers({1, 2, 3, 4, 5, 6, 7, 8}));
        QCOMPARE(f.ConnectFilesForm->ChnBox->currentText(), QString("2"));
        QCOMPARE(Items(f.MixFilesForm->HzBox), rates);
        QCOMPARE(f.MixFilesForm->HzBox->currentText(), QString("44100"));
        QCOMPARE(f.MixFilesForm->BitBox->currentText(), QString("16"));
        // The sizes are the powers of two from 2 to 65536, which is 2 to the 16th, hence 16
        // entries. The entry at position i is 2 to the power i + 1, so the default 2048 stands at
        // position 10.
        QCOMPARE(f.SpectraAnalysForm->FFTSizeBox->count(), 16);
        QCOMPARE(f.SpectraAnalysForm->FFTSizeBox->itemText(0), QString("2"));
        QCOMPARE(f.SpectraAnalysForm->FFTSizeBox->itemText(15), QString("65536"));
        QCOMPARE(f.SpectraAnalysForm->FFTSizeBox->currentText(), QString("2048"));
        auto* direction = w.Form("RoundSoundForm")->findChild<QComboBox*>("DirectRound");
        QCOMPARE(Items(direction), QStringList({Q("по часовой"), Q("против часовой")}));
        QCOMPARE(Items(f.CreateFreqForm->PasteTypeBox), QStringList({Q("замена"), Q("добавление"), Q("смешение")}));
        QCOMPARE(Items(f.MP3SettingsForm->StereoModeBox),
                 QStringList({"Stereo ", "Joint Stereo", "Dual Channel", "Mono"}));
        QCOMPARE(f.MP3SettingsForm->StereoModeBox->currentIndex(), 1);
        // The lists were filled in Russian, so this shows that entries already in a box are
        // translated too, not just captions and titles.
        w.Main->ApplyLanguage("ENG");
        QCOMPARE(Items(direction), QStringList({"clockwise", "counter-clockwise"}));
        QCOMPARE(f.CreateNoiseForm->PasteTypeBox->itemText(2), QString("mix"));
        QCOMPARE(Items(f.MP3SettingsForm->ByteRateTypeBox), QStringList({"Constant", "Variable"}));
    }

    void EveryCatalogueRowOfTheseWindowsReachesItsControl() {
        TEditorWindow w("RUS", false);
        TMoreForms& f = *w.Main->MoreForms;
        // The keys must be spelled as in the catalogue's Form column, since rows are matched to
        // windows by this name. A window added to the program is covered here after it gets its
        // own line.
        const std::map<std::string, QWidget*> forms = {
            {"MultSpectraForm", w.Form("MultSpectraForm")},
            {"SampleRateChangeForm", w.Form("SampleRateChangeForm")},
            {"ChangeBitsForm", f.ChangeBitsForm},
            {"EqualizeForm", f.EqualizeForm},
            {"SelDelSpectraForm", f.SelDelSpectraForm},
            {"OffsetSpectraForm", w.Form("OffsetSpectraForm")},
            {"AddBrainWavesForm", w.Form("AddBrainWavesForm")},
            {"RoundSoundForm", w.Form("RoundSoundForm")},
            {"NormalizeForm", w.Form("NormalizeForm")},
            {"FadeForm", w.Form("FadeForm")},
            {"CreateFreqForm", f.CreateFreqForm},
            {"CreateNoiseForm", f.CreateNoiseForm},
            {"ConnectFilesForm", f.ConnectFilesForm},
            {"MixFilesForm", f.MixFilesForm},
            {"MP3SettingsForm", f.MP3SettingsForm},
            {"StatisticForm", f.StatisticForm},
            {"SpectraAnalysForm", f.SpectraAnalysForm},
            {"AboutForm", f.AboutForm},
            {"VersionInfoForm", f.VersionInfoForm},
            {"TagsForm", f.TagsForm},
            {"SoundFileSettingsForm", f.SoundFileSettingsForm},
        };
        std::set<std::string> seen;
        // English comes twice so that the way back from Russian is tested as well as the way
        // there. The last pass also leaves the windows in English for the width check at the end.
        for (const char* lang : {"ENG", "RUS", "ENG"}) {
            w.Main->ApplyLanguage(lang);
            for (const TCatalogueRow& row : Catalogue()) {
                auto it = forms.find(row.Form);
                // The catalogue also has rows for other windows, such as MainForm, and those are
                // passed over here.
                if (it == forms.end()) continue;
                seen.insert(row.Form);
                const QString want = Q(std::strcmp(lang, "RUS") == 0 ? row.Rus : row.Eng);
                // A row with an empty control name carries the title of the window itself. It has
                // to be handled before the search below, because there is no child to look for.
                if (!*row.Control) {
                    QCOMPARE(it->second->windowTitle(), want);
                    continue;
                }
                // The search is for a plain QObject because a row may name something other than a
                // widget. The row's Property then tells ControlText which text of the control to
                // read.
                QObject* control = it->second->findChild<QObject*>(row.Control);
                QVERIFY2(control, (std::string(row.Form) + "." + row.Control).c_str());
                QCOMPARE(ControlText(control, row.Property), want);
            }
        }
        // A window without a single row would pass the loop unnoticed, for instance after a
        // misspelt key in the map. Equal sizes prove that each window in the map was met at least
        // once.
        QCOMPARE(seen.size(), forms.size());
        // No caption is cut: every label is at least as wide as its text.
        for (auto& [name, form] : forms)
            for (QLabel* l : form->findChildren<QLabel*>())
                if (!l->text().isEmpty() && l->pixmap().isNull())
                    QVERIFY2(l->width() >= l->fontMetrics().horizontalAdvance(l->text()) || l->wordWrap(),
                             (name + "." + l->objectName().toStdString()).c_str());
    }

    void EqualizerButtonsRangeRulesAndHints() {
        TEditorWindow w("RUS", false);
        TEqualizeForm& e = *w.Main->MoreForms->EqualizeForm;
        // The range 1 to 22050 is cut into 16 equal bands of 22049 / 16, about 1378.06 Hz. The
        // first ends at 1379.06, shown as 1379, and the last starts at 20671.9, shown as 20672.
        // The middle, 11025.5, is shown as 11025.
        e.SetNyquist(22050);
        QCOMPARE(e.StartLabel->text(), Q("1 Гц"));
        QCOMPARE(e.MiddleLabel->text(), Q("11025 Гц"));
        QCOMPARE(e.EndLabel->text(), Q("22050 Гц"));
        QCOMPARE(e.TrackBars[0]->toolTip(), Q("1 - 1379 Гц"));
        QCOMPARE(e.TrackBars[15]->toolTip(), Q("20672 - 22050 Гц"));

        // A bar's position and its gain run in opposite directions: position 200 is gain 0 and
        // position 0 is gain 200. Code that reads a bar directly instead of Gains would get the
        // curve upside down.
        QTest::mouseClick(e.ZeroBtn, Qt::LeftButton);
        for (int b = 0; b < 16; ++b) {
            QCOMPARE(e.TrackBars[b]->value(), 200);
            QCOMPARE(int(e.Gains[b]), 0);
        }
        QTest::mouseClick(e.TwoHundredBtn, Qt::LeftButton);
        for (int b = 0; b < 16; ++b) {
            QCOMPARE(e.TrackBars[b]->value(), 0);
            QCOMPARE(int(e.Gains[b]), 200);
        }
        QTest::mouseClick(e.HundredBtn, Qt::LeftButton);
        // Position 150 gives the gain 200 - 150 = 50. The bars count from 0 and the parameter
        // names from 1, so TrackBars[3] is filled in as "Gain4". "Gain5" is checked as well, to
        // show that the neighbour kept its 100.
        e.TrackBars[3]->setValue(150);
        QCOMPARE(int(e.Gains[3]), 50);
        TParamValues p;
        e.Fill(p);
        QCOMPARE(p["Gain4"], 50);
        QCOMPARE(p["Gain5"], 100);

        // Set range: a span below 32 Hz is widened downwards, then upwards.
        struct TCase {
            int St, Fn, WantSt, WantFn;
        };
        // For 1000 to 1010 the start moves down to 1010 - 32 = 978. For 1 to 20 there is no room
        // below, so the start stays at 1 and the end comes out at 1 + 32 = 33. The third span is
        // wide enough and stays as typed.
        for (const TCase c : {TCase{1000, 1010, 978, 1010}, TCase{1, 20, 1, 33}, TCase{100, 5000, 100, 5000}}) {
            e.FnFrqEd->setValue(c.Fn);
            e.StFrqEd->setValue(c.St);
            QTest::mouseClick(e.SetRangeBtn, Qt::LeftButton);
            QCOMPARE(e.StFrqEd->value(), c.WantSt);
            QCOMPARE(e.FnFrqEd->value(), c.WantFn);
        }
        // These values follow from the last case, 100 to 5000. The middle is 5100 / 2 = 2550, and
        // a band is 4900 / 16 = 306.25 Hz wide, so the first one ends at 406.25, shown as 406.
        // Adding a case after it would change them.
        QCOMPARE(e.MiddleLabel->text(), Q("2550 Гц"));
        w.Main->ApplyLanguage("ENG");
        QCOMPARE(e.EndLabel->text(), QString("5000 Hz"));
        QCOMPARE(e.TrackBars[0]->toolTip(), QString("100 - 406 Hz"));

        // A document of 8000 Hz: the end above its Nyquist frequency drops to it.
        e.SetNyquist(4000);
        // The upper limit of the start follows the new Nyquist frequency less the smallest span,
        // 4000 - 32 = 3968. The end falls from 5000 to 4000, while the start of 100 is still in
        // range and is kept.
        QCOMPARE(e.StFrqEd->maximum(), 4000 - 32);
        QCOMPARE(e.FnFrqEd->maximum(), 4000);
        QCOMPARE(e.FnFrqEd->value(), 4000);
        QCOMPARE(e.StFrqEd->value(), 100);
    }

    void BandFilterOpensAtNyquistAndSwapsOnOk() {
        TEditorWindow w("ENG", false);
        TMoreForms& f = *w.Main->MoreForms;
        TSelDelSpectraForm& b = *f.SelDelSpectraForm;
        b.SetNyquist(11025);
        QCOMPARE(b.SE2->maximum(), 11025);
        QCOMPARE(b.SE2->value(), 11025);
        // The two edges are entered the wrong way round on purpose. Accepting the window has to
        // put them in order, so Fill returns 300 and 3400 and the code that uses the parameters
        // can count on SE1 being the lower one.
        b.SE1->setValue(3400);
        b.SE2->setValue(300);
        b.RB2->setChecked(true);
        // No answer is queued in Prompts here, and Exec must still report acceptance, as the swap
        // belongs to the OK path.
        QVERIFY(w.Prompts.Exec(b));
        TParamValues p;
        b.Fill(p);
        QCOMPARE(p["SE1"], 300);
        QCOMPARE(p["SE2"], 3400);
        QCOMPARE(p["RB1"], 0);
        // Form returns a more general type, so the cast is needed to reach SetNyquist. The offset
        // is limited to half the Nyquist frequency either way: 4000 gives -2000 to 2000, just as
        // 22050 gives the 11025 checked in the first test.
        auto& offset = static_cast<TNyquistForm&>(*w.Form("OffsetSpectraForm"));
        offset.SetNyquist(4000);
        QCOMPARE(offset.findChild<QSpinBox*>("OffsetEdit")->minimum(), -2000);
        QCOMPARE(offset.findChild<QSpinBox*>("OffsetEdit")->maximum(), 2000);
    }

    void JoinListMovesAndKeepsTwoEntries() {
        TEditorWindow w("ENG", false);
        TConnectFilesForm& j = *w.Main->MoreForms->ConnectFilesForm;
        std::vector<TDocument*> docs;
        std::vector<std::string> names{"a", "b", "c"};
        std::vector<std::unique_ptr<TDocument>> owned;
        for (int i = 0; i < 3; ++i)
            docs.push_back(reinterpret_cast<TDocument*>(static_cast<uintptr_t>(0x1000 * (i + 1))));
        // The addresses 0x1000, 0x2000 and 0x3000 point at no document. This works as long as the
        // window merely stores and moves the pointers; code in it that read a document through
        // them would crash this test.
        j.SetDocuments(docs, names);
        QCOMPARE(j.ListBox->currentRow(), 0);
        auto order = [&] {
            QString s;
            for (int i = 0; i < j.ListBox->count(); ++i) s += j.ListBox->item(i)->text();
            return s;
        };
        QTest::mouseClick(j.UpButton, Qt::LeftButton);  // first up: nothing
        QCOMPARE(order(), QString("abc"));
        // The entry "a" trades places with "b" and the selection moves along with it to row 1. A
        // second click therefore moves the same entry on, not the one that took its place.
        QTest::mouseClick(j.DownButton, Qt::LeftButton);
        QCOMPARE(order(), QString("bac"));
        QCOMPARE(j.ListBox->currentRow(), 1);
        QCOMPARE(j.List[1], docs[0]);  // the references travel with the captions
        QTest::mouseClick(j.DownButton, Qt::LeftButton);
        QTest::mouseClick(j.DownButton, Qt::LeftButton);  // last down: nothing
        QCOMPARE(order(), QString("bca"));
        QCOMPARE(j.ListBox->currentRow(), 2);
        QTest::mouseClick(j.DelButton, Qt::LeftButton);  // the last removed: the new last selected
        QCOMPARE(order(), QString("bc"));
        QCOMPARE(j.ListBox->currentRow(), 1);
        QTest::mouseClick(j.DelButton, Qt::LeftButton);  // two remain always
        QCOMPARE(order(), QString("bc"));
        // List must match the captions entry by entry after the moves and the removal, because it
        // holds the documents themselves. The captions "b" and "c" stand for docs[1] and docs[2].
        QCOMPARE(j.List, (std::vector<TDocument*>{docs[1], docs[2]}));
        // The mixing window has no button for changing the order and its pointer is null, so code
        // shared by both windows has to test it before use.
        QVERIFY(!w.Main->MoreForms->MixFilesForm->UpButton);
    }

    void Mp3BitrateListsFollowRateTypeAndLanguage() {
        TEditorWindow w("RUS", false);
        TMP3SettingsForm& m = *w.Main->MoreForms->MP3SettingsForm;
        TMp3Dialog state;
        state.SampleRate = 44100;
        // The list of bit rates depends on the sample rate, so SampleRate must be set before
        // FormShow. The untouched state selects 160, which is position 9 in this list.
        m.FormShow(state);
        QCOMPARE(Items(m.ByteRateBox), Numbers({32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}));
        QCOMPARE(m.ByteRateBox->currentText(), QString("160"));
        // Position 6 is chosen first to show that it is not carried over. The change to variable
        // rate replaces the list by ten quality steps and selects step 4, whatever stood there
        // before.
        m.ByteRateBox->setCurrentIndex(6);
        m.ByteRateTypeBox->setCurrentIndex(1);
        QCOMPARE(m.ByteRateBox->count(), 10);
        QCOMPARE(m.ByteRateBox->currentIndex(), 4);
        QCOMPARE(m.ByteRateBox->itemText(0), Q("0  - Лучшее качество"));
        QCOMPARE(m.ByteRateBox->itemText(4), Q("4  - Стандартное качество"));
        QCOMPARE(m.ByteRateBox->itemText(9), Q("9  - Худшее качество"));
        m.ByteRateBox->setCurrentIndex(2);
        m.ByteRateTypeBox->setCurrentIndex(0);  // back to constant: the position stays
        QCOMPARE(m.ByteRateBox->currentIndex(), 2);
        QCOMPARE(m.ByteRateBox->currentText(), QString("48"));
        // Store keeps the position in the list and not the bit rate. The same number therefore
        // means another rate at another sample rate: position 9 is 160 at 44100 Hz and 96 at 22050
        // Hz, as the next part shows.
        m.Store(state);
        QCOMPARE(state.BitrateIndex, 2);

        state.SampleRate = 22050;
        state.BitrateIndex = 9;
        m.FormShow(state);
        QCOMPARE(Items(m.ByteRateBox), Numbers({8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}));
        QCOMPARE(m.ByteRateBox->currentText(), QString("96"));
        w.Main->ApplyLanguage("ENG");
        // The quality list is built at this moment, after the language switch, so its texts have
        // to come from the language now in force and not from the one the window was made with.
        m.ByteRateTypeBox->setCurrentIndex(1);
        QCOMPARE(m.ByteRateBox->itemText(4), QString("4  - Standart quality"));
        QCOMPARE(m.ByteRateBox->itemText(9), QString("9  - Poor quality"));
    }

    void SaveDialogTypeChangeForcesTheExtension() {
        TSaveDialog d(nullptr, "Save");
        QCOMPARE(d.nameFilters(),
                 QStringList({"PCM (*.wav)", "MPEG Layer 3 (*.mp3)", "FLAC (*.flac)", "Ogg Vorbis (*.ogg)",
                              "Opus (*.opus)", "AIFF (*.aiff *.aif)", "MPEG-4 AAC (*.m4a)"}));
        // The test reads and writes the name box and the type list, which are Qt widgets just in
        // Qt's own dialog. A native one would give it nothing to work on.
        QVERIFY(d.testOption(QFileDialog::DontUseNativeDialog));
        // Qt's question before an existing file is replaced must stay switched on.
        QVERIFY(!d.testOption(QFileDialog::DontConfirmOverwrite));
        struct TCase {
            const char* Typed;
            int Type;
            const char* Want;
        };
        for (const TCase c :
             {TCase{"song.wav", 1, "song.mp3"}, TCase{"song.mp3", 0, "song.wav"}, TCase{"take", 1, "take.mp3"},
              TCase{"/tmp/dir/song.wav", 1, "song.mp3"}, TCase{"", 1, ""}, TCase{"song.wav", 2, "song.flac"},
              TCase{"song.flac", 3, "song.ogg"}, TCase{"song.ogg", 4, "song.opus"}, TCase{"song.aif", 0, "song.wav"},
              TCase{"song.opus", 5, "song.aiff"}, TCase{"song.aiff", 6, "song.m4a"}}) {
            d.SetNameBoxText(c.Typed);
            d.SelectType(c.Type);
            // The signal is sent by hand to stand for a user picking the type, and the extension
            // is changed in answer to it. A known extension is replaced, a missing one is added, a
            // folder in front is dropped, and an empty name stays empty rather than turning into
            // ".mp3".
            emit d.filterSelected(d.nameFilters()[c.Type]);
            QCOMPARE(d.NameBoxText(), QString(c.Want));
            QCOMPARE(d.TypeIndex(), c.Type);
        }
    }

    void StatisticsLinesInBothLanguages() {
        TEditorWindow w("RUS", false);
        TStatisticForm& s = *w.Main->MoreForms->StatisticForm;
        TStatisticsReport r;
        r.SampleRate = 44100;
        r.BitsPerSample = 16;
        r.ChannelCount = 2;
        // 66150 samples at 44100 Hz last 1.5 s and the line says 2, so seconds are rounded to a
        // whole number. The silence of 44100 samples is exactly 1 s.
        r.Count = 66150;
        // A quarter of the full scale in whole numbers is 536870911, slightly under 25 %. The line
        // must still read 25, so the percentage is rounded and not cut.
        r.Figures.Average = 2147483647 / 4;
        r.Figures.Peak = 2147483647;
        r.Figures.SilentSamples = 44100;
        s.SetReport(r);
        auto lines = [&] {
            QStringList l;
            for (int i = 0; i < s.ListBox->count(); ++i) l << s.ListBox->item(i)->text();
            return l;
        };
        QCOMPARE(lines(), QStringList({Q("Частота дискретизации: 44100 Гц"), Q("Число бит на отсчет: 16 бит"), "",
                                       Q("Длительность в отсчетах: 66150"), Q("Длительность в секундах: 2"), "",
                                       Q("Среднее значение отсчета: 25 %"), Q("Максимальный уровень громкости: 100 %"),
                                       Q("Длительность тишины: 1 с")}));
        // SetReport is not called again, so the window has to keep the report and build its lines
        // anew when the language changes. The two empty lines are separators and count among the
        // nine.
        w.Main->ApplyLanguage("ENG");
        QCOMPARE(s.windowTitle(), QString("General analysis"));
        QCOMPARE(lines(), QStringList({"Samplerate: 44100 Hz", "Bit resolution: 16 bit", "", "Length: 66150 samples",
                                       "Length: 2 seconds", "", "Average volume level: 25 %",
                                       "Maximal volume level: 100 %", "Silence length: 1 s"}));
        // A measured report adds the loudness lines after the nine.
        r.Loudness = {-23.04, 5.25, -1.0, -20.0, -21.5, true};
        // Minus infinity replaces the -20.0 just set and must be printed as "-inf". The other
        // figures are shown with one decimal, so -23.04 becomes -23.0 and 5.25 becomes 5.2.
        r.Loudness.MaxMomentary = -std::numeric_limits<double>::infinity();
        s.SetReport(r);
        QCOMPARE(lines().mid(9),
                 QStringList({"Integrated loudness: -23.0 LUFS", "Loudness range: 5.2 LU", "True peak: -1.0 dBTP",
                              "Maximum momentary loudness: -inf LUFS", "Maximum short-term loudness: -21.5 LUFS"}));
        w.Main->ApplyLanguage("RUS");
        QCOMPARE(lines().mid(9, 1), QStringList({Q("Интегральная громкость: -23.0 LUFS")}));
    }

    void SpectrumWindowScalesAndUnit() {
        TEditorWindow w("RUS", false);
        TSpectraAnalysForm& f = *w.Main->MoreForms->SpectraAnalysForm;
        f.resize(800, 500);
        // A transform of 2048 points gives 2048 / 2 + 1 = 1025 bins from zero to the Nyquist
        // frequency. Bin 512 is the exact middle, 11025 Hz, and the only one that is not zero.
        std::vector<Complex> spectrum(1025);
        spectrum[512].Re = 1;
        f.SetSpectrum(spectrum, 22050);
        QCOMPARE(f.Unit(), Q("Гц"));
        // The labels are the eighths of the Nyquist frequency. Halves go to the even neighbour:
        // 5512.5 is shown as 5512 and 16537.5 as 16538. Another way of rounding would break this
        // comparison.
        const auto labels = FrequencyScaleLabels(f.Nyquist);
        QStringList got;
        for (const std::string& l : labels) got << Q(l);
        QCOMPARE(got, Numbers({2756, 5512, 8269, 11025, 13781, 16538, 19294, 22050}));
        // Boxes: the percentage scale takes 5 % of the width, the frequency scale 6 % of the height.
        QCOMPARE(f.RightPBox->width(), int(std::lround(f.Panel->width() * 0.05)));
        QCOMPARE(f.DownPBox->height(), int(std::lround(f.Panel->height() * 0.06)));
        QCOMPARE(f.OkButton->x() + f.OkButton->width(), f.Bar->width() - 10);
        // On the design's linear scale the largest bin touches the top; the grid is gray on black.
        QVERIFY(f.Decibels());
        f.ScaleBox->setCurrentIndex(1);
        QVERIFY(!f.Decibels());
        const QImage img = f.SpectraPBox->Picture().toImage();
        // The pixel is worked out from the width of the picture, because the bins are spread
        // evenly over it and the size depends on the layout. The point a sixteenth in from the
        // left and the top serves as a place between the grid lines, where the background shows.
        const int x512 = int(std::lround(img.width() / 1025.0 * 512));
        QCOMPARE(QColor(img.pixel(img.width() / 16, img.height() / 16)), QColor(Qt::black));
        QCOMPARE(QColor(img.pixel(x512, 0)), QColor(Qt::green));
        QCOMPARE(QColor(img.pixel(0, img.height() / 16)), QColor(Qt::gray));
        // In decibels, the default: a bin of 1 lies far under the floor, on the
        // bottom edge; a full-scale sine's bin is on the top one.
        f.ScaleBox->setCurrentIndex(0);
        QVERIFY(QColor(f.SpectraPBox->Picture().toImage().pixel(x512, 0)) != QColor(Qt::green));
        // A sine of full amplitude splits evenly between a positive and a negative frequency, so
        // its bin holds half the full scale. That is the 0 dB reference here, which puts it on the
        // top edge.
        spectrum[512].Re = SampleFullScale / 2.0L;
        f.SetSpectrum(spectrum, 22050);
        QCOMPARE(QColor(f.SpectraPBox->Picture().toImage().pixel(x512, 0)), QColor(Qt::green));
        QCOMPARE(f.ScaleBox->itemText(1), Q("линейная"));
        // Translating the entries of the scale list must not disturb the choice made in it, which
        // is why Decibels is asked again at the end.
        w.Main->ApplyLanguage("ENG");
        QCOMPARE(f.OkButton->text(), QString("Analyse"));
        QCOMPARE(f.Unit(), QString("Hz"));
        QCOMPARE(f.ScaleBox->itemText(0), QString("dB"));
        QCOMPARE(f.ScaleBox->itemText(1), QString("linear"));
        QVERIFY(f.Decibels());
    }

    void HelpIsWrittenInAPrivateFolderInTheCurrentLanguage() {
        QTemporaryDir base;
        TEditorWindow w("RUS", false);
        TMoreForms& f = *w.Main->MoreForms;
        // HelpBase moves the window's help folder into the temporary one, so the test leaves
        // nothing in the user's real folders. The direct calls to WriteHelpFile below get the same
        // base as an argument.
        f.HelpBase = base.path();
        QString error;
        const QString rus = WriteHelpFile("RUS", error, base.path());
        QVERIFY2(!rus.isEmpty(), qPrintable(error));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(rus).path()).constData(), &st), 0);
        // The mask keeps just the permission bits, as st_mode also holds the file type. 0700 means
        // that the owner alone may list, enter or change the folder.
        QCOMPARE(st.st_mode & 0777, 0700u);
        QFile r(rus);
        QVERIFY(r.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(r.readAll()).contains(Q("Руководство пользователя")));
        r.close();
        const QString eng = WriteHelpFile("ENG", error, base.path());
        QCOMPARE(eng, rus);  // the other language under the same name
        QFile e(eng);
        QVERIFY(e.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(e.readAll()).contains("User's guide"));

        // A folder someone else made readable is closed again; a planted link is refused.
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(rus).path()).constData(), 0755) == 0);
        // The folder exists by now with mode 0755, so setting the mode at creation is not enough:
        // the writer has to set it again on a folder it finds.
        QVERIFY(!WriteHelpFile("ENG", error, base.path()).isEmpty());
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(rus).path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QTemporaryDir other, elsewhere;
        QVERIFY(QDir().mkpath(other.path() + "/Sonquill_Pro"));
        // The help folder itself is a link to another folder here. The call must return an empty
        // path, and the target is then looked at as well, since an error reported after the file
        // was written through the link would be too late.
        QVERIFY(QFile::link(elsewhere.path(), other.path() + "/Sonquill_Pro/help"));
        QVERIFY(WriteHelpFile("ENG", error, other.path()).isEmpty());
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::Files).isEmpty());
    }

    void HelpMenuOpensTheGuideOfTheInterfaceLanguage() {
        QTemporaryDir base;
        // The guide is opened as a local file, so catching the "file" scheme is what keeps a real
        // browser from starting during the test.
        TUrlCatcher catcher({"file"});
        TEditorWindow w("ENG", false);
        w.Main->MoreForms->HelpBase = base.path();
        w.Main->MenuItem("HelpMI")->trigger();
        // The count can be checked right after the trigger because the handler lives in the same
        // thread and is called directly, with no event loop in between.
        QCOMPARE(catcher.Urls.size(), 1);
        QCOMPARE(catcher.Urls[0], QUrl::fromLocalFile(w.Main->MoreForms->HelpPath));
        QVERIFY(w.Main->MoreForms->HelpPath.startsWith(base.path()));
        // The guide is written again at each opening. The second address is read back from disk to
        // show that its content is in the new language, since the file name does not tell the two
        // apart.
        w.Main->ApplyLanguage("RUS");
        w.Main->MenuItem("HelpMI")->trigger();
        QCOMPARE(catcher.Urls.size(), 2);
        QFile f(catcher.Urls[1].toLocalFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(f.readAll()).contains(Q("Руководство пользователя")));
        // Every menu command is described in both guides.
        for (const char* lang : {"RUS", "ENG"}) {
            QFile g(lang == std::string("RUS") ? ":/help/help_rus.html" : ":/help/help_eng.html");
            QVERIFY(g.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(g.readAll());
            QStringList missing;
            for (const TCatalogueRow& row : Catalogue())
                if (std::strcmp(row.Form, "MainForm") == 0 && QString(row.Control).endsWith("MI")) {
                    QString item = Q(std::strcmp(lang, "RUS") == 0 ? row.Rus : row.Eng);
                    // Captions that open a window end in two dots, as in "Свойства файла..", and
                    // the guide's text need not have them, so they are taken off before the
                    // search.
                    item.remove(QRegularExpression("\\.\\.$"));
                    if (!text.contains(item, Qt::CaseInsensitive)) missing << item;
                }
            // The missing commands are gathered first and reported together, so one run names them
            // all instead of stopping at the first.
            QVERIFY2(missing.isEmpty(), qPrintable(missing.join(" | ")));
        }
        w.Main->ApplyLanguage("ENG");
    }

    void AboutLinksOpenWebAndMail() {
        TUrlCatcher catcher({"http", "mailto"});
        TEditorWindow w("ENG", false);
        TAboutForm& a = *w.Main->MoreForms->AboutForm;
        QTest::mouseClick(a.Label2, Qt::LeftButton);
        QTest::mouseClick(a.Label3, Qt::LeftButton);
        QCOMPARE(catcher.Urls.size(), 2);
        // The address opened must be made from the text of the label, so what the user reads and
        // what is opened cannot differ.
        QCOMPARE(catcher.Urls[0].toString(), "http://" + a.Label2->text());
        QCOMPARE(catcher.Urls[1].toString(), "mailto:" + a.Label3->text() + "?subject=Sonquill_Pro_1.4");
    }

    void NewVersionWindowReportsEachOutcome() {
        TEditorWindow w("RUS", false);
        TVersionInfoForm& v = *w.Main->MoreForms->VersionInfoForm;
        // With no address there is nothing to wait for: the message stands as soon as Check
        // returns. The language of the message is the one passed in, not that of the interface,
        // which stays Russian here.
        v.Check("", "RUS");
        QVERIFY(v.InfoLabel->text().contains(Q("не задан")));
        v.Check("", "ENG");
        QCOMPARE(v.InfoLabel->text(), QString("This copy of the program has no address to check for a new version"));

        QTemporaryDir dir;
        // Plays the part of the version server with a local file. Finished is set before Check so
        // that a quick answer is not missed, and QTRY_VERIFY keeps the event loop running until it
        // comes. Finished is cleared at the end because it refers to the local variable done.
        auto answer = [&](const QByteArray& body, const std::string& lang) {
            QFile f(dir.filePath("version.txt"));
            f.open(QIODevice::WriteOnly);
            f.write(body);
            f.close();
            bool done = false;
            v.Finished = [&] { done = true; };
            v.Check(QUrl::fromLocalFile(f.fileName()).toString(), lang);
            QTRY_VERIFY(done);
            v.Finished = nullptr;
        };
        // The parts of a version are compared as numbers: 10 is greater than 4, so 1.10 is newer
        // than 1.4, although as text or as a decimal fraction it would come first.
        answer("1.10\nhttps://example.org/sonquill\n", "ENG");
        QCOMPARE(v.InfoLabel->text(), QString("A new version is available: 1.10"));
        QCOMPARE(v.UrlLabel->text(), QString("https://example.org/sonquill"));
        answer("1.4\nhttps://example.org/sonquill\n", "RUS");
        QCOMPARE(v.InfoLabel->text(), Q("У вас последняя версия программы"));
        // The answer before this one had filled in the address, so this also shows that an old
        // address is removed when there is nothing new to offer.
        QVERIFY(v.UrlLabel->text().isEmpty());
        answer("2.0\nfile:///bin/sh\n", "ENG");  // only web addresses are offered
        QVERIFY(v.UrlLabel->text().isEmpty());
        answer("<html>not a version</html>", "ENG");
        QVERIFY(v.InfoLabel->text().contains("not understood"));

        bool done = false;
        v.Finished = [&] { done = true; };
        // A failed request must call Finished too; otherwise whoever waits for the end of the
        // check would wait until the time runs out.
        v.Check(QUrl::fromLocalFile(dir.filePath("missing.txt")).toString(), "ENG");
        QTRY_VERIFY(done);
        QCOMPARE(v.InfoLabel->text(), QString("The version server did not answer"));

        // From the menu: the address comes from the settings value "UpdateUrl".
        w.Store.Strings["UpdateUrl"] = "";
        w.Main->MenuItem("NewVersionMI")->trigger();
        QVERIFY(v.InfoLabel->text().contains(Q("не задан")));
        // Never the settings' own names; a plain OK closes the window.
        QVERIFY(!v.InfoLabel->text().contains("UpdateUrl"));
        // The window is still open after trigger has returned, so this command shows it without
        // blocking, unlike the dialogs answered through Prompts.
        QVERIFY(v.isVisible());
        QVERIFY(v.OkBtn->isVisible() && v.OkBtn->geometry().bottom() < v.height());
        QCOMPARE(v.OkBtn->text(), Q("ОК"));
        // This is called on the window alone, so the button must change its text without the main
        // window's language being switched.
        v.ApplyLanguage("ENG");
        QCOMPARE(v.OkBtn->text(), QString("OK"));
        QTest::mouseClick(v.OkBtn, Qt::LeftButton);
        QVERIFY(!v.isVisible());
    }

    void AboutAddresses() {
        TEditorWindow w("RUS", false);
        TAboutForm& a = *w.Main->MoreForms->AboutForm;
        QCOMPARE(a.size(), QSize(282, 226));
        QVERIFY(a.WebAddress().startsWith("http://"));
        for (const char* lang : {"RUS", "ENG"}) {
            w.Main->ApplyLanguage(lang);
            QVERIFY(a.MailAddress().startsWith("mailto:"));
            QVERIFY(a.MailAddress().endsWith("?subject=Sonquill_Pro_1.4"));
        }
        QCOMPARE(a.Label1->text(), QString("Sonquill Pro 1.4"));
        QVERIFY(IsNewerVersion("1.10"));
        QVERIFY(!IsNewerVersion("1.4"));
        // The second part decides, as 3 is less than 4, and the further part 9 must not outweigh
        // it.
        QVERIFY(!IsNewerVersion("1.3.9"));
    }

    // FLAC, Ogg Vorbis and Opus saves ask their own settings on the UI thread,
    // show only the line of the type being written and keep what was chosen.
    void FlacAndVorbisSavesAskTheirSettings() {
        TEditorWindow w("ENG");
        TMainForm& m = *w.Main;
        TDocument* d = w.NewProject(2, 48000, 24);
        QVERIFY(d);
        // Each queued function answers one dialog in the order of showing: it may fill in the
        // controls, and its result is the choice between OK and Cancel. The answer must be queued
        // before the command that opens the dialog.
        w.Prompts.Dialogs.push_back([](QDialog&) { return true; });
        m.MenuItem("CreateNoiseMI")->trigger();
        // The file sizes checked below need some sound to write, and noise suits well because it
        // hardly compresses.
        QVERIFY(d->Stream->GetLength() > 0);
        TSoundFileSettingsForm& f = *m.MoreForms->SoundFileSettingsForm;
        QCOMPARE(f.windowTitle(), QString("Save settings"));
        QCOMPARE(f.FlacLevelEdit->value(), 5);
        QCOMPARE(f.QualityEdit->value(), 5);
        struct TCase {
            const char* Name;
            const char* Type;
            bool FlacLine;
        };
        for (const TCase c : {TCase{"take.flac", "FLAC", true}, TCase{"take.ogg", "OGG", false}}) {
            const QString path = w.Folder.filePath(c.Name);
            w.Prompts.Dialogs.push_back([&c](QDialog& dlg) {
                auto& s = static_cast<TSoundFileSettingsForm&>(dlg);
                // A QVERIFY cannot be used here, as the function returns a bool. A wrong state
                // declines the dialog instead, so no file is written and the size check after the
                // save fails.
                if (s.FlacLevelEdit->isEnabled() != c.FlacLine || s.QualityEdit->isEnabled() == c.FlacLine)
                    return false;
                (c.FlacLine ? s.FlacLevelEdit : s.QualityEdit)->setValue(c.FlacLine ? 8 : 2);
                return true;
            });
            m.RunLong("save", [&] { m.Editor.SaveAs(path.toStdString(), c.Type); });
            QCOMPARE(w.Prompts.DialogsShown.last(), QString("SoundFileSettingsForm"));
            QVERIFY2(QFileInfo(path).size() > 1000, c.Name);
            QCOMPARE(d->FileFormat, std::string(c.Type));
        }
        // Each save changed just its own setting, so both values must be there at the end: the Ogg
        // save may not put the FLAC level back to its default.
        QCOMPARE(m.Editor.SoundFile.FlacLevel, 8);
        QCOMPARE(m.Editor.SoundFile.Quality, 2);
        // Declining writes nothing.
        w.Prompts.Dialogs.push_back([](QDialog&) { return false; });
        const QString declined = w.Folder.filePath("no.flac");
        m.RunLong("save", [&] { m.Editor.SaveAs(declined.toStdString(), "FLAC"); });
        QVERIFY(!QFileInfo::exists(declined));
        // Russian captions; the picture is kept for a look when SQ_GRAB is set.
        m.ApplyLanguage("RUS");
        QCOMPARE(f.windowTitle(), QString("Параметры сохранения"));
        QCOMPARE(f.findChild<QLabel*>("Label1")->text(), QString("Степень сжатия FLAC (0–8):"));
        if (qEnvironmentVariableIsSet("SQ_GRAB")) f.grab().save(qEnvironmentVariable("SQ_GRAB"));
    }

    void SessionToneEchoSaveAsMp3AndReopen() {
        TEditorWindow w("ENG");
        TMainForm& m = *w.Main;
        TDocument* d = w.NewProject(2, 44100, 16);
        QVERIFY(d);
        w.Prompts.Dialogs.push_back([](QDialog& dlg) {
            auto& t = static_cast<TCreateFreqForm&>(dlg);
            t.FreqValueEdit->setValue(440);
            t.LongEdit->setValue(1);
            t.VolumeBar->setValue(50);
            return true;
        });
        m.MenuItem("CreateFreqMI")->trigger();
        // One second at 44100 Hz is 44100 samples, counted per channel and not doubled for the two
        // channels.
        QCOMPARE(d->Stream->GetLength(), 44100u);
        TChildForm* c = w.Child();
        // The selection is made as a user would make it, with a marker at the beginning and one at
        // the end. The echo is then applied to a selection that covers the whole tone.
        QTest::mouseClick(c->ToBeginBtn, Qt::LeftButton);
        QTest::mouseClick(c->SetMarkerBtn, Qt::LeftButton);
        QTest::mouseClick(c->ToEndBtn, Qt::LeftButton);
        QTest::mouseClick(c->SetMarkerBtn, Qt::LeftButton);
        QVERIFY(d->View.SelectionSet);
        w.Prompts.Dialogs.push_back([](QDialog& dlg) {
            dlg.findChild<QSpinBox*>("ResponseDelayEdit")->setValue(100);
            return true;
        });
        m.MenuItem("AddEchoMI")->trigger();
        // The tone and the echo are one undo step each. Setting the markers must add none.
        QCOMPARE(d->UndoCount(), 2);
        // The dialogs keep what was chosen for the next use.
        QCOMPARE(w.Form("AddEchoForm")->findChild<QSpinBox*>("ResponseDelayEdit")->value(), 100);
        QCOMPARE(m.MoreForms->CreateFreqForm->FreqValueEdit->value(), 440);
        QCOMPARE(m.MoreForms->CreateFreqForm->VolumeLabel->text(), QString("50 %"));

        const QString path = w.Folder.filePath("session.mp3");
        w.Prompts.SaveNames.push_back(path);
        // The fixture's save chooser answers the first type; the MP3 type comes from the name here.
        w.Prompts.Dialogs.push_back([](QDialog& dlg) {
            auto& s = static_cast<TMP3SettingsForm&>(dlg);
            s.ByteRateBox->setCurrentIndex(8);  // 128 kbit/s
            return true;
        });
        const int shown = w.Prompts.DialogsShown.size();
        // Saving runs on a worker; the settings dialog is asked on the UI thread meanwhile.
        m.RunLong("save", [&] { m.Editor.SaveAs(path.toStdString(), "MP3"); });
        // The difference from the count taken before the save shows that the settings were asked
        // for exactly once, not again for each stage of the writing.
        QCOMPARE(w.Prompts.DialogsShown.size(), shown + 1);
        QCOMPARE(w.Prompts.DialogsShown.last(), QString("MP3SettingsForm"));
        QVERIFY(QFileInfo(path).size() > 1000);
        QCOMPARE(m.Editor.Mp3.BitrateIndex, 8);
        // Opening an open file only shows it: close it first to read it back.
        QVERIFY(!d->Modified);
        // The document has just been found unmodified, so closing it raises no question about
        // saving that would need an answer in the queue.
        m.CloseFileMIClick();
        m.OpenFile(path);
        TDocument* again = w.Doc();
        QVERIFY(again);
        QCOMPARE(again->FileFormat, std::string("MP3"));
        QCOMPARE(again->Stream->ChannelCount, uint16_t(2));
        // MP3 is written in whole frames and the encoder adds padding, so the sound read back may
        // be longer than the original. An exact comparison would fail.
        QVERIFY(again->Stream->GetLength() >= 44100u);

        // Statistics of the reopened file through the menu.
        m.MenuItem("AllAnalysMI")->trigger();
        QCOMPARE(w.Prompts.DialogsShown.last(), QString("StatisticForm"));
        QVERIFY(m.MoreForms->StatisticForm->ListBox->item(0)->text().contains("44100"));
        // The spectrum repeats while its window closes by "Analyse".
        w.Prompts.Dialogs.push_back([](QDialog&) { return true; });
        w.Prompts.Dialogs.push_back([](QDialog&) { return false; });
        // The first answer accepts the window, which means analyse again, and the second closes
        // it, hence two showings. The spectrum must be empty afterwards, so its memory is not held
        // while the window is closed.
        m.MenuItem("FreqAnalysMI")->trigger();
        QCOMPARE(w.Prompts.DialogsShown.count("SpectraAnalysForm"), 2);
        QVERIFY(m.MoreForms->SpectraAnalysForm->Spectrum.empty());
    }

    void KeyboardShortcutsOfDesktopEditors() {
        TEditorWindow w("ENG");
        TMainForm& m = *w.Main;
        const std::pair<const char*, QKeySequence> keys[] = {
            {"NewFileMI", QKeySequence("Ctrl+N")}, {"OpenFileMI", QKeySequence("Ctrl+O")},
            {"SaveMI", QKeySequence("Ctrl+S")},    {"CloseFileMI", QKeySequence("Ctrl+W")},
            {"UndoMI", QKeySequence("Ctrl+Z")},    {"CutMI", QKeySequence("Ctrl+X")},
            {"CopyToMI", QKeySequence("Ctrl+C")},  {"InsertMI", QKeySequence("Ctrl+V")},
            {"DeleteMI", QKeySequence("Del")},     {"HelpMI", QKeySequence("F1")},
        };
        for (const auto& [item, key] : keys) QCOMPARE(m.MenuItem(item)->shortcut(), key);
        // Space plays an idle document and stops a playing one.
        TDocument* d = w.NewProject(1, 8000, 16);
        // The length is in milliseconds: 2000 of them at 8000 Hz make 16000 samples. Two seconds
        // leave time for the second press to find the document still playing.
        w.InsertSilence(2000);
        m.activateWindow();
        QApplication::processEvents();
        auto* space = m.findChild<QShortcut*>("PlayStopShortcut");
        QVERIFY(space);
        // The signal is sent directly instead of a key press, so the result does not depend on
        // which window the desktop gives the focus to.
        emit space->activated();
        QVERIFY(d->Stream->PlayState.load() != TransportState::Stopped);
        emit space->activated();
        // Stopping may take effect a little after the command, so the state is polled; a single
        // comparison could fail by chance.
        QTRY_COMPARE(d->Stream->PlayState.load(), TransportState::Stopped);
    }

    void JoinTwoDocumentsThroughTheMenu() {
        TEditorWindow w("ENG");
        TMainForm& m = *w.Main;
        w.NewProject(1, 8000, 16);
        w.InsertSilence(100);
        w.NewProject(1, 8000, 16);
        w.InsertSilence(50);
        w.Prompts.Dialogs.push_back([](QDialog& dlg) {
            auto& j = static_cast<TConnectFilesForm&>(dlg);
            j.ChnBox->setCurrentIndex(0);
            // The rate is looked up by its text, so the choice does not depend on the order of the
            // list. Position 0 of the channel list is one channel.
            j.HzBox->setCurrentIndex(j.HzBox->findText("8000"));
            return true;
        });
        m.MenuItem("ConnectFilesMI")->trigger();
        QCOMPARE(m.Editor.Documents.size(), size_t(3));
        // The two lengths add up: 100 ms and 50 ms at 8000 Hz are 800 + 400 = 1200 samples. The
        // result is a third document with its own page, and the two sources stay open.
        QCOMPARE(w.Doc()->Stream->GetLength(), 1200u);
        QCOMPARE(m.PageControl->count(), 3);
    }

    // File → Properties: the fields and the cover are edited in place; a file
    // that is not a picture is refused with a message; an unchanged dialog
    // leaves the document unmodified; the window speaks both languages.
    void PropertiesEditFieldsAndCover() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        w.NewProject(1, 8000, 16);
        // The second file has the extension of a picture but holds plain text, so a check that
        // went by the name alone would let it through.
        const QString png = w.Folder.filePath("cover.png"), text = w.Folder.filePath("notes.png");
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(png, "PNG"));
        QFile t(text);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("not a picture");
        t.close();
        w.Doc()->Tags.Set("ARTIST", "Band");
        // Setting the tag in code is not part of what is tested. The flag is cleared so that a
        // true value later can come from nothing but the dialog.
        w.Doc()->Modified = false;
        // The names are handed out in this order, one for each click on the cover button, so the
        // refused file must stand first.
        w.Prompts.OpenNames = {text, png};
        w.Prompts.Dialogs.push_back([](QDialog& d) {
            auto& f = static_cast<TTagsForm&>(d);
            if (f.windowTitle() != "File properties" || f.Edits[1]->text() != "Band") return false;
            f.Edits[0]->setText("Song");
            f.Edits[1]->clear();
            f.CoverBtn->click();  // the text file: refused
            f.CoverBtn->click();  // the picture
            return true;
        });
        m.MenuItem("FilePropertiesMI")->trigger();
        TDocument& doc = *w.Doc();
        QCOMPARE(QString::fromStdString(doc.Tags.Get("TITLE")), QString("Song"));
        // Clearing a field has to remove its entry altogether. Checking the count rather than the
        // text tells a missing entry from an empty one left behind.
        QVERIFY(!doc.Tags.Fields.count("ARTIST"));
        QCOMPARE(doc.Tags.Pictures.size(), size_t(1));
        QCOMPARE(QString::fromStdString(doc.Tags.Pictures[0].Mime), QString("image/png"));
        QVERIFY(doc.Modified);
        QCOMPARE(w.Prompts.Messages.size(), size_t(1));
        QCOMPARE(
            w.Prompts.Messages[0].Text,
            QString("\"notes.png\" could not be taken as the cover: it is not a JPEG, PNG, GIF, BMP or WebP picture"));
        // The flag is put back first because the edit above had set it. Nothing is queued for the
        // next dialog, so it is accepted with its fields as they were filled in, and that must not
        // count as a change.
        doc.Modified = false;
        m.MenuItem("FilePropertiesMI")->trigger();  // accepted as it stands
        QVERIFY(!doc.Modified);
        m.ApplyLanguage("RUS");
        w.Prompts.Dialogs.push_back([](QDialog& d) {
            auto& f = static_cast<TTagsForm&>(d);
            f.NoCoverBtn->click();
            return f.windowTitle() == "Свойства файла";
        });
        m.MenuItem("FilePropertiesMI")->trigger();
        QVERIFY(doc.Tags.Pictures.empty());
        QCOMPARE(m.MenuItem("FilePropertiesMI")->text(), QString("Свойства файла.."));
    }
};

// The macro supplies main with a QApplication and runs the slots of the class. The include after
// it is needed because classes with Q_OBJECT are defined in this source file: their generated code
// has to be compiled where the class definitions are visible.
QTEST_MAIN(TMoreDialogsTest)
#include "gui_more_dialogs_test.moc"
