#pragma once

#include <functional>

#include "devices/wave_device.h"
#include "gui/dialogs.h"

class QToolButton;

namespace sq {

/**
 * The audio device dialog: one list of output devices and one of input
 * devices, each entry the device's product name in the system's order, and
 * the buttons that open the system's volume control. OK stores the chosen
 * entries in the context's PlayDeviceIndex and RecordDeviceIndex (−1 when none is chosen,
 * which plays and records through the system's default device). UI thread.
 */
class TAudioSettingsForm : public TFormBase {
    Q_OBJECT
public:
    TAudioSettingsForm(QWidget *parent, TContext &ctx);

    /** Fills both lists afresh and selects the current indices; a kind without
     *  any device shows the catalogue's "none" text and no entry. The volume buttons show
     *  only when the volume control is installed. */
    void FormShow();
    /** The chosen entries into the device indices. */
    void BitBtn1Click();
    void SpeedButton1Click();
    void SpeedButton2Click();

    /** How the volume control is found and started (tests replace them). */
    std::function<bool()> VolumeAvailable;
    std::function<bool(TDeviceKind)> StartVolume;

    QLabel *Label1, *Label2, *Image1, *Image2;
    QComboBox *PlayDevBox, *RecordDevBox;
    QToolButton *SpeedButton1, *SpeedButton2;
    QPushButton *BitBtn1, *BitBtn2;

private:
    TContext &Ctx;

protected:
    /** Fixed places: only the lists' texts change with the language. */
    void Arrange() override {}
};

}  // namespace sq
