// What a new user meets in the first minute: shortcuts, focus, help, the
// save dialog's names, the language of every text, the progress window,
// window sizes and titles, and edits that keep the place.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include "gui/dialogs/effect_forms.h"
#include "gui/dialogs/file_forms.h"
#include "gui/dialogs/more_forms.h"
#include "gui/gauge_bar.h"
#include "gui/help_form.h"
#include "gui/process_form.h"
#include "gui_fixture.h"
#include "lang/catalogue.h"
#include "lang/texts.h"
#include "shell/operation_table.h"

using namespace sq;
using namespace sq::test;

// Drives the editor's real windows and dialogs inside Qt's test runner, with a scripted object
// standing in for the user at questions and file choosers. A slot that needs the editor builds its
// own TEditorWindow, so documents, settings and queued answers do not pass from one slot to the
// next. The usual path is to queue an answer, fire a menu item, key or click, and then compare the
// document, the view state or the recorded messages. Queues must be filled before the action,
// since a question with no answer waiting gets Cancel and a dialog with no handler is accepted as
// it stands. Windows that block the caller are reached by a zero timer started beforehand.
class TFirstMinuteTest : public QObject {
    Q_OBJECT

    /** The offscreen platform leaves the focus with a window once hidden (the
     *  progress window); a desktop gives it back to the editor. */
    static void Activate(TEditorWindow& w) {
        QApplication::setActiveWindow(w.Main.get());
        w.Main->activateWindow();
        // QVERIFY returns only from the function it stands in, so a failed activation is recorded
        // here while the calling slot goes on.
        QVERIFY(QTest::qWaitForWindowActive(w.Main.get()));
    }

private slots:
    void CtrlWClosesTheDocumentWithThePrompt() {
        TEditorWindow w;
        Activate(w);
        w.NewProject(1, 8000, 16);
        w.InsertSilence(100);
        // Shortcuts are matched against the active window, so the editor must be active again
        // before Ctrl+W is sent; the insertion may have shown the progress window.
        Activate(w);
        QVERIFY(w.Doc()->Modified);
        QTest::keyClick(w.Main.get(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(w.Prompts.Questions.size(), 1u);  // answered Cancel: the document stays
        QCOMPARE(w.Main->Editor.Documents.size(), 1u);
        // With No queued, the same shortcut drops the change and closes the document, leaving the
        // list empty.
        w.Prompts.Answers.push_back(QMessageBox::No);
        QTest::keyClick(w.Main.get(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(w.Main->Editor.Documents.size(), 0u);
    }

    void CtrlQAndTheExitItemQuit() {
        TEditorWindow w;
        Activate(w);
        QVERIFY(w.Main->MenuItem("ExitMI"));
        QCOMPARE(w.Main->MenuItem("ExitMI")->text(), QString("Exit"));
        // No document is open here, so no question about unsaved changes can hold up the exit.
        QTest::keyClick(w.Main.get(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!w.Main->isVisible());
    }

    void AClickOnTheWaveBoxTakesTheKeysFromTheChannelBox() {
        TEditorWindow w;
        Activate(w);
        w.NewProject(2, 8000, 16);
        w.InsertSilence(500);
        Activate(w);
        TChildForm* c = w.Child();
        c->CurrentChannelBox->setFocus();
        // The click lands in the middle of the box, so the cursor starts well away from the last
        // sample and End has a visible effect.
        QTest::mouseClick(c->WaveBox, Qt::LeftButton, {}, QPoint(c->WaveBox->width() / 2, 20));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c->WaveBox));
        // In a channel box, Down and Up would cancel out, End would choose the last entry and the
        // final Down would stay there. Index 0 afterwards therefore shows that none of these keys
        // were passed on.
        for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_Down}) QTest::keyClick(c->WaveBox, k);
        QCOMPARE(c->CurrentChannelBox->currentIndex(), 0);
        QCOMPARE(c->View.ChannelIndex, 0);
        // Positions count from 0: 500 ms at 8000 Hz is 4000 samples, so End puts the cursor at
        // 3999.
        QCOMPARE(c->View.CursorPos, c->View.SampleCount - 1);  // End moved the cursor instead
    }

    void HelpFallsBackToItsOwnWindowAndReportsFailures() {
        for (const char* lang : {"ENG", "RUS"}) {
            TEditorWindow w(lang);
            QTemporaryDir base;
            TMoreForms& f = *w.Main->MoreForms;
            f.HelpBase = base.path();
            QList<QUrl> handed;
            bool desktopWorks = false;
            // The stub records each address and answers with the current value of desktopWorks, so
            // changing that flag later switches the behaviour without a new handler. It refers to
            // locals that are destroyed before w, so closing the window must not open a link.
            f.OpenUrl = [&](const QUrl& u) {
                handed << u;
                return desktopWorks;
            };
            w.Main->MenuItem("HelpMI")->trigger();
            // The desktop is asked first, exactly once; its refusal is what brings up the built-in
            // window.
            QCOMPARE(handed.size(), 1);
            QVERIFY(f.HelpForm->isVisible());
            QCOMPARE(f.HelpForm->windowTitle(), QString(lang == std::string("RUS") ? Q("Справка") : "Help"));
            QTextBrowser* b = f.HelpForm->Browser;
            QVERIFY(b->toPlainText().contains(lang == std::string("RUS") ? Q("Руководство") : "User's guide"));
            // A link inside the guide stays in the window.
            f.HelpForm->FollowLink(QUrl("#keys"));
            // Following a bare fragment moves within the page already loaded. The check on
            // messages below shows that this counts as a success.
            QCOMPARE(b->source().fragment(), QString("keys"));
            QVERIFY(w.Prompts.Messages.empty());
            // A web link goes to the desktop; when nothing takes it, the user hears of it.
            f.HelpForm->FollowLink(QUrl("https://example.org/x"));
            QCOMPARE(handed.last(), QUrl("https://example.org/x"));
            QCOMPARE(w.Prompts.Messages.size(), 1u);
            // The message is the translated text followed directly by the address, so the user can
            // still copy the link by hand.
            QCOMPARE(w.Prompts.Messages[0].Text, Q(TLang(lang), texts::LinkOpenFailed) + "https://example.org/x");
            // A missing page inside the guide's folder is reported too.
            f.HelpForm->FollowLink(QUrl("missing.html"));
            QCOMPARE(w.Prompts.Messages.size(), 2u);
            f.HelpForm->hide();
            // A desktop that shows the guide: no window of ours.
            desktopWorks = true;
            // The window was hidden just before, so it would become visible again if the form
            // ignored the desktop's success.
            w.Main->MenuItem("HelpMI")->trigger();
            QVERIFY(!f.HelpForm->isVisible());
        }
    }

    void SaveDialogChecksTheNameThatIsWritten() {
        QTemporaryDir dir;
        // This is the only name the cases can collide with, so an overwrite question is expected
        // just where the written name comes out as take.wav.
        WriteWav(dir.filePath("take.wav"), 1, 10);
        // Each row holds the typed name, the chosen filter, the name expected on disk, whether an
        // overwrite question comes, and the type index afterwards. The rows use 0 for WAV, 1 for
        // MP3, 2 for FLAC and 3 for OGG. For example, "take" with filter 0 becomes take.wav, which
        // exists, so it asks.
        struct TCase {
            const char* typed;
            int type;
            const char* written;
            bool asks;
            int writtenType;
        } cases[] = {
            // A typed extension of a type the editor writes wins over the filter.
            {"x.mp3", 0, "x.mp3", false, 1},
            {"x.ogg", 2, "x.ogg", false, 3},
            {"take.wav", 1, "take.wav", true, 0},
            // No extension, or one of no type: the filter's type.
            {"take", 0, "take.wav", true, 0},
            {"x.txt", 2, "x.flac", false, 2},
        };
        for (const TCase& c : cases) {
            TSaveDialog d(nullptr, "Save");
            d.setDirectory(dir.path());
            d.SelectType(c.type);
            d.SetNameBoxText(c.typed);
            // The timer's lambda holds its own reference to the string, so the text stays valid
            // whenever the timer fires.
            auto question = std::make_shared<QString>();
            // accept() does not return while a question box is open, so the answer has to be
            // scheduled first; the box's own event loop then runs this timer.
            QTimer::singleShot(0, [question] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    *question = box->text();
                    box->button(QMessageBox::Yes)->click();
                }
            });
            d.accept();
            // When no box opened, the timer is still waiting. Running it here finds no message box
            // and does nothing, instead of letting it answer the next case's question.
            QCoreApplication::processEvents();
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(QFileInfo(d.selectedFiles().value(0)).fileName(), QString(c.written));
            // The type must follow the written extension, not the filter: x.ogg typed under filter
            // 2 ends with type 3.
            QCOMPARE(d.TypeIndex(), c.writtenType);
            QCOMPARE(!question->isEmpty(), c.asks);
            // The question has to name the file that would be replaced, so typing "take" must give
            // a text with "take.wav" in it.
            if (c.asks) QVERIFY(question->contains(c.written));
        }
    }

    void LanguageSwitchRenamesThePropertiesLineAndChannelBoxAtOnce() {
        TEditorWindow w("RUS");
        w.NewProject(2, 44100, 16);
        TChildForm* c = w.Child();
        // Entry 2 is the right channel. Choosing something other than the default lets the checks
        // below notice a selection lost while the entries are renamed.
        c->CurrentChannelBox->setCurrentIndex(2);
        QVERIFY(c->AudioPropertiesLB->text().contains(Q("Гц")));
        w.Main->ApplyLanguage("ENG");
        // Only the start of the line is compared; whatever follows the channel count is left open.
        QVERIFY(c->AudioPropertiesLB->text().startsWith("44100 Hz  16 bit  2 chnl."));
        QCOMPARE(c->CurrentChannelBox->itemText(0), QString("All"));
        QCOMPARE(c->CurrentChannelBox->itemText(2), QString("Right"));
        QCOMPARE(c->CurrentChannelBox->currentIndex(), 2);  // the chosen channel stays chosen
        QCOMPARE(c->View.ChannelIndex, 2);
    }

    void QtsOwnTextsFollowTheLanguage() {
        TEditorWindow w("RUS");
        // A new box is built on every call because a standard button takes its text when it is
        // created. The ampersand is removed since it only marks the keyboard mnemonic.
        auto yesText = [] {
            QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
            return box.button(QMessageBox::Yes)->text().remove('&');
        };
        QCOMPARE(yesText(), Q("Да"));
        QFileDialog d;
        // Only Qt's own file dialog has child widgets, so without this option there might be no
        // button box to find.
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setAcceptMode(QFileDialog::AcceptSave);
        QVERIFY(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text().remove('&') == Q("Отмена"));
        w.Main->ApplyLanguage("ENG");
        QCOMPARE(yesText(), QString("Yes"));
        // Going back to Russian checks that Qt's translation can be loaded again after it was
        // taken out, not just once at start.
        w.Main->ApplyLanguage("RUS");
        QCOMPARE(yesText(), Q("Да"));
    }

    void ProgressWindowMinimisesWithTheEditorAndBringsItBack() {
        TEditorWindow w;
        TProcessForm* p = w.Main->ProcessForm;
        bool minimisedMeanwhile = false;
        // RunLong keeps control until the work is done, so the click must be queued first; it runs
        // while RunLong handles events. The captured locals outlive the call.
        QTimer::singleShot(0, [&] {
            QTest::mouseClick(p->MinimizeBtn, Qt::LeftButton);
            minimisedMeanwhile = w.Main->isMinimized();
        });
        // The job only sleeps, which keeps the progress window up for 300 ms, long enough for the
        // queued click to reach it.
        w.Main->RunLong("work", [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
        QVERIFY(minimisedMeanwhile);
        QVERIFY(!w.Main->isMinimized());
        // The "_" is drawn inside the button: dark pixels in its lower half.
        p->show();
        const QImage button = p->MinimizeBtn->grab().toImage();
        int dark = 0;
        // Only the lower half is scanned, so a mark drawn too high or cut off at the bottom edge
        // does not count.
        for (int y = button.height() / 2; y < button.height(); ++y)
            for (int x = 0; x < button.width(); ++x) dark += qGray(button.pixel(x, y)) < 80;
        QVERIFY(dark > 3);
        // The percentage reads white over the maroon part and black over the rest.
        p->SetGauge(1000);
        // SetGauge takes thousandths: 1000 fills the whole bar and 0 leaves it empty, so each
        // picture has the text over a single background.
        const QImage full = p->GaugeBar->grab().toImage();
        p->SetGauge(0);
        const QImage empty = p->GaugeBar->grab().toImage();
        p->hide();
        // The outer two pixels are skipped on each side so that the frame is not counted as text.
        auto count = [](const QImage& im, auto pred) {
            int n = 0;
            for (int y = 2; y < im.height() - 2; ++y)
                for (int x = 2; x < im.width() - 2; ++x) n += pred(QColor(im.pixel(x, y)));
            return n;
        };
        // QColor's lightness runs from 0 to 255. A maroon of 128, 0, 0 has 64, which lies between
        // the two bounds, so the bar's own fill is counted neither as white nor as black text.
        QVERIFY(count(full, [](QColor c) { return c.lightness() > 200; }) > 10);
        QVERIFY(count(empty, [](QColor c) { return c.lightness() < 60; }) > 10);
    }

    void UnknownFormatBoxShowsItsWholeTitle() {
        QMessageBox box(QMessageBox::NoIcon, "Sonquill Pro", "\"x.ogg\" could not be opened: Unknown format",
                        QMessageBox::Ok);
        QFont f = box.font();
        f.setBold(true);
        // The title is measured in bold, which is usually wider than the box's normal font, so the
        // room asked for is on the generous side.
        const int room = QFontMetrics(f).horizontalAdvance(box.windowTitle()) + 100;
        FitTitle(box);
        box.adjustSize();
        // The width is read after adjustSize(), so FitTitle has to leave a limit that survives a
        // new layout; a plain resize would be undone.
        QVERIFY(box.width() >= room);
    }

    void WindowOpensLargeAndKeepsItsPlaceAndTitle() {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        {
            // Passing false skips the fixture's resize to 900 by 560, so the size seen here is the
            // one the form chose for itself.
            TEditorWindow w("ENG", false);
            // The two checks work as a pair. On an area 800 wide, three quarters is 600 and a
            // width of 599 is enough; on one 1600 wide, the second check asks for more than 640.
            // The 1 taken off allows for rounding.
            QVERIFY(w.Main->width() >= area.width() * 3 / 4 - 1 || w.Main->width() >= 640);
            QVERIFY(w.Main->width() > 640 || area.width() * 3 / 4 <= 640);
            w.Main->setGeometry(area.x() + 20, area.y() + 30, 700, 450);
            w.Main->FormClose();
            QCOMPARE(int(w.Store.Integers["WindowWidth"]), 700);
            QCOMPARE(int(w.Store.Integers["WindowMaximized"]), 0);
            QVERIFY(w.Store.Integers.count("MaxUndos"));  // the old names keep theirs
        }
        // This window only supplies the prompts and a settings store; the form under test is m,
        // which reads the values set below when it is constructed. It is declared later, so it is
        // destroyed first, while both are still alive.
        TEditorWindow again("ENG", false);
        again.Store.Integers["WindowLeft"] = area.x() + 20;
        again.Store.Integers["WindowTop"] = area.y() + 30;
        again.Store.Integers["WindowWidth"] = 700;
        again.Store.Integers["WindowHeight"] = 450;
        again.Store.Integers["WindowMaximized"] = 1;
        TMainForm m(again.Prompts, again.Store);
        // m is never shown, so size() still gives the normal size to return to, even though the
        // maximised flag is already set.
        QCOMPARE(m.size(), QSize(700, 450));
        QVERIFY(m.windowState() & Qt::WindowMaximized);

        // The title names the document once and marks a change.
        TEditorWindow t;
        t.NewProject(1, 8000, 16);
        // Qt replaces [*] with a star only on screen, while windowTitle() returns the raw text.
        // The change is therefore checked through isWindowModified().
        QCOMPARE(t.Main->windowTitle(), QString("New project[*]"));
        QVERIFY(!t.Main->isWindowModified());
        t.InsertSilence(10);
        QVERIFY(t.Main->isWindowModified());
        // Tabs have no such placeholder, so the star has to be written into the tab's text.
        QCOMPARE(t.Main->PageControl->tabText(0), QString("New project*"));
        QVERIFY(!t.Main->windowTitle().contains("Sonquill"));
    }

    void DialogsShowTheirTitlesOfferCancelAndFillFromTheBottom() {
        TEditorWindow w("RUS", false);
        TMoreForms& f = *w.Main->MoreForms;
        QFont bold = f.MP3SettingsForm->font();
        bold.setBold(true);
        QVERIFY(f.MP3SettingsForm->width() >=
                QFontMetrics(bold).horizontalAdvance(f.MP3SettingsForm->windowTitle()) + 100);
        // Every effect dialog: a Cancel button that cancels, in the interface language.
        for (QDialog* d : std::initializer_list<QDialog*>{
                 w.Form("InsertSilenceForm"), w.Form("SetSpeedForm"), w.Form("SetVolumeForm"), w.Form("AddEchoForm"),
                 w.Form("RevebrationForm"), f.EqualizeForm, f.SelDelSpectraForm, w.Form("OffsetSpectraForm"),
                 w.Form("MultSpectraForm"), w.Form("AddBrainWavesForm"), w.Form("RoundSoundForm"),
                 w.Form("NormalizeForm"), w.Form("FadeForm"), f.ChangeBitsForm, f.CreateFreqForm, f.CreateNoiseForm}) {
            // The buttons are looked up by object name, so a new effect dialog must name them
            // CancelBtn and OkBtn to pass.
            auto* cancel = d->findChild<QPushButton*>("CancelBtn");
            QVERIFY2(cancel, qPrintable(d->objectName()));
            QCOMPARE(cancel->text(), Q("Отмена"));
            auto* ok = d->findChild<QPushButton*>("OkBtn");
            // The rectangles are compared before the dialog is shown, so the layout has to be
            // right by then.
            QVERIFY(!cancel->geometry().intersects(ok->geometry()));
            QVERIFY(d->rect().contains(cancel->geometry()));
            d->show();
            QTest::mouseClick(cancel, Qt::LeftButton);
            QCOMPARE(d->result(), int(QDialog::Rejected));
            // Rejected is 0, which a dialog also reports before anything is pressed, so it is the
            // closed window that proves the click worked.
            QVERIFY(!d->isVisible());
        }
        w.Main->ApplyLanguage("ENG");
        QCOMPARE(w.Form("SetVolumeForm")->findChild<QPushButton*>("CancelBtn")->text(), QString("Cancel"));

        // The equalizer's slider at 0 % shows little fill, at 200 % a lot.
        QSlider* s = f.EqualizeForm->TrackBars[0];
        f.EqualizeForm->show();
        // Counts the pixels whose hue is near the palette's highlight colour. Greys have a hue of
        // -1, and the saturation test keeps them out.
        auto fill = [s](int value) {
            s->setValue(value);
            const QImage im = s->grab().toImage();
            const QColor hl = s->palette().color(QPalette::Highlight);
            int n = 0;
            for (int y = 0; y < im.height(); ++y)
                for (int x = 0; x < im.width(); ++x) {
                    const QColor c(im.pixel(x, y));
                    n += std::abs(c.hue() - hl.hue()) < 20 && c.saturation() > 80;
                }
            return n;
        };
        // The slider's scale is upside down: value 200 stands for 0 % and value 0 for 200 %.
        const int zeroPercent = fill(200), fullPercent = fill(0);
        f.EqualizeForm->hide();
        QVERIFY2(zeroPercent < fullPercent, qPrintable(QString("%1 vs %2").arg(zeroPercent).arg(fullPercent)));
    }

    void ProgressStaysHiddenWhileTheMp3SettingsAsk() {
        TEditorWindow w;
        w.NewProject(1, 8000, 16);
        w.InsertSilence(50);
        // Both start with the value that fails the test, so a settings dialog that never appears
        // cannot pass unnoticed.
        bool asked = false, progressShown = true;
        w.Prompts.Dialogs.push_back([&](QDialog& d) {
            asked = d.objectName() == "MP3SettingsForm";
            progressShown = w.Main->ProcessForm->isVisible();
            // Returning false rejects the dialog, so the save is given up before any encoding, and
            // the progress window must still be hidden afterwards.
            return false;
        });
        w.Prompts.SaveType = 1;
        w.Prompts.SaveNames.push_back(w.Folder.filePath("out.mp3"));
        w.Main->SaveAsMIClick();
        QVERIFY(asked);
        QVERIFY(!progressShown);
        QVERIFY(!w.Main->ProcessForm->isVisible());
    }

    void PasteAndDeleteKeepTheCursorAndTheZoom() {
        TEditorWindow w;
        w.NewProject(1, 8000, 16);
        w.InsertSilence(1000);  // 8000 samples
        TChildForm* c = w.Child();
        TViewState& v = c->View;
        v.CursorPos = 4000;
        QTest::mouseClick(c->Z_1_1Btn, Qt::LeftButton);
        const uint32_t zoom = v.ViewLength;
        QVERIFY(zoom < 1000);
        // Copy a small selection, paste it at the cursor.
        v.MarkerSet = v.SelectionSet = true;
        // Both ends belong to the selection, so 100 to 199 is 100 samples and the paste makes 8000
        // into 8100.
        v.SelStart = 100, v.SelEnd = 199;
        w.Main->MenuItem("CopyToMI")->trigger();
        // Without a selection, the cursor at 4000 alone decides where the copied piece goes.
        v.MarkerSet = v.SelectionSet = false;
        w.Main->MenuItem("InsertMI")->trigger();
        QCOMPARE(v.SampleCount, 8100u);
        QCOMPARE(v.CursorPos, 4000u);
        QCOMPARE(v.ViewLength, zoom);
        // The view is half open: it covers ViewStart up to but not including ViewStart +
        // ViewLength, and the cursor must lie inside it.
        QVERIFY(v.ViewStart <= 4000 && 4000 < v.ViewStart + v.ViewLength);
        // Delete the pasted piece (it is selected): the cursor goes to where it was cut.
        w.Main->MenuItem("DeleteMI")->trigger();
        QCOMPARE(v.SampleCount, 8000u);
        QCOMPARE(v.CursorPos, 4000u);
        QCOMPARE(v.ViewLength, zoom);
        QVERIFY(ViewInvariantsHold(v));
    }

    void OpeningAnOpenFileShowsItsTab() {
        TEditorWindow w;
        const QString a = WriteWav(w.Folder.filePath("a.wav"), 1, 500);
        const QString b = WriteWav(w.Folder.filePath("b.wav"), 1, 500);
        w.Main->OpenFile(a);
        w.Main->OpenFile(b);
        // The same file under another spelling: the path has to be reduced to one form before it
        // is compared with the open documents.
        w.Main->OpenFile(w.Folder.path() + "/./a.wav");
        QCOMPARE(w.Main->Editor.Documents.size(), 2u);
        QCOMPARE(w.Main->PageControl->count(), 2);
        QCOMPARE(w.Doc()->Caption, std::string("a.wav"));
        QCOMPARE(w.Main->statusBar()->currentMessage(), QString("\"a.wav\" is already open"));
        QVERIFY(w.Prompts.Messages.empty());
    }

    void OperationCaptionsAreSpeltRight() {
        QCOMPARE(Q(OperationCaption("SpectrumAnalysis", TLang::Eng)), QString("Frequency spectrum analysis"));
    }
};

// Builds the QApplication and runs each private slot as a test. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TFirstMinuteTest)
#include "gui_first_minute_test.moc"
