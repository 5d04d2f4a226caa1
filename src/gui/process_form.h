#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QToolButton;

namespace sq {

/**
 * The small frameless progress window shown while a worker runs: the
 * operation's caption in bold and a maroon bar of 0 … 1000 with its
 * percentage. Its one button minimises the application; nothing can be
 * cancelled. The 100 ms timer moves the bar. UI thread.
 */
class TProcessForm : public QDialog {
    Q_OBJECT
public:
    explicit TProcessForm(QWidget* mainWindow);

    void SetCaption(const QString& caption);
    QString Caption() const;
    void SetGauge(int value);
    int Gauge() const;
    /** Places itself over the middle of the main window and shows, modally
     *  for the application, without waiting. */
    void ShowOverMain();

    QLabel* ProcessName;
    QProgressBar* GaugeBar;
    QToolButton* MinimizeBtn;

protected:
    void paintEvent(QPaintEvent* e) override;
    /** Escape and the window manager's close never end the wait: only the
     *  worker does. */
    void reject() override {}
};

}  // namespace sq
