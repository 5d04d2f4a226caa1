// The editor through real mouse, wheel, keyboard and drop events: selecting,
// scrolling, zooming, the ruler and read-outs, level meters, recent files,
// and one scripted session end to end.
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>

#include "devices/file_backend.h"
#include "gui_fixture.h"

using namespace sq;
using namespace sq::test;

namespace {

// Sends made-up mouse, wheel, key and drop events to the editor's real widgets and checks the
// positions, labels, pictures and documents that result. The helpers at the top build events that
// take several steps, and the slots turn pixels into samples by the ratio of view length to box
// width. Files are generated with known frame counts, so expected positions can be worked out by
// hand, within the slack of one pixel. Shortcuts sent to the main window need it to be active, so
// it is activated again after steps that may have shown the progress window.
void Activate(TMainForm& m) {
    // The offscreen platform keeps the focus on a window once hidden (the progress window).
    QApplication::setActiveWindow(&m);
    m.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m));
}

// Qt counts 120 units to a notch; positive notches turn away from the user. The event is delivered
// before the call returns.
void Wheel(QWidget* w, QPoint at, int notches, Qt::KeyboardModifiers mods = {}) {
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, notches * 120), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// A drag must be accepted on entry before the drop is sent, as on a real desktop. The data lives
// on the stack, which is enough because sendEvent returns only after the handler has run.
void Drop(QWidget* target, const QString& file) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
}

// Presses at x0, passes through the midpoint and releases at x1, so the box sees movement with the
// button down and not just two distant clicks.
void Drag(QWidget* box, int x0, int x1, int y = 10) {
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(x0, y));
    QTest::mouseMove(box, QPoint((x0 + x1) / 2, y));
    QTest::mouseMove(box, QPoint(x1, y));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(x1, y));
}

/** Samples per wave-box pixel, rounded up, as the slack of a pointer position. */
uint32_t Slack(const TChildForm* c) {
    // For example, 8000 samples in a box 900 wide give 8 by whole division, plus 1 makes 9. An
    // exact division gets the extra sample too.
    return c->View.ViewLength / c->WaveBox->width() + 1;
}

}  // namespace

class TInteractionsTest : public QObject {
    Q_OBJECT

private slots:
    void DragShiftClickDoubleClickAndCtrlASelect() {
        TEditorWindow w;
        // At 8000 Hz this is one second, so a quarter of the box is sample 2000 and half of it is
        // 4000.
        w.Main->OpenFile(WriteWav(w.Folder.filePath("a.wav"), 1, 8000));
        Activate(*w.Main);
        TChildForm* c = w.Child();
        TViewState& v = c->View;
        const int W = c->WaveBox->width();
        Drag(c->WaveBox, W / 4, W / 2);
        QVERIFY(v.SelectionSet);
        // The positions are unsigned, so they are cast before subtracting; a start at 1995 would
        // otherwise wrap round to a huge number instead of giving -5.
        QVERIFY(std::abs(int(v.SelStart) - 2000) <= int(Slack(c)));
        QVERIFY(std::abs(int(v.SelEnd) - 4000) <= int(Slack(c)));
        // Sample 2000 is 0.250 s. Comparing only up to the first decimal leaves room for the
        // pointer's slack.
        QVERIFY(w.Main->SelectionLabel->text().startsWith("Selection: 0:00:00.2"));
        // Shift+click stretches the end that moved last.
        QTest::mouseClick(c->WaveBox, Qt::LeftButton, Qt::ShiftModifier, QPoint(3 * W / 4, 10));
        QVERIFY(std::abs(int(v.SelStart) - 2000) <= int(Slack(c)));
        QVERIFY(std::abs(int(v.SelEnd) - 6000) <= int(Slack(c)));
        // A plain click moves only the cursor.
        QTest::mouseClick(c->WaveBox, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(v.SelectionSet);
        // At x = 10 the sample is 10 * 8000 / W, which is below 200 for any box wider than 400
        // pixels.
        QVERIFY(v.CursorPos < 200);
        QTest::mouseDClick(c->WaveBox, Qt::LeftButton, {}, QPoint(W / 2, 10));
        QCOMPARE(v.SelStart, 0u);
        QCOMPARE(v.SelEnd, 7999u);
        QTest::mouseClick(c->DelMarkerBtn, Qt::LeftButton);
        QVERIFY(!v.MarkerSet);
        w.Main->ShowSelection();
        QCOMPARE(w.Main->SelectionLabel->text(), QString("No selection"));
        Activate(*w.Main);
        QTest::keyClick(w.Main.get(), Qt::Key_A, Qt::ControlModifier);
        QVERIFY(v.SelectionSet);
        QCOMPARE(v.SelEnd, 7999u);
        // SelEnd is the last selected sample, 7999, but the label shows the moment after it: 8000
        // / 8000 Hz = 1.000 s.
        QCOMPARE(w.Main->SelectionLabel->text(), QString("Selection: 0:00:00.000 – 0:00:01.000,  length 0:00:01.000"));
    }

    void WheelScrollsCtrlWheelZoomsAroundThePointerAndKeysMove() {
        TEditorWindow w;
        w.Main->OpenFile(WriteWav(w.Folder.filePath("a.wav"), 2, 80000));
        TChildForm* c = w.Child();
        TViewState& v = c->View;
        const int W = c->WaveBox->width();
        const QPoint at(W / 4, 20);
        // The sample under the pointer is noted before zooming, since it must still be there
        // afterwards.
        const uint32_t under = WaveXToPosition(v, at.x(), W);
        Wheel(c->WaveBox, at, 2, Qt::ControlModifier);
        // Each notch with Ctrl halves the view: 80000 becomes 40000, then 20000.
        QCOMPARE(v.ViewLength, 20000u);
        QVERIFY(std::abs(int(WaveXToPosition(v, at.x(), W)) - int(under)) <= int(Slack(c)));
        QVERIFY(!v.ZoomBusy);
        const uint32_t start = v.ViewStart;
        Wheel(c->WaveBox, at, -1);  // towards the user: later
        // A plain notch scrolls by an eighth of the view, here 20000 / 8 = 2500 samples.
        QCOMPARE(v.ViewStart, start + 20000 / 8);
        Wheel(c->RulerBox, QPoint(W / 2, 5), -1, Qt::ControlModifier);  // the ruler zooms as well
        QCOMPARE(v.ViewLength, 40000u);
        // Keys on the focused wave box: Right steps 10 ms, Shift+End selects to the end.
        Activate(*w.Main);
        QTest::mouseClick(c->WaveBox, Qt::LeftButton, {}, QPoint(0, 20));
        const uint32_t from = v.CursorPos;
        QTest::keyClick(c->WaveBox, Qt::Key_Right);
        // 10 ms at 8000 Hz is 80 samples.
        QCOMPARE(v.CursorPos, from + 80);
        QTest::keyClick(c->WaveBox, Qt::Key_End, Qt::ShiftModifier);
        // With nothing selected before, Shift+End starts the selection at the cursor and runs to
        // the last sample, 79999.
        QCOMPARE(v.SelStart, from + 80);
        QCOMPARE(v.SelEnd, 79999u);
        QTest::keyClick(c->WaveBox, Qt::Key_Home);
        QCOMPARE(v.CursorPos, 0u);
        QVERIFY(v.SelectionSet);
        QVERIFY(ViewInvariantsHold(v));
    }

    void RulerAndLevelMetersAreDrawn() {
        TEditorWindow w;
        const QString played = w.Folder.filePath("played.wav");
        TFileBackendOptions o;
        o.PlayFile = played.toStdString();
        o.Pace = 1;  // real time, so the meters can be seen moving
        SetWaveBackend(w.Ctx(), std::make_unique<TFileWaveBackend>(o));
        w.Ctx().PlayDeviceIndex = 0;
        // 16000 frames at 8000 Hz play for two seconds, which gives the meters time to be caught
        // while sound is running.
        w.Main->OpenFile(WriteWav(w.Folder.filePath("a.wav"), 2, 16000));
        TChildForm* c = w.Child();
        auto dark = [](const QImage& im) {
            int n = 0;
            for (int y = 0; y < im.height(); ++y)
                for (int x = 0; x < im.width(); ++x) n += qGray(im.pixel(x, y)) < 60;
            return n;
        };
        QVERIFY(dark(c->RulerBox->Image) > 20);  // marks and labels
        // Counts strongly coloured pixels inside a one-pixel border; the meter should have none
        // while nothing plays.
        auto coloured = [](const QImage& im) {
            int n = 0;
            for (int y = 1; y < im.height() - 1; ++y)
                for (int x = 1; x < im.width() - 1; ++x) n += QColor(im.pixel(x, y)).saturation() > 150;
            return n;
        };
        QCOMPARE(coloured(c->LevelBox->Image), 0);
        QTest::mouseClick(c->PlayBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.Doc()->Stream->PeakLevels[1].load() > 0, 5000);
        // The timer's handler is called directly, so the meter is redrawn from the current peaks
        // without waiting for the next tick.
        w.Main->ConrolTimerTimer();
        QVERIFY(coloured(c->LevelBox->Image) > 10);
        QTest::mouseClick(c->StopBtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.Doc()->Stream->PlayState.load() == TransportState::Stopped, 5000);
        w.Main->ConrolTimerTimer();
        QCOMPARE(coloured(c->LevelBox->Image), 0);
        SetWaveBackend(w.Ctx(), nullptr);
    }

    void DroppedFilesOpenAndRecentFilesReopen() {
        TEditorWindow w;
        // The ampersand is deliberate: menus read it as a mnemonic mark, so the recent-files entry
        // has to double it to show the real name.
        const QString a = WriteWav(w.Folder.filePath("a&b.wav"), 1, 500);
        Drop(w.Main.get(), a);
        // The check is retried because the file may be opened only after the drop event has
        // returned.
        QTRY_COMPARE(w.Main->Editor.Documents.size(), 1u);
        QCOMPARE(w.Store.Strings["RecentFile1"], a.toStdString());
        QAction* recent = w.Main->RecentMenu->findChild<QAction*>("RecentFile1");
        QVERIFY(recent);
        QCOMPARE(recent->text(), "&1  " + QString(a).replace("&", "&&"));
        w.Main->CloseFileMIClick();
        QCOMPARE(w.Main->Editor.Documents.size(), 0u);
        recent->trigger();
        QCOMPARE(w.Main->Editor.Documents.size(), 1u);
        QCOMPARE(w.Doc()->Caption, std::string("a&b.wav"));
        // A file gone from the disk leaves the list when chosen.
        w.Main->CloseFileMIClick();
        QFile::remove(a);
        // The entry is looked up again instead of using the earlier pointer, so the test does not
        // rely on the old action outliving changes to the list.
        w.Main->RecentMenu->findChild<QAction*>("RecentFile1")->trigger();
        QVERIFY(w.Main->RecentFiles.Items.empty());
        QCOMPARE(w.Prompts.Messages.size(), 1u);
        // Something not a file is refused at the door.
        QMimeData text;
        text.setText("hello");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, {});
        QApplication::sendEvent(w.Main.get(), &enter);
        QVERIFY(!enter.isAccepted());
    }

    /** Drop-open, drag-select, Ctrl+wheel zoom, Shift+End, volume, undo,
     *  Ctrl+W with the prompt, reopen from Recent files. */
    void ScriptedSession() {
        TEditorWindow w;
        TMainForm& m = *w.Main;
        const QString file = WriteWav(w.Folder.filePath("take.wav"), 2, 40000);
        Drop(&m, file);
        QTRY_COMPARE(m.Editor.Documents.size(), 1u);
        Activate(m);
        TChildForm* c = w.Child();
        TViewState& v = c->View;
        const int W = c->WaveBox->width();
        Drag(c->WaveBox, W / 10, W / 5);
        QVERIFY(v.SelectionSet);
        // Kept as the fixed end: Shift+End further down must move only the other end.
        const uint32_t selStart = v.SelStart;
        Wheel(c->WaveBox, QPoint(W / 5, 20), 1, Qt::ControlModifier);
        QCOMPARE(v.ViewLength, 20000u);
        QTest::keyClick(c->WaveBox, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(v.SelStart, selStart);
        QCOMPARE(v.SelEnd, 39999u);
        TAudioStream& s = *w.Doc()->Stream;
        std::vector<int32_t> before(40000), after(40000);
        s.ReadBlock(0, 0, 40000, before.data());
        w.Prompts.Dialogs.push_back([](QDialog& d) {
            d.findChild<QSpinBox*>("VolumeEdit")->setValue(50);
            return true;
        });
        m.MenuItem("SetVolumeMI")->trigger();
        s.ReadBlock(0, 0, 40000, after.data());
        // The sample just before the selection must stay the same, which shows that the volume
        // change starts exactly at SelStart.
        QCOMPARE(after[selStart - 1], before[selStart - 1]);
        // In this ramp the last sample is (199 - 100) * 10000000, far from zero, so halving the
        // volume has to change it.
        QVERIFY(after[39999] != before[39999] || before[39999] == 0);
        QVERIFY(w.Doc()->Modified);
        QCOMPARE(m.PageControl->tabText(0), QString("take.wav*"));
        QCOMPARE(v.ViewLength, 20000u);  // the zoom stays after the effect
        Activate(m);
        const int points = w.Doc()->UndoCount();
        QTest::keyClick(&m, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.Doc()->UndoCount(), points - 1);
        w.Doc()->Stream->ReadBlock(0, 0, 40000, after.data());  // undo puts the kept stream back
        QVERIFY(after == before);
        Activate(m);
        w.Prompts.Answers.push_back(QMessageBox::No);
        QTest::keyClick(&m, Qt::Key_W, Qt::ControlModifier);
        // The question comes even though the only change was undone, so undo alone does not make
        // the document count as saved.
        QCOMPARE(w.Prompts.Questions.size(), 1u);
        QCOMPARE(m.Editor.Documents.size(), 0u);
        m.RecentMenu->findChild<QAction*>("RecentFile1")->trigger();
        QCOMPARE(m.Editor.Documents.size(), 1u);
        QCOMPARE(w.Doc()->Caption, std::string("take.wav"));
        // The answer No threw the changes away, so the file read back from the disk starts
        // unmodified.
        QVERIFY(!w.Doc()->Modified);
    }
};

QTEST_MAIN(TInteractionsTest)
#include "gui_interactions_test.moc"
