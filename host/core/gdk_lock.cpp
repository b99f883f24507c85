/*
 * Supplies GDK with lock functions built on one mutex, and keeps a per-thread flag so that a
 * thread can ask whether it is the holder.
 */
#include "host/core/gdk_lock.h"

#include <mutex>

#include "host/core/lock_order.h"

namespace {

std::mutex gdkMutex;
thread_local bool heldHere = false;

void enter() {
  // Checked before locking, so that a breach of the order is reported instead of ending in a
  // deadlock.
  lockorder::acquiring(lockorder::Rank::kGdk, &gdkMutex);
  gdkMutex.lock();
  heldHere = true;
}

void leave() {
  heldHere = false;
  gdkMutex.unlock();
  lockorder::released(lockorder::Rank::kGdk, &gdkMutex);
}

}  // namespace

bool gdkLockHeld() { return heldHere; }

void kelvoGdkThreadsInit() {
  gdk_threads_set_lock_functions(enter, leave);
  gdk_threads_init();
}
