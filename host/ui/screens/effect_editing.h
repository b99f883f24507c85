// Editing an effect: the plug-in's own editor embedded on the editor page
// (State_Edit_Effect_GUI, page 9), where the dial turns one chosen
// parameter, and the parameter table (State_Edit_Effect_Params, page 3):
// six rows a page of name, value, controller assignment, Min and Max.
// Both work on the board view's selected slot. Used with the GDK lock held.
#pragma once

inline constexpr int kParamRowsPerPage = 6;
inline constexpr int kParamColumns = 5;  // name, value, assignment, Min, Max
inline constexpr int kParamCellsPerPage = kParamRowsPerPage * kParamColumns;
inline constexpr int kLastController = 13;  // "VALUE"

struct State;

// The editing of the edited slot's effect: its editor page (or the table
// when it has no editor); BACK from either returns to `back`.
void uiOpenEffectEditor(State* back);

// The slot's table opens on its first page, the first row's value.
void uiResetEffectParamPlace(int slot);

// The assignment names of the controllers 0 to 13 ("NONE", "PEDAL 1" ...
// "VALUE"), untranslated; "" for a number outside them.
const char* uiControllerName(int controller);

// Refreshes the table for the edited slot: with row -1 every row (the page
// offset clamped to at least 0), else the one cell (row, column 1..4).
void uiUpdateEffectParamPage(int row, int column);
