// Command states, the document life cycle through the windows, the exit and a
// scripted editing session.
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabBar>
#include <QToolButton>

#include "formats/atomic_file.h"
#include "gui/dialogs.h"
#include "gui/dialogs/history_form.h"
#include "gui/dialogs/more_forms.h"
#include "gui/process_form.h"
#include "gui_fixture.h"
#include "lang/texts.h"
#include "shell/operation_table.h"

using namespace sq;
using namespace sq::test;

// Qt Test runs each private slot as a test of its own. Each test builds its own TEditorWindow, so
// documents, scripted prompts and stored settings don't pass from one to the next. Answers,
// SaveNames and Dialogs must be filled before the command that needs them is triggered, because
// the prompt comes up while that command runs; Questions, Messages and DialogsShown are read
// afterwards.
class TCommandsTest : public QObject {
    Q_OBJECT

    /** Enabled state of a menu item and, where it has one, its tool button must agree. */
    static bool Enabled(TMainForm& m, const char* item, const char* button = nullptr) {
        const bool e = m.MenuItem(item)->isEnabled();
        if (button && m.ToolButton(button)->isEnabled() != e) return !e;  // disagreeing shows as a flip
        return e;
    }

private slots:
    // Edit → History lists each state with its operation, the current one
    // chosen; Go to jumps back over several operations at once and forward again.
    void HistoryJumpsToAnyState() {
        TEditorWindow w("ENG");
        TMainForm& m = *w.Main;
        TDocument* d = w.NewProject(1, 8000, 16);
        QVERIFY(!m.MenuItem("HistoryMI")->isEnabled());
        // At 8000 Hz the three calls add 800, 1600 and 2400 samples. Each state thus has a length
        // of its own, which shows later where a jump landed.
        for (int ms : {100, 200, 300}) w.InsertSilence(ms);  // 800, 2400, 4800 samples
        QCOMPARE(d->Stream->GetLength(), 4800u);
        QVERIFY(m.MenuItem("HistoryMI")->isEnabled());
        auto& form = *m.MoreForms->HistoryForm;
        QStringList rows;
        // Runs while the dialog is open, inside the trigger below. True accepts the dialog and
        // false cancels it. QVERIFY can't be used in a lambda that returns bool, so a wrong row
        // cancels instead, and the length check after the trigger then fails.
        w.Prompts.Dialogs.push_back([&](QDialog& dlg) {
            for (int k = 0; k < form.List->count(); ++k) rows << form.List->item(k)->text();
            if (form.List->currentRow() != 3 || &dlg != &form) return false;
            // Row 0 is the start of the history, so row 1 is the state after the first insertion:
            // 800 samples, with one operation to undo and two to redo.
            form.List->setCurrentRow(1);
            return true;
        });
        m.MenuItem("HistoryMI")->trigger();
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0], QString("Start of history"));
        QVERIFY2(rows[3].endsWith("  Inserting silence"), qPrintable(rows[3]));
        QCOMPARE(d->Stream->GetLength(), 800u);
        QCOMPARE(d->UndoCount(), 1);
        QCOMPARE(d->RedoCount(), 2);
        w.Prompts.Dialogs.push_back([&](QDialog&) {
            // The earlier jump must have moved the current row to 1 without dropping the states
            // after it, or there would be no row 3 to return to.
            if (form.List->currentRow() != 1) return false;
            form.List->setCurrentRow(3);
            return true;
        });
        m.MenuItem("HistoryMI")->trigger();
        QCOMPARE(d->Stream->GetLength(), 4800u);
        QCOMPARE(d->RedoCount(), 0);
        QVERIFY(w.Prompts.Messages.empty());
    }

    void CommandStatesFollowTheActiveDocumentAndClipboard() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        // No document: every document command off; New, Open and the settings on.
        QVERIFY(!Enabled(m, "CloseFileMI", "SpeedButton22"));
        QVERIFY(!Enabled(m, "InsertSilenceMI", "SpeedButton10"));
        QVERIFY(m.MenuItem("NewFileMI")->isEnabled() && m.MenuItem("OpenFileMI")->isEnabled());
        QVERIFY(m.ToolButton("SpeedButton19")->isEnabled() && m.MenuItem("AboutMI")->isEnabled());

        // A new, empty project: no command that needs audio, no undo, no paste.
        w.NewProject(1, 8000, 16);
        QVERIFY(Enabled(m, "InsertSilenceMI", "SpeedButton10"));
        QVERIFY(Enabled(m, "CloseFileMI", "SpeedButton22"));
        QVERIFY(Enabled(m, "AddChannelMI") && Enabled(m, "SampleRateChangeMI"));
        // These commands need audio, and the project still has no samples, while inserting silence
        // or adding a channel works on an empty stream.
        for (const char* item : {"SaveMI", "CutMI", "CopyToMI", "SetVolumeMI", "ReverseMI"})
            QVERIFY2(!Enabled(m, item), item);
        QVERIFY(!Enabled(m, "UndoMI", "SpeedButton4"));
        QVERIFY(!Enabled(m, "InsertMI", "SpeedButton7"));

        // An opened file: audio commands on; still no undo; an empty clipboard keeps the pastes off.
        m.OpenFile(WriteWav(w.Folder.filePath("tone.wav"), 2, 1000));
        QCOMPARE(w.Doc()->Caption, std::string("tone.wav"));
        QVERIFY(Enabled(m, "SaveMI", "SpeedButton3") && Enabled(m, "CutMI", "SpeedButton5"));
        QVERIFY(Enabled(m, "SetVolumeMI", "SpeedButton14") && Enabled(m, "EqualizeMI", "SpeedButton18"));
        QVERIFY(!Enabled(m, "UndoMI", "SpeedButton4"));
        // Nothing has been copied yet, so the three paste buttons stay off although the document
        // has audio.
        for (const char* b : {"SpeedButton7", "SpeedButton8", "SpeedButton9"})
            QVERIFY2(!m.ToolButton(b)->isEnabled(), b);
        QVERIFY(!m.MenuItem("MixMI")->isEnabled() && !m.MenuItem("OverwriteMI")->isEnabled());

        // Cut of everything: the document is empty, yet undo and the pastes are offered.
        m.MenuItem("CutMI")->trigger();
        // The cut changes two things at once: it empties the stream, which turns the audio
        // commands off, and it fills the clipboard, which turns the pastes on.
        QCOMPARE(w.Doc()->Stream->GetLength(), 0u);
        QVERIFY(Enabled(m, "UndoMI", "SpeedButton4"));
        QVERIFY(Enabled(m, "InsertMI", "SpeedButton7") && Enabled(m, "MixMI", "SpeedButton8"));
        QVERIFY(!Enabled(m, "CutMI", "SpeedButton5") && !Enabled(m, "SaveMI", "SpeedButton3"));
        QVERIFY(!Enabled(m, "AllAnalysMI"));

        // While the active document records, every document command is off, Close too.
        w.Doc()->Stream->RecordState = TransportState::Started;
        // The state was written straight into the stream, which doesn't touch the menus, so the
        // command states have to be recomputed by hand.
        m.UpdateCommands();
        // An entry in the table may name a menu item or a tool button. When no menu item has the
        // name, the action is null and the button is checked instead.
        for (const auto& c : DocumentCommands()) {
            QAction* a = m.MenuItem(c.Name);
            QToolButton* b = m.ToolButton(c.Name);
            QVERIFY2(a ? !a->isEnabled() : !b->isEnabled(), c.Name);
        }
        QVERIFY(m.MenuItem("NewFileMI")->isEnabled());
        w.Doc()->Stream->RecordState = TransportState::Stopped;
        m.UpdateCommands();
        QVERIFY(Enabled(m, "UndoMI"));
    }

    void OpenReportsMissingAndUnknownFilesWithoutADocument() {
        TEditorWindow w;
        w.Main->OpenFile(w.Folder.filePath("nothing.wav"));
        const QString notAudio = w.Folder.filePath("notes.mp3");
        QFile text(notAudio);
        QVERIFY(text.open(QIODevice::WriteOnly));
        // The content decides here, not the extension: 3000 letters under an .mp3 name are
        // reported as an unknown format.
        text.write(QByteArray(3000, 'x'));
        text.close();
        w.Main->OpenFile(notAudio);
        // Neither failure may leave anything behind: no document, no tab, and below, no progress
        // window still showing.
        QCOMPARE(w.Main->Editor.Documents.size(), 0u);
        QCOMPARE(w.Main->PageControl->count(), 0);
        QCOMPARE(w.Prompts.Messages.size(), 2u);
        QCOMPARE(w.Prompts.Messages[0].Text, QString("\"nothing.wav\" could not be opened: File not found"));
        QCOMPARE(w.Prompts.Messages[1].Text, QString("\"notes.mp3\" could not be opened: Unknown format (the content "
                                                     "is not one of the sound formats the editor reads)"));
        QVERIFY(!w.Main->ProcessForm->isVisible());
    }

    void AFileWithoutAudioOpensEmptyWithAMessage() {
        TEditorWindow w;
        const QString path = w.Folder.filePath("nodata.wav");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A header cut before its data chunk.
        const char header[] = "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0";
        // The length comes from the array because the bytes contain zeros, at which a string
        // function would stop. The - 1 leaves out the terminator that the literal adds.
        f.write(header, sizeof header - 1);
        f.close();
        w.Main->OpenFile(path);
        // Unlike a missing or unknown file, a recognised file without audio still gives a
        // document, and the message only informs.
        QCOMPARE(w.Main->Editor.Documents.size(), 1u);
        QCOMPARE(w.Prompts.Messages.size(), 1u);
        QCOMPARE(w.Prompts.Messages[0].Text,
                 QString("\"nodata.wav\": The file holds no audio: an empty document was opened"));
        QVERIFY(!w.Main->ProcessForm->isVisible());
    }

    void ClosingTheMiddleOfThreeDocumentsReindexesWindowsAndTabs() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) m.OpenFile(WriteWav(w.Folder.filePath(name), 1, 500));
        QCOMPARE(m.PageControl->count(), 3);
        m.PageControl->setCurrentIndex(1);  // the user picks b's tab
        QCOMPARE(w.Doc()->Caption, std::string("b.wav"));
        // Choosing a tab must also bring its window to the front. The cast gives both sides the
        // same type, which QCOMPARE requires.
        QCOMPARE(m.MdiArea->activeSubWindow()->widget(), static_cast<QWidget*>(w.Child()));

        m.ToolButton("SpeedButton22")->click();  // unmodified: no question
        QVERIFY(w.Prompts.Questions.empty());
        QCOMPARE(m.PageControl->count(), 2);
        QCOMPARE(m.MdiArea->subWindowList().size(), 2);
        QCOMPARE(m.PageControl->tabText(0), QString("a.wav"));
        QCOMPARE(m.PageControl->tabText(1), QString("c.wav"));
        // Closing b moves c from position 2 to 1, so its own Index and the number stored with its
        // tab must both change. A stale value in either would make the tab lead to the wrong
        // document.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(m.Editor.Documents[i]->Index, i);
            QCOMPARE(m.PageControl->tabData(i).toInt(), i);
        }
        // The document that became active has its tab selected and its window in front.
        QCOMPARE(w.Doc()->Caption, std::string("c.wav"));
        QCOMPARE(m.PageControl->currentIndex(), w.Doc()->Index);
        QCOMPARE(m.MdiArea->activeSubWindow()->widget(), static_cast<QWidget*>(w.Child()));
        QVERIFY(m.MdiArea->activeSubWindow()->isMaximized());
    }

    void ExitWithThreeModifiedDocumentsAnsweredNoThenCancel() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        for (int i = 0; i < 3; ++i) {
            m.OpenFile(WriteWav(w.Folder.filePath(QString("doc%1.wav").arg(i)), 1, 300));
            // Reversing changes the samples, so each document would lose something on closing and
            // has to be asked about.
            m.MenuItem("ReverseMI")->trigger();  // modified, with audio
            QVERIFY(w.Doc()->Modified);
        }
        // Answers are used in order, starting with the active document, which is the one opened
        // last: No goes to doc2.wav and Cancel to doc1.wav. The first document is never asked
        // about, because Cancel ends the exit.
        w.Prompts.Answers = {QMessageBox::No, QMessageBox::Cancel};
        QVERIFY(!m.FormCloseQuery());
        // The active one went without saving; the next one refused; the program stays.
        QCOMPARE(w.Prompts.Questions.size(), 2u);
        QCOMPARE(w.Prompts.Questions[0].Caption, QString("doc2.wav"));
        QCOMPARE(w.Prompts.Questions[0].Text, QString("Save changes before closing?"));
        QCOMPARE(w.Prompts.Questions[1].Caption, QString("doc1.wav"));
        // A refused exit doesn't bring back what was already closed: doc2.wav is gone and two
        // documents remain.
        QCOMPARE(m.Editor.Documents.size(), 2u);
        QCOMPARE(m.PageControl->count(), 2);
        QVERIFY(!w.Store.Integers.count("MaxUndos"));  // nothing written before a real exit
        QVERIFY(m.MenuItem("CloseFileMI")->isEnabled());
    }

    void YesSavesBeforeClosingAndAFailedOrCancelledSaveKeepsTheDocument() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        w.NewProject(1, 8000, 16);
        w.InsertSilence(10);
        // Yes, then the save dialog is cancelled: the document stays.
        w.Prompts.Answers = {QMessageBox::Yes};
        // No file name is queued, which stands for a cancelled save dialog. The project was never
        // saved, so Yes can't go ahead without a name.
        m.MenuItem("CloseFileMI")->trigger();
        QCOMPARE(m.Editor.Documents.size(), 1u);
        // Yes, and a name: written, then closed.
        const QString saved = w.Folder.filePath("kept.wav");
        w.Prompts.Answers = {QMessageBox::Yes};
        w.Prompts.SaveNames = {saved};
        m.MenuItem("CloseFileMI")->trigger();
        QCOMPARE(m.Editor.Documents.size(), 0u);
        // The document is gone by now, so the file on disk is the only proof that Yes saved before
        // closing.
        QVERIFY(IsWaveFile(saved.toStdString()));
        QVERIFY(w.Prompts.Messages.empty());
    }

    void TheMainWindowCarriesTheProgramsIconAtEverySize() {
        TEditorWindow w;
        const QList<QSize> sizes = w.Main->windowIcon().availableSizes();
        for (int s : {16, 22, 24, 32, 48, 64, 128, 256, 512})
            QVERIFY2(sizes.contains(QSize(s, s)), qPrintable(QString::number(s)));
    }

    void SavingOverAReadOnlyFileAsksFirstAndAPipeIsNeverWritten() {
        for (const char* lang : {"ENG", "RUS"}) {
            TEditorWindow w(lang);
            TMainForm& m = *w.Main;
            m.OpenFile(WriteWav(w.Folder.filePath("x.wav"), 2, 400));
            const QString ro = WriteWav(w.Folder.filePath("ro.wav"), 1, 10);
            QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
            // The bytes are read inside a lambda so that the file is closed again before the save
            // is tried.
            const QByteArray before = [&] {
                QFile f(ro);
                f.open(QIODevice::ReadOnly);
                return f.readAll();
            }();
            // No: nothing written, nothing more said.
            w.Prompts.SaveNames = {ro};
            w.Prompts.Answers = {QMessageBox::No};
            m.SaveAsMIClick();
            QCOMPARE(w.Prompts.Questions.size(), 1u);
            QCOMPARE(w.Prompts.Questions[0].Text, std::string(lang) == "RUS"
                                                      ? Q("«ro.wav» — файл только для чтения. Заменить его?")
                                                      : Q("\"ro.wav\" is read-only. Replace it?"));
            QFile f(ro);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Comparing the whole content, and not just the size, shows that a No leaves every
            // byte alone.
            QCOMPARE(f.readAll(), before);
            f.close();
            QVERIFY(w.Prompts.Messages.empty());
            // Yes: replaced, and still read-only.
            w.Prompts.SaveNames = {ro};
            w.Prompts.Answers = {QMessageBox::Yes};
            m.SaveAsMIClick();
            QVERIFY(w.Prompts.Messages.empty());
            // The target held 10 mono frames and the document holds 400 stereo ones, so equal
            // sizes mean that the file really was replaced.
            QCOMPARE(QFileInfo(ro).size(), QFileInfo(w.Folder.filePath("x.wav")).size());
            QVERIFY(!(QFile::permissions(ro) & QFileDevice::WriteOwner));
            // The permission to replace is a static flag shared by all saves. It must read false
            // again here, so that one Yes doesn't carry over to a later file.
            QVERIFY(!TAtomicFile::ReplaceReadOnly.load());
            // A named pipe is refused with a message and stays a pipe.
            const QString pipe = w.Folder.filePath("pipe.wav");
            // A plain write-only open of a named pipe blocks until a reader appears, and none does
            // here. A save that tried it would hang, so the refusal has to come first.
            QCOMPARE(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
            w.Prompts.SaveNames = {pipe};
            m.SaveAsMIClick();
            QCOMPARE(w.Prompts.Messages.size(), 1u);
            QCOMPARE(w.Prompts.Messages[0].Text,
                     std::string(lang) == "RUS" ? Q("«pipe.wav» не удалось сохранить: это именованный канал, а не файл")
                                                : Q("\"pipe.wav\" could not be saved: it is a named pipe, not a file"));
            // Both halves matter: the path still exists, and it is still not a regular file, so it
            // was neither deleted nor replaced.
            QVERIFY(QFileInfo(pipe).exists() && !QFileInfo(pipe).isFile());
        }
    }

    void ExitWhileRecordingRefusesAndClosesNothing() {
        TEditorWindow w("RUS");
        TMainForm& m = *w.Main;
        w.NewProject(1, 8000, 16);
        // Only the state is set; no sound device is needed to reach the refusal.
        w.Doc()->Stream->RecordState = TransportState::Started;
        QVERIFY(!m.FormCloseQuery());
        QCOMPARE(w.Prompts.Messages.size(), 1u);
        QCOMPARE(w.Prompts.Messages[0].Caption, QString());
        QCOMPARE(w.Prompts.Messages[0].Text, Q("Перед закрытием нужно остановить запись"));
        QCOMPARE(m.Editor.Documents.size(), 1u);
    }

    void NormalExitDeletesEveryChannelFileAndWritesTheSettings() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        m.OpenFile(WriteWav(w.Folder.filePath("x.wav"), 2, 400));
        m.MenuItem("CopyToMI")->trigger();
        m.MenuItem("InsertMI")->trigger();  // a point and a pasted copy
        // Makes sure there are channel files to delete; otherwise the count of 0 at the end would
        // prove nothing.
        QVERIFY(w.ChannelFiles() > 0);
        w.Prompts.Answers = {QMessageBox::No};
        // The two calls follow the order of a real exit: the query asks about the modified
        // document and closes it, then FormClose finishes. The settings are checked only after
        // both, since a refused exit writes none.
        QVERIFY(m.FormCloseQuery());
        m.FormClose();
        QCOMPARE(w.ChannelFiles(), 0);
        QVERIFY(w.Store.Exists);
        QCOMPARE(w.Store.Integers["MaxUndos"], int64_t(DefaultMaxUndos));
        QCOMPARE(w.Store.Strings["Lang"], std::string("ENG"));
        QCOMPARE(w.Store.Strings["TempFolder"], w.Main->Editor.Settings.TempFolder);
    }

    void ScriptedSessionSilenceSelectVolumeUndoClose() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        TDocument* d = w.NewProject(1, 8000, 16);
        QVERIFY(d && !d->Modified);
        // 125 ms at 8000 Hz is 1000 samples. The selection end is inclusive, so it reads 999.
        w.InsertSilence(125);  // 1000 samples, selected
        QCOMPARE(d->Stream->GetLength(), 1000u);
        QVERIFY(d->View.SelectionSet);
        QCOMPARE(d->View.SelEnd, 999u);
        QCOMPARE(d->UndoCount(), 1);
        QVERIFY(d->Modified);

        // Select 80 .. 240 with the buttons: step 10 ms = 80 samples at 8000 Hz.
        TChildForm* c = w.Child();
        // The insertion left everything selected, so the marker is removed first. One step from
        // the start puts the marker at 80, and two more steps put the cursor at 240, where a
        // second press of the marker button turns the span into a selection.
        QTest::mouseClick(c->DelMarkerBtn, Qt::LeftButton);
        QTest::mouseClick(c->ToBeginBtn, Qt::LeftButton);
        QTest::mouseClick(c->RightBtn, Qt::LeftButton);
        QTest::mouseClick(c->SetMarkerBtn, Qt::LeftButton);
        QTest::mouseClick(c->RightBtn, Qt::LeftButton);
        QTest::mouseClick(c->RightBtn, Qt::LeftButton);
        QTest::mouseClick(c->SetMarkerBtn, Qt::LeftButton);
        QVERIFY(d->View.SelectionSet);
        QCOMPARE(d->View.SelStart, 80u);
        QCOMPARE(d->View.SelEnd, 240u);

        // Queued before the click, because the click doesn't return until the dialog has been
        // answered.
        w.Prompts.Dialogs.push_back([](QDialog& dlg) {
            dlg.findChild<QSpinBox*>("VolumeEdit")->setValue(50);
            return true;
        });
        m.ToolButton("SpeedButton14")->click();
        QCOMPARE(w.Prompts.DialogsShown.last(), QString("SetVolumeForm"));
        QCOMPARE(d->UndoCount(), 2);
        QCOMPARE(c->CurrentChannelBox->currentIndex(), 0);
        QVERIFY(m.MenuItem("UndoMI")->isEnabled());

        m.ToolButton("SpeedButton4")->click();  // undo
        QCOMPARE(d->UndoCount(), 1);
        QCOMPARE(d->Stream->GetLength(), 1000u);
        // The selection the volume change was made on comes back with the undo.
        QVERIFY(d->View.SelectionSet);
        QCOMPARE(d->View.SelStart, 80u);
        QCOMPARE(d->View.SelEnd, 240u);
        QVERIFY(w.Prompts.Messages.empty());

        // The volume dialog keeps its value; Cancel runs nothing.
        w.Prompts.Dialogs.push_back([](QDialog& dlg) { return dlg.findChild<QSpinBox*>("VolumeEdit")->value() != 50; });
        m.MenuItem("SetVolumeMI")->trigger();
        // The handler accepts only if the box no longer shows 50. A forgotten value would
        // therefore run the effect and raise the count to 2, while a kept one cancels and leaves
        // it at 1.
        QCOMPARE(d->UndoCount(), 1);

        // Undo leaves the document modified, so Close still asks; No discards it.
        w.Prompts.Answers = {QMessageBox::No};
        m.MenuItem("CloseFileMI")->trigger();
        QCOMPARE(w.Prompts.Questions.size(), 1u);
        // The project was never given a file name, so the question has an empty caption, unlike
        // the one for an opened file.
        QCOMPARE(w.Prompts.Questions[0].Caption, QString());
        QCOMPARE(m.Editor.Documents.size(), 0u);
        QCOMPARE(m.MdiArea->subWindowList().size(), 0);
        QCOMPARE(w.ChannelFiles(), 0);
        QVERIFY(!m.MenuItem("CloseFileMI")->isEnabled());
    }

    void ChannelCommandsRefreshTheChannelBoxAndRefuseDeletingAll() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        TDocument* d = w.NewProject(2, 8000, 16);
        TChildForm* c = w.Child();
        m.MenuItem("AddChannelMI")->trigger();
        QCOMPARE(d->Stream->ChannelCount, 3);
        // Three channels and the entry for all of them make four items, so item 3 is the third
        // channel. The overview below has no such extra entry and counts 3.
        QCOMPARE(c->CurrentChannelBox->count(), 4);
        QCOMPARE(c->CurrentChannelBox->itemText(3), QString("3"));
        QCOMPARE(c->Overview.EntryCount(), 3u);
        m.MenuItem("DelChannelMI")->trigger();  // all channels chosen
        QCOMPARE(w.Prompts.Messages.size(), 1u);
        QCOMPARE(w.Prompts.Messages[0].Text, Q("Нельзя удалить все каналы"));
        // The refusal must come before anything is changed: the channel count stays at 3, and no
        // undo step is added, as the count at the end shows.
        QCOMPARE(d->Stream->ChannelCount, 3);
        // Index 2 is the second channel, since index 0 means all. Choosing it makes the next
        // deletion legal.
        c->CurrentChannelBox->setCurrentIndex(2);
        QCOMPARE(d->View.ChannelIndex, 2);
        m.MenuItem("DelChannelMI")->trigger();
        QCOMPARE(d->Stream->ChannelCount, 2);
        QCOMPARE(c->CurrentChannelBox->count(), 3);
        QCOMPARE(c->CurrentChannelBox->currentIndex(), 0);
        // The addition and the second deletion make one step each; the refused deletion makes
        // none.
        QCOMPARE(d->UndoCount(), 2);
    }

    void TimerMovesTheBarAndWritesTheReadOut() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        w.Ctx().Progress.Begin(200);
        w.Ctx().Progress.Step(50);
        // The timer handler is called directly, so the test doesn't have to wait for a tick. The
        // gauge runs to 1000, and 50 of 200 steps give 250.
        m.ConrolTimerTimer();
        QCOMPARE(m.ProcessForm->Gauge(), 250);
        w.Ctx().Progress.End();
        QCOMPARE(m.ProcessForm->size(), QSize(392, 56));
        QCOMPARE(m.ProcessForm->GaugeBar->maximum(), 1000);

        // 66 seconds of audio, so that a cursor at 65 seconds lies inside the document.
        m.OpenFile(WriteWav(w.Folder.filePath("t.wav"), 1, 8000 * 66, 8000));
        w.Doc()->View.CursorPos = 8000 * 65;
        m.ConrolTimerTimer();
        QCOMPARE(w.Child()->TimePositionLabel->text(), QString("0:01:05.000    520000"));
        // Milliseconds, as the status bar reads them.
        w.Doc()->View.CursorPos = 8000 * 65 + 1000;
        // The cursor was moved without any event, so the label changes only when the timer reads
        // it. 1000 samples at 8000 Hz are 0.125 s.
        m.ConrolTimerTimer();
        QCOMPARE(w.Child()->TimePositionLabel->text(), QString("0:01:05.125    521000"));
    }
};

// Supplies main and creates the application object that the windows need. The .moc file is
// included after the class because a Q_OBJECT class defined in a .cpp file needs its generated
// code in the same translation unit.
QTEST_MAIN(TCommandsTest)
#include "gui_commands_test.moc"
