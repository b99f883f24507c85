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

// The first step of every entry that promises the GDK lock held ([ui],
// extras/common/kelvo_threads.h): in checking builds (lock_order.h), once
// the host's lock functions are in, a call made without the lock aborts
// with the lock-order reporter's message naming `entry`. Empty otherwise.
#ifdef KELVO_LOCK_ORDER_CHECK
void requireGdkLock(const char* entry);
#else
inline void requireGdkLock(const char*) {}
#endif

// The GDK lock for a scope.
class GdkLock {
 public:
  GdkLock() { gdk_threads_enter(); }
  ~GdkLock() { gdk_threads_leave(); }
  GdkLock(const GdkLock&) = delete;
  GdkLock& operator=(const GdkLock&) = delete;
};
