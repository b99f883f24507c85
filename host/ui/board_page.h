// What the board view (notebook page 0) shares with the tick, the workers
// and start-up: the visible page of four slots, the canvas the pedal
// widgets stand on, the page slide and the live LED byte. Used with the
// GDK lock held.
#pragma once

#include <gtk/gtk.h>

inline constexpr int kSlotsPerPage = 4;
inline constexpr int kSlotWidth = 256;  // a pedal widget every 256 pixels

extern int pageOffset;                  // first slot of the visible page: 0, 4, 8 ...
extern int VISIBLE_PEDAL_SLOTS;         // slots the pager cycles through
extern GtkWidget* pagePedal;            // the fixed container holding the pedal widgets
extern GtkWidget* pageProgramCanvas;    // "fixedPageProgram", which holds pagePedal

// The page slide: the tick moves primary_to_move (and secondary_to_move)
// from oldPageX towards nextPageX while pageStep runs from 100 down.
extern float pageStep;                  // -1: no slide
extern int oldPageX, nextPageX, curPageX;
extern GtkWidget* primary_to_move;
extern GtkWidget* secondary_to_move;

// The pedal of a slot of `chain`, none for an empty slot or one outside the
// chain; read inside a ChainSlotReader, as every reader outside the chain
// lock does.
struct Chain;
struct Pedal;
Pedal* uiSlotPedal(Chain* chain, int slot);

// Puts every filled slot's pedal widget into pagePedal at x = slot x 256
// (adding and showing it the first time, moving it afterwards).
void updateBoardPedalsDisplacement();

// One step of the page slide (the tick calls it while pageStep >= 0).
void uiPageSlideStep();

// How many slots the pager cycles through: the pages up to the one holding
// the highest filled slot, at least two, never past the chain's own slots
// (rounded up to a whole page); 8 without a chain.
int uiGetVisiblePedalSlots();

// VISIBLE_PEDAL_SLOTS and the page indicator's count from the board as it
// stands.
void uiUpdatePager();

// The select button's page turn: the next page (the first after the last),
// reached by the slide from wherever the row stands now.
void uiTurnPage();

// Shows the page of `offset` at once: no slide, the indicator on it.
void uiShowPageNow(int offset);

// The page indicator under the row, shown on the board page only.
void uiShowPageIndicator(bool shown);

// The indicator on the page `pageOffset` is at.
void uiShowIndicatorPage();

// Start-up: no slide, the row at x 0.
void boardPageReset();
