// What the control board's reader calls, handed to it as one record when
// the board comes up (controlInit). The host's record (uiBoardEvents,
// host/ui/input.h) holds the screens' three input calls and the switch
// and pedal handling of host/control/controllers.h; a test passes its own.
// An empty entry drops its events.
#pragma once

struct BoardEvents {
  // Footswitches 0..3 and the select button 4; the dial's steps of +1 or
  // -1. Called with the GDK lock held, which the reader takes.
  void (*buttonPressed)(int n) = nullptr;
  void (*buttonReleased)(int n) = nullptr;
  int (*dialValueChanged)(int delta) = nullptr;
  // An external switch contact (controllers 5..8) and an expression pedal
  // (1..4, value 0..127). Called holding no lock: they set parameters and
  // must not wait for the screens.
  int (*switchPedalValueChanged)(int controller, int value, int* state) = nullptr;
  void (*exprPedalValueChanged)(int controller, int value) = nullptr;
};
