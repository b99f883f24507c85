// What external switches, expression pedals and virtual switches do to the
// parameters assigned to them.
#pragma once

// value 0..127, already inverted from the board's reading.
void exprPedalValueChanged(int controller, int value);
// Hands a switch event to the pedals; returns the last pedal's result.
int switchPedalValueChanged(int controller, int value, int* state);
