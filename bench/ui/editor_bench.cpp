// Opening and closing an embedded plug-in editor: from the select press
// that opens the editor page to the editor shown in the main window (the
// X server reports it viewable), and from BACK to the edit view again
// (the editor closed by its worker); beside the client's own editor
// window, created and shown on its own, measured in the same run. The
// scripted client (kelvo-fx-sim through the wine stub) on a private JACK
// server, the real window on an X server of its own.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/latency_report.h"
#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/workers.h"
#include "host/effects/effect.h"
#include "host/effects/effect_editor.h"
#include "host/storage/global_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/input.h"
#include "host/ui/state_machine.h"
#include "host/ui/ui_globals.h"
#include "tests/support/chain_environment.h"
#include "tests/support/xvfb.h"
#include "tests/ui/host_window.h"
// After the host's headers: Xlib's macros clash with them.
#include <X11/Xlib.h>

using kelvo::bench::nowNs;
using kelvo::bench::report;

namespace {

constexpr auto kGiveUp = std::chrono::seconds(20);

// Where BACK leads: the edit view the editor was opened from.
State editView{.name = "Bench_Edit_View", .page = kNoPage};

bool viewable(Display* display, int window) {
  if (window <= 0) return false;
  XWindowAttributes attributes{};
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Status got = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  return got != 0 && attributes.map_state == IsViewable;
}

// The main loop runs until `done`, as it would on the appliance.
template <typename Done>
bool runUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      GdkLock gdk;
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

double since(long long start) { return static_cast<double>(nowNs() - start) / 1000.0; }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  kelvo::test::ChainEnvironment env;
  env.prepareEffectLoading();
  kelvo::test::Xvfb server;
  if (!server.start()) return 1;
  setenv("DISPLAY", server.display().c_str(), 1);
  kelvoGdkThreadsInit();
  int gtkArgc = 0;
  if (!gtk_init_check(&gtkArgc, nullptr) || !kelvo::test::openHostWindow()) return 1;
  std::filesystem::create_directories(APP_PREFIX);  // where the edited board is saved
  loadConfig();
  Display* display = XOpenDisplay(server.display().c_str());
  masterChain = chainCreate(kOutputStereo, 48000, 1);
  if (masterChain == nullptr || display == nullptr) return 1;
  effectRegisterLoader();

  const std::string plugin = env.home().path("plugins/Bench.dll");
  std::filesystem::create_directories(env.home().path("plugins"));
  env.home().writeFile(plugin, R"({"name": "Bench", "jack_name": "Bench", "parameters": [{"name": "Mix"}],
                                   "editor": {"width": 600, "height": 400}})");
  if (chainLoadPedal(masterChain, plugin.c_str(), 0) != 0) return 1;
  Pedal* pedal = chainSlotPedal(masterChain, 0);
  {
    GdkLock gdk;
    updateBoardPedalsDisplacement();
    State_Slot_Select.cursor = 0;
    pageOffset = 0;
    switchState(&editView);
  }
  auto window = [&] { return effectOf(pedal)->editorWindow; };

  std::vector<double> open, close, ownWindow, ownClose;
  for (int round = 0; round < rounds; ++round) {
    // What the edit view's select does: the editor page of the slot.
    long long start = nowNs();
    {
      GdkLock gdk;
      State_Edit_Effect_GUI.nextState = &editView;
      switchState(&State_Edit_Effect_GUI);
    }
    if (!runUntil([&] { return viewable(display, window()); })) return 1;
    open.push_back(since(start));

    start = nowNs();
    {
      GdkLock gdk;
      buttonPressed(3);
      buttonReleased(3);
    }
    if (!runUntil([&] { return curState == &editView; })) return 1;
    close.push_back(since(start));

    // The client's own window: created and shown on its own, not embedded.
    start = nowNs();
    {
      std::lock_guard<EffectClientMutex> guard(effectOf(pedal)->client->lock);
      effectCreateEditor(pedal, 1, EFFECT_EDITOR_OPEN_LIMIT_MS);
      effectShowEditor(pedal);
    }
    if (!runUntil([&] { return viewable(display, window()); })) return 1;
    ownWindow.push_back(since(start));
    start = nowNs();
    effectCloseEditor(pedal);
    ownClose.push_back(since(start));
  }

  std::printf("an embedded plug-in editor (kelvo-fx-sim, 600 x 400), %d rounds\n", rounds);
  report("select to the editor shown, embedded", open);
  report("client's own window created and shown", ownWindow);
  report("BACK to the edit view, editor closed", close);
  report("client's own window closed", ownClose);
  XCloseDisplay(display);
  uiWaitForWorkers();
  chainDestroy(masterChain);
  masterChain = nullptr;
  return 0;
}
