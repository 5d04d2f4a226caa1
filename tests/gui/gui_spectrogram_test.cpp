// The View menu's spectrogram: what the wave box paints for a 1 kHz sine that
// sox wrote, on both frequency axes, and the dB range dialog.
#include <QMenuBar>
#include <QProcess>

#include "gui/spectrogram_view.h"
#include "gui_fixture.h"
#include "view/spectrogram.h"

using namespace sq;
using namespace sq::test;

class TSpectrogramTest : public QObject {
    Q_OBJECT

    /** A mono 44.1 kHz file of a 1 kHz sine at half of full scale, by sox, opened. */
    static bool OpenSine(TEditorWindow& w) {
        const QString path = w.Folder.filePath("sine.wav");
        if (QProcess::execute("sox", {"-n", "-r", "44100", "-b", "16", "-c", "1", path, "synth", "3", "sine", "1000",
                                      "vol", "0.5"}) != 0)
            return false;
        w.Main->OpenFile(path);
        return w.Doc() != nullptr;
    }
    /** Waits for the window's spectrogram build and the repaint it asks for. */
    static void Settle(TChildForm* c) {
        for (int i = 0; i < 200; ++i) {
            QApplication::processEvents();
            if (!c->Spectrogram.Running()) break;
            QTest::qWait(10);
        }
        QApplication::processEvents();
        QApplication::processEvents();
    }
    static double Luma(QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); }
    /** The row of rows top … top+height-1 whose pixels right of the scale are brightest on average. */
    static int BrightestRow(const QImage& img, int top, int height) {
        int best = -1;
        double bestSum = -1;
        for (int r = 0; r < height; ++r) {
            double sum = 0;
            for (int x = 80; x < img.width(); ++x) sum += Luma(img.pixel(x, top + r));
            if (sum > bestSum) bestSum = sum, best = r;
        }
        return best;
    }
    /** Pixels of a row no brighter than the map's colour for −102 dB (sox's
     *  dither and the 16-bit floor lie below it), away from the file's ends,
     *  where the sine's abrupt start and stop spread over every frequency. */
    static int QuietPixels(const QImage& img, int y) {
        const TRgb q = SpectrogramColour(0.15);
        int n = 0;
        for (int x = 80; x < img.width() - 20; ++x) n += Luma(img.pixel(x, y)) <= Luma(qRgb(q.R, q.G, q.B));
        return n;
    }

private slots:
    void ViewMenuShowsTheSineAtOneKilohertzOnBothScales() {
        TEditorWindow w;
        QVERIFY(OpenSine(w));
        TChildForm* c = w.Child();
        TMainForm& m = *w.Main;
        auto* menu = m.findChild<QMenu*>("ViewMenu");
        QVERIFY(menu);
        QCOMPARE(menu->title(), QString("View"));
        QCOMPARE(m.MenuItem("SpectrogramViewMI")->text(), QString("Spectrogram"));
        QCOMPARE(c->ViewMode(), TWaveViewMode::Wave);
        const int H = c->WaveBox->height();
        QCOMPARE(c->SpectrogramTop(), H);

        m.MenuItem("SpectrogramViewMI")->trigger();
        QCOMPARE(c->ViewMode(), TWaveViewMode::Spectrogram);
        QVERIFY(m.MenuItem("SpectrogramViewMI")->isChecked());
        const double halfBin = 44100.0 / 2 / SpectrogramFrameSize;
        for (bool log : {false, true}) {
            if (log) m.MenuItem("LogFrequencyMI")->trigger();
            QCOMPARE(c->SpectrogramSettings().LogFrequency, log);
            Settle(c);
            const QImage& img = c->WaveBox->Image;
            const int lane = c->SpectrogramLane();
            QCOMPARE(c->SpectrogramTop(), 0);
            QVERIFY(lane > 100);
            const TFrequencyAxis axis{44100, lane, log};
            const int row = BrightestRow(img, 0, lane);
            QVERIFY2(
                row >= axis.RowOf(1000 + halfBin) && row <= axis.RowOf(1000 - halfBin),
                qPrintable(QString("log %1: brightest row %2, 1 kHz at %3").arg(log).arg(row).arg(axis.YOf(1000))));
            // The scale the box labels puts 1 kHz there too (the log scale labels it; the
            // linear one labels its multiples, 1 kHz lying between 0 and the first).
            const auto ticks = FrequencyTicks(axis, 20);
            if (log) {
                auto it = std::find_if(ticks.begin(), ticks.end(), [](auto& t) { return t.Label == "1 kHz"; });
                QVERIFY(it != ticks.end());
                QVERIFY(std::abs(it->Y - row) <= std::max(1, axis.RowOf(1000 - halfBin) - axis.RowOf(1000 + halfBin)));
            } else {
                QVERIFY(!ticks.empty());
                QVERIFY(ticks.front().Y > 0 && ticks.front().Y < lane);
                QVERIFY(std::abs(axis.YOf(ticks.front().Hz) - (lane - lane * ticks.front().Hz / 22050.0)) < 1);
            }
            // Far above the line the box is at the floor of the range.
            QCOMPARE(QuietPixels(img, axis.RowOf(15000)), img.width() - 100);
        }

        // Both: the waveform on top, the spectrogram under it; then back to the waveform alone.
        m.MenuItem("BothViewMI")->trigger();
        Settle(c);
        QCOMPARE(c->SpectrogramTop(), H / 2);
        const QImage& both = c->WaveBox->Image;
        const TRgb bg = colours::WaveBackground;
        QCOMPARE(both.pixel(c->WaveBox->width() / 2, 3), qRgb(bg.R, bg.G, bg.B));
        const TFrequencyAxis axis{44100, c->SpectrogramLane(), true};
        QCOMPARE(QuietPixels(both, H / 2 + axis.RowOf(15000)), both.width() - 100);
        m.MenuItem("WaveViewMI")->trigger();
        QCOMPARE(c->ViewMode(), TWaveViewMode::Wave);
        QCOMPARE(c->WaveBox->Image.height(), H);
        QCOMPARE(QuietPixels(c->WaveBox->Image, H - 10), 0);
    }

    void RangeDialogSetsTheColoursAndCancelKeepsThem() {
        TEditorWindow w("RUS");
        QVERIFY(OpenSine(w));
        TChildForm* c = w.Child();
        TMainForm& m = *w.Main;
        QCOMPARE(m.findChild<QMenu*>("ViewMenu")->title(), QString("Вид"));
        m.MenuItem("SpectrogramViewMI")->trigger();
        w.Prompts.Dialogs.push_back([](QDialog& d) {
            if (d.windowTitle() != QString("Диапазон спектрограммы")) return false;
            d.findChild<QSpinBox*>("CeilingEdit")->setValue(-50);
            d.findChild<QSpinBox*>("FloorEdit")->setValue(-60);
            return true;
        });
        m.MenuItem("SpectrogramRangeMI")->trigger();
        QCOMPARE(c->SpectrogramSettings().MinDb, -60.0);
        QCOMPARE(c->SpectrogramSettings().MaxDb, -50.0);
        // A −6 dB line over −60 … −50: the map's last colour.
        Settle(c);
        const TFrequencyAxis axis{44100, c->SpectrogramLane(), false};
        const TRgb top = SpectrogramColour(1);
        QCOMPARE(c->WaveBox->Image.pixel(c->WaveBox->width() / 2, axis.RowOf(1000)), qRgb(top.R, top.G, top.B));
        w.Prompts.Dialogs.push_back([](QDialog& d) {
            d.findChild<QSpinBox*>("FloorEdit")->setValue(-100);
            return false;
        });
        m.MenuItem("SpectrogramRangeMI")->trigger();
        QCOMPARE(c->SpectrogramSettings().MinDb, -60.0);
    }
};

QTEST_MAIN(TSpectrogramTest)
#include "gui_spectrogram_test.moc"
