// The extra editor (State_Extra): an extra's own editor page. The extra
// draws the page and labels the function buttons itself; it sees every
// press and release first, and what it leaves to the host each button's
// editor action decides: stay, save a user program, close, or go back.
#include "host/pedals/extra.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screens.h"
#include "host/ui/state_machine.h"

namespace {

constexpr int kExtraWord = 0;  // State_Extra.data[0]: the extra being edited

Pedal* editedExtra() { return stateDataPointer<Pedal>(State_Extra, kExtraWord); }

void extraEnter() {
  functionButtonsClear(0, 3);
  uiSetDialFunction("");
  if (Pedal* extra = editedExtra()) extraShowEditor(extra);
}

int extraDial(int step) {
  Pedal* extra = editedExtra();
  return extra != nullptr ? extraEditorDialHandler(extra, step) : 0;
}

void extraButton(int n) {
  Pedal* extra = editedExtra();
  if (extra == nullptr) return;
  switch (editorButtonAction(extra, n)) {
    case EDITOR_ACTION_MODULE:
      return;
    case EDITOR_ACTION_SAVE:
      State_Save_Effect_Params.cancelState = &State_Extra;
      State_Save_Effect_Params.nextState = &State_ProgramMode;
      switchState(&State_Save_Effect_Params);
      return;
    case EDITOR_ACTION_CLOSE:
      extraCloseEditor(extra);
      setStateDataPointer<Pedal>(State_Extra, kExtraWord, nullptr);
      switchState(State_Extra.nextState);
      return;
    default:  // back without closing
      switchState(State_Extra.nextState);
      return;
  }
}

}  // namespace

void installExtraEditorScreen() {
  State_Extra.enter = extraEnter;
  State_Extra.dial = extraDial;
  State_Extra.button = extraButton;
}
