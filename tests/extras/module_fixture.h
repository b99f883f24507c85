// The fixture of the tap tempo, set-list and splitter tests: a real chain
// on a private server with the effect loader (real LADSPA pedals beside
// the module), a display of its own, the host context filled as the host
// fills it and, when asked, the host's own window for the editor pages.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "host/core/gdk_lock.h"
#include "host/pedals/extra.h"
#include "host/ui/main_window.h"
#include "tests/effects/effect_fixture.h"
#include "tests/extras/artefacts.h"
#include "tests/support/xvfb.h"
#include "tests/extras/extra_pages.h"
#include "tests/ui/host_window.h"
#include "tests/widgets/gtk_display.h"
#include "widgets/pedal_widget.h"

namespace kelvo::test {

class ModuleTest : public EffectTest {
 protected:
  void SetUp() override {
    // What the modules are sent and what they put out is read period by
    // period: the server waits each period for every client, so on a busy
    // machine no recorder is left out of the period that held an event.
    setenv("KELVO_JACKD_SYNC", "1", 1);
    ASSERT_TRUE(xvfb.start());
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    useCheckableGdkLock();  // the chain creates widgets under it, the main loop runs under it
    int argc = 0;
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));
    EffectTest::SetUp();
    masterChain = chain;
    extraFillHostContext(&hostContext, withWindow() ? windowWidgets() : HostContextWidgets{}, chain);
  }
  void TearDown() override {
    // Unloaded as the host unloads, once no slot reader can still see them.
    for (int slot = 0; chain != nullptr && slot < chain->numSlots; ++slot)
      if (chainSlotPedal(chain, slot) != nullptr) chainLoadPedal(chain, nullptr, slot);
    masterChain = nullptr;
    EffectTest::TearDown();
    hostContext = HostContext{};
  }
  // True: the editor pages are built into the host's window.
  virtual bool withWindow() const { return false; }

  Pedal* load(const std::string& name, int at = 0) {
    return chainLoadPedal(chain, name.c_str(), at) == at ? slot(at) : nullptr;
  }
  // The GTK main loop (where the modules' timers run), holding the GDK
  // lock as the host's main thread does; GTK lets it go while it dispatches.
  static void pump() {
    GdkLock gdk;
    while (gtk_events_pending()) gtk_main_iteration();
  }
  static bool within(const std::function<bool()>& condition, int timeoutMs = 10000) {
    return eventually([&] {
      pump();
      return condition();
    }, timeoutMs);
  }

  // The editor page as the extra editor screen opens it.
  static void openEditor(Pedal* p) { openExtraEditorPage(p); }
  static void closeEditor(Pedal* p) {
    GdkLock gdk;
    extraCloseEditor(p);
  }
  static int editorDial(Pedal* p, int step) {
    GdkLock gdk;
    return extraEditorDialHandler(p, step);
  }
  static int editorButton(Pedal* p, int button, int released) {
    GdkLock gdk;
    return extraEditorButtonHandler(p, button, released);
  }
  static std::string label(GtkWidget* button) {
    GdkLock gdk;
    const gchar* text = gtk_button_get_label(GTK_BUTTON(button));
    return text != nullptr ? text : "";
  }
  static std::vector<std::string> pedalList(Pedal* p) {
    GdkLock gdk;
    GtkStompa* w = GTK_STOMPA(p->widget);
    return std::vector<std::string>(w->program_texts, w->program_texts + w->program_count);
  }
  // What the window shows now, kept as build/artefacts/extras/<name>.png.
  bool keepWindow(const std::string& name) {
    for (int i = 0; i < 20; ++i) {
      pump();
      sleepMs(10);
    }
    GdkLock gdk;
    GdkWindow* shown = gtk_widget_get_window(window);
    gdk_window_process_updates(shown, TRUE);
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, shown, nullptr, 0, 0, 0, 0, 1024, 600);
    const bool kept =
        shot != nullptr && gdk_pixbuf_save(shot, artefactPath(name + ".png").c_str(), "png", nullptr, nullptr);
    if (shot != nullptr) g_object_unref(shot);
    return kept;
  }
  // The pedal's picture once its list has come to rest.
  static bool keepPedal(Pedal* p, const std::string& name) {
    EXPECT_TRUE(within([&] { return GTK_STOMPA(p->widget)->sliding == 0; }));
    GdkLock gdk;
    stompa_render(GTK_STOMPA(p->widget));
    return keepPicture(p->picture, name);
  }

  Xvfb xvfb;

 private:
  HostContextWidgets windowWidgets() { return hostWindowWidgets(); }
};

}  // namespace kelvo::test
