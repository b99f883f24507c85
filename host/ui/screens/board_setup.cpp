/*
 * Runs the two board setup screens: one shows four slots at a time with their audio and MIDI
 * sources above a routing picture, the other lists board-wide settings. The dial handlers work out
 * the next value from a fresh view of the chain, hand it to the chain or board code, and redraw
 * only if it was accepted. The shared pageOffset turns a column into a slot, so it has to be set
 * before labels or the router position are refreshed. Edits take effect at once, while
 * boardRecordSettings runs when a screen is left through its buttons.
 */
#include "host/ui/screens/board_setup.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/audio/chain.h"
#include "host/audio/slot_sources.h"
#include "host/board/board_operations.h"
#include "host/core/globals.h"
#include "host/pedals/pedal.h"
#include "host/storage/board_files.h"
#include "host/storage/board_settings.h"
#include "host/storage/global_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/state_machine.h"
#include "widgets/round_label.h"
#include "widgets/router.h"

// Both stay null until uiCreateRouter runs; the functions that draw or move the router return
// early or skip it until then.
GtkWidget* router = nullptr;
GtkWidget* routerCanvas = nullptr;

namespace {

// Must match the lengths of audioSources, midiSources and setupPedalNames in ScreenWidgets, which
// are indexed by column without a further check.
constexpr int kCellsPerRow = 4;  // audio sources 0..3, then MIDI sources 4..7
constexpr int kLastCell = 2 * kCellsPerRow - 1;
constexpr int kRouterPageWidth = -819;  // the router's x per page of four slots
// The dial accepts source types from 0 up to and including this one, so kSourceNone has to remain
// the highest value.
constexpr int kLastSourceType = kSourceNone;
// The page has seven rows of widgets but only the first kSettingsShown carry a setting; the others
// are blanked and hidden.
constexpr int kSettingRows = 7;
constexpr int kSettingsShown = 3;
// Must stay the index of the clock entry in both kSettingNames and kRowSettings, because this row
// is dialled and displayed differently from the yes/no rows.
constexpr int kClockRow = 2;

State& setup = State_Edit_Board;
State& settings = State_Board_Settings;

// Kept untranslated here and passed through _() each time a row is drawn.
const char* const kSettingNames[kSettingsShown] = {"One pedal active at a time:",
                                                   "Load program while scrolling the list:", "MIDI clock output:"};

// Maps a cursor position to its widget: cell 2 is audio column 2, cell 5 is MIDI column 5 - 4 = 1.
// A cell out of range gives null, which activate() ignores.
GtkWidget* setupToggle(int cell) {
  if (cell < 0 || cell > kLastCell) return nullptr;
  return cell < kCellsPerRow ? screenWidgets.audioSources[cell] : screenWidgets.midiSources[cell - kCellsPerRow];
}

void activate(GtkWidget* toggle) {
  if (toggle != nullptr) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), TRUE);
}

void setToggleText(GtkWidget* toggle, const std::string& text) {
  if (toggle != nullptr) gtk_button_set_label(GTK_BUTTON(toggle), text.c_str());
}

// Multiplies before dividing so the integer result is exact: offset 4 gives 4 * -819 / 4 = -819,
// offset 8 gives -1638. Dividing first would truncate -819 / 4.
int routerXOfPage() { return pageOffset * kRouterPageWidth / kSlotsPerPage; }

// Null when the view has no entry for the slot, as with the empty view used when there is no
// chain. The pointer leads into the vector, so callers keep the view in a local variable while
// they use it.
template <typename T>
const T* entry(const std::vector<T>& values, int slot) {
  return slot >= 0 && static_cast<std::size_t>(slot) < values.size() ? &values[static_cast<std::size_t>(slot)] : nullptr;
}

ChainSourceView sourceView() {
  Chain* chain = masterChain;
  return chain != nullptr ? chainSourceView(chain) : ChainSourceView{};
}

// The index of the slot's MIDI source in the list offered now.
int midiSourceIndexOf(const ChainSourceView& view, int slot) {
  const std::string* port = entry(view.midiSourcePort, slot);
  // An unknown slot or a port no longer offered counts as index 0, so the next step forward on the
  // dial selects index 1.
  if (port == nullptr) return 0;
  const auto found = std::find(view.midiSourceNames.begin(), view.midiSourceNames.end(), *port);
  return found == view.midiSourceNames.end() ? 0 : static_cast<int>(found - view.midiSourceNames.begin());
}

// Source types double as router codes, so the slot's type is passed on unchanged, with
// ROUTER_LISTENS added as a flag for a pedal without outputs. A slot missing from the view is
// drawn as fed by the previous one.
int routingCode(const Pedal* pedal, const ChainSourceView& view, int slot) {
  if (pedal == nullptr) return ROUTER_EMPTY;
  if (pedal->numInputs > 0) {
    const int* type = entry(view.sourceType, slot);
    const int source = type != nullptr ? *type : ROUTER_PREVIOUS;
    return pedal->numOutputs > 0 ? source : source | ROUTER_LISTENS;  // its sound goes no further
  }
  return pedal->numOutputs > 0 ? ROUTER_NO_INPUT : ROUTER_NO_AUDIO;
}

// ---- board setup ------------------------------------------------------------

void showRouterPictures() {
  Chain* chain = masterChain;
  if (router == nullptr || chain == nullptr) return;
  // Held for the whole loop so that no pedal goes away while its picture is being handed over.
  ChainSlotReader reading(chain);
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    kelvo_router_set_pedal_surface(KELVO_ROUTER(router), slot, pedal != nullptr ? pedal->picture : nullptr);
  }
}

void moveRouterToPage() {
  curPageX = routerXOfPage();
  if (router != nullptr && routerCanvas != nullptr) gtk_fixed_move(GTK_FIXED(routerCanvas), router, curPageX, 0);
}

void setupEnter() {
  functionButtonSetType(0, kButtonLeft);
  functionButtonSetType(1, kButtonRight);
  functionButtonSetType(2, kButtonParams);
  buttonSetLabel(butFunc[2], "SETTINGS");
  functionButtonSetType(3, kButtonBack);
  // The cursor comes from the slot selection, not from where this screen was last left: a value of
  // 2 opens on the audio source of column 2.
  setup.cursor = State_Slot_Select.cursor;
  // The ports are refreshed before the page is drawn, so that the labels and the dial work from
  // the current ones.
  if (Chain* chain = masterChain; chain != nullptr) {
    chainUpdateMIDIInputPorts(chain);
    chainUpdateMIDIOutputPorts(chain);
  }
  uiUpdateBoardSetupPage();
  showRouterPictures();
  uiUpdatePager();
  uiShowIndicatorPage();
  // Places the router at once, without the slide that changeBoardSetupPage prepares for page
  // turns.
  moveRouterToPage();
  uiShowPageIndicator(true);
  activate(setupToggle(setup.cursor));
  uiSetTitle(_("BOARD SETUP"));
  uiSetDialFunction(_("SOURCE"));
}

// Returns 1 only if the source changed. The range does not wrap: a step below 0 or past
// kLastSourceType is refused, as is a slot without a pedal or with a pedal that has no audio
// input.
int dialAudioSource(Chain* chain, int column, int step) {
  const int slot = pageOffset + column;
  EditedPedal pedal(slot);
  if (!pedal || pedal->numInputs <= 0) return 0;
  const ChainSourceView view = chainSourceView(chain);
  const int* type = entry(view.sourceType, slot);
  if (type == nullptr) return 0;
  const int next = *type + step;
  // Clones follow the first slot of their instance.
  if (next < 0 || next > kLastSourceType || chainIsPedalFirstOccurrence(chain, slot) == 0) return 0;
  chainSetSlotSourceType(chain, slot, next);
  return 1;
}

int dialMIDISource(Chain* chain, int column, int step) {
  const int slot = pageOffset + column;
  EditedPedal pedal(slot);
  if (!pedal || pedal->takesMidi == 0) return 0;
  const ChainSourceView view = chainSourceView(chain);
  // The index counts within the list offered now and does not wrap: with three names, a step
  // forward from index 2 gives 3 and is refused.
  const int next = midiSourceIndexOf(view, slot) + step;
  if (next < 0 || next >= static_cast<int>(view.midiSourceNames.size())) return 0;
  chainSetSlotMIDISource(chain, slot, next);
  return 1;
}

int setupDial(int step) {
  Chain* chain = masterChain;
  if (chain == nullptr || setup.cursor < 0 || setup.cursor > kLastCell) return 0;
  const bool audio = setup.cursor < kCellsPerRow;
  const int changed = audio ? dialAudioSource(chain, setup.cursor, step)
                            : dialMIDISource(chain, setup.cursor - kCellsPerRow, step);
  // A refused step must not mark the board as changed.
  if (changed == 0) return 0;
  // One slot's source can change the labels of the slots after it.
  uiUpdateBoardSetupPage();
  boardMarkChanged();
  return 1;
}

void turnPage(int offset) {
  // Set first, because both calls below read pageOffset to find the slots and the router's target
  // position.
  pageOffset = offset;
  uiUpdateBoardSetupPage();
  changeBoardSetupPage();
}

void setupNext() {
  // Stepping past the last cell continues at the first cell of the next page; on the last page the
  // cursor follows the stepForward table instead. The range check in the other branch guards the
  // table lookup.
  if (setup.cursor == kLastCell && pageOffset + kSlotsPerPage < VISIBLE_PEDAL_SLOTS) {
    turnPage(pageOffset + kSlotsPerPage);
    setup.cursor = 0;
  } else if (setup.cursor >= 0 && setup.cursor <= kLastCell) {
    setup.cursor += setup.stepForward[setup.cursor];
  }
  activate(setupToggle(setup.cursor));
}

void setupPrevious() {
  // The mirror of setupNext: from cell 0 it goes to cell 7 of the page before, and on the first
  // page it follows the stepBack table.
  if (setup.cursor == 0 && pageOffset > 0) {
    turnPage(pageOffset - kSlotsPerPage);
    setup.cursor = kLastCell;
  } else if (setup.cursor >= 0 && setup.cursor <= kLastCell) {
    setup.cursor += setup.stepBack[setup.cursor];
  }
  activate(setupToggle(setup.cursor));
}

void setupButton(int n) {
  switch (n) {
    case 0:
      setupPrevious();
      break;
    case 1:
      setupNext();
      break;
    case 2:
      settings.nextState = &setup;
      // The indicator is hidden by hand before each switch away, since installBoardSetupScreens
      // sets no leave handler that would do it.
      uiShowPageIndicator(false);
      switchState(&settings);
      break;
    case 3:
      if (boardChanged != 0) boardRecordSettings();
      uiShowPageIndicator(false);
      switchState(setup.nextState);
      break;
    case 4: {
      // The cursor stays in its column.
      const int next = pageOffset + kSlotsPerPage;
      // Unlike setupNext, this wraps from the last page to the first.
      turnPage(next >= VISIBLE_PEDAL_SLOTS ? 0 : next);
      break;
    }
    default:
      break;
  }
}

// ---- board settings ---------------------------------------------------------

// The settings page's rows, in their order.
constexpr BoardSetting kRowSettings[kSettingsShown] = {BoardSetting::kOnePedalActive,
                                                       BoardSetting::kLoadProgramWhileScrolling,
                                                       BoardSetting::kMidiClockOutput};

std::string clockOutputName() {
  const ChainSourceView view = sourceView();
  const int index = boardSettings.midiClockOutput;
  // Covers -1 (no clock) as well as a stored index beyond the destinations now present.
  if (index < 0 || index >= static_cast<int>(view.midiDestNames.size())) return "-";
  return view.midiDestNames[static_cast<std::size_t>(index)];
}

void settingsEnter() {
  functionButtonClear(2);
  functionButtonSetType(0, kButtonUp);
  functionButtonSetType(1, kButtonDown);
  functionButtonSetType(3, kButtonBack);
  settings.cursor = 0;
  activate(screenWidgets.settingValues[0]);
  uiUpdateBoardSettingsPage();
  uiSetTitle(_("BOARD SETUP"));
  uiSetDialFunction(_("VALUE"));
}

// No clock (-1) and "-" (0) are both off: a step forward from either
// selects the first destination.
int dialClockOutput(int step) {
  Chain* chain = masterChain;
  if (chain == nullptr) return 0;
  const int count = static_cast<int>(chainSourceView(chain).midiDestNames.size());
  const int next = std::max(boardSettings.midiClockOutput, 0) + step;
  // Fewer than two names means there is nothing besides the off entry to choose. A step back from
  // off gives -1 and is refused, so the dial does not store -1.
  if (count < 2 || next < 0 || next >= count) return 0;
  return boardChangeSetting(BoardSetting::kMidiClockOutput, next) == BoardStatus::kDone ? 1 : 0;
}

int settingsDial(int step) {
  const int row = settings.cursor;
  if (row < 0 || row >= kSettingsShown) return 0;
  if (row == kClockRow) {
    if (dialClockOutput(step) == 0) return 0;
  } else {
    const BoardSetting setting = kRowSettings[row];
    // No range check here: any status other than kDone counts as no change, and the row is then
    // not redrawn.
    if (boardChangeSetting(setting, boardSetting(setting) + step) != BoardStatus::kDone) return 0;
  }
  uiUpdateBoardSettingItem(row);
  return 1;
}

void settingsButton(int n) {
  switch (n) {
    case 0:
    case 1: {
      // Stops at the ends instead of wrapping, and keeps the cursor off the hidden rows 3 to 6.
      const int row = std::clamp(settings.cursor + (n == 1 ? 1 : -1), 0, kSettingsShown - 1);
      settings.cursor = row;
      activate(screenWidgets.settingValues[row]);
      break;
    }
    case 3:
    case 4:
      boardRecordSettings();
      switchState(settings.nextState);
      break;
    default:
      break;
  }
}

}  // namespace

// The router has to be a child of this canvas: gtk_fixed_move and the "x" child property read in
// changeBoardSetupPage both depend on it.
void uiCreateRouter(GtkWidget* canvas, int slots) {
  routerCanvas = canvas;
  router = kelvo_router_new(HOST_PREFIX.c_str(), globalSettings.skinName.c_str(), slots);
  gtk_fixed_put(GTK_FIXED(canvas), router, 0, 0);
  gtk_widget_show(router);
}

void uiUpdateBoardSetupEffectName(int column) {
  EditedPedal pedal(pageOffset + column);
  if (column < 0 || column >= kCellsPerRow || screenWidgets.setupPedalNames[column] == nullptr) return;
  round_label_set_text(ROUND_LABEL(screenWidgets.setupPedalNames[column]),
                       pedal && pedal->title != nullptr ? pedal->title : "-");
}

// Shows "-" for an empty slot, a pedal without audio inputs, or a missing or empty label.
void uiUpdateBoardSetupAudioSource(int column) {
  if (column < 0 || column >= kCellsPerRow) return;
  const int slot = pageOffset + column;
  EditedPedal pedal(slot);
  const ChainSourceView view = sourceView();
  const std::string* label = entry(view.sourceLabel, slot);
  const bool shown = pedal && pedal->numInputs > 0 && label != nullptr && !label->empty();
  setToggleText(screenWidgets.audioSources[column], shown ? *label : "-");
}

void uiUpdateBoardSetupMIDISource(int column) {
  if (column < 0 || column >= kCellsPerRow) return;
  const int slot = pageOffset + column;
  EditedPedal pedal(slot);
  const ChainSourceView view = sourceView();
  const std::string* port = entry(view.midiSourcePort, slot);
  const bool shown = pedal && pedal->takesMidi != 0 && port != nullptr && !port->empty();
  setToggleText(screenWidgets.midiSources[column], shown ? *port : "-");
}

void uiUpdateBoardSetupRouter() {
  Chain* chain = masterChain;
  if (router == nullptr || chain == nullptr) return;
  const ChainSourceView view = chainSourceView(chain);
  // One code for each slot of the chain, not just the four on the page, because the router is a
  // single widget that is shifted sideways to show a page.
  std::vector<gint> codes(static_cast<std::size_t>(chain->numSlots), ROUTER_EMPTY);
  {
    ChainSlotReader reading(chain);
    for (int slot = 0; slot < chain->numSlots; ++slot)
      codes[static_cast<std::size_t>(slot)] = routingCode(chainSlotPedal(chain, slot), view, slot);
  }
  kelvo_router_set_connections(KELVO_ROUTER(router), codes.data());
}

void uiUpdateBoardSetupPage() {
  for (int column = 0; column < kCellsPerRow; ++column) {
    uiUpdateBoardSetupEffectName(column);
    uiUpdateBoardSetupAudioSource(column);
    uiUpdateBoardSetupMIDISource(column);
  }
  uiUpdateBoardSetupRouter();
}

// Only records the slide's start, target and widget; the router is not moved here. From the first
// page to the second the target is -819.
void changeBoardSetupPage() {
  if (router == nullptr || routerCanvas == nullptr) return;
  gint x = 0;
  // The start is the router's actual position, so a turn made while it is still sliding continues
  // from where it is.
  gtk_container_child_get(GTK_CONTAINER(routerCanvas), router, "x", &x, nullptr);
  oldPageX = x;
  uiShowIndicatorPage();
  nextPageX = routerXOfPage();
  primary_to_move = router;
  secondary_to_move = nullptr;
  pageStep = 100;
}

void uiUpdateBoardSettingItem(int item) {
  if (item < 0 || item >= kSettingRows) return;
  std::string value;
  // Rows past kSettingsShown match neither branch and keep an empty value.
  if (item == kClockRow)
    value = clockOutputName();
  else if (item < kSettingsShown)
    value = boardSetting(kRowSettings[item]) != 0 ? _("YES") : _("NO");
  if (GtkWidget* name = screenWidgets.settingNames[item])
    round_label_set_text(ROUND_LABEL(name), item < kSettingsShown ? _(kSettingNames[item]) : "");
  setToggleText(screenWidgets.settingValues[item], value);
  uiShowCell(screenWidgets.settingNames[item], item < kSettingsShown);
  uiShowCell(screenWidgets.settingValues[item], item < kSettingsShown);
}

void uiUpdateBoardSettingsPage() {
  for (int item = 0; item < kSettingRows; ++item) uiUpdateBoardSettingItem(item);
}

// `back` is where the BACK button leads; the settings page returns to the setup screen through its
// own nextState.
void uiOpenBoardSetup(State* back) {
  setup.nextState = back;
  switchState(&setup);
}

void installBoardSetupScreens() {
  setup.enter = setupEnter;
  setup.dial = setupDial;
  setup.button = setupButton;
  settings.enter = settingsEnter;
  settings.dial = settingsDial;
  settings.button = settingsButton;
}
