/*
 * Puts a plain mutex behind GDK's own lock calls and keeps a per-thread flag beside it, so that a
 * thread can tell whether it is the holder.
 */
#include "host/core/gdk_lock.h"

#include <atomic>
#include <mutex>

#include "host/core/lock_order.h"

namespace {

std::mutex gdkMutex;
thread_local bool heldHere = false;
// Whether GDK takes the lock through enter and leave, so that heldHere tells.
std::atomic<bool> hostLockIn{false};

void enter() {
  // Before the lock call, so that a wrong order is reported here instead of hanging in it.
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
  hostLockIn.store(true);
}

#ifdef KELVO_LOCK_ORDER_CHECK
void requireGdkLock(const char* entry) {
  if (hostLockIn.load(std::memory_order_relaxed) && !heldHere) lockorder::missing(lockorder::Rank::kGdk, entry);
}
#endif
