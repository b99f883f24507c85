// The parameter nudge shared by the knob of the board view, the editor
// page and the parameter table: a parameter moves by the smallest multiple
// of 0.01 that changes what the plug-in shows for it, so one dial notch is
// one step of a stepped parameter or one displayed digit of a continuous
// one, without knowing the parameter's resolution. Used with the GDK lock
// held.
#pragma once

#include "extras/common/kelvo_pedal.h"

// Moves parameter `index` from the plug-in's current value in `direction`
// (+1 or -1) within lo..hi and returns where it stopped; the plug-in holds
// that value. The caller stores it in the parameter record.
float uiNudgeParameter(Pedal* pedal, int index, int direction, float lo = 0.0f, float hi = 1.0f);
