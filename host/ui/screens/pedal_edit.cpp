// The pedal edit view (State_ProgramMode_Edit): the board row with the
// edited pedal highlighted. Footswitches 0 and 1 scroll its program list,
// the dial sets its level (or, in MOVE mode, moves it along the row), BACK
// returns to the board view and select opens the pedal's full editor.
#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/board/board_operations.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_files.h"
#include "host/storage/board_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/effect_chooser.h"
#include "host/ui/screens/effect_editing.h"
#include "host/ui/screens/extra_editor.h"
#include "host/ui/screens/user_programs.h"
#include "host/ui/function_buttons.h"
#include "host/ui/input.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/program_mode.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"
#include "host/ui/value_popup.h"
#include "widgets/pedal_widget.h"

namespace {

constexpr int kMoveButton = 2;
constexpr int kBackButton = 3;
constexpr int kLevelPopupWidth = 140;

bool loadsWhileScrolling() { return boardSettings.loadProgramWhileScrolling != 0; }

// The slot's program scroll counter: 0 untouched, above 0 waiting for its
// delayed load, -1 loaded.
int programScroll(int slot) {
  const int* counter = slotEntry(effProgChanged, slot);
  return counter != nullptr ? *counter : 0;
}

void setFunctionButtonNames(const char* name) {
  for (GtkWidget* button : butFunc)
    if (button != nullptr) gtk_widget_set_name(button, name);
}

// Every pedal shows its edit face, the edited one highlighted, and no
// program scroll is pending from an earlier visit.
void showEditFaces(Chain* chain, int edited) {
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr) continue;
    pedalUpdatePedalWidgetForEditView(pedal, slot == edited ? 1 : 0);
    if (int* counter = slotEntry(effProgChanged, slot)) *counter = 0;
  }
}

bool hasProgramList(const Pedal* pedal) {
  const int users = pedal->userProgramCount != nullptr ? *pedal->userProgramCount : 0;
  return users > 0 || pedal->factoryProgramCount > 0;
}

void editEnter() {
  Chain* chain = masterChain;
  const int e = uiEditedSlot();
  if (chain == nullptr) {
    switchState(&State_ProgramMode);
    return;
  }
  ChainSlotReader reading(chain);
  Pedal* pedal = uiSlotPedal(chain, e);
  if (pedal == nullptr) {  // the pedal went meanwhile
    switchState(&State_ProgramMode);
    return;
  }
  functionButtonsClear(0, 2);
  buttonSetLabel(butFunc[kMoveButton], "MOVE");
  functionButtonSetType(kBackButton, kButtonBack);
  uiShowPageIndicator(true);
  updateBoardPedalsDisplacement();
  showEditFaces(chain, e);
  // An effect's footswitches 0 and 1 scroll its programs, shown as the
  // list screens show up and down (an extra labels them itself).
  if (pedal->kind == PEDAL_KIND_EFFECT && hasProgramList(pedal)) {
    functionButtonSetType(0, kButtonUp);
    functionButtonSetType(1, kButtonDown);
  }
  uiUpdatePager();
  uiShowPageNow(pageOffset);
  uiChangeBackground(1);
  pedalUpdateEditViewLabel(pedal);
  uiShowEditTitle(e);
  uiResetEditVisit();
}

// A moved pedal is wired in its new place only now, in one pass.
void editLeave() {
  if (enteringState != &State_ProgramMode) {
    uiChangeBackground(0);
    uiShowPageIndicator(false);
  }
  if (editVisit.movedPedalOriginalSlot != -1) {
    boardRewire();
    editVisit.movedPedalOriginalSlot = -1;
  }
  editVisit.moveActive = 0;
  setFunctionButtonNames("function_button");
}

// MOVE: the pedal changes places with its neighbour; the row follows it
// to another page at once.
int moveDial(int step) {
  const int e = uiEditedSlot();
  int n = -1;
  if (boardMovePedal(e, e + step, &n) != BoardStatus::kDone) return 0;
  if (editVisit.movedPedalOriginalSlot == -1) editVisit.movedPedalOriginalSlot = e;
  updateBoardPedalsDisplacement();
  uiShowEditTitle(n);
  uiUpdatePager();
  uiSelectSlot(n);
  if (n < pageOffset || n >= pageOffset + kSlotsPerPage) uiShowPageNow(n - n % kSlotsPerPage);
  return 1;
}

// The pedal's own dial: an effect's output level, an extra's own value.
int levelDial(Chain* chain, int step) {
  const int e = uiEditedSlot();
  char text[PEDAL_TEXT_SIZE] = {};
  {
    ChainSlotReader reading(chain);
    Pedal* pedal = uiSlotPedal(chain, e);
    if (pedal == nullptr || pedalEditDialHandler(pedal, step, text) == 0) return 0;
  }
  uiShowValuePopup(text, kLevelPopupWidth);
  editVisit.pedalVolumeChanged = 1;
  boardMarkChanged();  // the title shows it
  return 1;
}

int editDial(int step) {
  Chain* chain = masterChain;
  if (chain == nullptr) return 0;
  return editVisit.moveActive != 0 ? moveDial(step) : levelDial(chain, step);
}

// An effect's program list scrolls; the program loads later (after a
// pause, or on select). A scroll that did not move the list leaves
// nothing to load.
void scrollPrograms(Pedal* pedal, int e, int step) {
  if (pedal->kind != PEDAL_KIND_EFFECT || pedal->widget == nullptr) return;
  GtkStompa* stompa = GTK_STOMPA(pedal->widget);
  const int before = stompa_get_cur_program(stompa);
  stompa_scroll(stompa, step);
  if (stompa_get_cur_program(stompa) == before) return;
  if (int* counter = slotEntry(effProgChanged, e)) *counter = 1;
}

void toggleMove(Pedal* pedal) {
  if (editVisit.moveActive == 0) {
    if (butFunc[kMoveButton] != nullptr) gtk_widget_set_name(butFunc[kMoveButton], "function_button_selected");
    uiSetDialFunction(_("MOVE"));
    editVisit.moveActive = 1;
  } else {
    if (butFunc[kMoveButton] != nullptr) gtk_widget_set_name(butFunc[kMoveButton], "function_button");
    pedalUpdateEditViewLabel(pedal);
    editVisit.moveActive = 0;
  }
}

// What this visit changed goes into the working copy of the board: the
// whole board after a move or a level change, else an edited extra's slot.
void saveVisit(Pedal* pedal, int e) {
  if (editVisit.movedPedalOriginalSlot != -1 || editVisit.pedalVolumeChanged != 0) {
    saveBoardInGlobalXML(kSaveAllSlots);
  } else if (pedal != nullptr && pedal->kind == PEDAL_KIND_EXTRA && pedal->edited != 0) {
    saveBoardInGlobalXML(e);
  }
}

// A program the dial stopped on less than the pause ago loads now: the
// view it would have loaded in is being left.
void loadPendingProgram(int e) {
  if (!loadsWhileScrolling() || programScroll(e) <= 0) return;
  if (int* counter = slotEntry(effProgChanged, e)) *counter = -1;
  uiStartProgramChange(e);
}

void back(Pedal* pedal, int e) {
  const bool scrolled = programScroll(e) != 0;
  if (loadsWhileScrolling()) {
    if (programScroll(e) > 0) {
      loadPendingProgram(e);  // recorded by the worker once loaded
    } else if (scrolled) {
      saveBoardInGlobalXML(e);
    }
  } else if (scrolled && pedal != nullptr && pedal->kind == PEDAL_KIND_EFFECT && pedal->widget != nullptr) {
    // Nothing was loaded: the list shows the program that plays again.
    const PedalProgramState program = pedalProgramState(pedal);
    stompa_set_program(GTK_STOMPA(pedal->widget), program.programListIndex);
    stompa_set_program_changed(GTK_STOMPA(pedal->widget), program.edited != 0 ? 1 : 0);
  }
  saveVisit(pedal, e);
  switchState(&State_ProgramMode);
}

void openEffectEditor(Chain* chain, Pedal* pedal, int e) {
  // A clone that is off does not hold the shared plug-in's settings.
  if (pedalLoadActive(pedal) == 0 && pedalInstanceCount(pedal) > 1) chainSetPedalActive(chain, e, 1);
  uiOpenEffectEditor(&State_ProgramMode_Edit);
}

void select(Chain* chain, Pedal* pedal, int e) {
  if (pedal->kind == PEDAL_KIND_EXTRA && pedal->hasEditor == 0) return;
  if (!loadsWhileScrolling() && programScroll(e) != 0 && pedal->widget != nullptr) {
    uiStartProgramChange(e);  // recorded by the worker once loaded
    stompa_set_program_changed(GTK_STOMPA(pedal->widget), 0);
    switchState(&State_ProgramMode);
    return;
  }
  loadPendingProgram(e);
  saveVisit(pedal, e);
  uiSelectSlot(e);
  if (pedal->kind == PEDAL_KIND_EXTRA) {
    uiOpenExtraEditor(pedal, &State_ProgramMode_Edit);
    return;
  }
  openEffectEditor(chain, pedal, e);
}

void editButton(int n) {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  const int e = uiEditedSlot();
  ChainSlotReader reading(chain);
  Pedal* pedal = uiSlotPedal(chain, e);
  if (n == kBackButton) {
    back(pedal, e);
    return;
  }
  if (pedal == nullptr) return;
  switch (n) {
    case 0:
    case 1:
      scrollPrograms(pedal, e, n == 0 ? -1 : 1);
      break;
    case kMoveButton:
      toggleMove(pedal);
      break;
    case kSelectButton:
      select(chain, pedal, e);
      break;
    default:
      break;
  }
}

void editHold(int n) {
  if (n != kMoveButton && n != kSelectButton) return;
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  const int e = uiEditedSlot();
  ChainSlotReader reading(chain);
  Pedal* pedal = uiSlotPedal(chain, e);
  if (pedal == nullptr) return;
  if (n == kMoveButton) {
    if (!hasProgramList(pedal)) return;
    saveVisit(pedal, e);
    uiOpenUserProgramManager(&State_ProgramMode_Edit);
    return;
  }
  saveVisit(pedal, e);
  uiOpenEffectChooser(&State_ProgramMode_Edit);
}

}  // namespace

EditVisit editVisit;

void uiResetEditVisit() { editVisit = EditVisit{}; }

void uiSelectSlot(int slot) { State_Slot_Select.cursor = slot % kSlotsPerPage; }

void installPedalEditScreen() {
  State_ProgramMode_Edit.enter = editEnter;
  State_ProgramMode_Edit.dial = editDial;
  State_ProgramMode_Edit.button = editButton;
  State_ProgramMode_Edit.hold = editHold;
  State_ProgramMode_Edit.leave = editLeave;
}
