// Slow work of a screen (an outside program, a module load) done on a
// worker while the wait page shows, so that no handler waits. Used with
// the GDK lock held.
#pragma once

#include <functional>

// Shows `text` on the wait page and runs `work` on a worker, holding no
// lock. Then `done` runs under the GDK lock with `stillWaiting` true when
// the wait page is still the current screen (false when something else,
// such as a message about a dead plug-in, took the screen meanwhile); it
// does not run once the host is ending.
void uiRunBehindWait(const char* text, std::function<void()> work, std::function<void(bool stillWaiting)> done);
