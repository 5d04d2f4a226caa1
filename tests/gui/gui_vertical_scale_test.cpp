// The waveform's vertical scale and zoom: the View menu's items in both
// languages, Ctrl+Shift+wheel, and what the wave box paints of a sine that
// sox wrote at −6 dBFS.
#include <QMenu>
#include <QProcess>
#include <QWheelEvent>

#include "gui_fixture.h"
#include "view/drawing.h"

using namespace sq;
using namespace sq::test;

namespace {

void Wheel(QWidget* w, int notches, Qt::KeyboardModifiers mods) {
    const QPoint at = w->rect().center();
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, notches * 120), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

bool OpenSine(TEditorWindow& w) {
    const QString path = w.Folder.filePath("sine.wav");
    if (QProcess::execute(
            "sox", {"-n", "-r", "44100", "-b", "16", "-c", "1", path, "synth", "2", "sine", "440", "gain", "-6"}) != 0)
        return false;
    w.Main->OpenFile(path);
    return w.Doc() != nullptr;
}

/** The topmost row of the waveform's green in the middle half of the box. */
int TopGreen(const QImage& img) {
    const TRgb g = colours::Green;
    for (int y = 0; y < img.height(); ++y)
        for (int x = img.width() / 4; x < img.width() * 3 / 4; ++x)
            if (img.pixel(x, y) == qRgb(g.R, g.G, g.B)) return y;
    return -1;
}

/** Pixels of a label's dark ink in a strip of the box. */
int Ink(const QImage& img, QRect r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += qGray(img.pixel(x, y)) < 170;
    return n;
}

}  // namespace

class TVerticalScaleTest : public QObject {
    Q_OBJECT
private slots:
    void MenuItemsInBothLanguages() {
        for (const char* lang : {"ENG", "RUS"}) {
            TEditorWindow w(lang);
            const bool eng = std::string(lang) == "ENG";
            QCOMPARE(w.Main->MenuItem("VZoomInMI")->text(),
                     QString(eng ? "Zoom in vertically" : "Увеличить по вертикали"));
            QCOMPARE(w.Main->MenuItem("VZoomOutMI")->text(),
                     QString(eng ? "Zoom out vertically" : "Уменьшить по вертикали"));
            QCOMPARE(w.Main->MenuItem("VZoomNormalMI")->text(), QString(eng ? "Normal height" : "Обычная высота"));
        }
    }

    void ZoomFromTheMenuAndTheWheelWithTheScaleFollowing() {
        TEditorWindow w;
        QVERIFY(OpenSine(w));
        TChildForm* c = w.Child();
        TMainForm& m = *w.Main;
        QApplication::processEvents();
        QCOMPARE(c->VerticalZoom(), 1);
        const QImage before = c->WaveBox->Image;
        const int H = c->WaveBox->height(), b = H, mid = b / 2;
        // The −6 dBFS sine reaches the −6 dB mark (a pixel of the file's rounding either way).
        const auto ticks = DecibelTicks(b, 1, TLang::Eng);
        auto it = std::find_if(ticks.begin(), ticks.end(), [](auto& t) { return t.Label == "−6 dB"; });
        QVERIFY(it != ticks.end());
        QVERIFY2(std::abs(TopGreen(before) - (mid - it->Offset)) <= 1,
                 qPrintable(QString("top %1, mark %2").arg(TopGreen(before)).arg(mid - it->Offset)));
        // Labels at both edges: dB at the left, percent at the right.
        QVERIFY(Ink(before, QRect(8, mid - it->Offset - 5, 40, 10)) > 10);
        QVERIFY(Ink(before, QRect(c->WaveBox->width() - 50, 4, 40, 10)) > 10);

        m.SyncViewMenu();
        QVERIFY(!m.MenuItem("VZoomOutMI")->isEnabled());
        m.MenuItem("VZoomInMI")->trigger();
        QCOMPARE(c->VerticalZoom(), 2);
        // ×2: the sine fills the band up to 0 dB's place.
        QVERIFY(std::abs(TopGreen(c->WaveBox->Image) - (mid - AmplitudeOffset(b, 1, 1))) <= 1);
        Wheel(c->WaveBox, 2, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(c->VerticalZoom(), 8);
        Wheel(c->WaveBox, 5, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(c->VerticalZoom(), MaxVerticalZoom);
        m.SyncViewMenu();
        QVERIFY(!m.MenuItem("VZoomInMI")->isEnabled());
        // The horizontal view did not move.
        QCOMPARE(c->View.ViewLength, w.Doc()->View.SampleCount);
        Wheel(c->WaveBox, -1, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(c->VerticalZoom(), 32);
        m.MenuItem("VZoomOutMI")->trigger();
        QCOMPARE(c->VerticalZoom(), 16);
        m.MenuItem("VZoomNormalMI")->trigger();
        QCOMPARE(c->VerticalZoom(), 1);
        QCOMPARE(c->WaveBox->Image, before);
    }
};

QTEST_MAIN(TVerticalScaleTest)
#include "gui_vertical_scale_test.moc"
