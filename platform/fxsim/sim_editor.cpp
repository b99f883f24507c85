#include "platform/fxsim/sim_editor.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace fxsim {

namespace {

// The host reparents and destroys windows it embedded; a request on a window
// that went away must not end the client.
int ignoreXError(Display*, XErrorEvent* event) {
  std::fprintf(stderr, "kelvo-fx-sim: X error %d ignored\n", event->error_code);
  return 0;
}

}  // namespace

SimEditor::~SimEditor() {
  close();
  if (display_ != nullptr) XCloseDisplay(display_);
}

// Nothing here reads X events; the embedder's messages are dropped so they
// do not pile up in the queue.
void SimEditor::dropEvents() {
  if (display_ == nullptr) return;
  XEvent event;
  while (XPending(display_) > 0) XNextEvent(display_, &event);
}

unsigned long SimEditor::create(const EditorDescription& editor, const std::string& title) {
  dropEvents();
  if (window_ != 0) return window_;
  if (display_ == nullptr) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      std::fprintf(stderr, "kelvo-fx-sim: cannot open the X display\n");
      return 0;
    }
    XSetErrorHandler(ignoreXError);
  }
  int screen = DefaultScreen(display_);
  // The described colour as a pixel of the default visual.
  XColor color{};
  color.red = static_cast<unsigned short>(((editor.color >> 16) & 0xff) * 257);
  color.green = static_cast<unsigned short>(((editor.color >> 8) & 0xff) * 257);
  color.blue = static_cast<unsigned short>((editor.color & 0xff) * 257);
  color.flags = DoRed | DoGreen | DoBlue;
  unsigned long background = BlackPixel(display_, screen);
  if (XAllocColor(display_, DefaultColormap(display_, screen), &color) != 0) background = color.pixel;
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(editor.width),
                                static_cast<unsigned>(editor.height), 0, BlackPixel(display_, screen), background);
  XStoreName(display_, window_, title.c_str());
  // XEmbed protocol version 0, mapped once embedded.
  Atom xembedInfo = XInternAtom(display_, "_XEMBED_INFO", False);
  long info[2] = {0, 1};
  XChangeProperty(display_, window_, xembedInfo, xembedInfo, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(info), 2);
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = editor.width;
  hints.min_height = hints.max_height = editor.height;
  XSetWMNormalHints(display_, window_, &hints);
  XSync(display_, False);
  return window_;
}

void SimEditor::show() {
  dropEvents();
  if (window_ == 0) return;
  XMapRaised(display_, window_);
  XSync(display_, False);
}

void SimEditor::redraw() {
  dropEvents();
  if (window_ == 0) return;
  XClearArea(display_, window_, 0, 0, 0, 0, True);
  XSync(display_, False);
}

void SimEditor::close() {
  dropEvents();
  if (window_ == 0) return;
  XDestroyWindow(display_, window_);
  XSync(display_, False);
  window_ = 0;
}

}  // namespace fxsim
