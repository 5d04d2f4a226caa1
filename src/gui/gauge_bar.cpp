/*
 * Paints a progress bar by hand, drawing the percentage twice under complementary clips.
 */
#include "gui/gauge_bar.h"

#include <QPainter>

namespace sq {

TGaugeBar::TGaugeBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setFormat("%p%");
}

void TGaugeBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    p.fillRect(rect(), Qt::white);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    const int span = maximum() - minimum();
    // Multiplying in 64 bits avoids overflow: width 200, range 0 to 100 and value 37 give 74
    // pixels. An empty range gives 0, and a reset bar, whose value lies below the minimum, is
    // clamped below.
    const int filled = span > 0 ? static_cast<int>(int64_t(inner.width()) * (value() - minimum()) / span) : 0;
    const QRect fill(inner.left(), inner.top(), std::max(0, filled), inner.height());
    p.fillRect(fill, Fill());
    p.setPen(QColor(128, 128, 128));
    p.drawRect(frame);
    const QString t = text();
    p.setPen(TextOverEmpty());
    p.setClipRect(QRect(fill.right() + 1, inner.top(), inner.width(), inner.height()));
    p.drawText(inner, Qt::AlignCenter, t);
    p.setPen(TextOverFill());
    p.setClipRect(fill);
    p.drawText(inner, Qt::AlignCenter, t);
}

}  // namespace sq
