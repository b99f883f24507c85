/*
 * Shows the wait page, then hands both callbacks to a worker; the lock is taken after the work, so
 * HOST_RUNNING and curState are read under it.
 */
#include "host/ui/screens/behind_wait.h"

#include <utility>

#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/core/workers.h"
#include "host/ui/main_window.h"
#include "host/ui/state_machine.h"

void uiRunBehindWait(const char* text, std::function<void()> work, std::function<void(bool)> done) {
  showWaitPage(text);
  uiStartWorkerTask([work = std::move(work), done = std::move(done)] {
    work();
    GdkLock gdk;
    if (HOST_RUNNING) done(curState == &State_Wait);
  });
}
