// The host's real main window and screens in this test process, on an X
// display of its own, with the installation of a temporary HOME: the
// state machine is driven tick by tick, the controls arrive through the
// three input calls (or the virtual board, or X events), and what a person
// would see is read back from the widgets, the interface trace and
// screenshots.
#pragma once

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "host/control/control_board.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/ui_timer.h"
#include "host/storage/global_settings.h"
#include "host/ui/input.h"
#include "host/ui/main_window.h"
#include "host/ui/screens.h"
#include "host/ui/screens/name_input.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"
#include "platform/board/virtual_board.h"
#include "tests/support/paths.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb.h"
#include "tests/ui/host_window.h"
#include "tests/support/bounds.h"

namespace kelvo::test {

// The display, the installation and the window, once per test process
// (every test case runs as a process of its own).
class UiDisplay : public ::testing::Environment {
 public:
  explicit UiDisplay(std::string skin) : skin_(std::move(skin)) {}
  void SetUp() override {
    home_ = std::make_unique<TempHome>(true);
    home_->applyToThisProcess();
    setenv("KELVO_UI_TRACE", home_->path("ui.trace").c_str(), 1);
    ASSERT_TRUE(xvfb_.start()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    kelvoGdkThreadsInit();  // the host's own GDK lock, with its lock-order checks
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
    setHostPaths(home_->home());
    ASSERT_TRUE(openHostWindow(12, skin_));
  }
  void TearDown() override { xvfb_.stop(); }

  static UiDisplay* instance;
  const TempHome& home() const { return *home_; }
  const std::string& display() const { return xvfb_.display(); }

 private:
  std::string skin_;
  std::unique_ptr<TempHome> home_;
  Xvfb xvfb_;
};

inline UiDisplay* UiDisplay::instance = nullptr;

// Registers the environment before main runs the tests; the window wears
// `skin`.
inline bool registerUiDisplay(const char* skin = "Kelvo Classic") {
  UiDisplay::instance = new UiDisplay(skin);
  ::testing::AddGlobalTestEnvironment(UiDisplay::instance);
  return true;
}

// The three input calls as the board reader makes them: under the GDK lock.
inline void press(int n) {
  GdkLock gdk;
  buttonPressed(n);
}
inline void release(int n) {
  GdkLock gdk;
  buttonReleased(n);
}
inline int dial(int step) {
  GdkLock gdk;
  return dialValueChanged(step);
}
inline void switchTo(State* s) {
  GdkLock gdk;
  switchState(s);
}
// The current screen, read as the screens change it: under the GDK lock
// (a worker may be switching).
inline State* currentState() {
  GdkLock gdk;
  return curState;
}
// `count` ticks of the 40 ms timer (which takes the GDK lock itself).
inline void ticks(int count) {
  for (int i = 0; i < count; ++i) updateUITimer();
}

// Lets GTK handle what is pending: events, redraws. GTK's iteration calls
// expect the GDK lock held, as the main thread holds it outside the loop.
inline void pump() {
  GdkLock gdk;
  for (int round = 0; round < 3; ++round) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    gdk_window_process_all_updates();
    gdk_flush();
  }
}

// `condition` read with the GDK lock held, for what workers or the board
// reader change under it (the screens, their cursors).
inline std::function<bool()> underGdkLock(std::function<bool()> condition) {
  return [condition = std::move(condition)] {
    GdkLock gdk;
    return condition();
  };
}

// Runs the main loop until `condition` holds or `timeoutMs` passed.
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + bound(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pump();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Draws everything and keeps the screen as build/artefacts/ui/<name>.png.
inline std::string keepScreenshot(const std::string& name) {
  pump();
  const std::string path = std::string(kArtefactDir) + "/ui/" + name + ".png";
  EXPECT_TRUE(saveScreenshot(UiDisplay::instance->display(), path)) << path;
  return path;
}

// The virtual board in this process, brought up by the host's own link
// (controlInit) as the host does at start; the link closes with it.
class ConnectedBoard {
 public:
  ConnectedBoard() : board_(optionsFromInstallation()) {}
  ~ConnectedBoard() {
    if (connected_) controlClose();
    HOST_RUNNING = 1;  // closing the link clears it
  }
  ConnectedBoard(const ConnectedBoard&) = delete;
  ConnectedBoard& operator=(const ConnectedBoard&) = delete;

  bool connect() {
    if (!board_.start()) return false;
    setenv("KELVO_CONTROL_PORT", board_.portPath().c_str(), 1);
    connected_ = controlInit(uiBoardEvents()) == 0;
    return connected_ && board_.waitReady(10000);
  }
  board::VirtualBoard& operator*() { return board_; }
  board::VirtualBoard* operator->() { return &board_; }

 private:
  static board::Options optionsFromInstallation() {
    board::Options options;
    options.image = board::readImage(HOST_PREFIX + "/firmware.bin");
    return options;
  }
  board::VirtualBoard board_;
  bool connected_ = false;
};

inline std::string labelText(GtkLabel* label) { return label != nullptr ? gtk_label_get_text(label) : ""; }

}  // namespace kelvo::test
