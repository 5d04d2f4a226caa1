// Choices of how a document is seen and selected, kept in the settings: Edit →
// Snap selection to zero crossings (a selection dragged with the mouse ends
// on zero crossings) and the View menu's view, axis and dB range, which new
// windows take.
#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <numbers>

#include "gui_fixture.h"

using namespace sq;
using namespace sq::test;

namespace {

// Appends the low `bytes` bytes of v, least significant first, as RIFF wants them. 8000 is 0x1F40,
// so four bytes give 40 1F 00 00. With bytes = 2 the upper half of v is dropped.
void PutLe(QByteArray& b, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b.append(static_cast<char>((v >> (8 * k)) & 0xff));
}

/** Mono 16-bit at 8 kHz, a 100 Hz sine: a zero crossing every 40 samples. */
QString WriteSine(const QString& path, uint32_t frames) {
    QByteArray b("RIFF");
    // The RIFF size leaves out its own tag and size field: 44 header bytes less 8, plus two bytes
    // a frame. 8000 frames give 16036.
    PutLe(b, 36 + frames * 2, 4);
    b.append("WAVEfmt ");
    // Five 32-bit words cover the whole fmt chunk. The second and the last each pack two 16-bit
    // fields, the lower one first: PCM (1) with one channel, then 2 bytes a frame with 16 bits a
    // sample.
    for (uint32_t v : {16u, 1u | (1u << 16), 8000u, 16000u, 2u | (16u << 16)}) PutLe(b, v, 4);
    b.append("data");
    PutLe(b, frames * 2, 4);
    // The sine is zero at i = 0, 40, 80 and so on, and lround makes those samples exactly 0.
    // Negative values wrap to two's complement: i = 60 gives -16000, stored as 0xC180.
    for (uint32_t i = 0; i < frames; ++i)
        PutLe(b, static_cast<uint16_t>(std::lround(16000 * std::sin(std::numbers::pi * i / 40))), 2);
    // The file is closed and flushed when f goes out of scope, so the returned path can be opened
    // at once.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
    return path;
}

// Sends press, two moves and release, all at height y. The stop halfway means the box sees the
// drag under way before the end point comes.
void Drag(QWidget* box, int x0, int x1, int y = 10) {
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(x0, y));
    QTest::mouseMove(box, QPoint((x0 + x1) / 2, y));
    QTest::mouseMove(box, QPoint(x1, y));
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(x1, y));
}

}  // namespace

class TViewChoicesTest : public QObject {
    Q_OBJECT
private slots:
    void DraggedSelectionEndsOnZeroCrossings() {
        TEditorWindow w;
        w.Main->OpenFile(WriteSine(w.Folder.filePath("sine.wav"), 8000));
        TChildForm* c = w.Child();
        QVERIFY(c);
        // Off (the default): the borders stay where the pointer left them.
        QAction* snap = w.Main->MenuItem("ZeroSnapMI");
        QVERIFY(snap && snap->isCheckable() && !snap->isChecked());
        QCOMPARE(snap->text(), QString("Snap selection to zero crossings"));
        const int width = c->WaveBox->width();
        const int x0 = width / 7 + 1, x1 = width * 5 / 7 + 1;
        // A border may fall on a multiple of 40 by chance, so up to four start pixels are tried
        // until one misses. Without such a miss, the checks with snapping on would prove nothing.
        bool offCrossing = false;
        for (int shift = 0; shift < 4 && !offCrossing; ++shift) {
            Drag(c->WaveBox, x0 + shift, x1 + shift);
            offCrossing = c->View.SelStart % 40 != 0 || c->View.SelEnd % 40 != 0;
        }
        QVERIFY(offCrossing);

        snap->trigger();
        QVERIFY(w.Main->Editor.Settings.ZeroCrossingSnap);
        for (int shift = 0; shift < 4; ++shift) {
            Drag(c->WaveBox, x0 + shift, x1 + shift);
            // Checked first because borders of 0 would also pass the % 40 tests below.
            QVERIFY(c->View.SelectionSet);
            QCOMPARE(c->View.SelStart % 40, 0u);
            QCOMPARE(c->View.SelEnd % 40, 0u);
        }
        w.Main->Editor.Settings.Save(w.Store);
        QCOMPARE(w.Store.Integers.at("ZeroSnap"), int64_t(1));
    }

    void NewWindowsShowTheViewChosenLast() {
        QTemporaryDir folder;
        const QString a = WriteSine(folder.filePath("a.wav"), 8000), b = WriteSine(folder.filePath("b.wav"), 8000);
        {
            TEditorWindow w;
            w.Main->OpenFile(a);
            QCOMPARE(w.Child()->ViewMode(), TWaveViewMode::Wave);
            w.Main->MenuItem("BothViewMI")->trigger();
            w.Main->MenuItem("LogFrequencyMI")->trigger();
            QCOMPARE(w.Child()->ViewMode(), TWaveViewMode::Both);
            // The window of a is still open here; the new one for b must take over both the view
            // and the axis.
            w.Main->OpenFile(b);
            QCOMPARE(w.Child()->ViewMode(), TWaveViewMode::Both);
            QVERIFY(w.Child()->SpectrogramSettings().LogFrequency);
            w.Main->Editor.Settings.Save(w.Store);
            // The view is stored as a number: 0 is the waveform, 1 the spectrogram, 2 both.
            QCOMPARE(w.Store.Integers.at("WaveView"), int64_t(2));
            QCOMPARE(w.Store.Integers.at("SpectrogramLog"), int64_t(1));
        }
        // The next run starts with it.
        TMemorySettingsStore store;
        store.Exists = true;
        store.Strings["Lang"] = "ENG";
        // These values differ from what the first window saved, so the view and range found below
        // can come only from this store.
        store.Integers = {{"WaveView", 1}, {"SpectrogramFloor", -90}, {"SpectrogramCeiling", -10}};
        TScriptedPrompts prompts;
        TMainForm main(prompts, store);
        main.Editor.Context.TempDir = NormalTempDir(folder.path().toStdString());
        main.FormActivate();
        main.OpenFile(a);
        QVERIFY(main.ActiveChild());
        QCOMPARE(main.ActiveChild()->ViewMode(), TWaveViewMode::Spectrogram);
        QCOMPARE(main.ActiveChild()->SpectrogramSettings().MinDb, -90.0);
        QCOMPARE(main.ActiveChild()->SpectrogramSettings().MaxDb, -10.0);
        main.FormCloseQuery();
    }

    void EachFileOpensWithTheViewItShowedLast() {
        QTemporaryDir folder;
        const QString a = WriteSine(folder.filePath("a.wav"), 8000), b = WriteSine(folder.filePath("b.wav"), 8000),
                      c = WriteSine(folder.filePath("c.wav"), 8000);
        // Lives outside the block so that the settings outlast the first window and its store.
        TMemorySettingsStore kept;
        {
            TEditorWindow w;
            w.Main->OpenFile(a);
            w.Main->MenuItem("SpectrogramViewMI")->trigger();
            w.Main->OpenFile(b);
            QCOMPARE(w.Child()->ViewMode(), TWaveViewMode::Spectrogram);  // the default followed the choice
            w.Main->MenuItem("BothViewMI")->trigger();
            // The first close takes b, left showing both; the second takes a, left showing the
            // spectrogram.
            w.Main->MenuItem("CloseFileMI")->trigger();
            w.Main->MenuItem("CloseFileMI")->trigger();
            QVERIFY(!w.Doc());
            // Opened again in the same run, each file shows its own.
            w.Main->OpenFile(a);
            QCOMPARE(w.Child()->ViewMode(), TWaveViewMode::Spectrogram);
            // Changes a's own view and also the default, which is why WaveView is 0 in the saved
            // settings.
            w.Main->MenuItem("WaveViewMI")->trigger();
            w.Main->Editor.Settings.Save(w.Store);
            kept = w.Store;
        }
        // The next run, its default the spectrogram: a and b as they were left, c (never seen) with the default.
        QCOMPARE(kept.Integers.at("WaveView"), int64_t(0));
        // With the default at 1, the three files must open in three different views, so a
        // remembered view can't be mistaken for the default.
        kept.Integers["WaveView"] = 1;
        TScriptedPrompts prompts;
        TMainForm main(prompts, kept);
        main.Editor.Context.TempDir = NormalTempDir(folder.path().toStdString());
        main.FormActivate();
        main.OpenFile(a);
        QCOMPARE(main.ActiveChild()->ViewMode(), TWaveViewMode::Wave);
        main.OpenFile(b);
        QCOMPARE(main.ActiveChild()->ViewMode(), TWaveViewMode::Both);
        main.OpenFile(c);
        QCOMPARE(main.ActiveChild()->ViewMode(), TWaveViewMode::Spectrogram);
        main.FormCloseQuery();
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The .moc include is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TViewChoicesTest)
#include "gui_view_choices_test.moc"
