#include "gui/process_form.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "gui/gauge_bar.h"
#include "gui/language.h"
#include "lang/catalogue.h"

namespace sq {

TProcessForm::TProcessForm(QWidget* mainWindow) : QDialog(mainWindow, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("ProcessForm");
    setFixedSize(392, 56);
    setWindowModality(Qt::ApplicationModal);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 251, 240));
    setPalette(pal);
    setAutoFillBackground(true);

    ProcessName = new QLabel(this);
    ProcessName->setObjectName("ProcessName");
    QFont f("Arial");
    f.setPixelSize(13);
    f.setBold(true);
    ProcessName->setFont(f);
    ProcessName->setGeometry(8, 4, 350, 18);

    GaugeBar = new TGaugeBar(this);
    GaugeBar->setObjectName("Gauge");
    GaugeBar->setGeometry(7, 25, 297, 20);
    GaugeBar->setRange(0, 1000);
    GaugeBar->setValue(0);

    const TCatalogueRow* cancel = FindCatalogueRow("ProcessForm", "CancelBtn");
    CancelBtn = new QPushButton(Q(cancel ? cancel->Rus : ""), this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(309, 24, 75, 22);
    CancelBtn->setAutoDefault(false);
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        if (OnCancel) OnCancel();
    });

    MinimizeBtn = new QToolButton(this);
    MinimizeBtn->setObjectName("MinimizeBtn");
    MinimizeBtn->setGeometry(362, 2, 22, 20);
    MinimizeBtn->setText("_");
    MinimizeBtn->setAutoRaise(true);
    // Drawn by the button itself, not left to a style whose margins swallow it.
    MinimizeBtn->setToolButtonStyle(Qt::ToolButtonTextOnly);
    MinimizeBtn->setStyleSheet("QToolButton { padding: 0px; font: bold 13px; }");
    // The main window goes down with this one (it is its child); the runner
    // brings it back when the work ends.
    connect(MinimizeBtn, &QToolButton::clicked, this, [this] {
        if (QWidget* w = parentWidget()) w->showMinimized();
    });
}

void TProcessForm::SetCaption(const QString& caption) {
    ProcessName->setText(caption);
    emit CaptionShown(caption);
}
QString TProcessForm::Caption() const {
    return ProcessName->text();
}
void TProcessForm::SetGauge(int value) {
    GaugeBar->setValue(value);
}
int TProcessForm::Gauge() const {
    return GaugeBar->value();
}

void TProcessForm::ShowOverMain() {
    if (QWidget* m = parentWidget()) {
        const QRect g = m->frameGeometry();
        move(g.left() + (g.width() - width()) / 2, g.top() + (g.height() - height()) / 2);
    }
    GaugeBar->setValue(0);
    show();
    // The keys come here while the work runs, so Esc cancels it; a window
    // manager does not hand focus to a frameless window on its own.
    raise();
    activateWindow();
    CancelBtn->setFocus();
}

void TProcessForm::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    QPainter p(this);
    p.setPen(Qt::black);
    p.drawRect(0, 0, width() - 1, height() - 1);
}

}  // namespace sq
