// What external switches, expression pedals and virtual switches do to the
// parameters assigned to them. All three do nothing until the chain exists.
#pragma once

// An expression pedal moved: value 0..127, already inverted from the
// board's reading. Every assigned effect parameter follows within its range.
void exprPedalValueChanged(int controller, int value);

// A switch event, handed to each pedal with an assignment to `controller`;
// returns the last pedal's result, 0 when none took part.
int switchPedalValueChanged(int controller, int value, int* state);

// A virtual switch: assigned effect parameters go to their maximum for a
// non-zero value, else to their minimum. Returns `value`.
int flipsoPedalValueChanged(int controller, int value);

// The parameter editor, while open, learns a pedal's travel from its
// moves: it installs this hook, which runs after every expression pedal
// move with the controller and the value.
using ExprPedalLearnHook = void (*)(int controller, int value);
void setExprPedalLearnHook(ExprPedalLearnHook hook);
