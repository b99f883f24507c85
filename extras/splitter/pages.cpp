// What the splitter shows: its pedal with the list of its programs, the
// edit view (the footswitches scroll the programs, select puts the chosen
// one in place), and the editor page with the four zones' split points,
// transposition and channel.
#include <libintl.h>

#include <algorithm>
#include <cstdio>

#include "extras/splitter/zonara.h"

namespace kelvo::zonara {
namespace {

constexpr int kEditorSize = 5;  // a header row and column, then four zones of four values
constexpr const char* kColumnTitles[kColumnCount] = {"Lower Note", "Upper Note", "Transpose", "Out Channel"};
constexpr int kEditingOver = 3;  // the edit view's "leave me"

void renewCellTexts(Splitter& s) {
  const ZoneSet set = zonesNow(s);
  for (int cell = 0; cell < kCellCount && cell < static_cast<int>(s.table.buttons.size()); ++cell)
    setButtonText(s.table.buttons[static_cast<std::size_t>(cell)], cellText(set, cell));
}

// Played notes set the chosen split point while a note cell is chosen.
void followSelectedCell(Splitter& s) {
  const int column = s.selectedCell % kColumnCount;
  const bool learning = s.editorBuilt && (column == kLowerNote || column == kUpperNote);
  s.learningCell.store(learning ? s.selectedCell : kNoLearning);
}

void selectCell(Splitter& s, int cell) {
  s.selectedCell = cell;
  if (s.editorBuilt) selectEditorButton(s.table.buttons[static_cast<std::size_t>(cell)]);
  followSelectedCell(s);
}

void buildEditorTable(Splitter& s) {
  s.table = newEditorTable(kEditorSize, kEditorSize, true);
  const auto both = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL);
  for (int column = 0; column < kColumnCount; ++column)
    addEditorLabel(s.table, gettext(kColumnTitles[column]), column + 1, 0, both, both);
  char zoneName[32];
  for (int z = 0; z < kZoneCount; ++z) {
    std::snprintf(zoneName, sizeof zoneName, gettext("Zone %d"), z + 1);
    addEditorLabel(s.table, zoneName, 0, z + 1, both, both);
    for (int column = 0; column < kColumnCount; ++column)
      addEditorButton(s.table, "", column + 1, column + 2, z + 1, both, both);
  }
}

}  // namespace

ZoneSet zonesNow(Splitter& s) {
  std::lock_guard<std::mutex> guard(s.zonesLock);
  return s.zones;
}

void createWidget(Splitter& s) {
  Pedal* pedal = s.pedal;
  if (newPedalWidget(pedal, "Default", pedal->vendor, pedal->title) != nullptr) {
    renderPedalWidget(pedal);
    showProgramList(s);
  }
  if (!s.labelTimer) {
    s.labelTimer = std::make_unique<MainLoopTimer>([&s] { takeLearnedNotes(s); });
    s.labelTimer->start(kLabelTimerMs);
  }
}

void showProgramList(Splitter& s) { showUserPrograms(s.pedal); }

void setActive(Splitter& s, int on) {
  Pedal* pedal = s.pedal;
  std::atomic_ref<int>(pedal->active).store(on);
  pedal->ledState = on;
  // The next period silences whatever the zones still sound.
  if (on == 0) s.notesOffPending = true;
  if (GtkStompa* stompa = pedalWidget(pedal)) stompa_set_state(stompa, on != 0 ? 1 : 0);
  redrawPedalWidget(pedal);
}

void updateForBoardView(Splitter& s) {
  if (GtkStompa* stompa = pedalWidget(s.pedal)) {
    stompa_set_items_after_and_before(stompa, 0);
    stompa_set_enabled(stompa, 1);
    stompa_set_state(stompa, std::atomic_ref<int>(s.pedal->active).load() != 0 ? 1 : 0);
  }
  redrawPedalWidget(s.pedal);
}

void updateForEditView(Splitter& s, int selected) {
  if (selected != 0) {
    setFunctionButton(s.context, 0, "", ButtonImage::kUp);
    setFunctionButton(s.context, 1, "", ButtonImage::kDown);
  }
  if (GtkStompa* stompa = pedalWidget(s.pedal)) {
    stompa_set_items_after_and_before(stompa, selected != 0 ? 1 : 0);
    stompa_set_enabled(stompa, selected != 0 ? 1 : 0);
  }
  redrawPedalWidget(s.pedal);
}

// The edit view's footswitches: 0 and 1 scroll the program list, select
// puts the program scrolled to in place, BACK puts the list back on the
// program in place. Without a scrolled choice BACK and select are the
// host's (which records an edited pedal and opens the editor page).
int editButton(Splitter& s, int button, int released) {
  GtkStompa* stompa = pedalWidget(s.pedal);
  if (stompa == nullptr) return 0;
  switch (button) {
    case 0:
    case 1:
      if (released != 0) return 1;
      stompa_scroll(stompa, button == 0 ? -1 : 1);
      redrawPedalWidget(s.pedal);
      s.selectPending = true;
      return 0;
    case 3:
      if (released != 0 || !s.selectPending) return 0;
      stompa_set_program(stompa, s.pedal->programListIndex);
      redrawPedalWidget(s.pedal);
      s.selectPending = false;
      return kEditingOver;
    case 4:
      if (released == 0 || !s.selectPending) return 0;  // the host opens the editor page
      s.selectPending = false;
      selectProgram(s, stompa_get_cur_program(stompa));
      return kEditingOver;
    default:
      return 0;
  }
}

void showEditor(Splitter& s) {
  if (!s.editorBuilt) {
    buildEditorTable(s);
    s.editorBuilt = true;
    renewCellTexts(s);
    gtk_widget_show(s.table.table);
    if (s.context != nullptr && s.context->topPageExtra != nullptr)
      gtk_box_pack_start(GTK_BOX(s.context->topPageExtra), s.table.table, TRUE, TRUE, 0);
    selectCell(s, s.selectedCell);
  }
  static constexpr int kActions[EDITOR_BUTTON_COUNT] = {EDITOR_ACTION_MODULE, EDITOR_ACTION_MODULE,
                                                        EDITOR_ACTION_MODULE, EDITOR_ACTION_CLOSE, EDITOR_ACTION_SAVE};
  if (s.editorButtonAction != nullptr) std::copy(std::begin(kActions), std::end(kActions), s.editorButtonAction);
  setFunctionButton(s.context, 0, "", ButtonImage::kLeft);
  setFunctionButton(s.context, 1, "", ButtonImage::kRight);
  setPageLabel(s.context, "MIDI SPLITTER");
  setFunctionButton(s.context, 3, gettext("BACK"), ButtonImage::kBack);
}

int editorButton(Splitter& s, int button, int released) {
  if (released != 0) return 0;
  switch (button) {
    case 0:
      if (s.selectedCell == 0) return 0;
      selectCell(s, s.selectedCell - 1);
      return 1;
    case 1:
      if (s.selectedCell < kCellCount - 1) selectCell(s, s.selectedCell + 1);
      return 1;
    case 3:
      return 0;
    default:
      return 1;
  }
}

int editorDial(Splitter& s, int step) {
  const int cell = s.selectedCell;
  const int column = cell % kColumnCount;
  bool changed = false;
  changeZones(s, [&](ZoneSet& set) {
    int& value = cellValue(set, cell);
    const int wanted = value + step;
    if (wanted < columnLowest(column) || wanted > columnHighest(column)) return;
    value = wanted;
    changed = true;
  });
  if (!changed) return 0;
  renewCellTexts(s);
  s.pedal->edited = 1;
  return 1;
}

void closeEditor(Splitter& s) {
  takeLearnedNotes(s);
  s.editorBuilt = false;
  followSelectedCell(s);
  if (s.table.table != nullptr) gtk_widget_destroy(s.table.table);
  s.table = EditorTable{};
}

void takeLearnedNotes(Splitter& s) {
  const std::size_t taken = s.learned.drain([&s](const LearnedNote& learned) {
    changeZones(s, [&learned](ZoneSet& set) { cellValue(set, learned.cell) = learned.note; });
  });
  if (taken == 0) return;
  s.pedal->edited = 1;
  renewCellTexts(s);
}

}  // namespace kelvo::zonara
