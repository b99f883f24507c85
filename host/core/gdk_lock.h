// The GDK thread lock. Every toolkit call off the main thread is made
// holding it; it comes first in the host's lock order (lock_order.h).
#pragma once

#include <gdk/gdk.h>

// Gives GDK the host's own lock functions (a mutex the thread checker
// sees, with the lock-order checks) and initialises GDK threads. Call once,
// before gtk_init, in place of gdk_threads_init.
void kelvoGdkThreadsInit();

// Whether this thread holds the GDK lock (taken through those functions).
bool gdkLockHeld();

// The GDK lock for a scope.
class GdkLock {
 public:
  GdkLock() { gdk_threads_enter(); }
  ~GdkLock() { gdk_threads_leave(); }
  GdkLock(const GdkLock&) = delete;
  GdkLock& operator=(const GdkLock&) = delete;
};
