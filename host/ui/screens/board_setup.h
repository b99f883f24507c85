// The board setup (State_Edit_Board, page 7): for the four slots of a
// page, the pedal's name, its audio source and its MIDI source above the
// router drawing of the wiring, which slides with the page; and the board
// settings (State_Board_Settings, page 11). Used with the GDK lock held.
#pragma once

#include <gtk/gtk.h>

struct State;

// The board setup, on the board view's page and selected column; BACK
// returns to `back`.
void uiOpenBoardSetup(State* back);

extern GtkWidget* router;        // the router widget
extern GtkWidget* routerCanvas;  // "fixedRouter", which holds it at (x, 0)

// Start-up: the router in `canvas`, for the board's slots in the skin of
// the global settings.
void uiCreateRouter(GtkWidget* canvas, int slots);

// The cells of visible column 0..3 (slot pageOffset + column).
void uiUpdateBoardSetupEffectName(int column);
void uiUpdateBoardSetupAudioSource(int column);
void uiUpdateBoardSetupMIDISource(int column);
// Every slot's routing code into the router.
void uiUpdateBoardSetupRouter();
// The three cells of each visible column, then the router.
void uiUpdateBoardSetupPage();
// Slides the router to the page of pageOffset (819 pixels a page).
void changeBoardSetupPage();

// The settings page's row `item` (0..6; rows 3 to 6 are empty), or all.
void uiUpdateBoardSettingItem(int item);
void uiUpdateBoardSettingsPage();
