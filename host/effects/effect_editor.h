// The plug-in's own editor window, as far as the screens need it now.
#pragma once

#include "extras/common/kelvo_pedal.h"

// Asks the client to close the pedal's editor (5 s limit, under the
// pedal's link lock); its window id is 0 afterwards. Nothing for a pedal
// that is not an effect. Called from a worker.
void effectCloseEditor(Pedal* pedal);
