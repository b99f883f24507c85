#include "host/core/ui_timer.h"

#include <gtk/gtk.h>

#include <cmath>
#include <mutex>

#include "host/audio/chain.h"
#include "host/ui/main_window.h"
#include "widgets/vumeter.h"

namespace {

double heldLevel[2] = {0, 0};

std::mutex tickLock;  // held through each tick, so stopping can wait for one
bool stopped = false;

// The meters show 100 + 4 x the peak in dB of full scale, rising at once
// and falling by 2 per tick.
void updateMeters() {
  Chain* chain = masterChain;
  if (chain == nullptr) return;
  for (int k = 0; k < 2; ++k) {
    double level = 100.0 + 40.0 * std::log10(chain->peakLevel[k]);
    heldLevel[k] = level > heldLevel[k] ? level : std::max(0.0, heldLevel[k] - 2.0);
    gdk_threads_enter();
    if (vu[k] != nullptr) gtk_vumeter_set_level(GTK_VUMETER(vu[k]), static_cast<int>(heldLevel[k]));
    gdk_threads_leave();
  }
}

gboolean tick(gpointer) {
  std::lock_guard<std::mutex> guard(tickLock);
  if (stopped) return FALSE;  // the source goes
  uiTimerTick();
  return TRUE;
}

}  // namespace

void uiTimerStart() { g_timeout_add(40, tick, nullptr); }

void uiTimerStop() {
  std::lock_guard<std::mutex> guard(tickLock);
  stopped = true;
}

void uiTimerTick() { updateMeters(); }
