#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace sq {

/**
 * The small frameless progress window shown while a worker runs: the
 * operation's caption in bold and a maroon bar of 0 … 1000 with its
 * percentage, a button that minimises the application and a Cancel button
 * (Escape does the same) that asks the running operation to stop at its next
 * block. The 100 ms timer moves the bar. UI thread.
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
    QPushButton* CancelBtn;
    /** Asked by Cancel and Escape; the window stays until the worker ends. */
    std::function<void()> OnCancel;

signals:
    /** Each caption as it is shown: the job's, then the runner's stages. */
    void CaptionShown(const QString& caption);

protected:
    void paintEvent(QPaintEvent* e) override;
    /** Escape and the window manager's close ask for a cancel; the wait ends
     *  only when the worker does. */
    void reject() override {
        if (OnCancel) OnCancel();
    }
};

}  // namespace sq
