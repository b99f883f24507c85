// The simulated plug-in's editor: a real top-level X window of the
// described size on $DISPLAY, ready to be embedded by XEmbed.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "platform/fxsim/plugin_description.h"

namespace fxsim {

class SimEditor {
 public:
  SimEditor() = default;
  ~SimEditor();
  SimEditor(const SimEditor&) = delete;
  SimEditor& operator=(const SimEditor&) = delete;

  // Creates the window (once; later calls return the same one). Its id,
  // or 0 when there is no display.
  unsigned long create(const EditorDescription& editor, const std::string& title);
  void show();
  void redraw();
  void close();
  unsigned long window() const { return window_; }

 private:
  void dropEvents();

  Display* display_ = nullptr;
  Window window_ = 0;
};

}  // namespace fxsim
