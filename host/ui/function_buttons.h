// The row of four function buttons that says what each footswitch does,
// and the other dressing every screen shares: labels, the window's
// background picture and the page title. Call with the GDK lock held.
#pragma once

#include <gtk/gtk.h>

// Function button dress (functionButtonSetType).
enum FunctionButtonType {
  kButtonUnchanged = 0,  // leaves label and image (before a text label)
  kButtonLeft = 1,       // previous item, sideways
  kButtonRight = 2,      // next item, sideways
  kButtonUp = 3,         // previous item in a vertical list
  kButtonDown = 4,       // next item in a vertical list
  kButtonBack = 5,       // "BACK"
  kButtonVisual = 6,     // "VISUAL"
  kButtonParams = 7,     // "PARAMS"
};

void functionButtonSetType(int i, int type);
// Label "" and no image.
void functionButtonClear(int i);
// Clears the function buttons from..to (inclusive).
void functionButtonsClear(int from, int to);
void functionButtonsShow(bool shown);

// The text of a round label or of a button, whichever the widget is,
// through the message catalogue.
void buttonSetLabel(GtkWidget* widget, const char* text);
// Horizontal alignment of a round label's text, or (x, 0.5) of a button.
void buttonSetLabelAlignment(GtkWidget* widget, float x);

// A cell of a table page drawn or not; a cell not drawn keeps its place, so
// the rows that are drawn keep their size (a row of nothing is not drawn
// as an empty setting or button).
void uiShowCell(GtkWidget* cell, bool shown);

// The main window's picture: the board background when `board` is nonzero.
void uiChangeBackground(int board);

// The page title ("lbPage") and what the dial does ("lbDialFunc").
void uiSetTitle(const char* text);
void uiSetDialFunction(const char* text);
