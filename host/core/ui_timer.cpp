#include "host/core/ui_timer.h"

#include <glib.h>

#include <mutex>

#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/interface_hooks.h"

namespace {

std::mutex tickLock;  // held through each tick, so stopping can wait for one
bool stopped = false;

gboolean tick(gpointer) {
  std::lock_guard<std::mutex> guard(tickLock);
  if (stopped) return FALSE;  // the source goes
  return updateUITimer() != 0 ? TRUE : FALSE;
}

}  // namespace

void uiTimerStart() { g_timeout_add(40, tick, nullptr); }

void uiTimerStop() {
  std::lock_guard<std::mutex> guard(tickLock);
  stopped = true;
}

int updateUITimer() {
  if (HOST_RUNNING == 0) return 0;
  GdkLock gdk;
  if (void (*step)() = interfaceHooks().tick) step();
  return 1;
}
