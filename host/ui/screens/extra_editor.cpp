// The extra editor (State_Extra): an extra's own editor page. The extra
// draws the page and labels the function buttons itself; it sees every
// press and release first, and what it leaves to the host each button's
// editor action decides: stay, save a user program, close, or go back.
#include "host/ui/screens/extra_editor.h"

#include "host/pedals/extra.h"
#include "host/ui/function_buttons.h"
#include "host/ui/screens.h"
#include "host/ui/screens/user_programs.h"
#include "host/ui/state_machine.h"

namespace {

constexpr StateWord<Pedal*> kEditedExtra{State_Extra, 0};  // data[0]: the extra being edited

Pedal* editedExtra() { return kEditedExtra.get(); }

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
      uiOpenSaveUserProgram(&State_Extra, &State_ProgramMode);
      return;
    case EDITOR_ACTION_CLOSE:
      uiCloseExtraEditor();
      switchState(State_Extra.nextState);
      return;
    default:  // back without closing
      switchState(State_Extra.nextState);
      return;
  }
}

}  // namespace

void uiOpenExtraEditor(Pedal* extra, State* back) {
  kEditedExtra.set(extra);
  State_Extra.nextState = back;
  switchState(&State_Extra);
}

Pedal* uiEditedExtra() { return kEditedExtra.get(); }

void uiCloseExtraEditor() {
  if (Pedal* extra = kEditedExtra.get()) extraCloseEditor(extra);
  kEditedExtra.clear();
}

void uiResetExtraEditor() { kEditedExtra.clear(); }

void installExtraEditorScreen() {
  State_Extra.enter = extraEnter;
  State_Extra.dial = extraDial;
  State_Extra.button = extraButton;
}
