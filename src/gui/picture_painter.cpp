#include "gui/picture_painter.h"

#include <QPainter>

namespace sq {

namespace {

QColor C(const TRgb& c) { return QColor(c.R, c.G, c.B); }

}  // namespace

void PaintPicture(const TPicture& picture, QImage& image) {
    if (image.width() != picture.Width || image.height() != picture.Height || image.isNull())
        image = QImage(std::max(1, picture.Width), std::max(1, picture.Height), QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    std::vector<QPoint> points;
    for (const TShape& s : picture.Shapes) {
        const TRect& r = s.Rect;
        switch (s.Type) {
            case TShape::Kind::Fill:
                if (r.Width() > 0 && r.Height() > 0) p.fillRect(r.Left, r.Top, r.Width(), r.Height(), C(s.Brush));
                break;
            case TShape::Kind::Rectangle:
                if (r.Width() > 0 && r.Height() > 0) {
                    p.fillRect(r.Left, r.Top, r.Width(), r.Height(), C(s.Brush));
                    p.setPen(C(s.Pen));
                    p.setBrush(Qt::NoBrush);
                    p.drawRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1);
                }
                break;
            case TShape::Kind::Line:
                if (s.Points.size() >= 2) {
                    p.setPen(C(s.Pen));
                    p.drawLine(s.Points[0].X, s.Points[0].Y, s.Points[1].X, s.Points[1].Y);
                }
                break;
            case TShape::Kind::Polyline:
                if (s.Points.size() >= 2) {
                    points.resize(s.Points.size());
                    for (size_t i = 0; i < s.Points.size(); ++i) points[i] = QPoint(s.Points[i].X, s.Points[i].Y);
                    p.setPen(C(s.Pen));
                    p.drawPolyline(points.data(), static_cast<int>(points.size()));
                }
                break;
            case TShape::Kind::Invert:
                if (r.Width() > 0 && r.Height() > 0) {
                    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                    p.fillRect(r.Left, r.Top, r.Width(), r.Height(), Qt::white);
                    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                }
                break;
        }
    }
}

}  // namespace sq
