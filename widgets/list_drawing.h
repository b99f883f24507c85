// The dial-driven list as the interface draws it: one current item large
// in a rounded highlight box at the centre, a few neighbours above and
// below, and an eased slide when the current item moves. The animated list
// (GtkAniList) and the database list draw their list column with these, so
// both look and move alike.
#pragma once

#include <cairo.h>

namespace kelvo::widgets {

// Colours and fonts of a list, from the skin style "*list_label".
struct ListLook {
  const char* fontFamily = "FreeSans";  // drawn bold
  int largeSize = 30;                   // the current item
  int smallSize = 25;                   // the others
  double currentText[3] = {0, 0, 0};    // the current item's text (the style's background)
  double box[3] = {1, 1, 1};            // the box and the other items (the style's foreground)
};

// What is shown and where: the column from x to x + width, rows centred
// around centreY.
struct ListView {
  const char* const* items = nullptr;
  int count = 0;
  int current = 0;
  int rowsAround = 2;
  double offset = 0;        // a slide in progress: -1.0 .. 1.0 of a row, 0 still
  bool adaptiveBox = false; // the box fits the current text instead of the column
  double x = 0;
  double width = 0;
  double centreY = 0;
};

inline constexpr int kListRowHeight = 40;

// Draws the rows (or "No elements." for an empty list) into `cr`.
void listDraw(cairo_t* cr, const ListLook& look, const ListView& view);

// A slide in steps of 40 ms: counter 100 down by 10, offset counter^2/10000
// with its sign kept (0.81, 0.64 ... 0.01).
struct ListSlide {
  int counter = 0;
  double offset = 0;
  bool running() const { return counter > 0; }
  // A move by `step` rows begins (or begins again).
  void start(int step);
  // One tick; false once the slide has ended (the list then stands still).
  bool tick();
  void stop();
};

}  // namespace kelvo::widgets
