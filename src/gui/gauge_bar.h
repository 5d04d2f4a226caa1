#pragma once

#include <QProgressBar>

namespace sq {

/**
 * The progress window's bar: maroon on white with its percentage in the
 * middle, drawn white over the filled part and black over the rest, so it
 * reads wherever the bar stands. UI thread.
 */
class TGaugeBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TGaugeBar(QWidget* parent);
    /** Colours of the text over the filled and the empty part. */
    static QColor TextOverFill() { return Qt::white; }
    static QColor TextOverEmpty() { return Qt::black; }
    static QColor Fill() { return QColor(128, 0, 0); }

protected:
    void paintEvent(QPaintEvent* e) override;
};

}  // namespace sq
