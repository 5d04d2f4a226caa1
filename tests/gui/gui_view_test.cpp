// Navigation, selection and zoom driven by clicks on a document window, and
// what its two boxes paint.
#include <QToolButton>

#include "gui/picture_painter.h"
#include "gui_fixture.h"

using namespace sq;
using namespace sq::test;

// Each test opens its own TEditorWindow, drives it through real mouse clicks and reads the result
// back from the view state, so no test depends on another having run. The reference v points into
// the window's document, so w has to be declared first and outlive it.
class TViewTest : public QObject {
    Q_OBJECT

    /** A mono 8000 Hz document of 1000 silent samples, nothing selected, all in view. */
    static TDocument* ThousandSamples(TEditorWindow& w) {
        w.NewProject(1, 8000, 16);
        // The length is in milliseconds: 125 ms at 8000 Hz makes 1000 samples.
        w.InsertSilence(125);
        TChildForm* c = w.Child();
        // These two clicks clear whatever selection and zoom the insertion left behind, so the
        // marker clicks of a test start from nothing.
        QTest::mouseClick(c->DelMarkerBtn, Qt::LeftButton);
        QTest::mouseClick(c->Z_allBtn, Qt::LeftButton);
        return w.Doc();
    }
    static void Click(QWidget* b) { QTest::mouseClick(b, Qt::LeftButton); }

private slots:
    void ZoomInStopsAt320AndZoomOutSnapsAbove80Percent() {
        TEditorWindow w;
        TViewState& v = ThousandSamples(w)->View;
        TChildForm* c = w.Child();
        QCOMPARE(v.ViewLength, 1000u);
        // Halving 1000 gives 500. The next half would be 250, below the floor of 320, so the view
        // stops at 320 and a third click changes nothing.
        for (uint32_t want : {500u, 320u, 320u}) {
            Click(c->Z_plusBtn);
            QCOMPARE(v.ViewLength, want);
            QVERIFY(ViewInvariantsHold(v));
            QVERIFY(!v.ZoomBusy);
        }
        struct TCase {
            uint32_t From, To;
        };
        // Doubling 400 gives 800, exactly 80 percent of 1000, and is kept. Doubling 401 gives 802,
        // just past that limit, and snaps to the whole document. Both lengths are set by hand
        // because halving 1000 never lands on them.
        for (const TCase& k : {TCase{400, 800}, TCase{401, 1000}}) {
            v.ViewStart = 0;
            v.ViewLength = k.From;
            v.GraphStart = 0;
            v.GraphLength = 1000;
            Click(c->Z_minusBtn);
            QCOMPARE(v.ViewLength, k.To);
            QVERIFY(ViewInvariantsHold(v));
        }
        Click(c->Z_allBtn);
        QCOMPARE(v.ViewStart, 0u);
        QCOMPARE(v.ViewLength, 1000u);
    }

    void ZoomToASmallSelectionShows320AroundItsMiddleAndKeepsTheCursor() {
        TEditorWindow w;
        TViewState& v = ThousandSamples(w)->View;
        TChildForm* c = w.Child();
        // Markers at 480 and 560 (10 ms steps are 80 samples).
        Click(c->ToBeginBtn);
        // From 0, six steps of the default 10 ms reach 6 × 80 = 480; the seventh step below
        // reaches 560.
        for (int i = 0; i < 6; ++i) Click(c->RightBtn);
        Click(c->SetMarkerBtn);
        Click(c->RightBtn);
        Click(c->SetMarkerBtn);
        QCOMPARE(v.SelStart, 480u);
        QCOMPARE(v.SelEnd, 560u);
        QCOMPARE(v.CursorPos, 560u);
        Click(c->Z_SelBtn);
        QCOMPARE(v.CursorPos, 560u);
        QCOMPARE(v.ViewLength, 320u);
        // The selection is only 80 samples long, so the 320 minimum applies. Its middle is (480 +
        // 560) / 2 = 520, and 520 − 160 puts the view start at 360.
        QCOMPARE(v.ViewStart, 360u);
        QVERIFY(ViewInvariantsHold(v));
    }

    void MarkersBuildAndWidenASelection() {
        TEditorWindow w;
        TViewState& v = ThousandSamples(w)->View;
        TChildForm* c = w.Child();
        Click(c->ToBeginBtn);
        Click(c->RightBtn);  // 80
        Click(c->SetMarkerBtn);
        Click(c->SetMarkerBtn);  // same place: still one marker
        QVERIFY(v.MarkerSet && !v.SelectionSet);
        // While a marker is set, this button goes to the marker at 80 and not to sample 0, which
        // is why a step to the left is needed to reach 0.
        Click(c->ToBeginBtn);  // to the marker
        QCOMPARE(v.CursorPos, 80u);
        Click(c->LeftBtn);       // 0
        Click(c->SetMarkerBtn);  // before the marker: ordered selection 0 .. 80
        QVERIFY(v.SelectionSet);
        QCOMPARE(v.SelStart, 0u);
        QCOMPARE(v.SelEnd, 80u);
        // At 8000 Hz, 100 ms is 800 samples, so one step goes from 0 to 800, well past the
        // selection's end at 80.
        c->IntervalEdit->setValue(100);  // 800 samples
        Click(c->RightBtn);
        Click(c->SetMarkerBtn);  // outside: widens
        QCOMPARE(v.SelEnd, 800u);
        // The same step leads back to 0, the selection's own start. A marker there must neither
        // shrink the selection nor begin a new one.
        Click(c->LeftBtn);
        Click(c->SetMarkerBtn);  // inside: unchanged
        QCOMPARE(v.SelStart, 0u);
        QCOMPARE(v.SelEnd, 800u);
        // With a selection present the button stops at its end, 800. Once the marker is deleted,
        // the same button goes to the last sample, 999.
        Click(c->ToEndBtn);
        QCOMPARE(v.CursorPos, 800u);
        // 800 + 800 would be 1600, so the cursor is held at 999: it names a sample, and the 1000
        // samples are numbered from 0.
        Click(c->RightBtn);  // would pass the end: the last sample
        QCOMPARE(v.CursorPos, 999u);
        Click(c->DelMarkerBtn);
        Click(c->ToEndBtn);
        QCOMPARE(v.CursorPos, 999u);
        Click(c->ToBeginBtn);
        QCOMPARE(v.CursorPos, 0u);
    }

    void ClicksOnTheBoxesPlaceTheCursor() {
        TEditorWindow w;
        TViewState& v = ThousandSamples(w)->View;
        TChildForm* c = w.Child();
        // The rightmost pixel of the wave box at maximal zoom at the end is the last sample.
        Click(c->ToEndBtn);
        Click(c->Z_1_1Btn);
        QCOMPARE(v.ViewLength, 320u);
        // The cursor is at 999, but the view may not run past the document, so the start is 1000 −
        // 320 = 680.
        QCOMPARE(v.ViewStart, 680u);
        // The right button places the cursor in the wave box too, whereas the track strip ignores
        // it.
        QTest::mouseClick(c->WaveBox, Qt::RightButton, {}, QPoint(c->WaveBox->width() - 1, 10));
        QCOMPARE(v.CursorPos, 999u);
        QTest::mouseClick(c->WaveBox, Qt::LeftButton, {}, QPoint(0, 10));
        QCOMPARE(v.CursorPos, 680u);

        // The track strip maps its inner width onto the document; the view follows.
        const int W = c->TrackBox->width();
        // The strip's inner width starts 5 pixels in, so a press at x = 2 lies before it and is
        // held to sample 0. Press and release are sent separately so that the dragging flag can be
        // seen in between.
        QTest::mousePress(c->TrackBox, Qt::LeftButton, {}, QPoint(2, 5));
        QCOMPARE(v.CursorPos, 0u);
        QVERIFY(v.TrackDragging);
        QTest::mouseRelease(c->TrackBox, Qt::LeftButton, {}, QPoint(2, 5));
        QVERIFY(!v.TrackDragging);
        QCOMPARE(v.ViewStart, 0u);
        QTest::mouseClick(c->TrackBox, Qt::LeftButton, {}, QPoint(5 + (W - 10) / 2, 5));
        // The expected value repeats the integer halving used for the click, so an odd inner width
        // works as well: for W = 591 the offset is 290 of 581, which rounds to sample 499.
        QCOMPARE(v.CursorPos, static_cast<uint32_t>(std::lround(double((W - 10) / 2) / (W - 10) * 1000)));
        QVERIFY(v.ViewStart <= v.CursorPos && v.CursorPos < v.ViewStart + v.ViewLength);
        QTest::mouseClick(c->TrackBox, Qt::RightButton, {}, QPoint(W - 6, 5));  // right button: nothing
        QVERIFY(v.CursorPos < 999u);
    }

    void BoxesPaintTheWaveSelectionCursorAndStrip() {
        TEditorWindow w;
        w.Main->OpenFile(WriteWav(w.Folder.filePath("ramp.wav"), 2, 4000));
        TChildForm* c = w.Child();
        // Pending resize and paint events have to run first, as the images are read directly
        // below.
        QApplication::processEvents();
        const QImage& wave = c->WaveBox->Image;
        QCOMPARE(wave.size(), c->WaveBox->size());
        QCOMPARE(QColor(wave.pixel(wave.width() / 2, 0)), QColor(0, 0, 0));  // band outline
        QCOMPARE(QColor(wave.pixel(wave.width() / 2, 2)), QColor(255, 251, 240));
        int green = 0, red = 0;
        for (int x = 0; x < wave.width(); ++x)
            for (int y = 0; y < wave.height(); ++y) {
                const QColor p(wave.pixel(x, y));
                green += p == QColor(0, 128, 0);
                red += p == QColor(255, 0, 0);
            }
        // More green pixels than columns means the wave has height and is not just a flat line.
        QVERIFY(green > wave.width());
        QVERIFY(red >= wave.height() - 2);  // the cursor line at 0
        const QImage& track = c->TrackBox->Image;
        QCOMPARE(QColor(track.pixel(5, track.height() / 2)), QColor(255, 255, 0));                    // slider at 0
        QCOMPARE(QColor(track.pixel(track.width() / 2, track.height() / 2)), QColor(255, 255, 255));  // zone

        // A selection over the first half inverts that part of the wave box.
        Click(c->SetMarkerBtn);
        // The cursor is moved behind the window's back; the next marker click picks it up, closes
        // the selection from 0 to 1999 and repaints both boxes.
        c->View.CursorPos = 1999;
        Click(c->SetMarkerBtn);
        const QColor inside(c->WaveBox->Image.pixel(c->WaveBox->width() / 4, 2));
        // Inversion takes each channel from 255: the background 255, 251, 240 becomes 0, 4, 15.
        QCOMPARE(inside, QColor(0, 4, 15));
        QCOMPARE(QColor(c->WaveBox->Image.pixel(c->WaveBox->width() * 3 / 4, 2)), QColor(255, 251, 240));
        QCOMPARE(QColor(c->TrackBox->Image.pixel(c->TrackBox->width() / 4, c->TrackBox->height() / 2)),
                 QColor(0, 0, 255));

        // Recording: red strip, level bars instead of the wave.
        w.Doc()->Stream->RecordState = TransportState::Started;
        c->TrackBoxPaint();
        QCOMPARE(QColor(c->TrackBox->Image.pixel(c->TrackBox->width() * 7 / 8, c->TrackBox->height() / 2)),
                 QColor(255, 0, 0));
        w.Doc()->Stream->RecordState = TransportState::Stopped;
    }

    void PainterDrawsEachShapeKindInsideTheImageOnly() {
        TPicture pic;
        pic.Width = 20;
        pic.Height = 10;
        // Lines and polylines take their geometry from the points and leave the rectangle empty;
        // the other kinds use the rectangle and no points.
        auto shape = [](TShape::Kind k, TRect r, TRgb pen, TRgb brush, std::vector<TPoint> pts = {}) {
            TShape s;
            s.Type = k;
            s.Rect = r;
            s.Pen = pen;
            s.Brush = brush;
            s.Points = std::move(pts);
            return s;
        };
        const TRgb white{255, 255, 255}, black{0, 0, 0}, red{255, 0, 0}, green{0, 128, 0};
        // Order matters: shapes are painted one over the other, and the inversion at the end turns
        // black only because the white fill is already beneath it.
        pic.Shapes = {
            shape(TShape::Kind::Fill, {-5, -5, 50, 50}, {}, white),  // clipped to the image
            shape(TShape::Kind::Fill, {1, 2, 0, 9}, {}, red),        // empty: a bar of width 0
            shape(TShape::Kind::Rectangle, {2, 2, 8, 8}, black, green),
            shape(TShape::Kind::Line, {}, red, {}, {{12, 9}, {12, 0}}),
            shape(TShape::Kind::Polyline, {}, green, {}, {{14, 0}, {16, 2}, {16, 30}}),
            shape(TShape::Kind::Invert, {18, 0, 25, 5}, {}, {}),
        };
        QImage img;
        PaintPicture(pic, img);
        QCOMPARE(img.size(), QSize(20, 10));
        struct TPixel {
            int X, Y;
            QColor Colour;
        };
        // The rectangle from 2 to 8 covers pixels 2 to 7. The polyline runs on to y = 30, yet must
        // still colour the last row, 9. The inversion covers rows 0 to 4, so row 5 stays white.
        const TPixel want[] = {
            {0, 0, Qt::white},          {1, 5, Qt::white},  // the empty fill left nothing
            {2, 2, Qt::black},          {7, 7, Qt::black},          {4, 4, QColor(0, 128, 0)},  // outline ring, inside
            {8, 8, Qt::white},                             // Right and Bottom excluded
            {12, 0, Qt::red},           {12, 9, Qt::red},  // both ends drawn
            {15, 1, QColor(0, 128, 0)}, {16, 9, QColor(0, 128, 0)}, {19, 4, Qt::black},
            {19, 5, Qt::white},  // inverted part only
        };
        for (const TPixel& p : want) QCOMPARE(QColor(img.pixel(p.X, p.Y)), p.Colour);
    }

    void ResizingFollowsTheWindow() {
        TEditorWindow w;
        w.NewProject(1, 8000, 16);
        TChildForm* c = w.Child();
        QCOMPARE(c->palette().color(QPalette::Window), QColor(220, 215, 185));
        const int W = c->width(), H = c->height();
        // Expected positions are computed from the actual window size, so the test does not rely
        // on a particular opening size.
        QCOMPARE(c->TrackBox->width(), W - 10);
        QCOMPARE(c->WaveBox->width(), W - 20);
        QCOMPARE(c->WaveBox->height(), H - c->WaveBox->y() - 10);
        QCOMPARE(c->RulerBox->width(), W - 20);
        // QRect::bottom() and right() name the last pixel inside, so a strict comparison lets
        // neighbours touch but not overlap.
        QVERIFY(c->RulerBox->geometry().bottom() < c->WaveBox->y());
        QVERIFY(c->LevelBox->geometry().right() < c->Z_plusBtn->x());
        QCOMPARE(c->Z_1_1Btn->x(), W - 34);
        // The buttons stand 27 pixels apart, and this one is four places left of Z_1_1Btn: W −
        // 142.
        QCOMPARE(c->Z_plusBtn->x(), W - 34 - 4 * 27);
        QCOMPARE(c->IntervalEdit->minimum(), 1);
        QCOMPARE(c->IntervalEdit->maximum(), 9999);
        QCOMPARE(c->IntervalEdit->value(), 10);
        // An empty project: the bands show empty level bars and nothing else.
        QCOMPARE(QColor(c->WaveBox->Image.pixel(c->WaveBox->width() / 2, c->WaveBox->height() / 2)),
                 QColor(255, 251, 240));
    }
};

// QTEST_MAIN supplies the main function that runs the private slots. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TViewTest)
#include "gui_view_test.moc"
