/*
 * Draws one effect pedal into an off-screen picture: the skin's pedal image, a screenshot or a row
 * of dials, a badge, the titles, the vendor and a sliding program list. Setters for what the
 * picture shows store the new value and mark it dirty; stompa_draw rebuilds it through
 * stompa_render only when that mark is set, then paints it at the allocation. The CPU lamp has its
 * own surface and the fade is laid over at draw time, so neither needs a rebuild. A scroll starts
 * a timer whose ticks shrink the list's offset until it rests.
 */
#include "widgets/pedal_widget.h"

#include <glib/gstdio.h>
#include <libintl.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "widgets/png_surface.h"
#include "widgets/windowless.h"

G_DEFINE_TYPE(GtkStompa, stompa, GTK_TYPE_FIXED)

namespace {

using kelvo::widgets::loadPng;
using kelvo::widgets::releaseSurface;

// The list column is a surface of its own, laid on the pedal at (20, 220); its centre of 50
// therefore falls on pedal row 270.
constexpr int kListWidth = 214;
constexpr int kListHeight = 100;
constexpr int kListX = 20;
constexpr int kListY = 220;
constexpr int kCpuWidth = 45;
constexpr int kCpuHeight = 25;
constexpr int kItemSpacing = 40;
// Widest text, in pixels, that placeText still centres; drawTitle shrinks titles to the same
// limit.
constexpr double kWideText = 209.0;
constexpr double kDisabledAlpha = 0.4;
// A title too wide for the pedal is drawn smaller, down to the first floor
// on one line, then on two lines down to the second; only a single word
// wider than the pedal at that size is still cut.
constexpr int kTitleOneLineFloor = 18;
constexpr int kTitleTwoLinesFloor = 12;
constexpr double kTitleCentre = 392;
constexpr double kTitleBand = 42;  // the height two lines may take around the centre line
constexpr guint kSlideTickMs = 40;
// The countdown runs 100, 90 ... 0, so a slide ends on its tenth tick, about 400 ms after it
// began.
constexpr int kSlideStart = 100;
constexpr int kSlideStep = 10;

enum Led { kLedGreen, kLedYellow, kLedRed };

// ---- small helpers ------------------------------------------------------

void setColour(gdouble out[3], double r, double g, double b) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
}

void copyColour(const GdkColor& from, gdouble to[3]) {
  setColour(to, from.red / 65535.0, from.green / 65535.0, from.blue / 65535.0);
}

void replaceText(gchar*& field, gchar* value) {
  // Takes over `value`, which must be null or memory that g_free can release. The setters make
  // their copy before this runs, so a widget may be given its own current text.
  g_free(field);
  field = value;
}

// Cairo refuses to draw (and stays refusing) after a text that is not
// UTF-8, and plug-in names come in any encoding: keep only valid texts.
gchar* validCopy(const gchar* text) {
  // The result is a new string that the receiver must free; null stays null, which the setters use
  // for "nothing to show".
  return text != nullptr ? g_utf8_make_valid(text, -1) : nullptr;
}

std::string pedalsFolder(const GtkStompa* w) {
  // Ends in a slash, so callers append a bare file name; a missing prefix or skin name counts as
  // empty.
  return std::string(w->host_prefix ? w->host_prefix : "") + "/skins/" + (w->skin_name ? w->skin_name : "") +
         "/Pedals/";
}

cairo_surface_t* newSurface(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

void clearSurface(cairo_t* cr) {
  cairo_save(cr);
  // CLEAR makes the pixels transparent, which painting with OVER could not do; the restore puts
  // the old operator back.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
}

void selectFont(cairo_t* cr, const gchar* family, double size) {
  cairo_select_font_face(cr, family != nullptr ? family : "FreeSans", CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
}

void sourceColour(cairo_t* cr, const gdouble c[3]) { cairo_set_source_rgb(cr, c[0], c[1], c[2]); }

double textWidth(cairo_t* cr, const char* text) {
  cairo_text_extents_t te;
  cairo_text_extents(cr, text, &te);
  return te.width;
}

// `text` cut at a character boundary with "..." until it fits `room`.
std::string fittedText(cairo_t* cr, const std::string& text, double room) {
  if (textWidth(cr, text.c_str()) <= room) return text;
  std::string cut = text;
  // Each round drops one whole UTF-8 character from the end, then trailing blanks, so "Gain Level"
  // can end as "Gain..." but never as "Gain ...". The bare "..." is the last try; if even that is
  // too wide the result is empty.
  while (!cut.empty()) {
    const char* end = g_utf8_find_prev_char(cut.c_str(), cut.c_str() + cut.size());
    cut.resize(end != nullptr ? static_cast<std::size_t>(end - cut.c_str()) : 0);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    if (textWidth(cr, (cut + "...").c_str()) <= room) return cut + "...";
  }
  return "";
}

// Draws `text` centred on (x, y) at the largest size from `size` down to
// `floor` that fits `room`, cut with "..." at the floor.
void drawFittedCentred(cairo_t* cr, const gchar* family, const std::string& text, double x, double y, double room,
                       int size, int floor) {
  // Tries each size above the floor and stops at the first that fits. The floor itself is not
  // measured here: fittedText checks it and shortens the text if need be.
  for (; size > floor; --size) {
    selectFont(cr, family, size);
    if (textWidth(cr, text.c_str()) <= room) break;
  }
  selectFont(cr, family, size);
  const std::string shown = fittedText(cr, text, room);
  cairo_text_extents_t te;
  cairo_font_extents_t fe;
  cairo_text_extents(cr, shown.c_str(), &te);
  cairo_font_extents(cr, &fe);
  // Subtracting the bearing centres the ink rather than the origin. A line box of the font's
  // height is centred on y, and the baseline lies one descent above its bottom.
  cairo_move_to(cr, x - te.x_bearing - te.width / 2, y - fe.descent + fe.height / 2);
  cairo_show_text(cr, shown.c_str());
}

// A vendor line as the pedal shows it: without e-mail addresses and what
// stands in angle brackets, and without brackets left empty.
std::string vendorShown(const char* text) {
  std::string kept;
  // Depth counts nested angle brackets. A `<` that is never closed drops the rest of the text,
  // while a `>` without an opening one is kept.
  int depth = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '<') ++depth;
    else if (*c == '>' && depth > 0) --depth;
    else if (depth == 0) kept += *c;
  }
  std::string words, word;
  // Words are judged after the bracketed parts have gone: "Some Maker (<...>) -" is first "Some
  // Maker () -", loses its "()" here and its dash in the trim at the end, and comes out as "Some
  // Maker".
  auto keepWord = [&] {
    if (!word.empty() && word.find('@') == std::string::npos && word != "()" && word != "[]")
      words += (words.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char c : kept) {
    if (c == ' ' || c == '\t')
      keepWord();
    else
      word += c;
  }
  // The last word has no blank after it to finish it.
  keepWord();
  while (!words.empty() && (words.back() == ',' || words.back() == '-' || words.back() == ' ')) words.pop_back();
  return words;
}

// A resource style by widget name only, as the skin file declares them.
GtkStyle* resourceStyle(const std::string& name) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return nullptr;
  // GTK keeps ownership of the style, so callers must not unref it. Null means that no rule
  // matched.
  return gtk_rc_get_style_by_paths(settings, name.c_str(), nullptr, G_TYPE_NONE);
}

GtkStyle* pedalStyle(const char* kind, const std::string& key) {
  // The pedal's own style wins, then the shared default. That may be null as well, and the caller
  // then keeps the values it has.
  GtkStyle* style = resourceStyle(std::string("pedal_") + kind + "_style_" + key);
  return style != nullptr ? style : resourceStyle(std::string("pedal_") + kind + "_style_default");
}

gchar* fontFamilyOf(GtkStyle* style, const gchar* fallback) {
  const char* family = style->font_desc ? pango_font_description_get_family(style->font_desc) : nullptr;
  return g_strdup(family != nullptr && *family != '\0' ? family : fallback);
}

// A rectangle whose corners are curves with both control points on the
// corner itself.
void roundedBox(cairo_t* cr, double l, double t, double r, double b, double corner) {
  cairo_new_sub_path(cr);
  cairo_move_to(cr, l, t + corner);
  cairo_curve_to(cr, l, t, l, t, l + corner, t);
  cairo_line_to(cr, r - corner, t);
  cairo_curve_to(cr, r, t, r, t, r, t + corner);
  cairo_line_to(cr, r, b - corner);
  cairo_curve_to(cr, r, b, r, b, r - corner, b);
  cairo_line_to(cr, l + corner, b);
  cairo_curve_to(cr, l, b, l, b, l, b - corner);
  cairo_close_path(cr);
}

// Draws `text` in the current font with its centre line at y, centred in
// [x0, x0 + width]; a text too wide for the pedal is shown from its start,
// cut at the clip bounds instead.
void placeText(cairo_t* cr, const char* text, double y, double x0, double width, double clipLeft,
               double clipRight, cairo_text_extents_t& te, cairo_font_extents_t& fe) {
  // Fills `te` and `fe` for the caller too: drawVendor sizes its box from the width measured here.
  cairo_text_extents(cr, text, &te);
  cairo_font_extents(cr, &fe);
  const double baseline = y - fe.descent + fe.height / 2;
  // The limit does not depend on `width`: list rows, the title and the vendor line all switch from
  // centring to cutting above 209.
  if (te.width > kWideText) {
    cairo_save(cr);
    const double top = y - fe.descent - fe.height / 2;
    cairo_rectangle(cr, clipLeft, top, clipRight - clipLeft, y + fe.height / 2 - top);
    cairo_clip(cr);
    cairo_move_to(cr, clipLeft + 5, baseline);
    cairo_show_text(cr, text);
    cairo_restore(cr);
  } else {
    cairo_move_to(cr, x0 + width / 2 - te.x_bearing - te.width / 2, baseline);
    cairo_show_text(cr, text);
  }
}

// ---- rendering ----------------------------------------------------------

void paintScreenshot(GtkStompa* w, cairo_t* cr) {
  cairo_surface_t* shot = w->screenshot;
  if (shot == nullptr || cairo_surface_get_type(shot) != CAIRO_SURFACE_TYPE_IMAGE) return;
  const double sw = cairo_image_surface_get_width(shot), sh = cairo_image_surface_get_height(shot);
  if (sw <= 0 || sh <= 0) return;
  const double areaW = w->screenshot_width, areaH = w->screenshot_height;
  // Shrinks only, never enlarges. Width is fitted first, then height if it still sticks out: 456 x
  // 390 in an area of 228 x 130 gets 0.5, is still 195 high, and ends at 130 / 390, one third,
  // thus 152 x 130. The second factor is the smaller one whenever it applies, so the width still
  // fits.
  double scale = sw > areaW ? areaW / sw : 1.0;
  if (sh * scale > areaH) scale = areaH / sh;
  cairo_save(cr);
  cairo_translate(cr, w->screenshot_x + (areaW - sw * scale) / 2, w->screenshot_y + (areaH - sh * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, shot, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

void drawListTitle(GtkStompa* w, cairo_t* cr) {
  const char* text = w->list_title != nullptr ? w->list_title : "";
  selectFont(cr, w->list_font_family, 10);
  sourceColour(cr, w->dim_colour);
  cairo_text_extents_t& te = w->list_text_extents;
  cairo_text_extents(cr, text, &te);
  cairo_move_to(cr, (STOMPA_WIDTH - te.width) / 2, w->list_title_position);
  cairo_show_text(cr, text);

  // A rule on each side of the title, bent down at the outer ends.
  const double y = w->list_title_position - te.height / 2;
  cairo_new_path(cr);
  cairo_move_to(cr, 16, y + 4);
  cairo_curve_to(cr, 16, y, 16, y, 20, y);
  // The rules follow the measured title and stop 4 pixels short of it on either side.
  cairo_line_to(cr, (STOMPA_WIDTH - te.width) / 2 - 4, y);
  cairo_move_to(cr, (STOMPA_WIDTH + te.width) / 2 + 4, y);
  cairo_line_to(cr, 234, y);
  cairo_curve_to(cr, 238, y, 238, y, 238, y + 4);
  cairo_stroke(cr);
}

// The two lines of `text` broken at the blank that keeps the longer line
// shortest; none for a single word.
std::optional<std::pair<std::string, std::string>> titleLines(cairo_t* cr, const std::string& text) {
  std::optional<std::pair<std::string, std::string>> best;
  double bestWidth = 0;
  // Each blank is tried as a break, and the pair whose wider line is narrowest wins. Breaks giving
  // 60 / 150 and 110 / 95 are compared as 150 and 110, so the second is taken; a tie keeps the
  // earlier one. Widths are measured in the font already selected on `cr`.
  for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 1)) {
    std::string first = text.substr(0, at), second = text.substr(at + 1);
    while (!second.empty() && second.front() == ' ') second.erase(0, 1);
    if (first.empty() || second.empty()) continue;
    const double width = std::max(textWidth(cr, first.c_str()), textWidth(cr, second.c_str()));
    if (!best || width < bestWidth) best.emplace(std::move(first), std::move(second)), bestWidth = width;
  }
  return best;
}

void centredLine(GtkStompa* w, cairo_t* cr, const std::string& line, double centre) {
  placeText(cr, line.c_str(), centre, 0, STOMPA_WIDTH, 20, 236, w->title_text_extents, w->title_font_extents);
}

// On one line, smaller when it must be; else on two lines broken between
// words; a single word too wide even then is cut as the plate allows.
void drawTitle(GtkStompa* w, cairo_t* cr) {
  sourceColour(cr, w->title_colour);
  // `title` must not be null here; stompa_render checks that before calling.
  const std::string title = w->title;
  // A title font smaller than 18 becomes its own floor, so the loop still tries it once.
  const int oneLineFloor = std::min(kTitleOneLineFloor, w->title_font_size);
  for (int size = w->title_font_size; size >= oneLineFloor; --size) {
    selectFont(cr, w->title_font_family, size);
    if (textWidth(cr, title.c_str()) > kWideText) continue;
    w->title_size_drawn = size;
    w->title_lines_drawn = 1;
    centredLine(w, cr, title, kTitleCentre);
    return;
  }
  selectFont(cr, w->title_font_family, w->title_font_size);
  // The break is chosen once, at the full size, and kept for the smaller sizes tried below.
  const auto lines = titleLines(cr, title);
  // One line has failed down to 18, so two lines start there. Without a break the loop is skipped
  // and the single word stays at this size, where placeText cuts it. At 12 the search stops
  // whatever the widths are, and placeText cuts a line that is still too wide.
  int size = std::min(w->title_font_size, kTitleOneLineFloor);
  for (; lines && size > kTitleTwoLinesFloor; --size) {
    selectFont(cr, w->title_font_family, size);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // Both lines must fit the width, and two line heights may take at most 42 + 8 = 50 pixels.
    if (std::max(textWidth(cr, lines->first.c_str()), textWidth(cr, lines->second.c_str())) <= kWideText &&
        2 * fe.height <= kTitleBand + 8)
      break;
  }
  selectFont(cr, w->title_font_family, size);
  w->title_size_drawn = size;
  if (!lines) {
    w->title_lines_drawn = 1;
    centredLine(w, cr, title, kTitleCentre);
    return;
  }
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  // The line centres are at most 21 apart, so a tall font cannot push them out of the band: at 21
  // they lie at 381.5 and 402.5.
  const double step = std::min(fe.height, kTitleBand / 2);
  w->title_lines_drawn = 2;
  centredLine(w, cr, lines->first, kTitleCentre - step / 2);
  centredLine(w, cr, lines->second, kTitleCentre + step / 2);
}

void drawVendor(GtkStompa* w, cairo_t* cr) {
  selectFont(cr, w->list_font_family, 13);
  sourceColour(cr, w->dim_colour);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  cairo_text_extents_t& te = w->title_text_extents;
  // The text comes before its box because drawing it fills `te`, and with it the width the box
  // needs.
  placeText(cr, w->vendor, std::floor(367 - fe.descent - 10), 0, STOMPA_WIDTH, 20, 236, te,
            w->title_font_extents);
  const double top = 367 - fe.height + fe.descent - 8;
  const double bottom = top + fe.height;
  double left = 16, right = 240;
  // A shorter line gets a box with 5 pixels to spare on each side, so a width of 100 gives 110.
  // Longer ones get the fixed box from 16 to 240.
  if (te.width < 214) {
    left = (STOMPA_WIDTH - te.width) / 2 - 5;
    right = left + te.width + 10;
  }
  cairo_new_path(cr);
  roundedBox(cr, left, top, right, bottom, 10);
  cairo_stroke(cr);
}

// ---- the face of a pedal without a screenshot -----------------------------

constexpr double kDialStart = 0.75 * G_PI;  // bottom left; the dial turns 270 degrees clockwise
constexpr double kDialSweep = 1.5 * G_PI;

void drawDial(GtkStompa* w, cairo_t* cr, double cx, double cy, double r, double position) {
  // Angles grow clockwise because cairo's y axis points down: position 0 is 0.75 pi at the bottom
  // left, 0.5 is 1.5 pi at the top, 1 is 2.25 pi at the bottom right.
  const double at = kDialStart + kDialSweep * std::clamp(position, 0.0, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 5);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, kDialStart, kDialStart + kDialSweep);
  sourceColour(cr, w->face_track_colour);
  cairo_stroke(cr);
  cairo_new_path(cr);
  // Even at position 0 the arc keeps 0.02 radians, so the round caps leave a dot where the dial
  // starts.
  cairo_arc(cr, cx, cy, r, kDialStart, std::max(at, kDialStart + 0.02));
  sourceColour(cr, w->face_accent_colour);
  cairo_stroke(cr);
  // The knob under the arc and its pointer.
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r - 8, 0, 2 * G_PI);
  sourceColour(cr, w->face_track_colour);
  cairo_fill(cr);
  cairo_set_line_width(cr, 3);
  // The pointer runs from 0.3 of r - 18 to r - 10, inside the knob of r - 8: for r = 26 from 2.4
  // to 16 in a knob of 18.
  cairo_move_to(cr, cx + (r - 18) * std::cos(at) * 0.3, cy + (r - 18) * std::sin(at) * 0.3);
  cairo_line_to(cr, cx + (r - 10) * std::cos(at), cy + (r - 10) * std::sin(at));
  sourceColour(cr, w->face_text_colour);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_width(cr, 2);
}

// The controls side by side in the screenshot area: the name on top, the
// dial, the value text under it.
void drawFace(GtkStompa* w, cairo_t* cr) {
  const int n = std::clamp(w->face_count, 0, STOMPA_FACE_CONTROLS);
  const double x0 = w->screenshot_x, y0 = w->screenshot_y;
  // Without controls only the note is drawn, in the middle of the area; without a note either, the
  // pedal image shows through alone.
  if (n == 0) {
    if (w->face_note == nullptr) return;
    sourceColour(cr, w->face_track_colour);
    drawFittedCentred(cr, w->list_font_family, w->face_note, x0 + w->screenshot_width / 2.0,
                      y0 + w->screenshot_height / 2.0, w->screenshot_width - 12, 18, 10);
    return;
  }
  const double column = static_cast<double>(w->screenshot_width) / n;
  // The dial shrinks with its column so that neighbours stay apart: a width of 228 with 3 controls
  // gives columns of 76, and 76 / 2 - 10 = 28 is capped at 26.
  const double radius = std::min(26.0, column / 2 - 10);
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, w->screenshot_width, w->screenshot_height);
  cairo_clip(cr);
  for (int i = 0; i < n; ++i) {
    const double cx = x0 + column * (i + 0.5);
    sourceColour(cr, w->face_text_colour);
    drawFittedCentred(cr, w->list_font_family, w->face_names[i] ? w->face_names[i] : "", cx, y0 + 15, column - 6,
                      12, 8);
    drawDial(w, cr, cx, y0 + 66, radius, w->face_positions[i]);
    sourceColour(cr, w->face_text_colour);
    drawFittedCentred(cr, w->list_font_family, w->face_texts[i] ? w->face_texts[i] : "", cx, y0 + 115, column - 4,
                      14, 8);
  }
  cairo_restore(cr);
}

// The xrun badge left of the CPU lamp: light text on a dark box, readable
// on every pedal style.
void drawXruns(GtkStompa* w, cairo_t* cr) {
  if (w->xrun_count <= 0 || w->xrun_look == STOMPA_XRUNS_HIDDEN) return;
  // The "999+" format has no %d, and C lets the spare argument pass unused. Capping the number
  // bounds the width of the badge.
  gchar* count = g_strdup_printf(w->xrun_count > 999 ? "%s 999+" : "%s %d", gettext("XRUNS"), w->xrun_count);
  const bool named = w->xrun_look == STOMPA_XRUNS_NAMED;
  const char* since = gettext("since the board was loaded");
  selectFont(cr, w->list_font_family, 10);
  // Each line is measured in the size it is drawn with, and the box takes the wider one.
  double width = textWidth(cr, count);
  if (named) {
    selectFont(cr, w->list_font_family, 9);
    width = std::max(width, textWidth(cr, since));
  }
  // Under the stripe, clear of the list title the edit view raises to 204.
  const double left = 16, top = 165, bottom = named ? 192 : 183;
  cairo_new_path(cr);
  roundedBox(cr, left, top, left + width + 10, bottom, 5);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.78);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1.0, 0.45, 0.36);
  selectFont(cr, w->list_font_family, 10);
  cairo_move_to(cr, left + 5, top + 13);
  cairo_show_text(cr, count);
  if (named) {
    cairo_set_source_rgb(cr, 0.93, 0.91, 0.87);
    selectFont(cr, w->list_font_family, 9);
    cairo_move_to(cr, left + 5, top + 24);
    cairo_show_text(cr, since);
  }
  g_free(count);
}

void listBox(GtkStompa* w, cairo_t* cr) {
  cairo_new_path(cr);
  // Reaches 20 above and below the centre, together one row spacing of 40.
  roundedBox(cr, 0, w->list_centre - 20, kListWidth, w->list_centre + 20, 15);
  sourceColour(cr, w->list_colour);
  cairo_fill(cr);
}

void listItem(GtkStompa* w, cairo_t* cr, const char* text, double y, double size, const double colour[3]) {
  selectFont(cr, w->list_font_family, size);
  cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
  placeText(cr, text, y, 0, kListWidth, 0, kListWidth, w->list_text_extents, w->list_font_extents);
}

// The entries around the current one that lie within the list. The
// current index may lie past the end of a list given after it was set.
struct Shown {
  int first, last;
};

Shown shownItems(const GtkStompa* w) {
  // Wide integers keep the sums from overflowing, and negative `neighbours` count as 0. Item 0 of
  // 10 with 2 neighbours shows 0 to 2. With index 12 in a list of 5 and 1 neighbour, first is 11
  // and last is 4, so the drawing loops do nothing.
  const long long n = std::max(0, w->neighbours), cur = w->current_index;
  return {static_cast<int>(std::max(0LL, cur - n)),
          static_cast<int>(std::min<long long>(w->program_count - 1, cur + n))};
}

// The list mid-slide: the item arriving shrinks from the other items' look
// to the current one's as the offset falls to 0, the one leaving the reverse.
void drawSlidingList(GtkStompa* w, cairo_t* cr) {
  const double offset = w->slide_offset;
  // Moving down the list makes the offset positive, so the item being left is the one above, cur -
  // 1; after moving up it is cur + 1.
  const int dir = offset <= 0 ? 1 : -1;
  const double f = std::fabs(offset);
  // With sizes 30 and 20 and an offset of 0.81, d is 8: the arriving item is drawn at 22, the
  // leaving one at 28.
  const int d = static_cast<int>((w->current_item_size - w->other_item_size) * f);
  listBox(w, cr);
  // Row of the topmost neighbour, shifted by the slide, so the new current item starts off centre
  // and drifts in. Centre 50, 1 neighbour and offset 0.81 give 42, which puts the current item at
  // 82 and the one it replaces at 42.
  const int first = static_cast<int>(w->list_centre - kItemSpacing * w->neighbours + kItemSpacing * offset);
  double arriving[3], leaving[3];
  for (int c = 0; c < 3; ++c) {
    arriving[c] = w->current_item_colour[c] - (w->current_item_colour[c] - w->list_colour[c]) * f;
    leaving[c] = w->list_colour[c] - (w->list_colour[c] - w->current_item_colour[c]) * f;
  }
  const int cur = w->current_index;
  const Shown shown = shownItems(w);
  for (int i = shown.first; i <= shown.last; ++i) {
    const double y = first + kItemSpacing * (i - cur + w->neighbours);
    if (i == cur)
      listItem(w, cr, w->program_texts[i], y, w->current_item_size - d, arriving);
    else if (i == cur + dir)
      listItem(w, cr, w->program_texts[i], y, w->other_item_size + d, leaving);
    else
      listItem(w, cr, w->program_texts[i], y, w->other_item_size, w->list_colour);
  }
}

void drawRestingList(GtkStompa* w, cairo_t* cr) {
  const int cur = w->current_index;
  const Shown shown = shownItems(w);
  for (int i = shown.first; i <= shown.last; ++i) {
    const double y = w->list_centre + kItemSpacing * (i - cur);
    if (i != cur) {
      listItem(w, cr, w->program_texts[i], y, 20, w->list_colour);
    } else if (w->neighbours > 0) {
      // The box goes first so that the item's text lies on top of it.
      listBox(w, cr);
      listItem(w, cr, w->program_texts[i], y, 30, w->current_item_colour);
    } else if (w->changed) {
      // A change is marked with the star only when the current item stands alone, without
      // neighbours around it.
      gchar* marked = g_strdup_printf("*%s", w->program_texts[i]);
      listItem(w, cr, marked, y, 30, w->list_colour);
      g_free(marked);
    } else {
      listItem(w, cr, w->program_texts[i], y, 30, w->list_colour);
    }
  }
}

void drawChangedMarkOnly(GtkStompa* w, cairo_t* cr) {
  selectFont(cr, w->list_font_family, 30);
  sourceColour(cr, w->list_colour);
  cairo_font_extents(cr, &w->list_font_extents);
  const cairo_font_extents_t& fe = w->list_font_extents;
  cairo_move_to(cr, 107, w->list_centre - fe.descent + fe.height / 2);
  cairo_show_text(cr, "*");
}

void renderList(GtkStompa* w) {
  // Works on the list's own surface, so rows that stick out are cut at its 214 x 100 edge instead
  // of covering the pedal.
  cairo_t* cr = cairo_create(w->list_surface);
  clearSurface(cr);
  if (w->program_count > 0) {
    if (w->sliding)
      drawSlidingList(w, cr);
    else
      drawRestingList(w, cr);
  } else if (w->changed) {
    drawChangedMarkOnly(w, cr);
  }
  cairo_destroy(cr);
}

// ---- slide timer --------------------------------------------------------

void stopSlide(GtkStompa* w) {
  // The id goes back to 0 below, so a second call cannot remove a source that is no longer ours.
  // stompa_destroy, stompa_set_program and the last tick all end a slide here.
  if (w->slide_timer != 0) g_source_remove(w->slide_timer);
  w->slide_timer = 0;
  w->sliding = 0;
  w->slide_offset = 0;
  w->slide_countdown = 0;
}

gboolean slideTimer(gpointer data) { return stompa_slide_tick(GTK_STOMPA(data)); }

// ---- class handlers -----------------------------------------------------

void stompa_size_request(GtkWidget* widget, GtkRequisition* requisition) {
  g_return_if_fail(widget != NULL);
  g_return_if_fail(GTK_IS_STOMPA (widget));
  g_return_if_fail(requisition != NULL);
  requisition->width = STOMPA_WIDTH;
  requisition->height = STOMPA_HEIGHT;
}

void stompa_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  g_return_if_fail(widget != NULL);
  g_return_if_fail(GTK_IS_STOMPA (widget));
  g_return_if_fail(allocation != NULL);
  widget->allocation = *allocation;
}

void stompa_realize(GtkWidget* widget) {
  g_return_if_fail(widget != NULL);
  g_return_if_fail(GTK_IS_STOMPA (widget));
  windowlessRealize(widget);
}

gboolean stompa_expose(GtkWidget* widget, GdkEventExpose* event) {
  return windowlessExpose(widget, event, [](GtkWidget* w, cairo_t* cr) { stompa_draw(GTK_STOMPA(w), cr); });
}

// Runs again when the last reference goes, so every field is left empty.
void stompa_destroy(GtkObject* object) {
  GtkStompa* w = GTK_STOMPA(object);
  // Must come first, or a tick could still arrive for a widget that is being taken apart.
  stopSlide(w);
  for (gchar** text : {&w->vendor, &w->title, &w->list_title, &w->title_font_family, &w->list_font_family,
                       &w->host_prefix, &w->skin_name})
    replaceText(*text, nullptr);
  g_strfreev(w->program_texts);
  w->program_texts = nullptr;
  w->program_count = 0;
  for (int i = 0; i < STOMPA_FACE_CONTROLS; ++i) {
    replaceText(w->face_names[i], nullptr);
    replaceText(w->face_texts[i], nullptr);
  }
  replaceText(w->face_note, nullptr);
  w->face_count = 0;
  for (cairo_surface_t** surface : {&w->picture, &w->list_surface, &w->screenshot, &w->cpu_surface, &w->led[0],
                                    &w->led[1], &w->led[2], &w->off_image, &w->on_image})
    releaseSurface(*surface);
  GTK_OBJECT_CLASS(stompa_parent_class)->destroy(object);
}

}  // namespace

static void stompa_class_init(GtkStompaClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = stompa_size_request;
  widget_class->size_allocate = stompa_size_allocate;
  widget_class->realize = stompa_realize;
  widget_class->expose_event = stompa_expose;
  GTK_OBJECT_CLASS(klass)->destroy = stompa_destroy;
}

static void stompa_init(GtkStompa* w) {
  gtk_widget_set_has_window(GTK_WIDGET(w), FALSE);
  // Fields not set here start as 0 or null, since GObject clears new instances.
  w->state = 1;
  w->picture = newSurface(STOMPA_WIDTH, STOMPA_HEIGHT);
  w->list_surface = newSurface(kListWidth, kListHeight);
  w->cpu_surface = newSurface(kCpuWidth, kCpuHeight);  // starts transparent
  w->screenshot_x = 12;
  w->screenshot_y = 14;
  w->screenshot_width = 228;
  w->screenshot_height = 130;
  w->list_title = g_strdup(gettext("PROGRAM"));
  w->title_font_family = g_strdup("FreeSans");
  w->title_font_size = 25;
  w->list_centre = 50;
  w->list_font_family = g_strdup("FreeSans");
  w->current_item_size = 30;
  w->other_item_size = 20;
  // Until a style says otherwise (a skin without pedal styles): light text,
  // the current item dark on a light box.
  setColour(w->current_item_colour, 0.1, 0.1, 0.1);
  setColour(w->list_colour, 0.9, 0.9, 0.9);
  setColour(w->dim_colour, 0.6, 0.6, 0.6);
  setColour(w->title_colour, 0.9, 0.9, 0.9);
  setColour(w->face_text_colour, 0.92, 0.92, 0.9);
  setColour(w->face_accent_colour, 0.95, 0.64, 0.23);
  setColour(w->face_track_colour, 0.25, 0.25, 0.27);
  setColour(w->faded_colour, 0.12, 0.12, 0.14);
  w->title_lines_drawn = 1;
  w->dirty = 1;
  w->enabled = 1;
  // The value stompa_set_items_after_and_before works out for no neighbours.
  w->list_title_position = 244;
  w->auto_destroy = 1;
}

GtkWidget* stompa_new(const gchar* hostPrefix, const gchar* skinName) {
  GtkStompa* w = GTK_STOMPA(g_object_new(GTK_TYPE_STOMPA, nullptr));
  // Copied, not referenced: a skin name may come from a record that is
  // freed before the widget.
  w->host_prefix = g_strdup(hostPrefix);
  w->skin_name = g_strdup(skinName);
  const std::string folder = pedalsFolder(w);
  w->led[kLedGreen] = loadPng(folder + ".ledgreen.png");
  w->led[kLedYellow] = loadPng(folder + ".ledyellow.png");
  w->led[kLedRed] = loadPng(folder + ".ledred.png");
  return GTK_WIDGET(w);
}

void stompa_set_style(GtkStompa* w, const gchar* style) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  std::string name = style != nullptr ? style : "Default";
  // Skin styles are looked up with underscores while the image files keep their blanks: "My Style"
  // finds "pedal_list_style_My_Style" but loads "My Style.png".
  std::string key = name;
  for (char& c : key)
    if (c == ' ') c = '_';

  if (GtkStyle* list = pedalStyle("list", key)) {
    copyColour(list->fg[GTK_STATE_INSENSITIVE], w->dim_colour);
    // The title and the other list items share the ACTIVE colour; the current item takes NORMAL.
    copyColour(list->fg[GTK_STATE_ACTIVE], w->title_colour);
    copyColour(list->fg[GTK_STATE_NORMAL], w->current_item_colour);
    copyColour(list->fg[GTK_STATE_ACTIVE], w->list_colour);
    replaceText(w->list_font_family, fontFamilyOf(list, "FreeSans"));
  }
  if (GtkStyle* title = pedalStyle("title", key)) replaceText(w->title_font_family, fontFamilyOf(title, "FreeSans"));
  // The face: text (normal), value arc (active), track (insensitive); bg
  // normal is what a faded pedal is mixed with.
  if (GtkStyle* face = pedalStyle("face", key)) {
    copyColour(face->fg[GTK_STATE_NORMAL], w->face_text_colour);
    copyColour(face->fg[GTK_STATE_ACTIVE], w->face_accent_colour);
    copyColour(face->fg[GTK_STATE_INSENSITIVE], w->face_track_colour);
    copyColour(face->bg[GTK_STATE_NORMAL], w->faded_colour);
  }

  const std::string folder = pedalsFolder(w);
  // Only the images fall back here: colours and fonts were already looked up under the requested
  // name.
  if (!g_file_test((folder + name + ".png").c_str(), G_FILE_TEST_EXISTS)) name = "Default";
  releaseSurface(w->on_image);
  releaseSurface(w->off_image);
  // The face for the switched-off state is the file of the same name with a dot in front.
  w->on_image = loadPng(folder + name + ".png");
  w->off_image = loadPng(folder + "." + name + ".png");
  w->dirty = 1;
}

void stompa_set_vendor(GtkStompa* w, const gchar* text) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  gchar* valid = validCopy(text);
  // g_utf8_strup needs valid UTF-8, hence the repaired copy, which is freed once the upper-case
  // text exists.
  replaceText(w->vendor, valid != nullptr ? g_utf8_strup(vendorShown(valid).c_str(), -1) : nullptr);
  g_free(valid);
  w->dirty = 1;
}

void stompa_set_title(GtkStompa* w, const gchar* text) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  replaceText(w->title, validCopy(text));
  w->dirty = 1;
}

void stompa_set_list_title(GtkStompa* w, const gchar* text) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  replaceText(w->list_title, validCopy(text));
  w->dirty = 1;
}

void stompa_set_state(GtkStompa* w, gint state) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  w->state = state != 0;
  w->dirty = 1;
}

void stompa_set_enabled(GtkStompa* w, gint flag) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  // Not marked dirty: the fade is laid over the finished picture in stompa_draw.
  w->enabled = flag != 0;
}

void stompa_set_screenshot_surface(GtkStompa* w, cairo_surface_t* surface) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  w->dirty = 1;
  if (surface == w->screenshot) return;  // releasing it first would free what is kept
  releaseSurface(w->screenshot);
  // With auto_destroy set, the default, the widget takes over the caller's reference; otherwise it
  // adds its own and the caller keeps theirs. The flag is read at this moment, so it has to be set
  // before the surface it should apply to.
  w->screenshot = surface != nullptr && !w->auto_destroy ? cairo_surface_reference(surface) : surface;
}

void stompa_set_auto_destroy_previous_screenshot(GtkStompa* w, gint flag) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  w->auto_destroy = flag != 0;
}

void stompa_set_program_list(GtkStompa* w, const gchar* const* texts, gint count, gint userProgramCount) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  if (texts == nullptr || count < 0) count = 0;
  // One slot more than the items, left null, because g_strfreev stops there. Null entries become
  // empty strings for the same reason: a null in the middle would leak the texts after it. The
  // copies are made before the old list goes, so its own texts may be passed in again.
  gchar** copies = g_new0(gchar*, count + 1);
  for (gint i = 0; i < count; ++i) copies[i] = validCopy(texts[i] != nullptr ? texts[i] : "");
  g_strfreev(w->program_texts);
  w->program_texts = copies;
  w->program_count = count;
  w->user_program_count = userProgramCount;
  w->dirty = 1;
}

gint stompa_get_cur_program(GtkStompa* w) {
  g_return_val_if_fail(GTK_IS_STOMPA (w), 0);
  return w->current_index;
}

void stompa_set_program(GtkStompa* w, gint index) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  // An index outside the list is ignored, so the program list has to be given first.
  if (index < 0 || index >= w->program_count) return;
  // A direct choice jumps; a slide still running would otherwise go on with its offset around the
  // new item.
  stopSlide(w);
  w->current_index = index;
  w->dirty = 1;
}

void stompa_scroll(GtkStompa* w, gint step) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  const gint target = w->current_index + step;
  // A move past either end is dropped whole, not cut short: from index 8 of 10 items, a step of 3
  // does nothing.
  if (step == 0 || target < 0 || target >= w->program_count) return;
  w->changed = 0;
  w->current_index = target;
  // The sign carries the direction through the whole slide; the first tick replaces the size.
  w->slide_offset = step;
  w->slide_countdown = kSlideStart;
  w->dirty = 1;
  // Scrolling during a slide restarts the countdown on the timer that is already running.
  if (!w->sliding) {
    w->sliding = 1;
    w->slide_timer = gdk_threads_add_timeout(kSlideTickMs, slideTimer, w);  // runs under the GDK lock
  }
}

gboolean stompa_slide_tick(GtkStompa* w) {
  g_return_val_if_fail(GTK_IS_STOMPA (w), FALSE);
  w->slide_countdown -= kSlideStep;
  w->dirty = 1;
  if (w->slide_countdown < 1) {
    // The timer goes too when the last tick was not its own, so a later
    // slide never runs two of them.
    stopSlide(w);
    gtk_widget_queue_draw(GTK_WIDGET(w));
    return FALSE;
  }
  // The squared countdown slows the list as it settles: 90 gives 0.81, 50 gives 0.25 and 10 gives
  // 0.01.
  const float eased = static_cast<float>(w->slide_countdown * w->slide_countdown) / 10000.0f;
  w->slide_offset = std::copysign(eased, w->slide_offset);
  gtk_widget_queue_draw(GTK_WIDGET(w));
  return TRUE;
}

void stompa_set_items_after_and_before(GtkStompa* w, gint n) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  w->neighbours = n;
  // Each neighbour raises the title by one row of 40: 0 gives 270 - 26 = 244, 1 gives 270 - 66 =
  // 204. Row 270 is where the list's centre lies on the pedal.
  w->list_title_position = static_cast<gint>(std::floor(270 - (n + 0.65) * 40));
  w->dirty = 1;
}

void stompa_set_program_changed(GtkStompa* w, gint flag) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  w->changed = flag != 0;
  w->dirty = 1;
}

namespace {

// The lamp and "CPU".
void drawCpuIndicator(GtkStompa* w) {
  cairo_t* cr = cairo_create(w->cpu_surface);
  clearSurface(cr);
  const char* text = gettext("CPU");
  selectFont(cr, w->list_font_family, 10);
  sourceColour(cr, w->title_colour);
  cairo_text_extents_t te;
  cairo_text_extents(cr, text, &te);
  cairo_move_to(cr, te.height + 6, (te.height + kCpuHeight) / 2);
  cairo_show_text(cr, text);
  const gint percent = w->cpu_usage;
  // Up to 40 is green, 41 to 79 yellow, 80 and more red.
  cairo_surface_t* led = w->led[percent <= 40 ? kLedGreen : percent < 80 ? kLedYellow : kLedRed];
  if (led != nullptr) {
    cairo_set_source_surface(cr, led, 0, 8);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  // A redraw is enough: stompa_draw paints this surface separately, and the pedal picture stays as
  // it is.
  gtk_widget_queue_draw(GTK_WIDGET(w));
}

bool sameText(const gchar* a, const gchar* b) { return g_strcmp0(a, b) == 0; }

}  // namespace

void stompa_set_cpu_usage(GtkStompa* w, gint percent) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  w->cpu_usage = percent;
  if (w->cpu_surface == nullptr) return;  // destroyed
  drawCpuIndicator(w);
}

void stompa_set_xruns(GtkStompa* w, gint count, gint look) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  // Repeating the same values costs neither a rebuild nor a redraw.
  if (w->xrun_count == count && w->xrun_look == look) return;
  w->xrun_count = count;
  w->xrun_look = look;
  w->dirty = 1;
  gtk_widget_queue_draw(GTK_WIDGET(w));
}

void stompa_set_xrun_count(GtkStompa* w, gint count) {
  stompa_set_xruns(w, count, count > 0 ? STOMPA_XRUNS_SHORT : STOMPA_XRUNS_HIDDEN);
}

gboolean stompa_set_face_count(GtkStompa* w, gint count) {
  g_return_val_if_fail(GTK_IS_STOMPA (w), FALSE);
  count = std::clamp(count, 0, STOMPA_FACE_CONTROLS);
  if (w->face_count == count) return FALSE;
  w->face_count = count;
  w->dirty = 1;
  // TRUE reports a change, which tells the caller to ask for a redraw; the face setters only mark
  // the picture and queue nothing themselves.
  return TRUE;
}

gboolean stompa_set_face_position(GtkStompa* w, gint index, gdouble position) {
  g_return_val_if_fail(GTK_IS_STOMPA (w), FALSE);
  // Bounded by the array, not by face_count: a control beyond the count is stored but not drawn
  // until the count includes it.
  if (index < 0 || index >= STOMPA_FACE_CONTROLS) return FALSE;
  // Clamped before the comparison, so 1.3 after 1.0 is no change.
  position = std::clamp(position, 0.0, 1.0);
  if (w->face_positions[index] == position) return FALSE;
  w->face_positions[index] = position;
  w->dirty = 1;
  return TRUE;
}

gboolean stompa_set_face_note(GtkStompa* w, const gchar* text) {
  g_return_val_if_fail(GTK_IS_STOMPA (w), FALSE);
  // The note is kept in any case but shows only without a screenshot and with a face count of 0.
  if (sameText(w->face_note, text)) return FALSE;
  replaceText(w->face_note, validCopy(text));
  w->dirty = 1;
  return TRUE;
}

gboolean stompa_set_face_control(GtkStompa* w, gint index, const gchar* name, gdouble position, const gchar* text) {
  g_return_val_if_fail(GTK_IS_STOMPA (w), FALSE);
  if (index < 0 || index >= STOMPA_FACE_CONTROLS) return FALSE;
  position = std::clamp(position, 0.0, 1.0);
  if (sameText(w->face_names[index], name) && sameText(w->face_texts[index], text) &&
      w->face_positions[index] == position)
    return FALSE;
  if (!sameText(w->face_names[index], name)) replaceText(w->face_names[index], validCopy(name));
  if (!sameText(w->face_texts[index], text)) replaceText(w->face_texts[index], validCopy(text));
  w->face_positions[index] = position;
  w->dirty = 1;
  return TRUE;
}

void stompa_render(GtkStompa* w) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  if (w->picture == nullptr) return;  // destroyed
  cairo_t* cr = cairo_create(w->picture);
  // Cleared first: a missing face must not leave the previous one behind.
  clearSurface(cr);
  if (cairo_surface_t* face = w->state ? w->on_image : w->off_image) {
    cairo_set_source_surface(cr, face, 0, 0);
    cairo_paint(cr);
  }
  if (w->screenshot != nullptr)
    paintScreenshot(w, cr);
  else
    drawFace(w, cr);
  drawXruns(w, cr);
  if (w->program_count > 0) drawListTitle(w, cr);
  if (w->title != nullptr) drawTitle(w, cr);
  if (w->vendor != nullptr) drawVendor(w, cr);
  // Rendered into its own surface first, then laid over the pedal, which shows through wherever
  // the list is transparent.
  renderList(w);
  cairo_set_source_surface(cr, w->list_surface, kListX, kListY);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Finishes pending drawing, so that code reading the pixels directly sees all of it.
  cairo_surface_flush(w->picture);
}

cairo_surface_t* stompa_get_picture(GtkStompa* w) {
  g_return_val_if_fail(GTK_IS_STOMPA (w), nullptr);
  // Borrowed: no reference is added, and stompa_destroy lets the picture go. Nothing is rendered
  // here either, so call stompa_render first when a setter has run since the last drawing.
  return w->picture;
}

void stompa_draw(GtkStompa* w, cairo_t* cr) {
  g_return_if_fail(GTK_IS_STOMPA (w));
  if (w->picture == nullptr) return;  // destroyed
  if (w->dirty) {
    stompa_render(w);
    // Cleared here rather than in stompa_render, so after a direct call to that the next draw of a
    // dirty pedal renders once more.
    w->dirty = 0;
  }
  const GtkAllocation& a = GTK_WIDGET(w)->allocation;
  // The lamp surface is 45 wide, so it ends 10 pixels from the right edge.
  const double cpuX = a.x + a.width - 55, cpuY = a.y + 173;
  cairo_save(cr);
  cairo_set_source_surface(cr, w->picture, a.x, a.y);
  cairo_paint(cr);
  cairo_set_source_surface(cr, w->cpu_surface, cpuX, cpuY);
  cairo_paint(cr);
  if (!w->enabled) {
    // Faded: mixed with the board's colour inside the pedal's own shape,
    // so the board under it (an empty slot's drawing) stays hidden.
    const double* c = w->faded_colour;
    cairo_set_source_rgba(cr, c[0], c[1], c[2], 1.0 - kDisabledAlpha);
    // The picture's alpha is the mask, so its transparent pixels change nothing. Where it is
    // opaque, 0.6 of the faded colour mixes with 0.4 of the pedal: a channel of 1.0 under a fade
    // of 0.12 becomes 0.4 + 0.072 = 0.472. The lamp is painted before this and fades along.
    cairo_mask_surface(cr, w->picture, a.x, a.y);
  }
  cairo_restore(cr);
}
