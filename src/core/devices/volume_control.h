#pragma once

#include "devices/wave_device.h"

namespace sq {

/** True when the system's volume control (pavucontrol) is installed; the
 *  device dialog hides its volume buttons otherwise. */
bool VolumeControlAvailable();

/** Starts the volume control on its output devices or input devices page,
 *  as a separate program that outlives nothing of ours. False when it could
 *  not be started. The program is found on PATH and given fixed arguments,
 *  never through a shell. */
bool StartVolumeControl(TDeviceKind kind);

}  // namespace sq
