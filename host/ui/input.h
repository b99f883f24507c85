// The three calls through which every control reaches the screens. They
// are made with the GDK lock held.
#pragma once

void buttonPressed(int n);   // n 0..3 footswitches, 4 the select button
void buttonReleased(int n);
int dialValueChanged(int delta);
