// Presses, releases and dial steps, offered first to the pedal a screen
// plays or edits, then to the current screen's handlers.
#include "host/ui/input.h"

#include "host/audio/chain.h"
#include "host/control/control_board.h"
#include "host/control/controllers.h"
#include "host/core/gdk_lock.h"
#include "host/pedals/extra.h"
#include "host/pedals/pedal.h"
#include "host/ui/board_page.h"
#include "host/ui/screens/extra_editor.h"
#include "host/ui/screens/program_mode.h"
#include "host/ui/state_machine.h"

namespace {

int butPressedTime[kButtonCount] = {-1, -1, -1, -1, -1};  // -1 idle; 0..: ticks of a press; -2..: an immediate press
int butDoubleTapTime[kButtonCount] = {-1, -1, -1, -1, -1};  // -1 idle; 0..7: ticks since the last release
int butPressedOnSameState[kButtonCount] = {};  // pressed since the last switch
int firstPressOccurred = 0;
std::uint8_t lastLedState = 0x9F;  // the LED byte last sent

enum Phase { kPress = 0, kRelease = 1 };

constexpr int kEditingOver = 3;  // an edit button handler's "editing is over"

bool validButton(int n) { return n >= 0 && n < kButtonCount; }

// The board view: the footswitch's pedal may take it (a looper, say).
bool offerToPlayedPedal(int n, Phase phase) {
  Chain* chain = masterChain;
  if (n == kSelectButton || chain == nullptr) return false;
  ChainSlotReader reading(chain);
  Pedal* pedal = uiSlotPedal(chain, pageOffset + n);
  return pedal != nullptr && pedalMainButtonHandler(pedal, phase) != 0;
}

bool offerToEditedPedal(int n, Phase phase) {
  Chain* chain = masterChain;
  if (chain == nullptr) return false;
  int result = 0;
  {
    ChainSlotReader reading(chain);
    Pedal* pedal = uiSlotPedal(chain, State_Slot_Select.cursor + pageOffset);
    if (pedal == nullptr) return false;
    result = pedalEditButtonHandler(pedal, n, phase);
  }
  if (result == kEditingOver) {
    butPressedTime[n] = -1;
    switchState(&State_ProgramMode);
  }
  return result != 0;
}

bool offerToEditedExtra(int n, Phase phase) {
  Pedal* extra = uiEditedExtra();
  return extra != nullptr && extraEditorButtonHandler(extra, n, phase) != 0;
}

// Three screens let the pedal see the raw press and release first; true
// when the pedal used the event up.
bool offerToPedal(int n, Phase phase) {
  if (curState == &State_ProgramMode) return offerToPlayedPedal(n, phase);
  if (curState == &State_ProgramMode_Edit) return offerToEditedPedal(n, phase);
  if (curState == &State_Extra) return offerToEditedExtra(n, phase);
  return false;
}

void callButton(int n) {
  if (curState != nullptr && curState->button != nullptr) curState->button(n);
}

void sendLedByteWhenChanged() {
  if (curState == nullptr) return;
  const auto leds = static_cast<std::uint8_t>(curState->leds & 0xFF);
  if (leds == lastLedState) return;
  controlSend(&leds, 1);
  lastLedState = leds;  // a lost byte is sent again only with the next change
}

void countButton(int n) {
  if (butPressedTime[n] >= 0) {
    if (++butPressedTime[n] > kHoldTicks && curState != nullptr && curState->hold != nullptr) curState->hold(n);
  } else if (butPressedTime[n] < -1) {
    if (--butPressedTime[n] < kRepeatCountdown) callButton(n);
  }
  if (butDoubleTapTime[n] >= 0 && ++butDoubleTapTime[n] >= kDoubleTapTicks) butDoubleTapTime[n] = -1;
}

}  // namespace

void buttonPressed(int n) {
  requireGdkLock("buttonPressed");
  if (!validButton(n)) return;
  butPressedOnSameState[n] = 1;
  if (offerToPedal(n, kPress)) return;
  firstPressOccurred = 1;
  if (n < kSelectButton && curState != nullptr && curState->immediate[n] != 0) {
    // Auto-repeat starts only where a press really reached a handler, and
    // the countdown is set first so that a handler that switches screens
    // leaves no repeat behind for the next one.
    if (curState->button != nullptr) {
      butPressedTime[n] = -2;
      curState->button(n);
    }
    return;
  }
  if (butPressedTime[n] == -1) butPressedTime[n] = 0;
}

void buttonReleased(int n) {
  requireGdkLock("buttonReleased");
  if (!validButton(n) || butPressedOnSameState[n] == 0) return;
  if (offerToPedal(n, kRelease)) return;
  if (n == kSelectButton) {
    if (butPressedTime[n] <= kHoldTicks) callButton(n);
  } else {
    const bool immediate = curState != nullptr && curState->immediate[n] != 0;
    if (!immediate && butPressedTime[n] != -1 && firstPressOccurred != 0) callButton(n);
  }
  butPressedTime[n] = -1;
  if (butDoubleTapTime[n] >= 0 && curState != nullptr && curState->doubleTap != nullptr) {
    butDoubleTapTime[n] = -1;
    curState->doubleTap(n);
  }
  butDoubleTapTime[n] = 0;
}

int dialValueChanged(int delta) {
  requireGdkLock("dialValueChanged");
  if (curState == nullptr || curState->dial == nullptr) return 0;
  return curState->dial(delta);
}

const BoardEvents& uiBoardEvents() {
  static const BoardEvents events{buttonPressed, buttonReleased, dialValueChanged, switchPedalValueChanged,
                                  exprPedalValueChanged};
  return events;
}

void inputResetForSwitch() {
  for (int n = 0; n < kSelectButton; ++n) {
    butPressedTime[n] = -1;
    butDoubleTapTime[n] = -1;
    butPressedOnSameState[n] = 0;
  }
  butDoubleTapTime[kSelectButton] = -1;
  firstPressOccurred = 0;
}

void inputReset() {
  for (int n = 0; n < kButtonCount; ++n) {
    butPressedTime[n] = -1;
    butDoubleTapTime[n] = -1;
    butPressedOnSameState[n] = 0;
  }
  firstPressOccurred = 0;
  lastLedState = 0x9F;
}

int uiButtonPressedTime(int n) { return validButton(n) ? butPressedTime[n] : -1; }

std::uint8_t uiLastLedState() { return lastLedState; }

void inputTick() {
  if (curState == &State_ProgramMode) uiUpdateProgramPageLEDS();
  sendLedByteWhenChanged();
  for (int n = 0; n < kButtonCount; ++n) countButton(n);
}
