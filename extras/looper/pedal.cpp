// What the looper shows on its pedal: the picture of its state, both banks
// and the loop's progress, kept up to date by each instance's 5 ms timer;
// and the edit view's CLEAR and SAVE.
#include <libintl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "extras/looper/looper.h"

namespace kelvo::looper {
namespace {

// Draws the looper's state into one cairo surface that is kept and painted over. createWidget
// makes the surfaces; after that timerTick condenses the state into a Look, compares its packed
// form with lp.shownLook and repaints only when they differ. The same tick passes on what other
// threads left behind, so the toolkit calls for it stay on the main loop. createWidget, timerTick
// and the two edit view functions lock the shared `control` mutex themselves, so a caller must not
// hold it.
constexpr int kPictureWidth = 228;
constexpr int kPictureHeight = 130;
constexpr int kBarWidth = 230;
constexpr int kBarHeight = 24;
constexpr int kBarTop = 110;
// Same order as Image: its values index both this table and lp.images, so kPlayImage (2) has to
// find "play".
constexpr const char* kImageNames[4] = {"stop", "rec", "play", "undo"};
enum Image { kStopImage = 0, kRecImage = 1, kPlayImage = 2, kUndoImage = 3 };

// Corners of radius 15 drawn with curves whose control points are the
// corner itself; where half a side is shorter, the two curves of that side
// meet at its middle.
void roundedRectangle(cairo_t* cr, double x, double y, double w, double h) {
  // The bar, 230 by 12, gets rx = min(15, 115) = 15 and ry = min(15, 6) = 6; the bank frame, 50 by
  // 60, gets 15 for both.
  const double rx = std::min(15.0, w / 2.0);
  const double ry = std::min(15.0, h / 2.0);
  cairo_move_to(cr, x + rx, y);
  cairo_line_to(cr, x + w - rx, y);
  cairo_curve_to(cr, x + w, y, x + w, y, x + w, y + ry);
  cairo_line_to(cr, x + w, y + h - ry);
  cairo_curve_to(cr, x + w, y + h, x + w, y + h, x + w - rx, y + h);
  cairo_line_to(cr, x + rx, y + h);
  cairo_curve_to(cr, x, y + h, x, y + h, x, y + h - ry);
  cairo_line_to(cr, x, y + ry);
  cairo_curve_to(cr, x, y, x, y, x + rx, y);
  cairo_close_path(cr);
}

// On failure cairo returns an error surface, not null, and that too has to be destroyed. Callers
// get nullptr instead, which paintImage skips, so a missing file only leaves its picture out.
cairo_surface_t* loadImage(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

// Draws the bar at full length once; drawPicture later uncovers as much of it as the progress asks
// for. The fill keeps the path so that the stroke can outline the same shape.
void drawBar(cairo_surface_t* bar) {
  cairo_t* cr = cairo_create(bar);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, 0.0, 0.9, 0.0);
  roundedRectangle(cr, 0, 0, kBarWidth, 12);
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
  cairo_destroy(cr);
}

void paintImage(cairo_t* cr, cairo_surface_t* image, double x, double y) {
  if (image == nullptr) return;
  cairo_set_source_surface(cr, image, x, y);
  cairo_paint(cr);
}

// What the picture shows, packed: a new value means a new picture.
struct Look {
  Image image = kStopImage;
  int bank = kBankA;
  bool loop = false;
  int progress = -1;  // bar width in pixels, -1 without the bar
  // Each field has bits of its own: image from 0, bank from 4, loop at 8, progress from 16. Adding
  // 1 turns the -1 of a missing bar into 0; a negative number would set all the high bits.
  // Progress 57 with a loop adds 58 << 16 and 1 << 8.
  std::uint64_t packed() const {
    return static_cast<std::uint64_t>(image) | static_cast<std::uint64_t>(bank) << 4 |
           static_cast<std::uint64_t>(loop ? 1 : 0) << 8 | static_cast<std::uint64_t>(progress + 1) << 16;
  }
};

Look lookOf(const Looper& lp) {
  Look look;
  const int s = lp.state.load(std::memory_order_acquire);
  const std::int64_t loop = lp.loopLength.load(std::memory_order_acquire);
  // The order decides, as several flags can be set together: recording wins over playing, but not
  // while recHoldSince is 0 or more; then the later tests choose the picture.
  if ((s & kRecording) != 0 && lp.recHoldSince < 0)
    look.image = kRecImage;
  else if ((s & (kPlaying | kWaiting)) == 0)
    look.image = kStopImage;
  else if ((s & kUndoAtEnd) != 0)
    look.image = kUndoImage;
  else
    look.image = kPlayImage;
  look.bank = lp.playingBank.load(std::memory_order_acquire) == kBankB ? kBankB : kBankA;
  look.loop = loop > 0;
  // The position is wrapped into the loop first, so the width stays within 0 to 229. With a loop
  // of 48000 and a position of 60000, 12000 remain, and 12000 * 230 / 48000 = 57.5 gives 57
  // pixels. The test for loop > 0 also keeps the division from a zero length.
  if ((s & kPlaying) != 0 && loop > 0)
    look.progress = static_cast<int>(std::floor(static_cast<double>(mod(lp.position.load(), loop)) * kBarWidth /
                                                static_cast<double>(loop)));
  return look;
}

void drawPicture(Looper& lp, const Look& look) {
  cairo_t* cr = cairo_create(lp.picture);
  // The surface still holds the last picture, so it is made transparent first; otherwise an old
  // frame or a longer bar would show through.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  paintImage(cr, lp.images[look.image], 75, 10);
  cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
  cairo_select_font_face(cr, "FreeSans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 50);
  cairo_move_to(cr, 18, 70);
  cairo_show_text(cr, "A");
  cairo_move_to(cr, 178, 70);
  cairo_show_text(cr, "B");
  if (look.loop) {
    // Only the bank that plays is framed. Either frame starts 8 pixels left of its letter: 10 for
    // A at 18, 170 for B at 178.
    roundedRectangle(cr, look.bank == kBankA ? 10 : 170, 20, 50, 60);
    cairo_stroke(cr);
  }
  if (look.progress >= 0 && lp.bar != nullptr) {
    // The clip cuts the ready-made bar at the progress, which keeps its rounded left end. It stays
    // in force for this context, so anything drawn after it would be cut as well.
    cairo_rectangle(cr, 0, kBarTop, look.progress, kBarHeight);
    cairo_clip(cr);
    cairo_set_source_surface(cr, lp.bar, 0, kBarTop);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(lp.picture);
}

// What the JACK thread and the worker left for the display.
void showHandOffs(Looper& lp) {
  Pedal* pedal = lp.pedal;
  const std::size_t learns = lp.learned.drain([pedal](const LearnedKey& learn) {
    if (pedal->params == nullptr || learn.param >= kParamCount) return;
    pedal->params[learn.param].reserved = static_cast<int>(learn.key);
    pedal->params[learn.param].controller = 0;
  });
  if (learns > 0) {
    lp.assignmentsChanged = true;
    pedal->edited = 1;
    if (lp.editorShown) renewItemTexts(lp);
  }
  // INT_MIN means nothing new. Taking the value and putting the mark back is one atomic step, so a
  // volume stored meanwhile is either taken now or found at the next tick.
  const int volume = lp.midiVolume.exchange(INT_MIN, std::memory_order_acq_rel);
  if (volume != INT_MIN) {
    pedal->volume = volume;
    if (pedal->params != nullptr) pedal->params[kLoopVol].value = lp.loopVolume.load();
  }
  if (lp.trackChanged) {
    lp.trackChanged = false;
    showLoopTrackOnPedal(lp);
  }
  // The flag is cleared even when the edit view is closed, so an old result does not turn up when
  // the view is opened later.
  if (lp.saveResultNew) {
    lp.saveResultNew = false;
    if (lp.editViewShown) setDialLabel(contextOf(pedal), lp.saveResult.c_str());
  }
  // While a MIDI message is awaited the learn button stands out.
  const bool learning = lp.learnTarget.load(std::memory_order_acquire) >= 0;
  // learningShown changes only while the editor shows its first page, so a change that happens out
  // of sight is still caught up with once that page is back.
  if (learning != lp.learningShown && lp.editorShown && lp.currentPage == 0) {
    if (HostContext* context = contextOf(pedal); context != nullptr && context->butFunc[2] != nullptr)
      gtk_widget_set_name(context->butFunc[2], learning ? "function_button_selected" : "function_button");
    lp.learningShown = learning;
    if (!learning) renewItemTexts(lp);
  }
}

}  // namespace

void createWidget(Looper& lp) {
  Pedal* pedal = lp.pedal;
  GtkStompa* stompa = newPedalWidget(pedal, "Default", pedal->vendor, pedal->fileName);
  if (stompa == nullptr) return;
  stompa_set_list_title(stompa, gettext("SELECT LOOP TRACK"));
  {
    std::lock_guard<std::mutex> guard(lp.shared->control);
    showLoopTrackOnPedal(lp);
  }
  stompa_set_state(stompa, 1);
  renderPedalWidget(pedal);
  for (int i = 0; i < 4; ++i)
    if (lp.images[i] == nullptr) lp.images[i] = loadImage(lp.moduleDir + "/" + kImageNames[i] + ".png");
  if (lp.bar == nullptr) {
    lp.bar = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kBarWidth, kBarHeight);
    drawBar(lp.bar);
  }
  if (lp.picture == nullptr) lp.picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPictureWidth, kPictureHeight);
  cairo_t* cr = cairo_create(lp.picture);
  paintImage(cr, lp.images[kStopImage], 0, 0);
  cairo_destroy(cr);
  // The picture stays the looper's; the widget keeps a reference of its own.
  stompa_set_auto_destroy_previous_screenshot(stompa, 0);
  stompa_set_screenshot_surface(stompa, lp.picture);
  pedal->picture = stompa_get_picture(stompa);
  // No packed Look has all bits set, so the first tick is sure to draw the real state over this
  // stop picture.
  lp.shownLook = ~std::uint64_t{0};
  redrawPedalWidget(pedal);
}

// Every 5 ms on the main loop (GDK lock held).
void timerTick(Looper& lp) {
  std::lock_guard<std::mutex> guard(lp.shared->control);
  // Holds are served before the Look is taken, so the picture already shows what they changed.
  serveHolds(lp);
  showHandOffs(lp);
  const Look look = lookOf(lp);
  lp.pedal->ledState = look.image == kStopImage ? 0 : 1;
  GtkStompa* stompa = pedalWidget(lp.pedal);
  // The LED is set before this return, so it follows the state even without a widget. A loop of
  // 2.3 s moves the bar one pixel every 10 ms, so about every second tick ends here.
  if (stompa == nullptr || lp.picture == nullptr || look.packed() == lp.shownLook) return;
  lp.shownLook = look.packed();
  drawPicture(lp, look);
  stompa_set_screenshot_surface(stompa, lp.picture);
  redrawPedalWidget(lp.pedal);
}

// createWidget and timerTick call this with `control` held, because loadProgram changes
// lp.loopTrack under that lock.
void showLoopTrackOnPedal(Looper& lp) {
  if (pedalWidget(lp.pedal) == nullptr) return;
  if (lp.loopTrack.empty()) {
    setPedalList(lp.pedal, {});
  } else {
    const std::string name = std::filesystem::path(lp.loopTrack).filename().string();
    char* bare = getFileNoExt(name.c_str());
    // The list entry is a std::string built from bare, so bare can be freed right after. Without a
    // bare name the full file name is shown.
    setPedalList(lp.pedal, {bare != nullptr ? bare : name});
    std::free(bare);
    stompa_set_program(pedalWidget(lp.pedal), 0);
  }
  redrawPedalWidget(lp.pedal);
}

void updateEditView(Looper& lp, int enabled) {
  HostContext* context = contextOf(lp.pedal);
  if (enabled != 0) {
    setFunctionButton(context, 0, gettext("CLEAR"));
    setFunctionButton(context, 1, gettext("SAVE"));
  }
  {
    // The lock covers only the looper's own state. Opening the view drops a recording under way;
    // closing it leaves the loop alone.
    std::lock_guard<std::mutex> guard(lp.shared->control);
    lp.editViewShown = enabled != 0;
    if (enabled != 0) discardRecording(lp);
  }
  if (GtkStompa* stompa = pedalWidget(lp.pedal)) stompa_set_enabled(stompa, enabled);
  redrawPedalWidget(lp.pedal);
}

int editButton(Looper& lp, int button, int released) {
  // A press only reports whether the button is used here; the work is done on release.
  if (released == 0) return button == 0 || button == 1 ? 1 : 0;
  HostContext* context = contextOf(lp.pedal);
  if (button == 0) {
    setFunctionButton(context, 0, "");
    setFunctionButton(context, 1, "");
    std::lock_guard<std::mutex> guard(lp.shared->control);
    // Cleared so that a save still being written does not put its result on the dial after the
    // view is left.
    lp.editViewShown = false;
    clearEverything(lp);
    lp.skipRelease = 1;
    return 3;  // back to the board
  }
  if (button == 1) {
    std::lock_guard<std::mutex> guard(lp.shared->control);
    // This only copies the loop and queues the writing; the result reaches the dial through
    // showHandOffs.
    requestSave(lp);
    return 1;
  }
  return 0;
}

// The pointers are set to null, so a second call does nothing and createWidget can build them
// again.
void releasePictures(Looper& lp) {
  for (cairo_surface_t*& image : lp.images) {
    if (image != nullptr) cairo_surface_destroy(image);
    image = nullptr;
  }
  for (cairo_surface_t** surface : {&lp.picture, &lp.bar}) {
    if (*surface != nullptr) cairo_surface_destroy(*surface);
    *surface = nullptr;
  }
}

}  // namespace kelvo::looper
