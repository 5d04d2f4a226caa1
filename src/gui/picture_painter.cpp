/*
 * Renders a TPicture's list of shapes into a QImage in two passes. The first walks the list in
 * order and writes pixels through a TCanvas, so a later shape covers or inverts what earlier ones
 * left. The second draws the texts with a QPainter, which puts them above every other shape
 * wherever they stand in the list. Shapes may reach past the image, as each canvas method clips
 * for itself.
 */
#include "gui/picture_painter.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace sq {

namespace {

// The shapes are axis-aligned fills and 1-pixel lines on an RGB32 image, so
// they are written straight into its rows: a repaint over a long document
// stays a small fraction of a frame.

QRgb C(const TRgb& c) {
    return qRgb(c.R, c.G, c.B);
}

struct TCanvas {
    /** Rows of the image, detached once before any write. */
    uchar* Bits;
    // In bytes, not pixels, so Row adds it before the cast to QRgb.
    qsizetype Stride;
    int W, H;
    QRgb* Row(int y) const { return reinterpret_cast<QRgb*>(Bits + y * Stride); }

    // Right and Bottom are exclusive. The early return matters: a rectangle wholly to one side
    // gives l >= rt, and std::fill needs an ordered range.
    void Fill(const TRect& r, QRgb c) {
        const int l = std::max(0, r.Left), t = std::max(0, r.Top), rt = std::min(W, r.Right), b = std::min(H, r.Bottom);
        if (l >= rt) return;
        for (int y = t; y < b; ++y) std::fill(Row(y) + l, Row(y) + rt, c);
    }
    // Flips the colour bits and leaves the top byte alone, so inverting the same area twice
    // restores it.
    void Invert(const TRect& r) {
        const int l = std::max(0, r.Left), t = std::max(0, r.Top), rt = std::min(W, r.Right), b = std::min(H, r.Bottom);
        for (int y = t; y < b; ++y)
            for (QRgb *p = Row(y) + l, *e = Row(y) + rt; p < e; ++p) *p ^= 0x00ffffffu;
    }
    void Plot(int x, int y, QRgb c) {
        // A negative coordinate turns into a huge unsigned value, so one comparison per axis
        // rejects both sides.
        if (static_cast<unsigned>(x) < static_cast<unsigned>(W) && static_cast<unsigned>(y) < static_cast<unsigned>(H))
            Row(y)[x] = c;
    }
    /** Both ends drawn. */
    void Line(int x0, int y0, int x1, int y1, QRgb c) {
        if (x0 == x1) {
            if (static_cast<unsigned>(x0) >= static_cast<unsigned>(W)) return;
            // Vertical lines are clipped before the loop, so their cost is bounded by the image
            // height.
            for (int y = std::max(0, std::min(y0, y1)), e = std::min(H - 1, std::max(y0, y1)); y <= e; ++y)
                Row(y)[x0] = c;
            return;
        }
        const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1, dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        // Bresenham's error term, for all directions. From (0,0) to (4,2), dx = 4, dy = -2 and err
        // starts at 2; the pixels are (0,0), (1,1), (2,1), (3,2), (4,2). Steps outside the image
        // are still walked, and Plot drops them.
        int err = dx + dy;
        for (;;) {
            Plot(x0, y0, c);
            if (x0 == x1 && y0 == y1) break;
            // Taken once, so both tests see the error from before this step.
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
};

}  // namespace

void PaintPicture(const TPicture& picture, QImage& image) {
    // At least 1 by 1, since a QImage of zero size has no pixel memory.
    const int w = std::max(1, picture.Width), h = std::max(1, picture.Height);
    // A matching image is reused with its old pixels, and a new one starts uninitialised, so the
    // shapes have to cover the background.
    if (image.width() != w || image.height() != h || image.format() != QImage::Format_RGB32)
        image = QImage(w, h, QImage::Format_RGB32);
    TCanvas canvas{image.bits(), image.bytesPerLine(), w, h};
    for (const TShape& s : picture.Shapes) {
        const TRect& r = s.Rect;
        switch (s.Type) {
            case TShape::Kind::Fill:
                canvas.Fill(r, C(s.Brush));
                break;
            case TShape::Kind::Rectangle:
                if (r.Width() > 0 && r.Height() > 0) {
                    canvas.Fill(r, C(s.Brush));
                    const QRgb pen = C(s.Pen);
                    // The border lies inside the rectangle: Left 2 and Right 5 put its sides in
                    // columns 2 and 4.
                    canvas.Line(r.Left, r.Top, r.Right - 1, r.Top, pen);
                    canvas.Line(r.Left, r.Bottom - 1, r.Right - 1, r.Bottom - 1, pen);
                    canvas.Line(r.Left, r.Top, r.Left, r.Bottom - 1, pen);
                    canvas.Line(r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1, pen);
                }
                break;
            case TShape::Kind::Line:
                if (s.Points.size() >= 2)
                    canvas.Line(s.Points[0].X, s.Points[0].Y, s.Points[1].X, s.Points[1].Y, C(s.Pen));
                break;
            case TShape::Kind::Polyline:
                // Fewer than two points draw nothing.
                for (size_t i = 1; i < s.Points.size(); ++i)
                    canvas.Line(s.Points[i - 1].X, s.Points[i - 1].Y, s.Points[i].X, s.Points[i].Y, C(s.Pen));
                break;
            case TShape::Kind::Invert:
                canvas.Invert(r);
                break;
            case TShape::Kind::Text:
                break;
        }
    }
    // Texts go over the shapes, through the font engine.
    QPainter* painter = nullptr;
    for (const TShape& s : picture.Shapes) {
        if (s.Type != TShape::Kind::Text) continue;
        // Made at the first text, so a picture without any needs no painter.
        if (!painter) {
            painter = new QPainter(&image);
            QFont f("Arial");
            f.setPixelSize(11);
            painter->setFont(f);
        }
        painter->setPen(QColor(s.Pen.R, s.Pen.G, s.Pen.B));
        painter->drawText(QRect(s.Rect.Left, s.Rect.Top, s.Rect.Width(), s.Rect.Height()),
                          (s.AlignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                          QString::fromStdString(s.Text));
    }
    // Ends painting before the caller uses the image; deleting null does nothing.
    delete painter;
}

}  // namespace sq
