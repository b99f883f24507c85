// One tick of the interface timer on the board view: with an empty board,
// with a full board of twelve LADSPA effects (the LED byte from the visible
// pedals, the meters, the counters; every pedal shows its drawn face), with
// the dead-plug-in check on top (the broken-pipe flag set before every
// tick, every client alive), and with a value of every one of the twelve
// faces changed before every tick: the tick alone, and the tick with the
// redraw it causes. The real window on an X server of its own, a private
// JACK server.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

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
#include "host/pedals/pedal.h"
#include "host/storage/board_settings.h"
#include "host/ui/board_page.h"
#include "host/ui/state_machine.h"
#include "widgets/pedal_widget.h"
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

// Before each tick: nothing, the broken-pipe flag, or a new value for the
// first parameter of every pedal (as the knob or a pedal would set it).
enum class Before { kNothing, kBrokenPipe, kMoveEveryFace };

void moveEveryFace(int tick) {
  const float value = (tick % 2 == 0) ? 0.25f : 0.75f;
  Chain* chain = masterChain;
  for (int slot = 0; slot < chain->numSlots; ++slot)
    if (Pedal* pedal = chainSlotPedal(chain, slot); pedal != nullptr && pedal->paramCount > 0)
      pedalSetParam(pedal, 0, value, 5);
}

struct Timings {
  std::vector<double> tick, tickAndRedraw;
};

Timings timeTicks(int count, Before before) {
  Timings t;
  for (int i = 0; i < count; ++i) {
    if (before == Before::kBrokenPipe) PIPE_SIGNAL = 1;
    if (before == Before::kMoveEveryFace) moveEveryFace(i);
    const long long start = nowNs();
    updateUITimer();
    const long long ticked = nowNs();
    idle();
    t.tick.push_back(static_cast<double>(ticked - start) / 1000.0);
    t.tickAndRedraw.push_back(static_cast<double>(nowNs() - start) / 1000.0);
  }
  return t;
}

// Every face on the board has its texts from the plug-ins.
bool facesComplete() {
  GdkLock gdk;
  Chain* chain = masterChain;
  for (int slot = 0; slot < chain->numSlots; ++slot) {
    Pedal* pedal = chainSlotPedal(chain, slot);
    if (pedal == nullptr || pedal->widget == nullptr) continue;
    GtkStompa* w = GTK_STOMPA(pedal->widget);
    for (int i = 0; i < w->face_count; ++i)
      if (w->face_texts[i] == nullptr || w->face_texts[i][0] == '\0') return false;
  }
  return true;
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
  const std::vector<double> empty = timeTicks(ticks, Before::kNothing).tick;
  int loaded = 0;
  for (int slot = 0; slot < 12; ++slot) loaded += chainLoadPedal(masterChain, kBoard[slot], slot) >= 0 ? 1 : 0;
  for (int slot = 0; slot < 12; slot += 2)
    if (chainSlotPedal(masterChain, slot) != nullptr) {
      GdkLock gdk;
      chainSetPedalActive(masterChain, slot, 1);
    }
  {
    GdkLock gdk;
    updateBoardPedalsDisplacement();  // on the board page, where they are drawn
  }
  for (int round = 0; round < 2000 && !facesComplete(); ++round) idle(), usleep(5000);
  report("empty board (12 empty slots)", empty);
  char what[64];
  std::snprintf(what, sizeof what, "full board (%d effects, faces still)", loaded);
  report(what, timeTicks(ticks, Before::kNothing).tick);
  std::snprintf(what, sizeof what, "full board, dead-plug-in check every tick");
  report(what, timeTicks(ticks, Before::kBrokenPipe).tick);
  const Timings moving = timeTicks(ticks, Before::kMoveEveryFace);
  report("full board, 12 faces moved before every tick", moving.tick);
  report("  the same tick with the redraw it causes", moving.tickAndRedraw);
  chainDestroy(masterChain);
  masterChain = nullptr;
  return loaded == 12 ? 0 : 1;
}
