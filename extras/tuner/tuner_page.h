// The tuner's editor page: the note name large in the middle, its octave
// beside it, a scale of -50 to +50 cents with a needle, and the cents as a
// number; green within 2 cents, "- -" while there is no note.
#pragma once

#include <cairo.h>

#include "extras/common/kelvo_tuner.h"

namespace tuner {

struct PageColours {
  double background[3] = {0.08, 0.08, 0.09};
  double text[3] = {0.92, 0.92, 0.90};
};

// Within this many cents the note counts as in tune.
inline constexpr double kInTuneCents = 2.0;

// Draws the whole page into `cr` over a `width` x `height` area.
void drawTunerPage(cairo_t* cr, int width, int height, const TunerReading& reading, const PageColours& colours);

// The pedal's face, on its dark screen (the area is cleared to transparent):
// the note and octave, the cents as a number and a needle on a short scale.
void drawTunerFace(cairo_t* cr, int width, int height, const TunerReading& reading);

}  // namespace tuner
