#include "host/ui/screen_workers.h"
#include "host/ui/screens/effect_editing.h"

#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/audio/controller_assignments.h"
#include "host/board/board_operations.h"
#include "host/control/controllers.h"
#include "host/core/workers.h"
#include "host/effects/effect.h"
#include "host/effects/effect_editor.h"
#include "host/pedals/pedal.h"
#include "host/plugins/effects_db.h"
#include "host/storage/board_files.h"
#include "host/ui/function_buttons.h"
#include "host/ui/main_window.h"
#include "host/ui/param_nudge.h"
#include "host/ui/screen_handlers.h"
#include "host/ui/screens.h"
#include "host/ui/screens/edited_slot.h"
#include "host/ui/screens/message.h"
#include "host/ui/screens/popups.h"
#include "host/ui/screens/user_programs.h"
#include "host/ui/screens/wait.h"
#include "host/ui/state_machine.h"
#include "host/ui/value_popup.h"
#include "host/ui/ui_globals.h"
#include "widgets/animated_list.h"
#include "widgets/round_label.h"

namespace {

// A cell number is row * kParamColumns + column, and the code divides it back the same way: cell
// 13 is row 2, column 3, the Min cell.
enum Column { kNameColumn = 0, kValueColumn = 1, kAssignColumn = 2, kMinColumn = 3, kMaxColumn = 4 };

constexpr int kEditLimitMs = 40;
constexpr int kChooserHeight = 120;

// Indexed by the controller number, so the order is fixed and the count must stay kLastController
// + 1. The texts are stored untranslated and translated where a cell is drawn.
const char* const kControllerNames[kLastController + 1] = {
    "NONE",     "PEDAL 1",  "PEDAL 2",  "PEDAL 3",  "PEDAL 4",  "SWITCH 1", "SWITCH 2",
    "SWITCH 3", "SWITCH 4", "FLIPSO 1", "FLIPSO 2", "FLIPSO 3", "FLIPSO 4", "VALUE"};

State& gui = State_Edit_Effect_GUI;
State& table = State_Edit_Effect_Params;

// The per-slot table place of the edited slot; a slot outside the arrays
// gets a scratch entry, so a handler never writes past them.
int& selectedCell(int slot) {
  // Static because a reference to it is returned. It starts at 1, the value cell of the first row,
  // and is shared by all slots outside the array.
  static int scratch = 1;
  int* entry = slotEntry(effParamSelected, slot);
  return entry != nullptr ? *entry : scratch;
}
int& pageOffsetOf(int slot) {
  static int scratch = 0;
  int* entry = slotEntry(effParamPageOffset, slot);
  return entry != nullptr ? *entry : scratch;
}

// Moves to the value column of the same row: cell 13 gives 13 / 5 = 2, then 2 * 5 + 1 = 11.
int valueCellOfRow(int cell) { return (cell / kParamColumns) * kParamColumns + kValueColumn; }

std::string displayOf(Pedal* pedal, int index) {
  // Zeroed first, so the result is an empty text if the pedal writes nothing.
  char text[PEDAL_TEXT_SIZE] = {};
  pedalGetParamDisplay(pedal, index, text);
  return text;
}

std::string nameOf(Pedal* pedal, int index) {
  char text[PEDAL_TEXT_SIZE] = {};
  pedalGetParamName(pedal, index, text);
  return text;
}

std::string parameterLine(Pedal* pedal, int index) { return nameOf(pedal, index) + ": " + displayOf(pedal, index); }

std::string currentProgramName(Pedal* pedal) {
  char text[PEDAL_TEXT_SIZE] = {};
  pedalGetCurrentProgramName(pedal, text);
  return text;
}

void setEditingTitle(Pedal* pedal) {
  // A missing title becomes an empty text, since a std::string must not be built from a null
  // pointer.
  const std::string title = std::string(pedal->title != nullptr ? pedal->title : "") + " (" + currentProgramName(pedal) + ")";
  uiSetTitle(title.c_str());
}

// ---- the table's cells ----------------------------------------------------

GtkWidget* cellWidget(int cell) {
  const int row = cell / kParamColumns;
  // The cell is tested as well as the row, because division rounds toward zero: cell -3 would
  // otherwise pass as row 0.
  if (cell < 0 || row >= kParamRowsPerPage) return nullptr;
  const ScreenWidgets::ParamRow& r = screenWidgets.paramRows[row];
  switch (cell % kParamColumns) {
    case kNameColumn:
      return r.name;
    case kValueColumn:
      return r.value;
    case kAssignColumn:
      return r.assign;
    case kMinColumn:
      return r.min;
    default:
      return r.max;
  }
}

void activateCell(int cell) {
  GtkWidget* toggle = cellWidget(cell);
  // Cells without a widget, or whose widget is no toggle button, are passed over.
  if (toggle != nullptr && GTK_IS_TOGGLE_BUTTON(toggle)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), TRUE);
}

void setCellText(int row, int column, const std::string& text) {
  GtkWidget* widget = cellWidget(row * kParamColumns + column);
  if (widget == nullptr) return;
  // The table mixes two widget kinds, each with its own way to set a text, so the kind is asked
  // for here and callers needn't know it.
  if (IS_ROUND_LABEL(widget))
    round_label_set_text(ROUND_LABEL(widget), text.c_str());
  else
    gtk_button_set_label(GTK_BUTTON(widget), text.c_str());
}

// Min or Max: the display text, with the pedal position it is reached at
// for an expression pedal. An end never set here has no text of the
// plug-in's: it shows where in the parameter's travel it lies, so the range
// the knob, a switch or a pedal uses is never hidden.
std::string rangeText(const PedalParam& p, bool max) {
  const char* text = max ? p.maxText : p.minText;
  if (p.controller == 0 && text[0] == '\0') return "-";
  std::string shown = text;
  if (shown.empty()) shown = std::to_string(static_cast<int>(std::lround((max ? p.maxValue : p.minValue) * 100))) + "%";
  if (chainControllerIsContinuous(p.controller) == 0) return shown;
  return shown + "(" + std::to_string(max ? p.pedMax : p.pedMin) + ")";
}

std::string cellText(Pedal* pedal, int index, int column) {
  const PedalParam& p = pedal->params[index];
  switch (column) {
    case kNameColumn:
      // The user sees numbers from 1, while the index counts from 0.
      return std::to_string(index + 1) + ": " + nameOf(pedal, index);
    case kValueColumn:
      return displayOf(pedal, index);
    case kAssignColumn:
      return _(uiControllerName(p.controller));
    case kMinColumn:
      return rangeText(p, false);
    default:
      return rangeText(p, true);
  }
}

// A row beyond the last parameter is not drawn at all.
void drawRow(Pedal* pedal, int index, int row) {
  const bool shown = pedal != nullptr && index < pedalGetParamCount(pedal);
  for (int column = kNameColumn; column <= kMaxColumn; ++column) {
    setCellText(row, column, shown ? cellText(pedal, index, column) : "");
    uiShowCell(cellWidget(row * kParamColumns + column), shown);
  }
}

// ---- learning the pedal's travel -----------------------------------------

void redrawSelectedCell() {
  // This is handed out as the learn target's callback, so it checks that the table is still the
  // page on show.
  if (curState != &table) return;
  uiUpdateEffectParamPage(table.cursor / kParamColumns, table.cursor % kParamColumns);
}

// While the cursor is on a Min or Max cell, moves of the parameter's
// expression pedal set that end of its travel.
void updateLearnTarget(Pedal* pedal, int slot) {
  // Works from table.cursor and the slot's page offset, so it has to be called after both are
  // final, as tableEnter and the two cursor moves do.
  const int column = table.cursor % kParamColumns;
  const int index = pageOffsetOf(slot) + table.cursor / kParamColumns;
  // Any other column, a row without a parameter or a missing pedal removes the earlier target, so
  // a pedal move can't alter a cell the cursor has left.
  if (pedal == nullptr || (column != kMinColumn && column != kMaxColumn) || index >= pedalGetParamCount(pedal)) {
    clearExprPedalLearnTarget();
    return;
  }
  ExprPedalLearnTarget target;
  target.pedal = pedal;
  target.paramIndex = index;
  target.column = column == kMinColumn ? ExprPedalLearnColumn::kMin : ExprPedalLearnColumn::kMax;
  target.redraw = redrawSelectedCell;
  setExprPedalLearnTarget(std::move(target));
}

// ---- recording what was changed -------------------------------------------

// Asks the plug-in's editor (which forgets the change once asked) and the
// table's own flag.
bool pedalWasEdited(Pedal* pedal) {
  if (effectGUIHasBeenEdited(pedal) != 0) editVisit.effVisualChanged = 1;
  return editVisit.effVisualChanged != 0 || editVisit.effParamChanged != 0;
}

// The slot keeps what was edited: the pedal is marked edited (its widget
// shows the changed program), its current values are read back, the
// assignments rebuilt and the slot written to the working copy of the board.
void recordEdits(const EditedPedal& edited) {
  Pedal* pedal = edited.get();
  if (pedal->ops.setHasBeenEdited != nullptr)
    pedal->ops.setHasBeenEdited(pedal, 1);
  else
    pedal->edited = 1;
  if (pedal->kind == PEDAL_KIND_EFFECT) effectDumpCurrentProgram(pedal);
  boardMarkChanged();
  chainUpdateControllerAssignmentsFromPedals(edited.chain());
  saveBoardInGlobalXML(edited.slot());
  editVisit.effParamChanged = 0;
  editVisit.effVisualChanged = 0;
}

// A plug-in entered without a picture of its editor (the LV2 plug-ins the
// scan finds, a plug-in installed before its editor could be shown) keeps
// the one the user has just seen, for its pedal and the plug-in lists.
void keepEditorPicture(int slot) {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  ChainSlotReader reading(chain);
  Pedal* pedal = uiSlotPedal(chain, slot);
  if (pedal == nullptr || pedal->kind != PEDAL_KIND_EFFECT || pedal->path == nullptr) return;
  const char* missing = "SELECT COUNT(Bin) AS 'counter' FROM effects WHERE Bin=? AND Screenshot IS NULL";
  if (dbQueryCounter(effectsDB, missing, {pedal->path}) == 0) return;
  const std::vector<unsigned char> png = effectGetScreenshot(pedal);
  if (!png.empty()) dB_Update_Effect_Screenshot(pedal->path, png.data(), png.size());
}

// Leaves for `next`, closing the plug-in's editor on a worker when one is
// open.
void leaveEditing(int slot, State* next) {
  if (effEditorSocket == nullptr) {
    switchState(next);
    return;
  }
  keepEditorPicture(slot);
  if (!uiStartWorker(threadCloseGUI, slot)) {  // shutting down
    switchState(next);
    return;
  }
  uiShowWait(_("Closing editor..."), next);
}

void toSaveScreen(State* from) { uiOpenSaveUserProgram(from, &State_ProgramMode); }

// ---- the editor page -------------------------------------------------------

void showParameterChooser(Pedal* pedal, int current) {
  // A chooser that is already open is kept; guiMoveParameter then only scrolls it.
  if (popupType == kPopupParameterChooser && popupWindow != nullptr) return;
  GtkWidget* popup = uiPopupWindowNew(window);
  gint x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  // The popup covers the right half of the main window, below a strip as high as the dial label:
  // for a window 800 wide at x 0 it is 400 wide and starts at 400.
  gtk_window_set_default_size(GTK_WINDOW(popup), width / 2, kChooserHeight);
  gtk_window_move(GTK_WINDOW(popup), x + width / 2, y + GTK_WIDGET(lbDialFunc)->allocation.height);
  GtkWidget* list = anilist_new();
  anilist_set_highlight_size_adaptive(list, 1);
  anilist_set_items_after_and_before(list, 1);
  std::vector<const gchar*> names;
  // One name for each parameter, in order, so a row of the list is a parameter index. The pointers
  // belong to the pedal.
  for (int i = 0; i < pedalGetParamCount(pedal); ++i) names.push_back(pedal->params[i].name);
  anilist_set_item_list(list, names.data(), static_cast<gint>(names.size()));
  anilist_set_item(list, current);
  gtk_container_add(GTK_CONTAINER(popup), list);
  gtk_widget_show_all(popup);
  uiPopupShow(popup, nullptr, list, kPopupParameterChooser);
}

// The parameter names around the cursor may have changed in the plug-in.
void refreshChooserNames(Pedal* pedal, int current, int step) {
  const int count = pedalGetParamCount(pedal);
  // The returned texts are dropped on purpose: the calls serve to bring the names in params up to
  // date, which the next loop reads. Only the neighbours of the cursor are asked, and the bounds
  // test covers both ends of the list.
  for (int i = current - 1; i <= current + 1; ++i)
    if (i >= 0 && i < count) nameOf(pedal, i);
  std::vector<const gchar*> names;
  for (int i = 0; i < count; ++i) names.push_back(pedal->params[i].name);
  anilist_set_item_list(popupList, names.data(), static_cast<gint>(names.size()));
  // The list is set to the previous parameter and then scrolled, so that the move is seen. With
  // current 4 and step 1 it starts at 3 and scrolls by 1.
  anilist_set_item(popupList, current - step);
  anilist_scroll(popupList, step);
}

void guiEnter() {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr) {  // the pedal went meanwhile
    switchState(gui.nextState);
    return;
  }
  const int count = pedalGetParamCount(pedal);
  int& selected = selectedCell(edited.slot());
  int current = selected / kParamColumns + pageOffsetOf(edited.slot());
  if (current >= count) current = 0;
  gui.cursor = current;
  if (pedal->hasEditor == 0) {
    if (count > 0) {
      selected = valueCellOfRow(selected);
      switchState(&table);
    } else {
      // Back where the user came from: the editor page would only raise
      // the message again.
      showMessage(_("Effect does not provide an editor interface!"), gui.nextState);
    }
    return;
  }
  if (count > 0) {
    functionButtonSetType(0, kButtonUp);
    functionButtonSetType(1, kButtonDown);
    functionButtonSetType(2, kButtonParams);
  } else {
    functionButtonsClear(0, 2);
  }
  functionButtonSetType(3, kButtonBack);
  if (effEditorSocket == nullptr)
    effEditorSocket = effectOpenEditor(pedal, GTK_WIDGET(gtk_builder_get_object(builder, "socketAligner")), window);
  setEditingTitle(pedal);
  uiSetDialFunction(count > 0 ? parameterLine(pedal, current).c_str() : "");
}

int guiDial(int step) {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr || gui.cursor >= pedalGetParamCount(pedal)) return 0;
  const int index = gui.cursor;
  pedal->params[index].value = uiNudgeParameter(pedal, index, step);
  const std::string shown = displayOf(pedal, index);
  uiShowValuePopup(shown.c_str());
  uiSetDialFunction((nameOf(pedal, index) + ": " + shown).c_str());
  editVisit.effParamChanged = 1;
  return 1;
}

void guiMoveParameter(int step) {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr) return;
  const int count = pedalGetParamCount(pedal);
  // No wrapping at the ends: with 8 parameters, cursor 7 and step 1 give 8, which is refused, as
  // is a step back from 0.
  if ((step < 0 && gui.cursor == 0) || gui.cursor + step >= count) return;
  // Opened on the old parameter, before the cursor moves, since refreshChooserNames scrolls from
  // there to the new one.
  showParameterChooser(pedal, gui.cursor);
  gui.cursor += step;
  refreshChooserNames(pedal, gui.cursor, step);
  uiSetDialFunction(parameterLine(pedal, gui.cursor).c_str());
  uiPopupKeep();  // the chooser is the popup now, shown anew or kept
  // The table opens on the same parameter.
  selectedCell(edited.slot()) = (gui.cursor * kParamColumns + kValueColumn) % kParamCellsPerPage;
  // For parameter 8 the cell above is (8 * 5 + 1) % 30 = 11, which is row 2, and the offset here
  // is 8 / 6 * 6 = 6; row and offset add up to 8 again.
  pageOffsetOf(edited.slot()) = (gui.cursor / kParamRowsPerPage) * kParamRowsPerPage;
}

void guiToTable() {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr || pedalGetParamCount(pedal) == 0) return;
  // Done before the switch, because tableEnter draws every row at once.
  if (pedal->kind == PEDAL_KIND_EFFECT) effectUpdateChangedParams(pedal);
  int& selected = selectedCell(edited.slot());
  // Puts the cursor on the value column. tableEnter may still move it when the plug-in reports a
  // parameter touched last.
  selected = valueCellOfRow(selected);
  switchState(&table);
}

void guiBack() {
  EditedPedal edited;
  if (edited && pedalWasEdited(edited.get())) recordEdits(edited);
  editVisit.effVisualChanged = 0;
  leaveEditing(edited.slot(), gui.nextState);
}

// Saving as a user program: the edits are recorded first, so that
// cancelling the save loses nothing.
void guiSelect() {
  EditedPedal edited;
  if (edited && pedalWasEdited(edited.get())) recordEdits(edited);
  editVisit.effVisualChanged = 0;
  toSaveScreen(&gui);
}

void guiButton(int n) {
  switch (n) {
    case 0:
      guiMoveParameter(-1);
      break;
    case 1:
      guiMoveParameter(1);
      break;
    case 2:
      guiToTable();
      break;
    case 3:
      guiBack();
      break;
    case 4:
      guiSelect();
      break;
    default:
      break;
  }
}

// ---- the parameter table ---------------------------------------------------

void tableEnter() {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr) {
    switchState(table.nextState);
    return;
  }
  functionButtonClear(2);
  functionButtonSetType(0, kButtonLeft);
  functionButtonSetType(1, kButtonRight);
  functionButtonSetType(3, kButtonBack);
  const int count = pedalGetParamCount(pedal);
  int& selected = selectedCell(edited.slot());
  // A knob just turned in the plug-in's editor: straight to its assignment.
  const int touched = effectGetLastTouchedParameter(pedal);
  if (touched >= 0 && touched < count) {
    // Touched parameter 8 gives row 2 and so cell 2 * 5 + 2 = 12, with the page offset set to 6
    // below.
    selected = (touched % kParamRowsPerPage) * kParamColumns + kAssignColumn;
    pageOffsetOf(edited.slot()) = (touched / kParamRowsPerPage) * kParamRowsPerPage;
  }
  activateCell(selected);
  table.cursor = selected;
  // Draws all rows from the slot's page offset, so it has to follow the change of offset above.
  uiUpdateEffectParamPage(-1, 0);
  setEditingTitle(pedal);
  uiSetDialFunction(_("VALUE"));
  updateLearnTarget(pedal, edited.slot());
}

void nudgeRange(Pedal* pedal, int index, int step, bool max) {
  PedalParam& p = pedal->params[index];
  // From the end being set, which the plug-in then holds, so it is heard.
  pedalSetParam(pedal, index, max ? p.maxValue : p.minValue, kEditLimitMs);
  const float value = uiNudgeParameter(pedal, index, step);
  (max ? p.maxValue : p.minValue) = value;
  // Read while the plug-in still holds the new end value. This stored text is what rangeText shows
  // from then on.
  pedalGetParamDisplay(pedal, index, max ? p.maxText : p.minText);
}

int tableDial(int step) {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  const int row = table.cursor / kParamColumns;
  const int column = table.cursor % kParamColumns;
  const int index = pageOffsetOf(edited.slot()) + row;
  if (pedal == nullptr || index >= pedalGetParamCount(pedal)) return 0;
  PedalParam& p = pedal->params[index];
  switch (column) {
    case kValueColumn:
      p.value = uiNudgeParameter(pedal, index, step);
      break;
    case kAssignColumn: {
      const int controller = p.controller + step;
      if (controller < 0 || controller > kLastController) return 0;
      p.controller = controller;
      // Min and Max show the pedal positions only for expression pedals.
      uiUpdateEffectParamPage(row, kMinColumn);
      uiUpdateEffectParamPage(row, kMaxColumn);
      break;
    }
    case kMinColumn:
    case kMaxColumn:
      nudgeRange(pedal, index, step, column == kMaxColumn);
      break;
    default:
      return 0;
  }
  uiUpdateEffectParamPage(row, column);
  editVisit.effParamChanged = 1;
  return 1;
}

// Keeps the three records of the position together: the state's cursor, the slot's remembered cell
// and the pressed toggle.
void selectCell(int slot, int cell) {
  table.cursor = cell;
  selectedCell(slot) = cell;
  activateCell(cell);
}

void tableNext() {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr) return;
  const int count = pedalGetParamCount(pedal);
  int& offset = pageOffsetOf(edited.slot());
  const int cell = table.cursor;
  // With 8 parameters, offset 6 and cell 9 the sum is 6 * 5 + 9 = 39, equal to 8 * 5 - 1, so the
  // cursor stays where it is.
  if (offset * kParamColumns + cell >= count * kParamColumns - 1) return;  // the last parameter's Max
  if (cell < kParamCellsPerPage - 1) {
    // The name column is jumped over: after cell 4, the Max of row 0, comes 6 and not 5.
    const int next = (cell + 1) % kParamColumns == kNameColumn ? cell + 2 : cell + 1;
    selectCell(edited.slot(), next);
  } else if (count > offset + kParamRowsPerPage) {
    // The reference writes into the slot's own entry, which the redraw below reads. From cell 29
    // at offset 0 the cursor goes to cell 1 at offset 6.
    offset += kParamRowsPerPage;
    uiUpdateEffectParamPage(-1, 0);
    selectCell(edited.slot(), kValueColumn);
  }
  updateLearnTarget(pedal, edited.slot());
}

void tablePrevious() {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr) return;
  int& offset = pageOffsetOf(edited.slot());
  const int cell = table.cursor;
  if (cell != kValueColumn) {
    // Jumps over the name column backwards: from cell 6 to 4. The limit below keeps the cursor
    // from going under the first value cell.
    const int previous = (cell - 1) % kParamColumns == kNameColumn ? cell - 2 : cell - 1;
    selectCell(edited.slot(), std::max(previous, static_cast<int>(kValueColumn)));
  } else if (offset > 0) {
    // Back a page, to its last cell: from cell 1 at offset 6 to cell 29 at offset 0.
    offset = std::max(0, offset - kParamRowsPerPage);
    uiUpdateEffectParamPage(-1, 0);
    selectCell(edited.slot(), kParamCellsPerPage - 1);
  }
  updateLearnTarget(pedal, edited.slot());
}

void tableBack() {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  if (pedal == nullptr) {
    switchState(table.nextState);
    return;
  }
  if (pedal->hasEditor != 0) {
    // The editor page records the editor's changes when it is left.
    if (editVisit.effParamChanged != 0) {
      chainUpdateControllerAssignmentsFromPedals(edited.chain());
      saveBoardInGlobalXML(edited.slot());
      boardMarkChanged();
    }
    switchState(&gui);
    return;
  }
  if (pedalWasEdited(pedal)) recordEdits(edited);
  leaveEditing(edited.slot(), table.nextState);
}

void tableSelect() {
  EditedPedal edited;
  if (edited && pedalWasEdited(edited.get())) recordEdits(edited);
  toSaveScreen(&table);
}

void tableButton(int n) {
  switch (n) {
    case 0:
      tablePrevious();
      break;
    case 1:
      tableNext();
      break;
    case 3:
      tableBack();
      break;
    case 4:
      tableSelect();
      break;
    // Button 2 lands here; tableEnter clears its label.
    default:
      break;
  }
}

// Pedal moves teach nothing once the table is left.
void tableLeave() { clearExprPedalLearnTarget(); }

}  // namespace

const char* uiControllerName(int controller) {
  return controller >= 0 && controller <= kLastController ? kControllerNames[controller] : "";
}

void uiUpdateEffectParamPage(int row, int column) {
  EditedPedal edited;
  Pedal* pedal = edited.get();
  int& offset = pageOffsetOf(edited.slot());
  if (row < 0) {
    // The reference makes this correction last: a negative offset is stored back as 0 for the
    // slot.
    offset = std::max(0, offset);
    for (int r = 0; r < kParamRowsPerPage; ++r) drawRow(pedal, offset + r, r);
    return;
  }
  const int index = offset + row;
  // A single cell is drawn only from the value column on; names change with the whole page. A row
  // beyond the parameters is left as it is.
  if (row >= kParamRowsPerPage || column < kValueColumn || column > kMaxColumn || pedal == nullptr ||
      index >= pedalGetParamCount(pedal))
    return;
  setCellText(row, column, cellText(pedal, index, column));
}

void uiOpenEffectEditor(State* back) {
  gui.nextState = back;
  table.nextState = back;
  switchState(&gui);
}

void uiResetEffectParamPlace(int slot) {
  pageOffsetOf(slot) = 0;
  selectedCell(slot) = kValueColumn;  // the first row's value
  table.cursor = kValueColumn;
}

void installEffectEditingScreens() {
  gui.enter = guiEnter;
  gui.dial = guiDial;
  gui.button = guiButton;
  // No leave: the editor stays embedded while the user moves between the
  // editor page, the table and the save screens.
  table.enter = tableEnter;
  table.dial = tableDial;
  table.button = tableButton;
  table.leave = tableLeave;
}
