/*
 * Paints a vertical list around a fixed centre row and computes the easing of its slide. listDraw
 * keeps the caller's Cairo state, picks the empty message or the rows, and brings the current
 * index into range before drawRows uses it. drawRows sizes and draws the box first, then the texts
 * over it, blending size, colour and box width by the slide's offset. ListSlide holds no timer:
 * its owner calls start, then tick until it returns false, and passes the offset in through
 * ListView.
 */
#include "widgets/list_drawing.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <cmath>

namespace kelvo::widgets {
namespace {

// Twice this is 40, the row height, so the box and the clip of a long text cover one row.
constexpr double kBoxHalfHeight = 20;
constexpr double kBoxCorner = 15;
constexpr double kBoxPadding = 5;
constexpr double kWideTextInset = 5;

void roundedRectangle(cairo_t* cr, double l, double t, double r, double b, double radius) {
  // A radius over half the shorter side would make the arcs overlap: a box 20 wide and 40 high
  // gets 10, not 15. Cairo joins the arcs with straight lines.
  radius = std::min({radius, (r - l) / 2, (b - t) / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, r - radius, t + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, r - radius, b - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, l + radius, b - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, l + radius, t + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

void mix(const double a[3], const double b[3], double t, double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
}

double textWidth(cairo_t* cr, const char* family, double size, const char* text) {
  cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t te;
  cairo_text_extents(cr, text, &te);
  return te.width;
}

// One text centred vertically on its row: centred in the column, or, when
// too wide for it, from just inside its left edge and clipped to the column
// and the row.
void placeText(cairo_t* cr, const ListLook& look, const ListView& view, const char* text, double rowY, double size,
               const double colour[3]) {
  cairo_select_font_face(cr, look.fontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t te;
  cairo_font_extents_t fe;
  cairo_text_extents(cr, text, &te);
  cairo_font_extents(cr, &fe);
  // Centres the font's line, not the ink, so texts with and without descenders share a baseline:
  // height 30 and descent 6 put it 9 below rowY.
  const double baseline = rowY + fe.height / 2 - fe.descent;
  cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
  if (te.width > view.width - kWideTextInset) {
    cairo_save(cr);
    cairo_rectangle(cr, view.x, rowY - kBoxHalfHeight, view.width, 2 * kBoxHalfHeight);
    cairo_clip(cr);
    cairo_move_to(cr, view.x + kWideTextInset - te.x_bearing, baseline);
    cairo_show_text(cr, text);
    cairo_restore(cr);
    return;
  }
  cairo_move_to(cr, view.x + view.width / 2 - te.x_bearing - te.width / 2, baseline);
  cairo_show_text(cr, text);
}

// The highlight box at the centre row, `textSpan` wide plus its padding
// when it fits the text, the whole column otherwise; never wider than the
// column.
void drawBox(cairo_t* cr, const ListLook& look, const ListView& view, double textSpan) {
  double left = view.x;
  double right = view.x + view.width;
  if (view.adaptiveBox) {
    const double half = std::min(textSpan + 2 * kBoxPadding, view.width) / 2;
    left = view.x + view.width / 2 - half;
    right = view.x + view.width / 2 + half;
  }
  roundedRectangle(cr, left, view.centreY - kBoxHalfHeight, right, view.centreY + kBoxHalfHeight, kBoxCorner);
  cairo_set_source_rgb(cr, look.box[0], look.box[1], look.box[2]);
  cairo_fill(cr);
}

void drawEmpty(cairo_t* cr, const ListLook& look, const ListView& view) {
  placeText(cr, look, view, _("No elements."), view.centreY, look.largeSize, look.box);
}

void drawRows(cairo_t* cr, const ListLook& look, const ListView& view) {
  const double o = view.offset;
  const double t = std::fabs(o);
  // After a step forward the offset is positive and the item leaving lies one index before the
  // current one; after a step back it lies one after.
  const int neighbour = o <= 0 ? view.current + 1 : view.current - 1;
  const bool sliding = o != 0 && neighbour >= 0 && neighbour < view.count;
  const char* currentText = view.items[view.current] != nullptr ? view.items[view.current] : "";
  double span = textWidth(cr, look.fontFamily, look.largeSize, currentText);
  // The box width follows the slide: with spans of 100 arriving and 60 leaving, t = 0.81 gives
  // 67.6.
  if (sliding && view.items[neighbour] != nullptr)
    span += (textWidth(cr, look.fontFamily, look.largeSize, view.items[neighbour]) - span) * t;
  drawBox(cr, look, view, span);

  const int first = std::max(0, view.current - view.rowsAround);
  const int last = std::min(view.count - 1, view.current + view.rowsAround);
  // With sizes 30 and 25 and t = 0.81 this is 4.05: the arriving text is drawn at 25.95 and the
  // leaving one at 29.05.
  const double sizeStep = (look.largeSize - look.smallSize) * (o != 0 ? t : 0);
  for (int i = first; i <= last; ++i) {
    const char* text = view.items[i] != nullptr ? view.items[i] : "";
    const double rowY = view.centreY + kListRowHeight * (i - view.current) + kListRowHeight * o;
    double colour[3];
    if (i == view.current) {
      mix(look.currentText, look.box, o != 0 ? t : 0, colour);
      placeText(cr, look, view, text, rowY, look.largeSize - sizeStep, colour);
    } else if (sliding && i == neighbour) {
      mix(look.box, look.currentText, t, colour);
      placeText(cr, look, view, text, rowY, look.smallSize + sizeStep, colour);
    } else {
      placeText(cr, look, view, text, rowY, look.smallSize, look.box);
    }
  }
}

}  // namespace

void listDraw(cairo_t* cr, const ListLook& look, const ListView& view) {
  cairo_save(cr);
  if (view.count <= 0 || view.items == nullptr) {
    drawEmpty(cr, look, view);
  } else {
    // A list shorter than the current index it was given keeps the index;
    // its last item stands in until the caller sets one.
    ListView shown = view;
    shown.current = std::clamp(view.current, 0, view.count - 1);
    drawRows(cr, look, shown);
  }
  cairo_restore(cr);
}

void ListSlide::start(int step) {
  offset = step;
  counter = 100;
}

bool ListSlide::tick() {
  counter -= 10;
  if (counter < 1) {
    stop();
    return false;
  }
  // The size comes from the counter alone and the sign from the old offset, so a slide begun 3
  // rows away is at 0.81 after its first tick.
  offset = std::copysign(counter * counter / 10000.0, offset);
  return true;
}

void ListSlide::stop() {
  // drawRows takes a nonzero offset as a slide, so it must end at exactly 0.
  counter = 0;
  offset = 0;
}

}  // namespace kelvo::widgets
