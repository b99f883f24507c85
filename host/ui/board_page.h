// What the board view (notebook page 0) shares with the tick, the workers
// and start-up: the visible page of four slots, the canvas the pedal
// widgets stand on, the page slide and the live LED byte. Used with the
// GDK lock held.
#pragma once

#include <gtk/gtk.h>

inline constexpr int kSlotsPerPage = 4;
inline constexpr int kSlotWidth = 256;  // a pedal widget every 256 pixels

extern int pageOffset;                  // first slot of the visible page: 0, 4, 8 ...
extern int VISIBLE_PEDAL_SLOTS;         // the slots the pager cycles through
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

// The slots the pager offers: the page holding the last filled slot, and
// at least two pages (8 when the chain has no slots).
int uiGetVisiblePedalSlots();

// Puts every filled slot's pedal widget into pagePedal at x = slot x 256
// (adding and showing it the first time, moving it afterwards).
void updateBoardPedalsDisplacement();

// Recomputes State_ProgramMode.leds: 0x90 with bit i set when the pedal in
// visible slot i has its LED lit.
void uiUpdateProgramPageLEDS();

// One step of the page slide (the tick calls it while pageStep >= 0).
void uiPageSlideStep();

// Start-up: no slide, the row at x 0.
void boardPageReset();
