// One tick of the interface timer on the board view: with an empty board,
// with a full board of twelve LADSPA effects (the LED byte from the visible
// pedals, the meters, the counters), and with the dead-plug-in check on
// top (the broken-pipe flag set before every tick, every client alive). The
// real window on an X server of its own, a private JACK server.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/latency_report.h"
#include "host/audio/chain.h"
#include "host/audio/chain_slots.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/ui_timer.h"
#include "host/effects/effect.h"
#include "host/storage/board_settings.h"
#include "host/ui/state_machine.h"
#include "tests/support/chain_environment.h"
#include "tests/support/xvfb.h"
#include "tests/ui/host_window.h"

using kelvo::bench::nowNs;
using kelvo::bench::report;

namespace {

const char* const kBoard[12] = {
    "/usr/lib/ladspa/amp.so",          "/usr/lib/ladspa/amp_1181.so",       "/usr/lib/ladspa/amp_1654.so",
    "/usr/lib/ladspa/comb_1190.so",    "/usr/lib/ladspa/dc_remove_1207.so", "/usr/lib/ladspa/decimator_1202.so",
    "/usr/lib/ladspa/delay_1898.so",   "/usr/lib/ladspa/diode_1185.so",     "/usr/lib/ladspa/divider_1186.so",
    "/usr/lib/ladspa/flanger_1191.so", "/usr/lib/ladspa/foverdrive_1196.so", "/usr/lib/ladspa/inv_1429.so",
};

// What the main loop does between ticks: redraw what the tick changed.
void idle() {
  GdkLock gdk;
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

std::vector<double> timeTicks(int count, bool brokenPipe) {
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    if (brokenPipe) PIPE_SIGNAL = 1;
    const long long start = nowNs();
    updateUITimer();
    us.push_back(static_cast<double>(nowNs() - start) / 1000.0);
    idle();
  }
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 2000;
  kelvo::test::ChainEnvironment env;
  env.prepareEffectLoading();
  kelvo::test::Xvfb display;
  if (!display.start()) return 1;
  setenv("DISPLAY", display.display().c_str(), 1);
  kelvoGdkThreadsInit();
  int gtkArgc = 0;
  if (!gtk_init_check(&gtkArgc, nullptr) || !kelvo::test::openHostWindow()) return 1;

  masterChain = chainCreate(kOutputStereo, 48000, 1);
  if (masterChain == nullptr) return 1;
  effectRegisterLoader();
  boardSettings.loadProgramWhileScrolling = 1;  // the delayed program change is looked at every tick
  {
    GdkLock gdk;
    switchState(&State_ProgramMode);
  }
  std::printf("one tick of the interface timer on the board view, %d ticks a row\n", ticks);
  const std::vector<double> empty = timeTicks(ticks, false);
  int loaded = 0;
  for (int slot = 0; slot < 12; ++slot) loaded += chainLoadPedal(masterChain, kBoard[slot], slot) >= 0 ? 1 : 0;
  for (int slot = 0; slot < 12; slot += 2)
    if (chainSlotPedal(masterChain, slot) != nullptr) {
      GdkLock gdk;
      chainSetPedalActive(masterChain, slot, 1);
    }
  report("empty board (12 empty slots)", empty);
  char what[64];
  std::snprintf(what, sizeof what, "full board (%d effects)", loaded);
  report(what, timeTicks(ticks, false));
  std::snprintf(what, sizeof what, "full board, dead-plug-in check every tick");
  report(what, timeTicks(ticks, true));
  chainDestroy(masterChain);
  masterChain = nullptr;
  return loaded == 12 ? 0 : 1;
}
