// What external switches, expression pedals and virtual switches do to the
// parameters assigned to them. All three do nothing until the chain exists.
#pragma once

#include <functional>

typedef struct Pedal Pedal;

// An expression pedal moved: value 0..127, already inverted from the
// board's reading. Every assigned effect parameter follows within its range.
void exprPedalValueChanged(int controller, int value);

// A switch event, handed to each pedal with an assignment to `controller`;
// returns the last pedal's result, 0 when none took part.
int switchPedalValueChanged(int controller, int value, int* state);

// A virtual switch: assigned effect parameters go to their maximum for a
// non-zero value, else to their minimum. Returns `value`.
int flipsoPedalValueChanged(int controller, int value);

// Learning a pedal's travel in the parameter editor: while the editor's
// cursor is on the Min or Max cell of a parameter, it names that cell here.
// Every move of the expression pedal the parameter is assigned to then
// becomes the parameter's pedMin (or pedMax), after the assignments took
// the move, and `redraw` runs so the editor refreshes the cell. Both run
// holding the GDK lock and with the pedal kept from being destroyed, so
// the redraw must not load or unload pedals. Nothing is learned while the
// pedal stands in no slot.
enum class ExprPedalLearnColumn { kNone, kMin, kMax };

struct ExprPedalLearnTarget {
  Pedal* pedal = nullptr;
  int paramIndex = -1;
  ExprPedalLearnColumn column = ExprPedalLearnColumn::kNone;
  std::function<void()> redraw;
};

// Set by the editor on every cursor move and cleared when it closes, on
// the main thread or holding the GDK lock, so a redraw never runs for a
// cell the editor has left. A target with no pedal or no column clears.
void setExprPedalLearnTarget(ExprPedalLearnTarget target);
void clearExprPedalLearnTarget();
