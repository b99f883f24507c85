// The GDK thread lock for a scope: every toolkit call off the main thread
// is made holding it, and nothing else is locked before it.
#pragma once

#include <gdk/gdk.h>

class GdkLock {
 public:
  GdkLock() { gdk_threads_enter(); }
  ~GdkLock() { gdk_threads_leave(); }
  GdkLock(const GdkLock&) = delete;
  GdkLock& operator=(const GdkLock&) = delete;
};
