/*
 * Draws the editor's small icons in code, choosing a glyph by the name of its command or button,
 * and loads the application icon from resources. EditorIcon prepares a transparent pixmap at two
 * scales and hands a painter to Draw, which uses the helpers for shapes that recur. Glyph
 * coordinates are on a 16 by 16 grid with y growing downwards. The helpers leave their pen and
 * brush on the painter, so code that draws after them sets its own.
 */
#include "gui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace sq {

namespace {

// These colours are shared by many glyphs, so changing one recolours them together.
const QColor Ink(40, 40, 40);
const QColor Paper(250, 250, 245);
const QColor Wave(0, 128, 0);
const QColor Accent(0, 0, 160);
const QColor Warm(190, 40, 30);

// The outline cuts the corner between (10,1) and (13,4), and the two lines then draw the folded
// flap. Ink and Paper remain set for the caller.
void Page(QPainter& p) {
    p.setPen(Ink);
    p.setBrush(Paper);
    QPolygon page({{3, 1}, {10, 1}, {13, 4}, {13, 14}, {3, 14}});
    p.drawPolygon(page);
    p.drawLine(10, 1, 10, 4);
    p.drawLine(10, 4, 13, 4);
}

/** A short waveform across the glyph, scaled by a gain curve. */
void WaveLine(QPainter& p, int x0, int x1, int mid, double amp, int shape, const QColor& colour = Wave) {
    p.setPen(QPen(colour, 1));
    QPainterPath path;
    for (int x = x0; x <= x1; ++x) {
        // The divisor is at least 1, so a wave of a single column does not divide by zero.
        const double t = double(x - x0) / std::max(1, x1 - x0);
        double gain = 1.0;
        if (shape == 1) gain = t;        // rising
        if (shape == 2) gain = 1.0 - t;  // falling
        if (shape == 3) gain = 0.45;     // quiet
        // The factor 6.283 is about two pi, so the span holds two and a half periods. The minus
        // makes positive values go up. From x 7 to 13 with mid 9, amp 2 and full gain, x = 8 gives
        // t = 1/6, a sine of about 0.5 and y of about 8.
        const double y = mid - amp * gain * std::sin(t * 6.283 * 2.5);
        if (x == x0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.drawPath(path);
    // Smoothing is switched off rather than restored, so a caller that wants it afterwards must
    // turn it on again.
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The point (x, y) is the tip and the body extends away from it: the undo arrow at (1,5) has its
// base at x = 5, from y 1 to 9.
void Arrow(QPainter& p, int x, int y, bool left, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    if (left)
        p.drawPolygon(QPolygon({{x, y}, {x + 4, y - 4}, {x + 4, y + 4}}));
    else
        p.drawPolygon(QPolygon({{x, y}, {x - 4, y - 4}, {x - 4, y + 4}}));
}

// The lens is centred on (6,6), and the marks are placed around that point. An unknown sign gives
// an empty lens.
void Magnifier(QPainter& p, const QString& sign) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Ink, 1.4));
    p.setBrush(Paper);
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.setPen(QPen(Ink, 2.2));
    p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Accent, 1));
    // Plus and minus share the horizontal stroke; plus then adds the vertical one.
    if (sign == "+" || sign == "-") p.drawLine(4, 6, 8, 6);
    if (sign == "+") p.drawLine(6, 4, 6, 8);
    if (sign == "s") {
        p.setBrush(QColor(120, 150, 255));
        p.drawRect(4, 4, 4, 4);
    }
    if (sign == "a") {
        p.drawLine(3, 6, 9, 6);
        p.drawLine(3, 5, 3, 7);
        p.drawLine(9, 5, 9, 7);
    }
    if (sign == "1") {
        p.drawLine(5, 4, 5, 8);
        p.drawLine(7, 4, 7, 8);
    }
}

// Names are compared exactly, and a glyph's parts are painted back to front. Smoothing starts off
// to keep straight lines crisp, and branches with curves or slanted shapes turn it on where they
// need it.
void Draw(QPainter& p, const QString& n) {
    p.setRenderHint(QPainter::Antialiasing, false);
    if (n == "NewFileMIClick") {
        Page(p);
        p.setPen(Wave);
        p.drawLine(6, 9, 10, 9);
        p.drawLine(8, 7, 8, 11);
    } else if (n == "OpenFileMIClick") {
        p.setPen(Ink);
        p.setBrush(QColor(235, 200, 90));
        p.drawPolygon(QPolygon({{1, 4}, {5, 4}, {6, 5}, {13, 5}, {13, 13}, {1, 13}}));
        // The front of the folder is painted second so that it covers the lower part of the back.
        p.setBrush(QColor(250, 225, 130));
        p.drawPolygon(QPolygon({{3, 7}, {15, 7}, {13, 13}, {1, 13}}));
    } else if (n == "SaveMIClick") {
        p.setPen(Ink);
        p.setBrush(Accent);
        // An outlined rectangle covers one pixel more than its width and height, so this one
        // reaches from 1 to 14.
        p.drawRect(1, 1, 13, 13);
        p.setBrush(Paper);
        p.drawRect(4, 1, 7, 5);
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(3, 9, 9, 5);
    } else if (n == "CloseFileMIClick") {
        Page(p);
        p.setPen(QPen(Warm, 2));
        p.drawLine(5, 6, 11, 12);
        p.drawLine(11, 6, 5, 12);
    } else if (n == "UndoMIClick") {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Accent, 2));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise when positive. The arc
        // starts at the top and runs 200 degrees clockwise, ending just past the bottom.
        p.drawArc(QRectF(4, 4, 9, 8), 90 * 16, -200 * 16);
        // The arrow comes last because it replaces the pen the arc needs.
        Arrow(p, 1, 5, true, Accent);
    } else if (n == "CutMIClick") {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Ink, 1.3));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(4, 1), QPointF(10, 10));
        p.drawLine(QPointF(11, 1), QPointF(5, 10));
        p.drawEllipse(QRectF(1.5, 10, 4, 4));
        p.drawEllipse(QRectF(9.5, 10, 4, 4));
    } else if (n == "CopyToMIClick") {
        p.setPen(Ink);
        p.setBrush(Paper);
        p.drawRect(1, 1, 8, 10);
        p.drawRect(6, 4, 8, 10);
        WaveLine(p, 7, 13, 9, 2, 0);
    } else if (n == "InsertMIClick" || n == "MixMIClick" || n == "OverwriteMIClick") {
        // The three paste commands share this clipboard, and the tests below add what tells them
        // apart.
        p.setPen(Ink);
        p.setBrush(QColor(190, 150, 90));
        p.drawRect(2, 2, 11, 12);
        p.setBrush(Paper);
        p.drawRect(4, 5, 7, 8);
        p.setBrush(QColor(160, 160, 160));
        p.drawRect(5, 1, 5, 3);
        if (n == "InsertMIClick") WaveLine(p, 5, 10, 9, 2, 0);
        if (n == "MixMIClick") {
            WaveLine(p, 5, 10, 9, 2, 0);
            // Shape 3 scales the amplitude of 3 to 1.35, so the second wave stays inside the first
            // one's 2.
            WaveLine(p, 5, 10, 9, 3, 3, Accent);
        }
        if (n == "OverwriteMIClick") {
            p.fillRect(5, 7, 6, 5, QColor(120, 150, 255));
        }
    } else if (n == "InsertSilenceMIClick") {
        WaveLine(p, 0, 4, 8, 4, 0);
        p.setPen(Wave);
        p.drawLine(5, 8, 10, 8);
        WaveLine(p, 11, 15, 8, 4, 0);
        p.setPen(Accent);
        p.drawLine(5, 3, 5, 13);
        p.drawLine(10, 3, 10, 13);
    } else if (n == "EraseMIClick") {
        WaveLine(p, 0, 15, 8, 5, 0);
        // The wave is drawn whole and then painted over from x 5 to 10, so this order matters. The
        // red frame below covers the same area: its size of 5 by 11 plus the outline equals this 6
        // by 12.
        p.fillRect(5, 2, 6, 12, Paper);
        p.setPen(Wave);
        p.drawLine(5, 8, 10, 8);
        p.setPen(Warm);
        p.drawRect(5, 2, 5, 11);
    } else if (n == "DeleteMIClick") {
        WaveLine(p, 0, 6, 8, 5, 0);
        WaveLine(p, 9, 15, 8, 5, 0);
        p.setPen(QPen(Warm, 2));
        p.drawLine(6, 3, 9, 13);
        p.drawLine(9, 3, 6, 13);
    } else if (n == "SetSpeedMIClick") {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Ink, 1.2));
        p.setBrush(Paper);
        p.drawEllipse(QRectF(1.5, 2.5, 12, 12));
        p.setPen(QPen(Warm, 1.6));
        p.drawLine(QPointF(7.5, 8.5), QPointF(11, 5));
        p.setPen(Ink);
        p.drawLine(QPointF(7.5, 2.5), QPointF(7.5, 4));
    } else if (n == "SetVolumeMIClick") {
        p.setPen(Ink);
        p.setBrush(Ink);
        p.drawPolygon(QPolygon({{1, 6}, {4, 6}, {8, 2}, {8, 14}, {4, 10}, {1, 10}}));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Accent, 1.2));
        // Both arcs run from -60 to 60 degrees, so they open towards the speaker at the left.
        p.drawArc(QRectF(6, 4, 6, 8), -60 * 16, 120 * 16);
        p.drawArc(QRectF(6, 1.5, 9, 13), -60 * 16, 120 * 16);
    } else if (n == "NormalizeVolumeMIClick") {
        WaveLine(p, 0, 15, 8, 6, 0);
        p.setPen(QPen(Warm, 1, Qt::DotLine));
        p.drawLine(0, 1, 15, 1);
        p.drawLine(0, 14, 15, 14);
    } else if (n == "UpVolumeMIClick") {
        WaveLine(p, 0, 15, 8, 7, 1);
    } else if (n == "DownVolumeMIClick") {
        WaveLine(p, 0, 15, 8, 7, 2);
    } else if (n == "EqualizeMIClick") {
        // These are the heights of the five slider knobs, measured from the top. For i = 2 the
        // track stands at x = 8 and its knob covers x 7 to 9, starting at y = 9.
        const int h[5] = {6, 3, 9, 5, 8};
        for (int i = 0; i < 5; ++i) {
            p.setPen(Ink);
            p.drawLine(2 + i * 3, 1, 2 + i * 3, 14);
            p.fillRect(1 + i * 3, h[i], 3, 2, Accent);
        }
    } else if (n == "SettingsMIClick") {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Ink, 1));
        p.setBrush(QColor(150, 150, 160));
        // One tooth is drawn eight times, 45 degrees apart. Without save and restore the shift and
        // the rotation would add up from tooth to tooth.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(8, 8);
            p.rotate(i * 45);
            p.drawRect(QRectF(-1.5, -7, 3, 3));
            p.restore();
        }
        // The disc follows the teeth and hides their inner ends; the smaller circle then makes the
        // hole.
        p.drawEllipse(QRectF(3, 3, 10, 10));
        p.setBrush(Paper);
        p.drawEllipse(QRectF(6, 6, 4, 4));
    } else if (n == "AudioSettingsMIClick") {
        p.setPen(Ink);
        p.setBrush(QColor(90, 90, 90));
        p.drawRect(2, 1, 11, 14);
        p.setBrush(QColor(200, 200, 200));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.drawEllipse(QRectF(4, 7, 7, 7));
        p.drawEllipse(QRectF(6, 2.5, 3, 3));
    } else if (n == "HelpMIClick") {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Accent, 1));
        p.setBrush(QColor(70, 110, 220));
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        QFont f = p.font();
        f.setBold(true);
        // A size in pixels keeps the question mark fitted to the grid whatever the screen's font
        // resolution.
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, "?");
    } else if (n == "PlayBtn" || n == "PlayViewBtn") {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Wave);
        p.drawPolygon(QPolygonF({QPointF(3, 2), QPointF(13, 8), QPointF(3, 14)}));
        // Both play buttons share the triangle; this one adds a bar at its tip.
        if (n == "PlayViewBtn") {
            p.setBrush(Ink);
            p.drawRect(13, 2, 2, 12);
        }
    } else if (n == "StopBtn") {
        p.fillRect(3, 3, 10, 10, Ink);
    } else if (n == "RecordBtn") {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 0, 0));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    } else if (n == "SetMarkerBtn") {
        p.setPen(QColor(0, 0, 255));
        // Two neighbouring one-pixel lines make a stem two pixels wide without smoothing.
        p.drawLine(7, 1, 7, 14);
        p.drawLine(8, 1, 8, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 255));
        p.drawPolygon(QPolygon({{4, 1}, {11, 1}, {7, 5}}));
    } else if (n == "DelMarkerBtn") {
        p.setPen(QColor(0, 0, 255));
        p.drawLine(4, 1, 4, 14);
        p.drawLine(11, 1, 11, 14);
        p.setPen(QPen(Warm, 2));
        p.drawLine(5, 5, 10, 10);
        p.drawLine(10, 5, 5, 10);
    } else if (n == "Z_plusBtn")
        Magnifier(p, "+");
    else if (n == "Z_minusBtn")
        Magnifier(p, "-");
    else if (n == "Z_SelBtn")
        Magnifier(p, "s");
    else if (n == "Z_allBtn")
        Magnifier(p, "a");
    else if (n == "Z_1_1Btn")
        Magnifier(p, "1");
    else if (n == "Tab") {
        p.setPen(Ink);
        p.setBrush(Paper);
        p.drawRect(0, 2, 15, 12);
        WaveLine(p, 1, 14, 8, 4, 0);
    } else {
        // A name without a glyph gets a plain dot, so its button is not left blank.
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Ink);
        p.drawEllipse(QRectF(5, 5, 6, 6));
    }
}

}  // namespace

// With the device pixel ratio set, the painter works in logical units: at scale 2 the pixmap has
// 32 by 32 pixels, but Draw still uses coordinates up to 16. One set of drawing code thus serves
// both densities.
QIcon EditorIcon(const QString& name) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pm(16 * scale, 16 * scale);
        pm.setDevicePixelRatio(scale);
        // A new pixmap has undefined contents, so it is cleared before painting.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        Draw(p, name);
        // Painting is ended before the pixmap is copied into the icon, while no painter is active
        // on it.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// The single argument fills both places in the path, so 16 selects the 16x16 folder. A size added
// to this list needs its own picture in the resources.
QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QString(":/icons/hicolor/%1x%1/apps/sonquill.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace sq
