// The three calls through which every control reaches the screens, and the
// timing of presses, holds, auto-repeat and double taps. Everything here is
// [ui], run with the GDK lock held (the three calls check it in the
// checking builds): the board reader and the window's handlers make the
// calls under it, and the tick takes it for its input step, so the
// counters are plain ints that only one thread at a time touches.
#pragma once

#include <cstdint>

#include "host/control/board_events.h"

void buttonPressed(int n);   // n 0..3 footswitches, 4 the select button
void buttonReleased(int n);
int dialValueChanged(int delta);

// What the control board's reader calls in the host: these three, and the
// switch and expression pedal handling (host/control/controllers.h).
const BoardEvents& uiBoardEvents();

inline constexpr int kButtonCount = 5;
inline constexpr int kSelectButton = 4;
inline constexpr int kHoldTicks = 23;         // a press counter above this holds
inline constexpr int kRepeatCountdown = -17;  // an immediate press below this repeats
inline constexpr int kDoubleTapTicks = 8;

// Button n's press counter: -1 idle; 0..: ticks of a press; -2..: an
// immediate press counting down to its repeats.
int uiButtonPressedTime(int n);
// The LED byte last sent to the control board; 0x9F at start.
std::uint8_t uiLastLedState();

// What a switch of screen resets (the select button's press survives it).
void inputResetForSwitch();

// Start-up: every counter idle, the LED byte as the board starts.
void inputReset();

// The tick's input step: the live LED byte of the board view, the LED byte
// sent when it changed, then the hold, repeat and double-tap counters.
void inputTick();
