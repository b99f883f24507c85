/*
 * Paints one tuner reading with cairo, either as the full editor page or as the small picture on
 * the pedal. Both painters lay everything out as fractions of the given width and height, share
 * the text and scale helpers, and keep nothing between calls, so each call redraws the whole
 * picture from the reading alone. The helpers change the colour, line width and path of the
 * context, so a painter sets its colour again after drawing the scale.
 */
#include "extras/tuner/tuner_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tuner {

namespace {

constexpr double kInTune[3] = {0.2, 0.85, 0.3};
constexpr double kOutOfTune[3] = {0.95, 0.55, 0.1};

void colour(cairo_t* cr, const double rgb[3]) { cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]); }

// Centres the inked part of the text, not its advance: with x 100, width 40 and bearing 3 the pen
// starts at 77 and the ink spans 80 to 120. Font and size must be set before the call, as the
// measurement uses them.
void centredText(cairo_t* cr, const char* text, double x, double baseline) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  cairo_move_to(cr, x - e.width / 2 - e.x_bearing, baseline);
  cairo_show_text(cr, text);
}

// Ticks every 10 cents, the centre one taller; the needle at `cents`.
// `size` 1 is the page's scale; the pedal's face draws it smaller.
void drawScale(cairo_t* cr, double left, double right, double y, const TunerReading& reading,
               const PageColours& colours, double size = 1.0) {
  const double span = right - left;
  colour(cr, colours.text);
  cairo_set_line_width(cr, std::max(1.0, 2 * size));
  for (int c = -50; c <= 50; c += 10) {
    // Maps -50..50 cents onto left..right: on a page 1024 wide the scale runs from 102.4 to 921.6,
    // so -25 cents lands at 307.2.
    const double x = left + span * (c + 50) / 100.0;
    const double h = (c == 0 ? 36 : 18) * size;
    cairo_move_to(cr, x, y - h);
    cairo_line_to(cr, x, y);
  }
  cairo_move_to(cr, left, y);
  cairo_line_to(cr, right, y);
  cairo_stroke(cr);
  // Without a note, cents still holds the value of the last one, so no needle may be drawn from
  // it.
  if (!reading.hasNote) return;
  const double cents = std::clamp(reading.cents, -50.0, 50.0);
  const double x = left + span * (cents + 50) / 100.0;
  colour(cr, std::fabs(reading.cents) <= kInTuneCents ? kInTune : kOutOfTune);
  // The needle thins only down to half scale: at size 0.3 it is 4 wide, not 2.4.
  cairo_set_line_width(cr, 8 * std::max(size, 0.5));
  cairo_move_to(cr, x, y - 70 * size);
  cairo_line_to(cr, x, y + 12 * size);
  cairo_stroke(cr);
}

}  // namespace

void drawTunerPage(cairo_t* cr, int width, int height, const TunerReading& reading, const PageColours& colours) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, colours.background[0], colours.background[1], colours.background[2]);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);

  const double centre = width / 2.0;
  const bool inTune = reading.hasNote && std::fabs(reading.cents) <= kInTuneCents;
  cairo_select_font_face(cr, "FreeSans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, height * 0.38);
  if (reading.hasNote) {
    colour(cr, inTune ? kInTune : colours.text);
    centredText(cr, reading.note, centre, height * 0.48);
    cairo_text_extents_t e;
    // Measured while the large font is still set: half this width finds the note's right edge,
    // where the small octave digit goes.
    cairo_text_extents(cr, reading.note, &e);
    char octave[8];
    std::snprintf(octave, sizeof octave, "%d", reading.octave);
    cairo_set_font_size(cr, height * 0.12);
    cairo_move_to(cr, centre + e.width / 2 + 8, height * 0.48);
    cairo_show_text(cr, octave);
  } else {
    colour(cr, colours.text);
    centredText(cr, "- -", centre, height * 0.48);
  }

  drawScale(cr, width * 0.1, width * 0.9, height * 0.74, reading, colours);

  cairo_select_font_face(cr, "FreeSans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, height * 0.07);
  colour(cr, colours.text);
  if (reading.hasNote) {
    char text[48];
    std::snprintf(text, sizeof text, "%+.1f cents   %.2f Hz", reading.cents, reading.frequency);
    centredText(cr, text, centre, height * 0.9);
  }
  cairo_restore(cr);
}

void drawTunerFace(cairo_t* cr, int width, int height, const TunerReading& reading) {
  static constexpr double kFaceText[3] = {0.93, 0.92, 0.9};
  cairo_save(cr);
  // The face's surface is reused, so the old picture is cleared to transparent first; OVER must
  // return before drawing, or the text would erase instead of paint.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const double centre = width / 2.0;
  const bool inTune = reading.hasNote && std::fabs(reading.cents) <= kInTuneCents;
  cairo_select_font_face(cr, "FreeSans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, height * 0.46);
  colour(cr, inTune ? kInTune : kFaceText);
  if (reading.hasNote) {
    centredText(cr, reading.note, centre, height * 0.5);
    cairo_text_extents_t e;
    cairo_text_extents(cr, reading.note, &e);
    char octave[8];
    std::snprintf(octave, sizeof octave, "%d", reading.octave);
    cairo_set_font_size(cr, height * 0.16);
    cairo_move_to(cr, centre + e.width / 2 + 4, height * 0.5);
    cairo_show_text(cr, octave);
  } else {
    centredText(cr, "- -", centre, height * 0.5);
  }
  // The scale reads only the text colour, so the black background given here is never painted.
  drawScale(cr, width * 0.08, width * 0.92, height * 0.76, reading, PageColours{{0, 0, 0}, {0.93, 0.92, 0.9}}, 0.3);
  if (reading.hasNote) {
    char text[24];
    std::snprintf(text, sizeof text, "%+.1f cents", reading.cents);
    cairo_set_font_size(cr, height * 0.14);
    colour(cr, kFaceText);
    centredText(cr, text, centre, height * 0.95);
  }
  cairo_restore(cr);
}

}  // namespace tuner
