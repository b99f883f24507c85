// What the tap tempo shows: its pedal with the beat lamp and the tempo,
// the editor page with the tempo input, the set tempo and the LED choice,
// and the board's copy of those three.
#include <libintl.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "extras/dezivuro/tikka.h"

namespace kelvo::tikka {
namespace {

// The cast drops the fraction: a transport tempo of 119.9 reads "119 bpm".
std::string bpmText(double tempo) {
  char text[32];
  std::snprintf(text, sizeof text, "%d bpm", static_cast<int>(tempo));
  return text;
}

std::string rowText(const TapTempo& t, int row) {
  switch (row) {
    case 0: return t.tempoInput == kBpm ? "BPM" : "TAP";
    case 1: return bpmText(t.tempo.load());
    default: return gettext(t.blinkLed != 0 ? "ON" : "OFF");
  }
}

void renewRowTexts(TapTempo& t) {
  // Bounded by the buttons there are as well, so with the editor closed and its table empty this
  // does nothing.
  for (int row = 0; row < kEditorRows && row < static_cast<int>(t.table.buttons.size()); ++row)
    setButtonText(t.table.buttons[static_cast<std::size_t>(row)], rowText(t, row));
}

// A 0/1 choice moved by the dial; false when the step leaves it.
bool stepChoice(int& value, int step) {
  // A step is refused whole, not clamped: from 0 a step of 2 gives 2, and the value stays 0.
  // stepTempo treats its limits the same way.
  const int wanted = value + step;
  if (wanted < 0 || wanted > 1) return false;
  value = wanted;
  return true;
}

bool stepTempo(TapTempo& t, int step) {
  const double wanted = t.tempo.load() + step;
  if (wanted > kHighestBpm || wanted < kLowestBpm) return false;
  t.tempo = wanted;
  return true;
}

// A choice from the board file, kept only when it is one.
void readChoice(const xmlNode* element, const char* name, int& field) {
  // A missing attribute or another number, such as 2, leaves the field as it was, so the settings
  // already in place act as the defaults.
  if (const std::optional<long> value = intAttribute(element, name); value && (*value == 0 || *value == 1))
    field = static_cast<int>(*value);
}

}  // namespace

void createWidget(TapTempo& t) {
  Pedal* pedal = t.pedal;
  // Loaded once: the module owns the pictures until releasePictures, and loading over them would
  // lose the first surfaces.
  if (t.onPicture == nullptr) t.onPicture = loadModulePicture(std::string(extraOf(pedal)->moduleDir) + "/on.png");
  if (t.offPicture == nullptr) t.offPicture = loadModulePicture(std::string(extraOf(pedal)->moduleDir) + "/off.png");
  if (GtkStompa* stompa = newPedalWidget(pedal, "Default", pedal->vendor, pedal->title)) {
    stompa_set_state(stompa, 1);
    renderPedalWidget(pedal);
    showTempoList(t, true);
    redrawPedalWidget(pedal);
    // Both pictures stay the module's; the widget holds a reference of its own.
    stompa_set_auto_destroy_previous_screenshot(stompa, 0);
    showFlash(t, false);
  }
  if (!t.timer) {
    // Made once, and even when no widget could be made. The callback holds a reference to t, so
    // extraDestroy stops the timer before it deletes t.
    t.timer = std::make_unique<MainLoopTimer>([&t] { timerTick(t); });
    t.timer->start(kTimerMs);
  }
}

void showFlash(TapTempo& t, bool lit) {
  GtkStompa* stompa = pedalWidget(t.pedal);
  if (stompa == nullptr) return;
  stompa_set_screenshot_surface(stompa, lit ? t.onPicture : t.offPicture);
  redrawPedalWidget(t.pedal);
}

void showTempoList(TapTempo& t, bool shown) {
  if (shown)
    setPedalList(t.pedal, {bpmText(t.tempo.load())});
  else
    setPedalList(t.pedal, {});
  if (GtkStompa* stompa = pedalWidget(t.pedal); stompa != nullptr && shown) stompa_set_program(stompa, 0);
}

void updateForEditView(TapTempo& t, int enabled) {
  if (enabled != 0) {
    setFunctionButton(t.context, 0, "");
    setFunctionButton(t.context, 1, "");
  }
  if (GtkStompa* stompa = pedalWidget(t.pedal)) stompa_set_enabled(stompa, enabled);
  redrawPedalWidget(t.pedal);
}

void showEditor(TapTempo& t) {
  if (t.editorShown) return;
  HostContext* context = t.context;
  setPageLabel(context, t.pedal->title);
  setFunctionButton(context, 0, "", ButtonImage::kUp);
  setFunctionButton(context, 1, "", ButtonImage::kDown);
  setFunctionButton(context, 2, "");
  setFunctionButton(context, 3, gettext("BACK"));
  // Copied whole, so the host's array must have room for EDITOR_BUTTON_COUNT entries. The last two
  // match editorRowButton, which answers 0 for buttons 3 and 4 to leave closing and saving to the
  // host.
  static constexpr int kActions[EDITOR_BUTTON_COUNT] = {EDITOR_ACTION_MODULE, EDITOR_ACTION_MODULE,
                                                        EDITOR_ACTION_MODULE, EDITOR_ACTION_CLOSE, EDITOR_ACTION_SAVE};
  if (t.editorButtonAction != nullptr) std::copy(std::begin(kActions), std::end(kActions), t.editorButtonAction);
  t.selectedRow = 0;
  t.table = newEditorTable(kEditorRows, 2, true);
  const auto x = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL);
  for (int row = 0; row < kEditorRows; ++row) {
    // Cells start at table row 1, leaving row 0 empty; gtk_table_attach enlarges the table when
    // the last row lies beyond the size asked for.
    addEditorLabel(t.table, gettext(t.pedal->params[row].name), 0, row + 1, x, GTK_EXPAND);
    addEditorButton(t.table, "", 1, 2, row + 1, x, GTK_EXPAND);
  }
  gtk_widget_show(t.table.table);
  selectEditorButton(t.table.buttons[static_cast<std::size_t>(t.selectedRow)]);
  t.editorShown = true;
  renewRowTexts(t);
  if (context != nullptr && context->topPageExtra != nullptr)
    gtk_box_pack_start(GTK_BOX(context->topPageExtra), t.table.table, TRUE, TRUE, 0);
}

int editorButton(TapTempo& t, int button, int released) {
  return editorRowButton(t.table, t.selectedRow, kEditorRows, t.editorShown, button, released);
}

int editorDial(TapTempo& t, int step) {
  if (!t.editorShown) return 0;
  bool changed = false;
  switch (t.selectedRow) {
    case 0: changed = stepChoice(t.tempoInput, step); break;
    case 1: changed = stepTempo(t, step); break;
    default: changed = stepChoice(t.blinkLed, step); break;
  }
  if (!changed) return t.selectedRow;
  renewRowTexts(t);
  // Reached only after a real change; a step refused at a limit leaves the pedal unmarked.
  t.pedal->edited = 1;
  return 1;
}

void closeEditor(TapTempo& t) {
  t.editorShown = false;
  // The pedal lists the tempo only under the BPM choice; for TAP the list is emptied.
  showTempoList(t, t.tempoInput == kBpm);
  redrawPedalWidget(t.pedal);
  // Destroying the table takes it out of the host's box together with its labels and buttons. The
  // pointers kept in t.table are dead after that, so it is reset; the null test lets this be
  // called with no editor open.
  if (t.table.table != nullptr) gtk_widget_destroy(t.table.table);
  t.table = EditorTable{};
}

void releasePictures(TapTempo& t) {
  // The widget keeps its own reference to the picture it shows.
  if (t.onPicture != nullptr) cairo_surface_destroy(t.onPicture);
  if (t.offPicture != nullptr) cairo_surface_destroy(t.offPicture);
  // Nulled so that another release does nothing and createWidget would load the pictures again.
  t.onPicture = nullptr;
  t.offPicture = nullptr;
}

void saveProgram(TapTempo& t, xmlNode* slot) {
  xmlNode* element = newUserProgramElement(slot);
  setIntAttribute(element, "blink_led", t.blinkLed);
  setIntAttribute(element, "tempo_input", t.tempoInput);
  // Stored as a whole number: a tempo of 120.7 is saved as 120.
  setIntAttribute(element, "bpm", static_cast<long>(t.tempo.load()));
}

void loadProgram(TapTempo& t, xmlNode* element) {
  if (element == nullptr) return;
  readChoice(element, "blink_led", t.blinkLed);
  readChoice(element, "tempo_input", t.tempoInput);
  // Only a tempo the editor could have set: the beat length divides by it.
  if (const std::optional<long> bpm = intAttribute(element, "bpm"); bpm && *bpm >= kLowestBpm && *bpm <= kHighestBpm) {
    t.tempo = static_cast<double>(*bpm);
    t.ticksPerBeat = microsecondsPerBeat(t.tempo.load());
  }
  // Before the pedal is placed there is no widget to update, and createWidget later lists the
  // loaded tempo itself.
  if (t.tempoInput == kBpm && t.pedal->widget != nullptr) showTempoList(t, true);
}

}  // namespace kelvo::tikka
