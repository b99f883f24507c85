// The toolkit side of the extra modules: their pedal widget (the host's
// GtkStompa, one registration of the type for the whole process), the
// host's function buttons and labels, the editor table, and work handed to
// the GTK main loop.
//
// Every function here makes toolkit calls: the caller holds the GDK lock
// (or runs in a main-loop callback made by MainLoopTimer/MainLoopTask,
// which hold it).
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "extras/common/module_kit.h"
#include "widgets/pedal_widget.h"
#include "widgets/round_label.h"

namespace kelvo::extras {

// Makes the pedal's GtkStompa with the host prefix and the pedal's skin,
// the style, vendor line and title given, and keeps a reference of the
// module's own (the host releases the widget with the pedal). None when
// there is no display to draw on.
GtkStompa* newPedalWidget(Pedal* pedal, const char* style, const char* vendorLine, const char* title);
// Renders the widget once and stores its picture in the pedal record.
void renderPedalWidget(Pedal* pedal);
inline GtkStompa* pedalWidget(Pedal* pedal) {
  return pedal->widget != nullptr ? GTK_STOMPA(pedal->widget) : nullptr;
}
// Queues a redraw of the pedal's widget, if it has one.
void redrawPedalWidget(Pedal* pedal);
// The list on the widget, copied from `items`; the current index is kept.
void setPedalList(Pedal* pedal, const std::vector<std::string>& items);
// The pedal's user programs as the widget's list, the current one chosen,
// redrawn. Inline: it calls the host, which only modules link against.
inline void showUserPrograms(Pedal* pedal) {
  GtkStompa* stompa = pedalWidget(pedal);
  if (stompa == nullptr) return;
  const int count = *pedal->userProgramCount;
  char** names = pedalGetUserProgramList(pedal);
  stompa_set_program_list(stompa, const_cast<const gchar**>(names), names != nullptr ? count : 0, count);
  pedalFreeUserProgramList(names, count);
  if (pedal->programListIndex >= 0 && pedal->programListIndex < count) stompa_set_program(stompa, pedal->programListIndex);
  redrawPedalWidget(pedal);
}
// A picture of the module's folder for the widget's screenshot area; none
// when the file is missing or unreadable (the area then stays blank).
cairo_surface_t* loadModulePicture(const std::string& path);

// The skin's button images in the host context, in their order.
enum class ButtonImage { kNone = -1, kUp = 0, kDown = 1, kLeft = 2, kRight = 3, kBack = 4 };

// Function button i (0..3): its label and image, shown.
void setFunctionButton(HostContext* context, int i, const char* label, ButtonImage image = ButtonImage::kNone);
void setPageLabel(HostContext* context, const char* text);
void setDialLabel(HostContext* context, const char* text);

// The editor pages' tables: rows of a round label and radio buttons of one
// group drawn as plain buttons that do not take the focus on click; cells
// attached expanding, with a padding of 5 both ways.
struct EditorTable {
  GtkWidget* table = nullptr;
  std::vector<GtkWidget*> buttons;  // in the order they were added
};
EditorTable newEditorTable(int rows, int columns, bool homogeneous);
GtkWidget* addEditorLabel(EditorTable& table, const char* text, int column, int row,
                          GtkAttachOptions xOptions, GtkAttachOptions yOptions);
GtkWidget* addEditorButton(EditorTable& table, const char* text, int left, int right, int row,
                           GtkAttachOptions xOptions, GtkAttachOptions yOptions);
void setButtonText(GtkWidget* button, const std::string& text);
// Presses `button` of its radio group (the row the dial changes).
void selectEditorButton(GtkWidget* button);
// A footswitch on an editor page whose rows are its table's buttons, one a
// row: 0 and 1 move the chosen row up and down within `rows` (while the page
// is shown), 3 and 4 are left to the host (it closes the page, or saves).
int editorRowButton(EditorTable& table, int& selectedRow, int rows, bool shown, int button, int released);

// The first step of a module's [ui] work: in the host's checking builds a
// call made without the GDK lock aborts with the host's lock-order message
// naming `where`. Main-loop work (below) checks it itself.
void expectGdkLock(const char* where);

// Work on the GTK main loop, run holding the GDK lock, that can be stopped
// from any thread before the module's code goes away: stop() removes it and
// waits while a run is in progress on the main loop (never for a run of the
// calling thread itself). A run holds the GDK lock, so a caller that holds
// it never waits; the caller must hold no lock the work takes. stop() is
// final.
class MainLoopWork {
 public:
  MainLoopWork(const MainLoopWork&) = delete;
  MainLoopWork& operator=(const MainLoopWork&) = delete;
  void stop();

 protected:
  explicit MainLoopWork(bool oneShot) : oneShot_(oneShot) {}
  ~MainLoopWork() = default;
  // Schedules a run (when idle for a one-shot) unless one is scheduled.
  void schedule(unsigned intervalMs);
  virtual bool runOnce() = 0;  // true: run again (timers)

 private:
  static gboolean run(gpointer self);
  std::mutex mutex_;
  const bool oneShot_;
  guint source_ = 0;  // guarded by mutex_
  std::atomic<bool> stopping_{false};
  std::atomic<int> running_{0};
};

// `fn` every `intervalMs` from start() until stop().
class MainLoopTimer final : public MainLoopWork {
 public:
  explicit MainLoopTimer(std::function<void()> fn) : MainLoopWork(false), fn_(std::move(fn)) {}
  ~MainLoopTimer() { stop(); }
  void start(unsigned intervalMs) { schedule(intervalMs); }

 private:
  bool runOnce() override {
    fn_();
    return true;
  }
  std::function<void()> fn_;
};

// `fn` once on the main loop after each post(); posts made before the run
// began are served by that one run.
class MainLoopTask final : public MainLoopWork {
 public:
  explicit MainLoopTask(std::function<void()> fn) : MainLoopWork(true), fn_(std::move(fn)) {}
  ~MainLoopTask() { stop(); }
  void post() { schedule(0); }

 private:
  bool runOnce() override {
    fn_();
    return false;
  }
  std::function<void()> fn_;
};

}  // namespace kelvo::extras
