// The board view (State_ProgramMode): the pedals of the board in a row,
// four to a page. A footswitch switches the pedal above it on or off, the
// select button turns the page, the dial moves what is assigned to the
// knob, and long presses open the edit view of a pedal, the effect loader
// for an empty slot, or the main menu.
#include "host/ui/screen_workers.h"
#include "host/ui/screens/program_mode.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/audio/controller_assignments.h"
#include "host/board/board_operations.h"
#include "host/core/workers.h"
#include "host/pedals/param_text.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_files.h"
#include "host/storage/board_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/function_buttons.h"
#include "host/ui/input.h"
#include "host/ui/main_window.h"
#include "host/ui/param_nudge.h"
#include "host/ui/screens.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/effect_chooser.h"
#include "host/ui/screens/menu_screens.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"
#include "host/ui/value_popup.h"
#include "widgets/pedal_widget.h"

namespace {

constexpr int kKnob = 13;  // the controller shown as "VALUE"

// The knob's first assignment that belongs to `pedal` and has its
// parameter record; none when there is none.
const ControllerAssignment* knobAssignmentOf(const ControllerLists& lists, const Pedal* pedal) {
  if (pedal->clientName == nullptr) return nullptr;
  for (const ControllerAssignment* a = lists.head(kKnob); a != nullptr; a = a->next)
    if (a->param != nullptr && std::strncmp(a->pedalName, pedal->clientName, PEDAL_TEXT_SIZE) == 0) return a;
  return nullptr;
}

// What the plug-in shows for the assigned parameter now.
std::string displayOf(Pedal* pedal, const ControllerAssignment& a) {
  char text[PEDAL_TEXT_SIZE] = {};
  pedalGetParamDisplay(pedal, a.paramIndex, text);
  return text;
}

std::string parameterLine(const ControllerAssignment& a, const std::string& shown) {
  return std::string(a.param->name, strnlen(a.param->name, PEDAL_TEXT_SIZE)) + ": " + shown;
}

// The popup names what the knob moved, its value with the unit.
std::string knobPopupText(const ControllerAssignment& a, const std::string& shown) {
  const ParamNameParts parts = paramNameParts(std::string(a.param->name, strnlen(a.param->name, PEDAL_TEXT_SIZE)));
  return parts.label + ": " + paramValueWithUnit(shown, parts.unit);
}

void showBoardFaces(Chain* chain) {
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < chain->numSlots; ++slot)
    if (Pedal* pedal = chainSlotPedal(chain, slot)) pedalUpdatePedalWidgetForBoardView(pedal);
}

void boardEnter() {
  functionButtonsShow(false);
  uiShowPageIndicator(true);
  updateBoardPedalsDisplacement();
  if (Chain* chain = masterChain; chain != nullptr) showBoardFaces(chain);
  uiUpdatePager();
  uiShowPageNow(pageOffset < VISIBLE_PEDAL_SLOTS ? pageOffset : 0);
  uiChangeBackground(1);
  uiShowBoardTitle();
  uiUpdateKnobAssignmentLabel();
}

// The edit view and a message share the board page with this screen.
void boardLeave() {
  functionButtonsShow(true);
  if (enteringState == &State_ProgramMode_Edit || enteringState == &State_Message) return;
  uiChangeBackground(0);
  uiShowPageIndicator(false);
}

// A footswitch let go: its pedal goes on or off, and its slot is the
// selected one.
void togglePedal(int n) {
  const int slot = pageOffset + n;
  if (boardTogglePedal(slot) == BoardStatus::kDone) uiSelectSlot(slot);
}

void boardButton(int n) {
  if (n == kSelectButton) {
    uiTurnPage();
    return;
  }
  togglePedal(n);
}

// A slot of the chain: its edit view when it holds a pedal, else the
// effect loader for it. A place on the last page beyond the chain's slots
// is nothing.
void openSlot(int n) {
  Chain* chain = masterChain;
  const int slot = pageOffset + n;
  if (chain == nullptr || slot >= chain->numSlots) return;
  uiSelectSlot(slot);
  if (chainGetPedalActive(chain, slot) < 0)
    uiOpenEffectChooser(&State_ProgramMode);
  else
    switchState(&State_ProgramMode_Edit);
}

void boardHold(int n) {
  if (n == kSelectButton) {
    uiOpenMenu();
    return;
  }
  openSlot(n);
}

// The knob: every pedal with a parameter on it moves that parameter by one
// shown step within the assignment's range; a clone that is off is left
// out, as the instance it shares plays another slot's settings.
int boardDial(int step) {
  Chain* chain = masterChain;
  if (chain == nullptr) return 0;
  const ControllerListsPtr lists = chainControllerAssignments(chain);
  ChainSlotReader reading(chain);
  Pedal* last = nullptr;  // the last pedal moved: its value is the one shown
  const ControllerAssignment* lastAssignment = nullptr;
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr || (pedalLoadActive(pedal) == 0 && pedalInstanceCount(pedal) > 1)) continue;
    const ControllerAssignment* a = knobAssignmentOf(*lists, pedal);
    if (a == nullptr) continue;
    a->param->value = uiNudgeParameter(pedal, a->paramIndex, step, a->param->minValue, a->param->maxValue);
    last = pedal;
    lastAssignment = a;
  }
  if (last == nullptr) {
    // Turning a knob that moves nothing is told, not ignored.
    uiShowValuePopup(_("Nothing is assigned to VALUE"));
    return 0;
  }
  const std::string shown = displayOf(last, *lastAssignment);
  uiShowValuePopup(knobPopupText(*lastAssignment, shown).c_str());
  uiSetDialFunction(parameterLine(*lastAssignment, shown).c_str());
  return 1;
}

// What the board operations changed, where the board's screens show it.
void onBoardEvent(BoardEvent event) {
  if (event == BoardEvent::kAssignments) {
    if (curState == &State_ProgramMode) uiUpdateKnobAssignmentLabel();
  } else if (curState == &State_ProgramMode) {
    uiShowBoardTitle();
  } else if (curState == &State_ProgramMode_Edit) {
    uiShowEditTitle(uiEditedSlot());
  }
}

}  // namespace

void uiUpdateKnobAssignmentLabel() {
  Chain* chain = masterChain;
  std::string line;
  if (chain != nullptr) {
    const ControllerListsPtr lists = chainControllerAssignments(chain);
    ChainSlotReader reading(chain);
    for (int slot = 0; slot < chain->numSlots && line.empty(); ++slot) {
      Pedal* pedal = chainSlotPedal(chain, slot);
      if (pedal == nullptr) continue;
      if (const ControllerAssignment* a = knobAssignmentOf(*lists, pedal)) line = parameterLine(*a, displayOf(pedal, *a));
    }
  }
  uiSetDialFunction(line.c_str());
}

void uiShowBoardTitle() {
  const std::string title = (boardChanged != 0 ? "*" : "") + boardName;
  uiSetTitle(title.c_str());
}

void uiShowEditTitle(int slot) {
  gchar* title = g_strdup_printf(boardChanged != 0 ? _("*%s (SLOT %d)") : _("%s (SLOT %d)"), boardName.c_str(), slot + 1);
  uiSetTitle(title);
  g_free(title);
}

void uiUpdateProgramPageLEDS() {
  int leds = 0x90;
  if (Chain* chain = masterChain; chain != nullptr) {
    ChainSlotReader reading(chain);
    for (int i = 0; i < kSlotsPerPage; ++i) {
      Pedal* pedal = uiSlotPedal(chain, pageOffset + i);
      if (pedal != nullptr && pedal->ledState != 0) leds |= 1 << i;
    }
  }
  State_ProgramMode.leds = leds;
}

void uiStartProgramChange(int slot) {
  Chain* chain = masterChain;
  int* waiting = slotEntry(lastSelectedProgram, slot);
  if (chain == nullptr || waiting == nullptr) return;
  ChainSlotReader reading(chain);
  Pedal* pedal = uiSlotPedal(chain, slot);
  if (pedal == nullptr || pedal->widget == nullptr) return;
  *waiting = stompa_get_cur_program(GTK_STOMPA(pedal->widget));
  uiStartWorker(threadProgramChanger, slot);
}

void installProgramModeScreen() {
  boardSetListener(onBoardEvent);
  State_ProgramMode.enter = boardEnter;
  State_ProgramMode.dial = boardDial;
  State_ProgramMode.button = boardButton;
  State_ProgramMode.hold = boardHold;
  State_ProgramMode.leave = boardLeave;
}
