// The parameter nudge of the dial and the editing screens: a parameter
// moves by the smallest multiple of 0.01 that changes its display text, so
// one notch is one step of a stepped parameter and one shown digit of a
// continuous one, whatever the plug-in's resolution. [ui]
#pragma once

#include "extras/common/kelvo_pedal.h"

// Moves parameter `index` of `pedal` in `direction` (+1 or -1) within lo
// to hi and returns the value it was left at (lo or hi when it reached an
// end). Each try is one set call with the editing screens' time limit and
// one display query; the parameter record itself is not changed.
float uiNudgeParameter(Pedal* pedal, int index, int direction, float lo = 0.0f, float hi = 1.0f);
