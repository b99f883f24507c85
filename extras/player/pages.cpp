// What the player shows: its pedal widget with the loop's progress, the
// 5 ms timer that keeps it up to date, and the editor page with the mode
// and the triggers.
#include <libintl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "extras/player/player.h"

// The labels of the modes and triggers, in their order (exported).
extern "C" {
// rowText indexes these three arrays directly with p.mode, p.startTrigger and p.stopTrigger, so
// their order has to follow the enums Mode, StartTrigger and StopTrigger. The strings also serve
// as gettext keys: changing one loses its translation.
const char* const modeText[kelvo::player::kModeCount] = {"SINGLE", "LINK", "SELNEXT", "LOOP", "LOOP/TAP"};
const char* const startModeText[2] = {"FIRST BAR", "NEXT BAR"};
const char* const stopModeText[2] = {"NEXT BAR", "IMMEDIATE"};
}

namespace kelvo::player {

namespace {

constexpr const char* kCrossfadeText[2] = {"OFF", "ON"};
// A row's number links kRowLabels, kRowRanges, rowText and rowValue; a new or moved row has to
// change in all four.
constexpr int kEditorRows = 4;
constexpr const char* kRowLabels[kEditorRows] = {"Mode:", "Crossfade:", "Loop Start Trigger:", "Loop Stop Trigger:"};
// Exclusive upper bounds: editorDial accepts 0 up to the range less one, which keeps the values
// valid as indexes for rowText.
constexpr int kRowRanges[kEditorRows] = {kModeCount, 2, 2, 2};
constexpr int kProgressTop = 110;

// The green bar of the loop's progress, drawn once.
void drawBar(cairo_surface_t* bar) {
  cairo_t* cr = cairo_create(bar);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, 0.0, 0.9, 0.0);
  cairo_move_to(cr, 0, 6);
  cairo_curve_to(cr, 0, 0, 0, 0, 15, 0);
  cairo_line_to(cr, 215, 0);
  cairo_curve_to(cr, 230, 0, 230, 0, 230, 6);
  cairo_curve_to(cr, 230, 12, 230, 12, 215, 12);
  cairo_line_to(cr, 15, 12);
  cairo_curve_to(cr, 0, 12, 0, 12, 0, 6);
  cairo_close_path(cr);
  // The path is kept after the fill because the stroke that follows outlines the same shape.
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
  cairo_destroy(cr);
}

void clearPicture(cairo_surface_t* picture) {
  cairo_t* cr = cairo_create(picture);
  // The CLEAR operator makes the pixels transparent; painting a transparent colour with cairo's
  // default operator would leave the old picture in place.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// The loop's progress: the bar up to the part of the pass played.
void drawProgress(Player& p, std::int64_t played, std::int64_t loopLength) {
  // The bar gets shorter when a pass begins again, so the previous one has to be wiped before a
  // narrower one is drawn.
  clearPicture(p.picture);
  // With 48000 of 192000 frames played, 48000 * 230 / 192000 is 57.5, so 57 pixels show. The
  // caller makes sure loopLength is above zero, and the clamp below holds the width if `played`
  // runs past the loop.
  const double width = std::floor(static_cast<double>(played) * kBarWidth / static_cast<double>(loopLength));
  cairo_t* cr = cairo_create(p.picture);
  cairo_rectangle(cr, 0, kProgressTop, std::clamp(width, 0.0, static_cast<double>(kBarWidth)), kBarHeight);
  cairo_clip(cr);
  cairo_set_source_surface(cr, p.bar, 0, kProgressTop);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(p.picture);
}

std::string rowText(const Player& p, int row) {
  switch (row) {
    case 0: return gettext(modeText[p.mode]);
    case 1: return gettext(kCrossfadeText[p.crossfade != 0 ? 1 : 0]);
    case 2: return gettext(startModeText[p.startTrigger]);
    default: return gettext(stopModeText[p.stopTrigger]);
  }
}

// Returns a reference to the live setting, not a copy, so the caller has to hold `control` for as
// long as it uses it.
int& rowValue(Player& p, int row) {
  switch (row) {
    case 0: return p.mode;
    case 1: return p.crossfade;
    case 2: return p.startTrigger;
    default: return p.stopTrigger;
  }
}

void renewRowTexts(Player& p) {
  // The second bound stops at the buttons that exist, so a table without buttons is left alone.
  for (int row = 0; row < kEditorRows && row < static_cast<int>(p.table.buttons.size()); ++row)
    setButtonText(p.table.buttons[static_cast<std::size_t>(row)], rowText(p, row));
}

// What the JACK thread left for the timer since its last tick.
struct FromJack {
  // Starts are counted because each one stands for its own press and release; the other events are
  // flags, since several within one tick need only one response.
  int starts = 0;
  bool cursorMoved = false;
  bool linkAdvanced = false;
  bool linkRestart = false;
};

FromJack takeJackEvents(Player& p) {
  FromJack taken;
  p.toTimer.drain([&taken](const PlayerEvent& event) {
    switch (event.kind) {
      case PlayerEvent::Kind::kMidiStart: ++taken.starts; break;
      case PlayerEvent::Kind::kCursorMoved: taken.cursorMoved = true; break;
      case PlayerEvent::Kind::kLinkAdvanced: taken.linkAdvanced = true; break;
      case PlayerEvent::Kind::kLinkRestart: taken.linkRestart = true; break;
      default: break;
    }
  });
  return taken;
}

// What the JACK thread left for the timer that starts or stops playing.
void runFootswitchHandOffs(Player& p, const FromJack& taken) {
  // Replays each MIDI start as a footswitch press (0) and release (1). timerTick calls this before
  // it takes `control`.
  for (int starts = taken.starts; starts > 0; --starts) {
    mainButton(p, 0);
    mainButton(p, 1);
  }
  if (taken.linkRestart) {
    std::string path;
    {
      // The lock covers only the reading of the selection. It is released before preload, whose
      // request queue is guarded by the same mutex, and std::mutex cannot be taken twice by one
      // thread.
      std::lock_guard<std::mutex> guard(p.control);
      path = selectedPath(p);
    }
    // The step runs with `control` held, so it may call playSelected directly, and it reads
    // playMode at that moment. It refers to the player itself, which is why extraDestroy stops the
    // opener before deleting it.
    preload(p, path, [&p] { playSelected(p, p.playMode); });
  }
}

// What the widget shows of the state, read holding `control`.
struct Shown {
  int playing = 0;
  bool loop = false;
  std::int64_t loopLength = -1;
  bool cursorMoved = false;
  bool listChanged = false;
  int cursor = -1;
};

void showPlaying(Player& p, const Shown& shown) {
  GtkStompa* stompa = pedalWidget(p.pedal);
  if (stompa == nullptr) return;
  // Comparing with the state last shown limits these widget calls to real changes. On a stop the
  // picture is emptied too, or the last progress bar would stay visible.
  if (shown.playing != p.playingShown) {
    stompa_set_state(stompa, shown.playing);
    p.playingShown = shown.playing;
    p.led = shown.playing;
    if (shown.playing == 0) {
      clearPicture(p.picture);
      stompa_set_screenshot_surface(stompa, p.picture);
    }
    redrawPedalWidget(p.pedal);
  }
  // Redrawn on every tick while a loop plays. A length of -1 means none is set, and the test above
  // zero also protects the division in drawProgress.
  if (shown.loop && shown.playing != 0 && shown.loopLength > 0) {
    drawProgress(p, p.played.load(), shown.loopLength);
    stompa_set_screenshot_surface(stompa, p.picture);
    redrawPedalWidget(p.pedal);
  }
}

}  // namespace

void createWidget(Player& p) {
  if (GtkStompa* stompa = newPedalWidget(p.pedal, "Default", p.pedal->vendor, p.pedal->clientName)) {
    {
      std::lock_guard<std::mutex> guard(p.control);
      showListAtCursor(p);
    }
    stompa_set_state(stompa, 0);
    renderPedalWidget(p.pedal);
    p.bar = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kBarWidth, kBarHeight);
    p.picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPictureWidth, kPictureHeight);
    drawBar(p.bar);
    // Both surfaces stay the player's; the widget holds a reference of its own.
    stompa_set_auto_destroy_previous_screenshot(stompa, 0);
    stompa_set_screenshot_surface(stompa, p.picture);
    p.pedal->picture = stompa_get_picture(stompa);
  }
  // Made once, even if createWidget is called again. It starts without a widget as well, since the
  // hand-offs from the JACK thread still need serving.
  if (!p.timer) {
    p.timer = std::make_unique<MainLoopTimer>([&p] { timerTick(p); });
    p.timer->start(kTimerMs);
  }
}

// [ui] Every 5 ms on the main loop.
void timerTick(Player& p) {
  // The order matters: events are taken and footswitch actions run first with `control` free, then
  // guarded state is copied into `shown`, and the widget is drawn after the lock is released.
  const FromJack taken = takeJackEvents(p);
  runFootswitchHandOffs(p, taken);
  Shown shown;
  {
    std::lock_guard<std::mutex> guard(p.control);
    serveHandOffs(p, taken.linkAdvanced);
    scrollTick(p);
    shown.playing = p.playing.load();
    shown.loop = loopMode(p.playMode);
    shown.loopLength = p.loopLength;
    shown.cursorMoved = taken.cursorMoved;
    // Reading and clearing in one step means that a change flagged by loadProgram is shown once
    // and not lost.
    shown.listChanged = p.listChanged.exchange(false);
    shown.cursor = p.cursor;
    if (shown.listChanged) showListAtCursor(p);
  }
  // INT32_MIN means no new volume. Only the latest value is kept, so several MIDI changes between
  // two ticks end in one update.
  if (const int decibels = p.midiVolume.exchange(INT32_MIN); decibels != INT32_MIN) p.pedal->volume = decibels;
  // Skipped when the list changed, because showListAtCursor has already dealt with the cursor.
  if (shown.cursorMoved && !shown.listChanged)
    if (GtkStompa* stompa = pedalWidget(p.pedal)) {
      stompa_set_program(stompa, shown.cursor);
      redrawPedalWidget(p.pedal);
    }
  showPlaying(p, shown);
  p.pedal->ledState = p.led.load();
}

void showEditor(Player& p) {
  HostContext* context = p.context;
  setPageLabel(context, p.pedal->title);
  setFunctionButton(context, 0, "", ButtonImage::kUp);
  setFunctionButton(context, 1, "", ButtonImage::kDown);
  setFunctionButton(context, 2, "");
  setFunctionButton(context, 3, gettext("BACK"));
  static constexpr int kActions[EDITOR_BUTTON_COUNT] = {EDITOR_ACTION_MODULE, EDITOR_ACTION_MODULE,
                                                        EDITOR_ACTION_MODULE, EDITOR_ACTION_CLOSE, EDITOR_ACTION_SAVE};
  if (p.editorButtonAction != nullptr) std::copy(std::begin(kActions), std::end(kActions), p.editorButtonAction);
  // Labels and button actions above are set on every call, but the table is built only once until
  // closeEditor resets editorShown.
  if (p.editorShown) return;
  p.selectedRow = 0;
  p.table = newEditorTable(kEditorRows, 2, true);
  const auto x = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL);
  for (int row = 0; row < kEditorRows; ++row) {
    addEditorLabel(p.table, gettext(kRowLabels[row]), 0, row + 1, x, GTK_EXPAND);
    addEditorButton(p.table, "", 1, 2, row + 1, x, GTK_EXPAND);
  }
  gtk_widget_show(p.table.table);
  selectEditorButton(p.table.buttons[static_cast<std::size_t>(p.selectedRow)]);
  p.editorShown = true;
  {
    // The buttons were added without text; their texts come from guarded settings, so they are
    // filled in under the lock.
    std::lock_guard<std::mutex> guard(p.control);
    renewRowTexts(p);
  }
  if (context != nullptr && context->topPageExtra != nullptr)
    gtk_box_pack_start(GTK_BOX(context->topPageExtra), p.table.table, TRUE, TRUE, 0);
}

int editorButton(Player& p, int button, int released) {
  return editorRowButton(p.table, p.selectedRow, kEditorRows, p.editorShown, button, released);
}

int editorDial(Player& p, int step) {
  if (!p.editorShown) return 0;
  std::lock_guard<std::mutex> guard(p.control);
  int& value = rowValue(p, p.selectedRow);
  const int wanted = value + step;
  // A step out of range is refused whole, neither clamped nor wrapped: from mode 4, a step of +1
  // gives 5 and returns 0 with nothing changed.
  if (wanted < 0 || wanted >= kRowRanges[p.selectedRow]) return 0;
  value = wanted;
  renewRowTexts(p);
  p.pedal->edited = 1;
  return 1;
}

void closeEditor(Player& p) {
  p.editorShown = false;
  if (p.table.table != nullptr) gtk_widget_destroy(p.table.table);
  // Drops the pointers to the destroyed widgets, so a second close finds no table to destroy.
  p.table = EditorTable{};
}

void releasePictures(Player& p) {
  // Gives up the player's own references. extraDestroy stops the timer first, because a tick draws
  // into these surfaces; the null pointers make a repeated call harmless.
  if (p.picture != nullptr) cairo_surface_destroy(p.picture);
  if (p.bar != nullptr) cairo_surface_destroy(p.bar);
  p.picture = nullptr;
  p.bar = nullptr;
}

}  // namespace kelvo::player
